// The dry run's file system against the real one: the same steps over two
// copies of one directory, one on the disk and one through the overlay, must
// give the same answers, while the overlay's copy stays as it was on the disk.
#include "morva/overlay_file_system.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
    static_cast<void>(::write(ready[1], &answer, 1));
    char go;
    static_cast<void>(::read(release[0], &go, 1));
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

  static_cast<void>(::write(release[1], "x", 1));
  EXPECT_EQ(::waitpid(holder, nullptr, 0), holder);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

}  // namespace
}  // namespace veskoran::testing
