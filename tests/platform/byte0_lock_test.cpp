// The lock on byte 0 against the classic fcntl locks that the mailer, the
// tosser and the BBS take: a forked child plays the other program. Children
// report through pipes and exit codes; nothing here depends on timing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "platform/posix_file_system.h"
#include "support/test_platform.h"

namespace veskoran::platform {
namespace {

using testing::TempDir;
using testing::writeFileBytes;

// A classic lock request on byte 0, as the other programs make it.
int classicLock(int fd, short type, int command) {
  struct flock request {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = 0;
  request.l_len = 1;
  return ::fcntl(fd, command, &request);
}

// Whether /proc/locks shows a request blocked on the file with this inode.
bool someoneWaitsOn(ino_t inode) {
  std::ifstream locks("/proc/locks");
  std::string mark = ":";  // appended piece by piece: see numberedNotice in tests/support
  mark += std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(mark) != std::string::npos) return true;
  }
  return false;
}

// The other program: a child process holding a classic lock on byte 0 of
// a file. It sends 'L' once it holds the lock (or 'F' if it cannot) and then
// follows its script.
class OtherProgram {
 public:
  enum class Script {
    HoldUntilTold,        // releases and exits when the parent writes a byte
    ReleaseOnceAWaiterShows,  // sends 'R', then releases, once a request waits
  };

  OtherProgram(const std::string& path, Script script) {
    if (::pipe(toChild_) != 0 || ::pipe(fromChild_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) runChild(path, script);
    ::close(toChild_[0]);
    ::close(fromChild_[1]);
  }

  ~OtherProgram() {
    ::close(toChild_[1]);  // a child still holding on sees the pipe close
    ::close(fromChild_[0]);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The next byte the child sent, or 0 when none is waiting in the pipe.
  char message(bool wait) {
    if (!wait) ::fcntl(fromChild_[0], F_SETFL, O_NONBLOCK);
    char byte = 0;
    if (::read(fromChild_[0], &byte, 1) != 1) byte = 0;
    return byte;
  }

  // Tells a HoldUntilTold child to release, and waits for it to exit.
  void release() {
    char byte = 'x';
    EXPECT_EQ(::write(toChild_[1], &byte, 1), 1);
    ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }

 private:
  [[noreturn]] void runChild(const std::string& path, Script script) {
    ::close(toChild_[1]);
    ::close(fromChild_[0]);
    int fd = ::open(path.c_str(), O_RDWR);
    bool locked = fd >= 0 && classicLock(fd, F_WRLCK, F_SETLK) == 0;
    char state = locked ? 'L' : 'F';
    if (::write(fromChild_[1], &state, 1) != 1 || !locked) ::_exit(1);
    if (script == Script::HoldUntilTold) {
      char byte;
      // Any answer, or the pipe's end, means "let go".
      if (::read(toChild_[0], &byte, 1) < 0) ::_exit(1);
    } else {
      struct stat info;
      ::fstat(fd, &info);
      // Gives up after some ten seconds, releasing without the 'R', so that
      // a wait that is never seen still ends and the test fails.
      int polls = 0;
      while (!someoneWaitsOn(info.st_ino) && ++polls < 10000) ::usleep(1000);
      char released = 'R';
      if (polls < 10000 && ::write(fromChild_[1], &released, 1) != 1) ::_exit(1);
    }
    classicLock(fd, F_UNLCK, F_SETLK);
    ::_exit(0);
  }

  int toChild_[2] = {-1, -1};
  int fromChild_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Forks a child that tries a classic lock on byte 0 at once; its exit code
// says what it got: 0 granted, 1 refused as held, 2 anything else.
int classicTryInChild(const std::string& path) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) ::_exit(2);
    if (classicLock(fd, F_WRLCK, F_SETLK) == 0) ::_exit(0);
    ::_exit(errno == EAGAIN || errno == EACCES ? 1 : 2);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

class Byte0Lock : public ::testing::Test {
 protected:
  void SetUp() override { writeFileBytes(path, "MSGHDR"); }

  FileHandle open() {
    FileHandle handle = kNoFile;
    EXPECT_EQ(files.openFile(path, OpenMode::ReadWrite, &handle), OpenStatus::Opened);
    return handle;
  }

  TempDir dir;
  const std::string path = dir.file("MSGHDR.BBS");
  PosixFileSystem files;
};

TEST_F(Byte0Lock, AClassicLockOfAnotherProgramIsHeldByOther) {
  OtherProgram other(path, OtherProgram::Script::HoldUntilTold);
  ASSERT_EQ(other.message(true), 'L');
  FileHandle handle = open();
  EXPECT_EQ(files.tryLockByte0(handle), LockStatus::HeldByOther);
  other.release();
  EXPECT_EQ(files.tryLockByte0(handle), LockStatus::Granted);
  EXPECT_EQ(files.unlockByte0(handle), LockStatus::Granted);
  files.closeFile(handle);
}

TEST_F(Byte0Lock, OurLockKeepsTheOtherProgramOutUntilUnlocked) {
  FileHandle handle = open();
  ASSERT_EQ(files.tryLockByte0(handle), LockStatus::Granted);
  EXPECT_EQ(classicTryInChild(path), 1);
  ASSERT_EQ(files.unlockByte0(handle), LockStatus::Granted);
  EXPECT_EQ(classicTryInChild(path), 0);
  files.closeFile(handle);
}

TEST_F(Byte0Lock, ClosingAnotherDescriptorOfTheFileKeepsTheLock) {
  FileHandle handle = open();
  ASSERT_EQ(files.tryLockByte0(handle), LockStatus::Granted);
  FileHandle second = open();
  files.closeFile(second);  // a classic lock would be dropped here
  EXPECT_EQ(classicTryInChild(path), 1);
  files.closeFile(handle);
  EXPECT_EQ(classicTryInChild(path), 0);
}

TEST_F(Byte0Lock, TwoOpensInOneProcessExcludeEachOther) {
  FileHandle first = open();
  FileHandle second = open();
  ASSERT_EQ(files.tryLockByte0(first), LockStatus::Granted);
  EXPECT_EQ(files.tryLockByte0(second), LockStatus::HeldByOther);
  ASSERT_EQ(files.unlockByte0(first), LockStatus::Granted);
  EXPECT_EQ(files.tryLockByte0(second), LockStatus::Granted);
  files.closeFile(first);
  files.closeFile(second);
}

TEST_F(Byte0Lock, WaitReturnsOnlyAfterTheOtherProgramReleases) {
  OtherProgram other(path, OtherProgram::Script::ReleaseOnceAWaiterShows);
  ASSERT_EQ(other.message(true), 'L');
  FileHandle handle = open();
  ASSERT_EQ(files.waitLockByte0(handle), LockStatus::Granted);
  // The child sends 'R' just before it releases, and only once it has seen
  // this request waiting: a wait that returned early finds no 'R'.
  EXPECT_EQ(other.message(false), 'R');
  EXPECT_EQ(classicTryInChild(path), 1);
  files.closeFile(handle);
}

TEST_F(Byte0Lock, AnUnusableHandleFails) {
  FileHandle handle = kNoFile;
  ASSERT_EQ(files.openFile(path, OpenMode::Read, &handle), OpenStatus::Opened);
  // A write lock needs a handle open for writing.
  EXPECT_EQ(files.tryLockByte0(handle), LockStatus::Failed);
  files.closeFile(handle);
  EXPECT_EQ(files.tryLockByte0(handle), LockStatus::Failed);
}

}  // namespace
}  // namespace veskoran::platform
