// The file services: opening only regular files, cutting and positioning,
// and the directory search over ordinary files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/posix_file_system.h"
#include "support/test_platform.h"

namespace veskoran::platform {
namespace {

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

  EXPECT_EQ(sorted(files.findFiles(netmail + "*.MSG")),
            (std::vector<std::string>{"1.msg", "2.MSG", "3.Msg", "7.MSG", "8.MSG"}));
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

}  // namespace
}  // namespace veskoran::platform
