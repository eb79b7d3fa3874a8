// The dry run's file system against the real one: the same steps over two
// copies of one directory, one on the disk and one through the overlay, must
// give the same answers, while the overlay's copy stays as it was on the disk.
#include "dry_run/overlay_file_system.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix_file_system.h"
#include "support/test_platform.h"

namespace veskoran::testing {
namespace {

using platform::FileHandle;
using platform::OpenMode;
using platform::OpenStatus;
using platform::SeekFrom;

std::string readAll(platform::FileSystem& files, FileHandle handle) {
  std::string text;
  char buffer[64];
  std::size_t got = 0;
  if (!files.seekFile(handle, 0, SeekFrom::Start, nullptr)) return "<no seek>";
  while (files.readFile(handle, buffer, sizeof buffer, &got) && got > 0) text.append(buffer, got);
  return text;
}

// Every step a run takes on its files, each answer written down.
std::string transcript(platform::FileSystem& files, const std::string& root) {
  std::ostringstream out;
  auto at = [&](const std::string& name) { return root + "/" + name; };
  FileHandle handle;

  out << "open " << static_cast<int>(files.openFile(at("LEDGER.BBS"), OpenMode::ReadWrite, &handle));
  std::uint64_t size = 0;
  out << " size " << files.seekFile(handle, 0, SeekFrom::End, &size) << size;
  out << " write "
      << (files.seekFile(handle, 2, SeekFrom::Start, nullptr) && files.writeFile(handle, "XY", 2));
  out << " past end "
      << (files.seekFile(handle, 12, SeekFrom::Start, nullptr) && files.writeFile(handle, "Z", 1));
  out << " cut " << (files.seekFile(handle, 8, SeekFrom::Start, nullptr) && files.truncateHere(handle));
  out << " reads " << readAll(files, handle) << '\n';
  files.closeFile(handle);

  // A rewrite made beside the message and renamed over it, as the run does;
  // the new name is looked up in another case.
  out << "create " << static_cast<int>(files.createFile(at("1.tmp"), &handle));
  out << " write " << files.writeFile(handle, "rewritten", 9) << " sync " << files.syncFile(handle);
  files.closeFile(handle);
  out << " rename " << files.renameFile(at("1.tmp"), at("1.MSG"));
  out << " old name " << static_cast<int>(files.openFile(at("1.tmp"), OpenMode::Read, &handle));
  out << " new name " << static_cast<int>(files.openFile(at("1.msg"), OpenMode::Read, &handle));
  out << " reads " << readAll(files, handle) << '\n';
  files.closeFile(handle);

  // A file deleted while open is still read through the open handle.
  out << "open " << static_cast<int>(files.openFile(at("2.MSG"), OpenMode::Read, &handle));
  out << " delete " << files.deleteFile(at("2.MSG")) << " again " << files.deleteFile(at("2.MSG"));
  out << " reads " << readAll(files, handle);
  files.closeFile(handle);
  FileHandle gone;
  out << " reopen " << static_cast<int>(files.openFile(at("2.MSG"), OpenMode::Read, &gone)) << '\n';

  // Created once, never emptied by a second open-or-create.
  out << "register " << static_cast<int>(files.openOrCreateFile(at("REG.SET"), &handle));
  out << " write " << files.writeFile(handle, "12345678", 8);
  files.closeFile(handle);
  out << " again " << static_cast<int>(files.openOrCreateFile(at("REG.SET"), &handle));
  out << " reads " << readAll(files, handle) << '\n';
  files.closeFile(handle);

  out << "no directory " << static_cast<int>(files.createFile(at("none/x"), &handle));
  out << " no file " << static_cast<int>(files.openFile(at("none.bbs"), OpenMode::ReadWrite, &handle));
  out << " a directory " << static_cast<int>(files.openFile(at("sub"), OpenMode::Read, &handle));
  out << " same " << files.sameFile(at("ledger.bbs"), at("LEDGER.BBS"))
      << files.sameFile(at("1.MSG"), at("3.MSG"));
  std::vector<std::string> names = files.findFiles(at("*.msg"));
  std::sort(names.begin(), names.end());
  out << " messages";
  for (const std::string& name : names) out << ' ' << name;
  out << '\n';
  return out.str();
}

void lay(const TempDir& dir) {
  writeFileBytes(dir.file("LEDGER.BBS"), "0123456789");
  writeFileBytes(dir.file("1.MSG"), "as it arrived");
  writeFileBytes(dir.file("2.MSG"), "to be deleted");
  writeFileBytes(dir.file("3.MSG"), "untouched");
  dir.makeDir("sub");
}

TEST(OverlayFileSystem, AnswersAsTheDiskDoesAndLeavesTheDiskAsItWas) {
  TempDir real, overlaid;
  lay(real);
  lay(overlaid);
  const std::vector<std::string> before = listDirectory(overlaid.path());

  platform::PosixFileSystem disk;
  const std::string expected = transcript(disk, real.path());
  morva::OverlayFileSystem overlay(disk, "/", overlaid.path());
  EXPECT_EQ(transcript(overlay, overlaid.path()), expected);

  EXPECT_EQ(listDirectory(overlaid.path()), before);
  EXPECT_EQ(readFileBytes(overlaid.file("LEDGER.BBS")), "0123456789");
  EXPECT_EQ(readFileBytes(overlaid.file("1.MSG")), "as it arrived");
  EXPECT_EQ(readFileBytes(overlaid.file("2.MSG")), "to be deleted");

  std::vector<std::string> changes;
  for (const auto& change : overlay.changes()) {
    changes.push_back(std::to_string(static_cast<int>(change.change)) + " " + change.path);
  }
  std::sort(changes.begin(), changes.end());
  using Change = morva::OverlayFileSystem::Change;
  auto line = [&](Change change, const std::string& name) {
    return std::to_string(static_cast<int>(change)) + " " + overlaid.file(name);
  };
  std::vector<std::string> expectedChanges = {
      line(Change::Written, "1.MSG"), line(Change::Written, "LEDGER.BBS"), line(Change::Created, "REG.SET"),
      line(Change::Deleted, "2.MSG")};
  std::sort(expectedChanges.begin(), expectedChanges.end());
  EXPECT_EQ(changes, expectedChanges);
}

// Bytes of every value, so that a piece read from the wrong place shows.
std::string pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
  return bytes;
}

// A file far larger than any piece the overlay reads, changed at random
// offsets (across the end of its real bytes, the ends of pieces, far past its
// end) and cut and grown again: through the overlay and on the disk every
// read answers alike, through a handle opened before the changes too, while
// the overlay's own copy on the disk stays as it was. The file is sparse and
// costs no disk.
TEST(OverlayFileSystem, ReadsThroughWhatItWroteAtAnyOffsetOfALargeFile) {
  TempDir real, overlaid;
  constexpr std::uint64_t kLarge = std::uint64_t{3} << 30;
  const std::string start = pattern(200000, 1);
  const std::string middle = pattern(300000, 2);
  platform::PosixFileSystem disk;
  for (const TempDir* dir : {&real, &overlaid}) {
    writeFileBytes(dir->file("BIG.SET"), start);
    std::filesystem::resize_file(dir->file("BIG.SET"), kLarge);
    FileHandle handle;
    ASSERT_EQ(disk.openFile(dir->file("BIG.SET"), OpenMode::Write, &handle), OpenStatus::Opened);
    ASSERT_TRUE(disk.writeAt(handle, kLarge / 2, middle.data(), middle.size()));
    disk.closeFile(handle);
  }
  morva::OverlayFileSystem overlay(disk, "/", overlaid.path());
  FileHandle onDisk, through, readerOnDisk, readerThrough;
  ASSERT_EQ(disk.openFile(real.file("BIG.SET"), OpenMode::ReadWrite, &onDisk), OpenStatus::Opened);
  ASSERT_EQ(disk.openFile(real.file("BIG.SET"), OpenMode::Read, &readerOnDisk), OpenStatus::Opened);
  ASSERT_EQ(overlay.openFile(overlaid.file("BIG.SET"), OpenMode::Read, &readerThrough), OpenStatus::Opened);
  ASSERT_EQ(overlay.openFile(overlaid.file("BIG.SET"), OpenMode::ReadWrite, &through), OpenStatus::Opened);

  std::mt19937_64 random(17);
  std::uint64_t size = kLarge;
  std::uint64_t lastEnd = 0;  // writes often follow the one before, as appends do
  auto offset = [&]() -> std::uint64_t {
    const std::uint64_t near[] = {0, 200000, 65536, kLarge / 2 + 150000, size, size / 2, lastEnd, lastEnd};
    const std::uint64_t base = near[random() % 8];
    if (base == lastEnd && random() % 2 == 0) return lastEnd;
    const std::uint64_t shift = random() % 140000;
    return random() % 2 == 0 ? base + shift : (base > shift ? base - shift : 0);
  };
  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const unsigned what = static_cast<unsigned>(random() % 10);
    if (what < 5) {
      const std::uint64_t at = offset();
      const std::string bytes = pattern(1 + random() % 100000, static_cast<unsigned>(step));
      ASSERT_TRUE(disk.writeAt(onDisk, at, bytes.data(), bytes.size()));
      ASSERT_TRUE(overlay.writeAt(through, at, bytes.data(), bytes.size()));
      size = std::max<std::uint64_t>(size, at + bytes.size());
      lastEnd = at + bytes.size();
    } else if (what == 5) {
      const std::uint64_t to = std::min(offset(), size);
      ASSERT_TRUE(disk.truncateAt(onDisk, to));
      ASSERT_TRUE(overlay.truncateAt(through, to));
      size = to;
    } else {
      const std::uint64_t at = offset();
      const std::size_t length = 1 + random() % 150000;
      std::string fromDisk(length, '\0'), fromOverlay(length, '\0');
      std::string oldDisk(length, '\0'), oldOverlay(length, '\0');
      std::size_t gotDisk = 0, gotOverlay = 0, gotOldDisk = 0, gotOldOverlay = 0;
      ASSERT_TRUE(disk.readAt(onDisk, at, fromDisk.data(), length, &gotDisk));
      ASSERT_TRUE(overlay.readAt(through, at, fromOverlay.data(), length, &gotOverlay));
      ASSERT_TRUE(disk.readAt(readerOnDisk, at, oldDisk.data(), length, &gotOldDisk));
      ASSERT_TRUE(overlay.readAt(readerThrough, at, oldOverlay.data(), length, &gotOldOverlay));
      ASSERT_EQ(gotOverlay, gotDisk);
      ASSERT_EQ(gotOldOverlay, gotOldDisk);
      ASSERT_TRUE(fromOverlay == fromDisk) << "read " << length << " at " << at;
      ASSERT_TRUE(oldOverlay == oldDisk) << "read " << length << " at " << at << " by the earlier reader";
    }
    std::uint64_t sizeThrough = 0;
    ASSERT_TRUE(overlay.seekFile(through, 0, SeekFrom::End, &sizeThrough));
    ASSERT_EQ(sizeThrough, size);
  }
  for (FileHandle handle : {onDisk, readerOnDisk}) disk.closeFile(handle);
  for (FileHandle handle : {through, readerThrough}) overlay.closeFile(handle);

  EXPECT_EQ(std::filesystem::file_size(overlaid.file("BIG.SET")), kLarge);
  std::string head(start.size(), '\0');
  FileHandle check;
  std::size_t got = 0;
  ASSERT_EQ(disk.openFile(overlaid.file("BIG.SET"), OpenMode::Read, &check), OpenStatus::Opened);
  ASSERT_TRUE(disk.readAt(check, 0, head.data(), head.size(), &got));
  disk.closeFile(check);
  EXPECT_TRUE(head == start);
  ASSERT_EQ(overlay.changes().size(), 1u);
}

// A file written back to the bytes it held is no change, whether the bytes
// were written over it in place or it was emptied and written anew; a file
// only read is no change either.
TEST(OverlayFileSystem, FileWrittenBackToItsBytesIsNoChange) {
  TempDir dir;
  const std::string bytes = pattern(150000, 3);
  for (const char* name : {"A.BBS", "B.BBS", "C.BBS", "D.BBS"}) writeFileBytes(dir.file(name), bytes);
  platform::PosixFileSystem disk;
  morva::OverlayFileSystem overlay(disk, "/", dir.path());
  FileHandle handle;
  std::size_t got = 0;
  std::string buffer(100, '\0');

  ASSERT_EQ(overlay.openFile(dir.file("A.BBS"), OpenMode::ReadWrite, &handle), OpenStatus::Opened);
  ASSERT_TRUE(overlay.writeAt(handle, 70000, "changed", 7));
  ASSERT_TRUE(overlay.writeAt(handle, 70000, bytes.data() + 70000, 7));
  overlay.closeFile(handle);
  ASSERT_EQ(overlay.openFile(dir.file("B.BBS"), OpenMode::ReadWrite, &handle), OpenStatus::Opened);
  ASSERT_TRUE(overlay.truncateAt(handle, 0));
  ASSERT_TRUE(overlay.writeAt(handle, 0, bytes.data(), bytes.size()));
  overlay.closeFile(handle);
  ASSERT_EQ(overlay.openFile(dir.file("C.BBS"), OpenMode::Read, &handle), OpenStatus::Opened);
  ASSERT_TRUE(overlay.readAt(handle, 100, buffer.data(), buffer.size(), &got));
  overlay.closeFile(handle);
  ASSERT_EQ(overlay.openFile(dir.file("D.BBS"), OpenMode::ReadWrite, &handle), OpenStatus::Opened);
  ASSERT_TRUE(overlay.writeAt(handle, 149999, "!", 1));  // the last byte differs
  overlay.closeFile(handle);

  const auto changes = overlay.changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].path, dir.file("D.BBS"));
  EXPECT_EQ(readFileBytes(dir.file("D.BBS")), bytes);
}

// The disk as a dry run asks about it: one directory this program may not
// change, and a file system with little room left.
class CrampedDisk : public platform::PosixFileSystem {
 public:
  CrampedDisk(std::string locked, std::uint64_t blocks) : locked_(std::move(locked)), blocks_(blocks) {}
  bool mayChangeDirectory(std::string_view directory) override {
    while (directory.size() > 1 && directory.back() == '/') directory.remove_suffix(1);
    if (directory != locked_) return true;
    error_ = EACCES;
    return false;
  }
  bool spaceLeft(std::string_view, SpaceLeft* space) override {
    *space = SpaceLeft{1, 4096, blocks_, 10};
    return true;
  }
  int lastError() const override { return error_ != 0 ? error_ : PosixFileSystem::lastError(); }

 private:
  std::string locked_;
  std::uint64_t blocks_;
  int error_ = 0;
};

TEST(OverlayFileSystem, RefusesWhatTheDiskWouldRefuseAndSaysWhy) {
  TempDir dir;
  const std::string locked = dir.makeDir("netmail");
  writeFileBytes(dir.file("netmail/1.MSG"), "as it arrived");
  writeFileBytes(dir.file("LEDGER.BBS"), "");
  CrampedDisk disk(dir.file("netmail"), 2);
  morva::OverlayFileSystem overlay(disk, "/", dir.path());

  FileHandle handle;
  EXPECT_EQ(overlay.createFile(locked + "VESKORAN.RWT", &handle), OpenStatus::AccessDenied);
  EXPECT_EQ(overlay.lastError(), EACCES);
  EXPECT_FALSE(overlay.deleteFile(locked + "1.MSG"));
  EXPECT_FALSE(overlay.renameFile(locked + "1.MSG", dir.file("1.MSG")));

  // Two blocks of room: the ledger may grow to 8192 bytes and no further;
  // what it gives back may be taken again.
  ASSERT_EQ(overlay.openFile(dir.file("LEDGER.BBS"), OpenMode::ReadWrite, &handle), OpenStatus::Opened);
  const std::string block(4096, 'x');
  EXPECT_TRUE(overlay.writeFile(handle, block.data(), block.size()));
  EXPECT_TRUE(overlay.writeFile(handle, block.data(), block.size()));
  EXPECT_FALSE(overlay.writeFile(handle, "y", 1));
  EXPECT_EQ(overlay.lastError(), ENOSPC);
  EXPECT_TRUE(overlay.truncateAt(handle, 4096));
  EXPECT_TRUE(overlay.writeFile(handle, "y", 1));
  overlay.closeFile(handle);
  EXPECT_FALSE(overlay.syncDirectory(dir.file("none/")));
  EXPECT_EQ(overlay.lastError(), ENOENT);

  std::vector<std::string> failures;
  for (const auto& failure : overlay.failures()) {
    failures.push_back(failure.call + " " + failure.path + " " + std::to_string(failure.error));
  }
  const std::vector<std::string> expected = {
      "create " + locked + "VESKORAN.RWT " + std::to_string(EACCES),
      "delete " + locked + "1.MSG " + std::to_string(EACCES),
      "rename " + locked + "1.MSG " + std::to_string(EACCES),
      "write " + dir.file("LEDGER.BBS") + " " + std::to_string(ENOSPC),
      "flush the directory " + dir.file("none/") + " " + std::to_string(ENOENT)};
  EXPECT_EQ(failures, expected);
  EXPECT_EQ(readFileBytes(dir.file("netmail/1.MSG")), "as it arrived");
  EXPECT_EQ(readFileBytes(dir.file("LEDGER.BBS")), "");
}

// Byte 0 held by another program: a try is refused as the disk would refuse
// it, a wait is granted and written down (the run would wait there), and
// from then on the lock counts as had.
TEST(OverlayFileSystem, ALockAnotherProgramHoldsIsWaitedForOnce) {
  TempDir dir;
  writeFileBytes(dir.file("BANKINFO.BBS"), "ledger");
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    platform::PosixFileSystem files;
    FileHandle held;
    const char answer =
        files.openFile(dir.file("BANKINFO.BBS"), OpenMode::ReadWrite, &held) == OpenStatus::Opened &&
                files.tryLockByte0(held) == platform::LockStatus::Granted
            ? 'y'
            : 'n';
    char go;
    if (::write(ready[1], &answer, 1) != 1 || ::read(release[0], &go, 1) != 1) ::_exit(1);
    ::_exit(0);
  }
  char answer = 'n';
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');

  platform::PosixFileSystem disk;
  morva::OverlayFileSystem overlay(disk, "/", dir.path());
  FileHandle handle;
  ASSERT_EQ(overlay.openFile(dir.file("BANKINFO.BBS"), OpenMode::ReadWrite, &handle), OpenStatus::Opened);
  EXPECT_EQ(overlay.tryLockByte0(handle), platform::LockStatus::HeldByOther);
  EXPECT_TRUE(overlay.failures().empty());
  EXPECT_EQ(overlay.waitLockByte0(handle), platform::LockStatus::Granted);
  EXPECT_EQ(overlay.tryLockByte0(handle), platform::LockStatus::Granted);
  ASSERT_EQ(overlay.failures().size(), 1u);
  EXPECT_EQ(overlay.failures()[0].call, "wait for the lock of");
  EXPECT_EQ(overlay.failures()[0].path, dir.file("BANKINFO.BBS"));
  overlay.closeFile(handle);

  EXPECT_EQ(::write(release[1], "x", 1), 1);
  EXPECT_EQ(::waitpid(holder, nullptr, 0), holder);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

}  // namespace
}  // namespace veskoran::testing
