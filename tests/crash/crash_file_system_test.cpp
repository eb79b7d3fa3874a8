// The crash, power-cut and failing-disk model that the exactly-once sweeps
// rest on: a fault in the model would hide a window or invent one.
#include "support/crash_file_system.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/test_platform.h"

namespace veskoran::testing {
namespace {

using platform::FileHandle;
using platform::LockStatus;
using platform::OpenMode;
using platform::OpenStatus;

class CrashFileSystemTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name) { return dir.file(name); }

  bool write(FileHandle handle, const std::string& bytes) {
    return files.writeFile(handle, bytes.data(), bytes.size());
  }

  TempDir dir;
  platform::PosixFileSystem posix;
  CrashFileSystem files{posix};
};

TEST_F(CrashFileSystemTest, CrashStopsEveryEffectAndReleasesLocks) {
  writeFileBytes(file("LEDGER"), "old");
  files.crashAt(3);  // open (1), write (2), then the second write
  FileHandle handle;
  ASSERT_EQ(files.openFile(file("LEDGER"), OpenMode::ReadWrite, &handle), OpenStatus::Opened);
  ASSERT_EQ(files.tryLockByte0(handle), LockStatus::Granted);
  ASSERT_TRUE(write(handle, "new"));
  EXPECT_FALSE(write(handle, "more"));
  EXPECT_TRUE(files.crashed());
  EXPECT_EQ(readFileBytes(file("LEDGER")), "new");
  // Dead: nothing after the crash has an effect, and nothing waits.
  EXPECT_FALSE(files.syncFile(handle));
  EXPECT_FALSE(files.deleteFile(file("LEDGER")));
  EXPECT_EQ(files.waitLockByte0(handle), LockStatus::Failed);
  FileHandle other;
  EXPECT_EQ(files.createFile(file("NEW"), &other), OpenStatus::Failed);
  EXPECT_EQ(files.openFile(file("LEDGER"), OpenMode::Read, &other), OpenStatus::Failed);
  EXPECT_TRUE(files.findFiles(dir.path() + "/*").empty());
  EXPECT_FALSE(fileExists(file("NEW")));
  EXPECT_TRUE(fileExists(file("LEDGER")));
  files.closeFile(handle);  // closed at the crash already: nothing happens

  // The dead handle's lock went with it: another open in this process gets
  // the byte at once.
  FileHandle again;
  ASSERT_EQ(posix.openFile(file("LEDGER"), OpenMode::ReadWrite, &again), OpenStatus::Opened);
  EXPECT_EQ(posix.tryLockByte0(again), LockStatus::Granted);
  posix.closeFile(again);
}

TEST_F(CrashFileSystemTest, PowerCutDropsWritesNotFlushed) {
  writeFileBytes(file("SYNCED"), "one");
  writeFileBytes(file("UNSYNCED"), "two");
  FileHandle synced, unsynced;
  ASSERT_EQ(files.openFile(file("SYNCED"), OpenMode::ReadWrite, &synced), OpenStatus::Opened);
  ASSERT_EQ(files.openFile(file("UNSYNCED"), OpenMode::ReadWrite, &unsynced), OpenStatus::Opened);
  ASSERT_TRUE(write(synced, "ONE"));
  ASSERT_TRUE(files.syncFile(synced));
  ASSERT_TRUE(files.seekFile(synced, 0, platform::SeekFrom::End, nullptr));
  ASSERT_TRUE(write(synced, " and more"));  // after the flush: lost
  ASSERT_TRUE(write(unsynced, "TWO"));
  ASSERT_TRUE(files.truncateHere(unsynced));
  files.crashAt(files.mutatingCalls() + 1);
  EXPECT_FALSE(files.syncFile(unsynced));
  files.powerCut(dir.path());
  EXPECT_EQ(readFileBytes(file("SYNCED")), "ONE");
  EXPECT_EQ(readFileBytes(file("UNSYNCED")), "two");
}

// A flush of the data only keeps what was written over the flushed size's
// bytes, never a new size: the part of a write past it, a cut, and what
// comes after a cut are lost as if unflushed; a full flush then keeps them.
TEST_F(CrashFileSystemTest, DataOnlyFlushKeepsOnlyBytesInsideTheFlushedSize) {
  writeFileBytes(file("ROOM"), "0123456789");
  writeFileBytes(file("CUT"), "0123456789");
  writeFileBytes(file("FULL"), "0123");
  FileHandle room, cut, full;
  ASSERT_EQ(files.openFile(file("ROOM"), OpenMode::ReadWrite, &room), OpenStatus::Opened);
  ASSERT_EQ(files.openFile(file("CUT"), OpenMode::ReadWrite, &cut), OpenStatus::Opened);
  ASSERT_EQ(files.openFile(file("FULL"), OpenMode::ReadWrite, &full), OpenStatus::Opened);
  ASSERT_TRUE(files.writeAt(room, 2, "ab", 2));
  ASSERT_TRUE(files.writeAt(room, 8, "WXYZ", 4));  // two bytes inside, two past the end
  ASSERT_TRUE(files.syncFileData(room));
  ASSERT_TRUE(files.truncateAt(cut, 4));
  ASSERT_TRUE(files.writeAt(cut, 0, "ab", 2));  // after the cut: goes with it
  ASSERT_TRUE(files.syncFileData(cut));
  ASSERT_TRUE(files.writeAt(full, 4, "4567", 4));
  ASSERT_TRUE(files.syncFileData(full));
  ASSERT_TRUE(files.syncFile(full));
  files.crashAt(files.mutatingCalls() + 1);
  EXPECT_FALSE(files.syncFileData(room));
  files.powerCut(dir.path());
  EXPECT_EQ(readFileBytes(file("ROOM")), "01ab4567WX");
  EXPECT_EQ(readFileBytes(file("CUT")), "0123456789");
  EXPECT_EQ(readFileBytes(file("FULL")), "01234567");
}

TEST_F(CrashFileSystemTest, PowerCutUndoesCreatesRenamesAndDeletesOfUnflushedDirectories) {
  std::string flushed = dir.makeDir("flushed"), open = dir.makeDir("open");
  writeFileBytes(open + "SOURCE", "source");
  writeFileBytes(open + "GONE", "gone");
  writeFileBytes(open + "TARGET", "target");

  // A file created and flushed in a flushed directory stays, with what was
  // flushed; one created but never flushed comes back empty.
  FileHandle kept, empty, lost;
  ASSERT_EQ(files.createFile(flushed + "KEPT", &kept), OpenStatus::Opened);
  ASSERT_TRUE(write(kept, "kept"));
  ASSERT_TRUE(files.syncFile(kept));
  ASSERT_EQ(files.openOrCreateFile(flushed + "EMPTY", &empty), OpenStatus::Opened);
  ASSERT_TRUE(write(empty, "not flushed"));
  ASSERT_TRUE(files.syncDirectory(flushed));
  // In a directory never flushed: a new file, a rename over another file
  // and a delete, each undone.
  ASSERT_EQ(files.createFile(open + "LOST", &lost), OpenStatus::Opened);
  ASSERT_TRUE(write(lost, "lost"));
  ASSERT_TRUE(files.syncFile(lost));
  ASSERT_TRUE(files.renameFile(open + "SOURCE", open + "TARGET"));
  ASSERT_TRUE(files.deleteFile(open + "GONE"));
  files.closeFile(kept);
  files.closeFile(empty);
  files.closeFile(lost);

  files.crashAt(files.mutatingCalls() + 1);
  EXPECT_FALSE(files.deleteFile(flushed + "KEPT"));
  files.powerCut(dir.path());
  EXPECT_EQ(readFileBytes(flushed + "KEPT"), "kept");
  EXPECT_TRUE(fileExists(flushed + "EMPTY"));
  EXPECT_EQ(readFileBytes(flushed + "EMPTY"), "");
  EXPECT_FALSE(fileExists(open + "LOST"));
  EXPECT_EQ(readFileBytes(open + "SOURCE"), "source");
  EXPECT_EQ(readFileBytes(open + "TARGET"), "target");
  EXPECT_EQ(readFileBytes(open + "GONE"), "gone");
  EXPECT_EQ(listDirectory(open), (std::vector<std::string>{"GONE", "SOURCE", "TARGET"}));
}

TEST_F(CrashFileSystemTest, PowerCutOutsideItsScopeKeepsEverything) {
  std::string cut = dir.makeDir("cut"), spared = dir.makeDir("spared");
  writeFileBytes(cut + "F", "old");
  writeFileBytes(spared + "F", "old");
  for (const std::string& path : {cut + "F", spared + "F"}) {
    FileHandle handle;
    ASSERT_EQ(files.openFile(path, OpenMode::Write, &handle), OpenStatus::Opened);
    ASSERT_TRUE(write(handle, "new"));
    files.closeFile(handle);
  }
  files.crashAt(files.mutatingCalls() + 1);
  EXPECT_FALSE(files.deleteFile(cut + "F"));
  files.powerCut(cut);
  EXPECT_EQ(readFileBytes(cut + "F"), "old");
  EXPECT_EQ(readFileBytes(spared + "F"), "new");
}

TEST_F(CrashFileSystemTest, TornPowerCutKeepsAPrefixOfTheUnflushedWrites) {
  writeFileBytes(file("F"), "");
  FileHandle handle;
  ASSERT_EQ(files.openFile(file("F"), OpenMode::Write, &handle), OpenStatus::Opened);
  ASSERT_TRUE(write(handle, "aaaa"));
  ASSERT_TRUE(write(handle, "bbbb"));
  ASSERT_TRUE(write(handle, "cccc"));
  ASSERT_TRUE(write(handle, "dddd"));
  files.crashAt(files.mutatingCalls() + 1);
  EXPECT_FALSE(files.syncFile(handle));
  files.powerCut(dir.path(), CrashFileSystem::Cut::Torn);
  EXPECT_EQ(readFileBytes(file("F")), "aaaabb");  // two of four, the second cut in half
}

TEST_F(CrashFileSystemTest, DiskFailureFailsOneCallOnceAndWritesPartOfAWrite) {
  writeFileBytes(file("F"), "");
  FileHandle handle;
  ASSERT_EQ(files.openFile(file("F"), OpenMode::Write, &handle), OpenStatus::Opened);
  files.failAt(2);
  files.failError = ENOSPC;
  EXPECT_FALSE(write(handle, "abcdef"));
  EXPECT_TRUE(files.failed());
  EXPECT_FALSE(files.crashed());
  // The failure's error stays until the real file system fails anew.
  EXPECT_EQ(files.lastError(), ENOSPC);
  EXPECT_TRUE(write(handle, "XY"));
  EXPECT_EQ(files.lastError(), ENOSPC);
  EXPECT_TRUE(files.syncFile(handle));
  files.closeFile(handle);
  EXPECT_EQ(readFileBytes(file("F")), "abcXY");
  files.failAt(files.mutatingCalls() + 1);
  EXPECT_FALSE(files.renameFile(file("F"), file("G")));
  EXPECT_TRUE(fileExists(file("F")));
  EXPECT_FALSE(fileExists(file("G")));
  EXPECT_EQ(files.lastError(), ENOSPC);
  EXPECT_FALSE(files.deleteFile(file("none")));
  EXPECT_EQ(files.lastError(), ENOENT);
}

TEST_F(CrashFileSystemTest, ALockNobodyLetsGoIsReportedInsteadOfWaitedFor) {
  writeFileBytes(file("F"), "");
  FileHandle first, second;
  ASSERT_EQ(files.openFile(file("F"), OpenMode::ReadWrite, &first), OpenStatus::Opened);
  ASSERT_EQ(files.openFile(file("F"), OpenMode::ReadWrite, &second), OpenStatus::Opened);
  ASSERT_EQ(files.waitLockByte0(first), LockStatus::Granted);
  files.lockPatience = std::chrono::milliseconds(50);
  EXPECT_THROW(files.waitLockByte0(second), StuckRun);
  files.abandonHandles();
}

TEST_F(CrashFileSystemTest, ARunThatNeverEndsIsStoppedOnceAndThenFindsTheFileSystemDead) {
  writeFileBytes(file("F"), "x");
  files.callBudget = 20;
  FileHandle handle;
  ASSERT_EQ(files.openFile(file("F"), OpenMode::Read, &handle), OpenStatus::Opened);
  char byte;
  std::size_t got;
  EXPECT_THROW(
      for (;;) files.readFile(handle, &byte, 1, &got), StuckRun);
  // While the run unwinds nothing throws again, and nothing works.
  EXPECT_FALSE(files.seekFile(handle, 0, platform::SeekFrom::Start, nullptr));
  EXPECT_EQ(files.tryLockByte0(handle), LockStatus::Failed);
  files.abandonHandles();
  EXPECT_EQ(files.openFile(file("F"), OpenMode::Read, &handle), OpenStatus::Opened);
  files.closeFile(handle);
}

}  // namespace
}  // namespace veskoran::testing
