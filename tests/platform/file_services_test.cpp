// The file services: opening only regular files, cutting and positioning,
// and the directory search over ordinary files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/posix_file_system.h"
#include "support/fifo_watch.h"
#include "support/test_platform.h"

namespace veskoran::platform {
namespace {

using testing::fileExists;
using testing::readFileBytes;
using testing::TempDir;
using testing::writeFileBytes;

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

class FileServices : public ::testing::Test {
 protected:
  TempDir dir;
  PosixFileSystem files;
};

TEST_F(FileServices, FifoDeviceAndDirectoryAreRefusedWithoutBlocking) {
  const std::string fifo = dir.file("PIPE.MSG");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  dir.makeDir("SUB.MSG");
  // Opening a FIFO for reading or writing would wait for the other end; the
  // alarm turns such a hang into a failure.
  ::alarm(20);
  for (OpenMode mode : {OpenMode::Read, OpenMode::Write, OpenMode::ReadWrite}) {
    FileHandle handle = 0;
    EXPECT_EQ(files.openFile(fifo, mode, &handle), OpenStatus::Failed);
    EXPECT_EQ(handle, kNoFile);
    EXPECT_EQ(files.openFile(dir.file("SUB.MSG"), mode, &handle), OpenStatus::Failed);
    EXPECT_EQ(files.openFile("/dev/null", mode, &handle), OpenStatus::Failed);
  }
  FileHandle handle = 0;
  EXPECT_EQ(files.createFile(fifo, &handle), OpenStatus::Failed);
  ::alarm(0);
}

// Whoever can put a link into a directory the system writes in must not have
// it write into the file the link names; reading through a link stays.
TEST_F(FileServices, WritesAndCreatesNeverFollowASymbolicLink) {
  const std::string victim = dir.file("victim");
  writeFileBytes(victim, "untouched");
  const std::string link = dir.file("LINK.MSG");
  const std::string dangling = dir.file("DANGLING.MSG");
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("created-through-link").c_str(), dangling.c_str()), 0);

  for (const std::string& path : {link, dangling}) {
    SCOPED_TRACE(path);
    FileHandle handle = 0;
    EXPECT_NE(files.openFile(path, OpenMode::Write, &handle), OpenStatus::Opened);
    EXPECT_NE(files.openFile(path, OpenMode::ReadWrite, &handle), OpenStatus::Opened);
    EXPECT_NE(files.createFile(path, &handle), OpenStatus::Opened);
    EXPECT_NE(files.openOrCreateFile(path, &handle), OpenStatus::Opened);
    EXPECT_NE(files.createNewFile(path, &handle), OpenStatus::Opened);
    EXPECT_EQ(handle, kNoFile);
  }
  EXPECT_EQ(readFileBytes(victim), "untouched");
  EXPECT_FALSE(fileExists(dir.file("created-through-link")));

  FileHandle handle = kNoFile;
  ASSERT_EQ(files.openFile(link, OpenMode::Read, &handle), OpenStatus::Opened);
  files.closeFile(handle);
}

TEST_F(FileServices, CreateNewFileTakesOnlyAFreeName) {
  const std::string taken = dir.file("VESKORAN.TMP");
  writeFileBytes(taken, "leftover");
  FileHandle handle = 0;
  EXPECT_EQ(files.createNewFile(taken, &handle), OpenStatus::Failed);
  EXPECT_EQ(readFileBytes(taken), "leftover");

  ASSERT_EQ(files.createNewFile(dir.file("NEW.TMP"), &handle), OpenStatus::Opened);
  ASSERT_TRUE(files.writeFile(handle, "new", 3));
  files.closeFile(handle);
  EXPECT_EQ(readFileBytes(dir.file("NEW.TMP")), "new");
}

// A name that openFile found missing is created as written, in the
// directories as they stand whatever their case; one another program made
// meanwhile is opened as it is, never emptied; a link in its place is not
// followed.
TEST_F(FileServices, CreateMissingFileMakesTheNameAsWrittenAndNeverEmptiesOne) {
  dir.makeDir("bank");
  FileHandle handle = kNoFile;
  ASSERT_EQ(files.createMissingFile(dir.file("BANK/VESKORAN.SET"), &handle), OpenStatus::Opened);
  ASSERT_TRUE(files.writeFile(handle, "key", 3));
  files.closeFile(handle);
  EXPECT_EQ(readFileBytes(dir.file("bank/VESKORAN.SET")), "key");

  ASSERT_EQ(files.createMissingFile(dir.file("bank/VESKORAN.SET"), &handle), OpenStatus::Opened);
  files.closeFile(handle);
  EXPECT_EQ(readFileBytes(dir.file("bank/VESKORAN.SET")), "key") << "emptied";

  writeFileBytes(dir.file("target"), "elsewhere");
  ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("bank/VESKORAN.JNL").c_str()), 0);
  EXPECT_NE(files.createMissingFile(dir.file("bank/VESKORAN.JNL"), &handle), OpenStatus::Opened);
  EXPECT_EQ(readFileBytes(dir.file("target")), "elsewhere");
}

// With the bank directory's listing held, a name not found as written is
// still found in another case; the names this file system made, renamed or
// deleted there meanwhile are seen, so that nothing is made a second time
// beside a name of other case. Only a name another program gives there
// after the listing is missed until the listing is let go.
TEST_F(FileServices, HeldListingFindsWhatWasThereAndWhatTheFileSystemChangedSince) {
  dir.makeDir("bank");
  writeFileBytes(dir.file("bank/veskoran.his"), "history");
  files.holdListing(dir.file("bank"));
  auto opens = [&](const std::string& name) {
    FileHandle handle = kNoFile;
    if (files.openFile(dir.file("bank/" + name), OpenMode::Read, &handle) != OpenStatus::Opened) return false;
    files.closeFile(handle);
    return true;
  };
  EXPECT_TRUE(opens("VESKORAN.HIS"));
  EXPECT_FALSE(opens("VESKORAN.SET"));

  FileHandle handle = kNoFile;
  ASSERT_EQ(files.createMissingFile(dir.file("bank/VESKORAN.SET"), &handle), OpenStatus::Opened);
  files.closeFile(handle);
  EXPECT_TRUE(opens("veskoran.set")) << "made through the file system, not found";

  writeFileBytes(dir.file("bank/scratch"), "journal");
  ASSERT_TRUE(files.renameFile(dir.file("bank/scratch"), dir.file("bank/veskoran.jnl")));
  EXPECT_TRUE(opens("VESKORAN.JNL")) << "renamed there through the file system, not found";
  ASSERT_TRUE(files.deleteFile(dir.file("bank/VESKORAN.JNL")));
  EXPECT_FALSE(opens("VESKORAN.JNL"));
  ASSERT_EQ(files.openOrCreateFile(dir.file("bank/VESKORAN.JNL"), &handle), OpenStatus::Opened);
  files.closeFile(handle);
  EXPECT_FALSE(fileExists(dir.file("bank/veskoran.jnl")));

  FileSystem::FileIdentity identity;
  bool known = false;
  ASSERT_TRUE(files.identify(dir.file("bank/VESKORAN.HIS"), &identity, &known));
  EXPECT_TRUE(known);

  files.releaseListing();
  writeFileBytes(dir.file("bank/veskoran.ntc"), "kept");
  EXPECT_TRUE(opens("VESKORAN.NTC"));
}

// A held directory spelt otherwise than it stands cannot be listed: its
// names are then found through the directory as it stands, as without a
// held listing.
TEST_F(FileServices, HeldListingOfADirectorySpeltOtherwiseFallsBackToTheLookup) {
  dir.makeDir("bank");
  writeFileBytes(dir.file("bank/veskoran.his"), "history");
  files.holdListing(dir.file("BANK"));
  FileHandle handle = kNoFile;
  ASSERT_EQ(files.openFile(dir.file("BANK/VESKORAN.HIS"), OpenMode::Read, &handle), OpenStatus::Opened);
  files.closeFile(handle);
  EXPECT_NE(files.openFile(dir.file("BANK/VESKORAN.SET"), OpenMode::Read, &handle), OpenStatus::Opened);
}

// An open handle is identified as the file it opened, whatever stands at its
// name later, and not at all once closed.
TEST_F(FileServices, IdentifyOpenTellsTheFileTheHandleOpened) {
  writeFileBytes(dir.file("REGISTER"), "keys");
  FileHandle handle = kNoFile;
  ASSERT_EQ(files.openFile(dir.file("register"), OpenMode::ReadWrite, &handle), OpenStatus::Opened);
  FileSystem::FileIdentity opened;
  FileSystem::FileIdentity named;
  bool known = false;
  ASSERT_TRUE(files.identifyOpen(handle, &opened));
  ASSERT_TRUE(files.identify(dir.file("REGISTER"), &named, &known));
  ASSERT_TRUE(known);
  EXPECT_EQ(opened, named);

  ASSERT_EQ(::rename(dir.file("REGISTER").c_str(), dir.file("OLD").c_str()), 0);
  writeFileBytes(dir.file("REGISTER"), "other");
  ASSERT_TRUE(files.identify(dir.file("REGISTER"), &named, &known));
  FileSystem::FileIdentity still;
  ASSERT_TRUE(files.identifyOpen(handle, &still));
  EXPECT_EQ(still, opened);
  EXPECT_FALSE(still == named);

  files.closeFile(handle);
  EXPECT_FALSE(files.identifyOpen(handle, &still));
}

// A plain file is opened; anything else is refused from a look at the path,
// never opened: a FIFO's waiting writer shows that no reader came.
TEST_F(FileServices, OpenPlainFileLooksBeforeItOpens) {
  writeFileBytes(dir.file("RATES.ZIP"), "rates");
  ASSERT_EQ(::symlink(dir.file("RATES.ZIP").c_str(), dir.file("LINK.ZIP").c_str()), 0);
  dir.makeDir("SUB.ZIP");
  testing::FifoWatch fifo(dir.file("PIPE.ZIP"));
  ASSERT_TRUE(fifo.waiting());

  FileHandle handle = kNoFile;
  ASSERT_EQ(files.openPlainFile(dir.file("rates.zip"), &handle), OpenStatus::Opened);
  char bytes[8];
  std::size_t got = 0;
  EXPECT_TRUE(files.readFile(handle, bytes, sizeof bytes, &got));
  EXPECT_EQ(std::string(bytes, got), "rates");
  files.closeFile(handle);

  for (const std::string& path : {dir.file("LINK.ZIP"), dir.file("SUB.ZIP"), dir.file("PIPE.ZIP"),
                                  std::string("/dev/null"), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    handle = 0;
    EXPECT_EQ(files.openPlainFile(path, &handle), OpenStatus::Failed);
    EXPECT_EQ(handle, kNoFile);
  }
  EXPECT_EQ(files.openPlainFile(dir.file("MISSING.ZIP"), &handle), OpenStatus::NotFound);
  EXPECT_FALSE(fifo.wasOpened());
}

TEST_F(FileServices, OpenNeverCreates) {
  FileHandle handle = 0;
  EXPECT_EQ(files.openFile(dir.file("NEW.MSG"), OpenMode::Write, &handle), OpenStatus::NotFound);
  EXPECT_EQ(files.openFile(dir.file("NEW.MSG"), OpenMode::ReadWrite, &handle), OpenStatus::NotFound);
  EXPECT_FALSE(testing::fileExists(dir.file("NEW.MSG")));
}

TEST_F(FileServices, CreateReplacesAndTruncateCutsAtThePosition) {
  const std::string path = dir.file("VESKORAN.DUP");
  writeFileBytes(path, "old contents that go");
  FileHandle handle;
  ASSERT_EQ(files.createFile(path, &handle), OpenStatus::Opened);
  std::uint64_t size = 99;
  ASSERT_TRUE(files.seekFile(handle, 0, SeekFrom::End, &size));
  EXPECT_EQ(size, 0u);
  ASSERT_TRUE(files.writeFile(handle, "0123456789", 10));
  std::uint64_t position = 0;
  ASSERT_TRUE(files.seekFile(handle, -4, SeekFrom::Current, &position));
  EXPECT_EQ(position, 6u);
  ASSERT_TRUE(files.truncateHere(handle));
  ASSERT_TRUE(files.seekFile(handle, 0, SeekFrom::End, &size));
  EXPECT_EQ(size, 6u);
  ASSERT_TRUE(files.seekFile(handle, 2, SeekFrom::Start, nullptr));
  char bytes[16];
  std::size_t got = 0;
  ASSERT_TRUE(files.readFile(handle, bytes, sizeof bytes, &got));
  EXPECT_EQ(std::string(bytes, got), "2345");
  EXPECT_TRUE(files.syncFile(handle));
  files.closeFile(handle);
  EXPECT_EQ(readFileBytes(path), "012345");
}

TEST_F(FileServices, DeleteAndRenameReport) {
  writeFileBytes(dir.file("a.msg"), "a");
  EXPECT_TRUE(files.renameFile(dir.file("A.MSG"), dir.file("B.MSG")));
  EXPECT_EQ(readFileBytes(dir.file("B.MSG")), "a");
  EXPECT_TRUE(files.deleteFile(dir.file("b.msg")));
  EXPECT_FALSE(files.deleteFile(dir.file("B.MSG")));
}

TEST_F(FileServices, FindFilesYieldsOnlyOrdinaryFilesWhateverTheirCase) {
  const std::string netmail = dir.makeDir("netmail");
  for (const char* name : {"1.msg", "2.MSG", "3.Msg", "notes.txt", ".hidden.msg", "4.msg.bak"}) {
    writeFileBytes(netmail + name, "x");
  }
  dir.makeDir("netmail/5.MSG");
  ASSERT_EQ(::mkfifo((netmail + "6.MSG").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((netmail + "1.msg").c_str(), (netmail + "7.MSG").c_str()), 0);
  writeFileBytes(netmail + "8.MSG", "read-only");
  ASSERT_EQ(::chmod((netmail + "8.MSG").c_str(), 0444), 0);

  // The symbolic link 7.MSG is passed over although it names a regular file.
  EXPECT_EQ(sorted(files.findFiles(netmail + "*.MSG")),
            (std::vector<std::string>{"1.msg", "2.MSG", "3.Msg", "8.MSG"}));
}

// The visit hands out one name at a time, the same names in the same order
// as the gathered list, across more entries than one directory read holds.
TEST_F(FileServices, VisitSeesTheNamesFindFilesGathers) {
  const std::string netmail = dir.makeDir("netmail");
  for (int i = 1; i <= 3000; ++i) {
    writeFileBytes(netmail + std::to_string(i) + (i % 2 ? ".msg" : ".MSG"), "x");
  }
  writeFileBytes(netmail + "notes.txt", "x");
  std::vector<std::string> visited;
  files.visitFiles(netmail + "*.MSG", [&](std::string_view name) { visited.emplace_back(name); });
  EXPECT_EQ(visited.size(), 3000u);
  EXPECT_EQ(visited, files.findFiles(netmail + "*.MSG"));
}

// A listed file is opened without asking its type again; a name that is a
// symbolic link is still refused, and a FIFO opens without blocking and gives
// nothing.
TEST_F(FileServices, ListedFileOpenRefusesLinksAndNeverBlocks) {
  writeFileBytes(dir.file("1.MSG"), "message");
  ASSERT_EQ(::symlink(dir.file("1.MSG").c_str(), dir.file("LINK.MSG").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("PIPE.MSG").c_str(), 0600), 0);
  FileHandle handle = 0;
  EXPECT_NE(files.openListedFile(dir.file("LINK.MSG"), &handle), OpenStatus::Opened);
  EXPECT_EQ(handle, kNoFile);
  ::alarm(20);
  if (files.openListedFile(dir.file("PIPE.MSG"), &handle) == OpenStatus::Opened) {
    char byte;
    std::size_t got = 1;
    files.readAt(handle, 0, &byte, 1, &got);
    EXPECT_EQ(got, 0u);
    files.closeFile(handle);
  }
  ::alarm(0);
  ASSERT_EQ(files.openListedFile(dir.file("1.MSG"), &handle), OpenStatus::Opened);
  char bytes[16];
  std::size_t got = 0;
  ASSERT_TRUE(files.readAt(handle, 0, bytes, sizeof bytes, &got));
  EXPECT_EQ(std::string(bytes, got), "message");
  files.closeFile(handle);
}

TEST_F(FileServices, PositionedReadsAndWritesLeaveThePositionAlone) {
  const std::string path = dir.file("VESKORAN.DUP");
  writeFileBytes(path, "0123456789");
  FileHandle handle;
  ASSERT_EQ(files.openFile(path, OpenMode::ReadWrite, &handle), OpenStatus::Opened);
  ASSERT_TRUE(files.seekFile(handle, 2, SeekFrom::Start, nullptr));
  ASSERT_TRUE(files.writeAt(handle, 8, "ab", 2));
  char bytes[16];
  std::size_t got = 0;
  ASSERT_TRUE(files.readAt(handle, 6, bytes, sizeof bytes, &got));
  EXPECT_EQ(std::string(bytes, got), "67ab");  // fewer than asked: the end
  ASSERT_TRUE(files.readAt(handle, 10, bytes, sizeof bytes, &got));
  EXPECT_EQ(got, 0u);
  ASSERT_TRUE(files.writeAt(handle, 12, "z", 1));  // past the end: a gap of zeros
  std::uint64_t position = 0;
  ASSERT_TRUE(files.seekFile(handle, 0, SeekFrom::Current, &position));
  EXPECT_EQ(position, 2u);
  ASSERT_TRUE(files.truncateAt(handle, 11));
  files.closeFile(handle);
  EXPECT_EQ(readFileBytes(path), std::string("01234567ab\0", 11));
}

TEST_F(FileServices, FindFilesTakesADosFormDirectoryUnderTheRoot) {
  writeFileBytes(dir.makeDir("im/mail") + "1.msg", "x");
  PosixFileSystem rooted(dir.path());
  EXPECT_EQ(rooted.findFiles("C:\\IM\\MAIL\\*.MSG"), std::vector<std::string>{"1.msg"});
}

TEST_F(FileServices, FindFilesInAMissingDirectoryGivesNoNames) {
  EXPECT_TRUE(files.findFiles(dir.file("nowhere/") + "*.MSG").empty());
  writeFileBytes(dir.file("netmail-as-a-file"), "x");
  EXPECT_TRUE(files.findFiles(dir.file("netmail-as-a-file/*.MSG")).empty());
}

// What a dry run asks of the disk without changing it: whether a directory
// may be changed, and how much room its file system has left; a directory
// given in another case is found as the run would find it.
TEST_F(FileServices, AsksAboutADirectoryWithoutChangingIt) {
  dir.makeDir("Bank");
  EXPECT_TRUE(files.mayChangeDirectory(dir.file("bank/")));
  EXPECT_FALSE(files.mayChangeDirectory(dir.file("none/")));
  EXPECT_EQ(files.lastError(), ENOENT);
  FileSystem::SpaceLeft space;
  ASSERT_TRUE(files.spaceLeft(dir.file("bank/"), &space));
  EXPECT_GT(space.blockSize, 0u);
  FileSystem::SpaceLeft again;
  ASSERT_TRUE(files.spaceLeft(dir.path(), &again));
  EXPECT_EQ(again.fileSystem, space.fileSystem);
  EXPECT_FALSE(files.spaceLeft(dir.file("none/"), &space));
  EXPECT_TRUE(testing::listDirectory(dir.file("Bank")).empty());
}

}  // namespace
}  // namespace veskoran::platform
