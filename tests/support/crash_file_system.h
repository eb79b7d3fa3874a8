// A FileSystem over the real POSIX one that can kill the program, cut the
// power or fail the disk at a chosen call, in the spirit of LevelDB's
// FaultInjectionTestEnv (see ../shared/STYLE.md). Tests run it inside a
// TempDir sandbox.
//
// Mutating calls are counted from 1: createFile, createNewFile,
// openOrCreateFile, openFile for writing (Write or ReadWrite), writeFile,
// truncateHere, syncFile, syncFileData, syncDirectory, deleteFile,
// renameFile.
//
// Crash (crashAt(n)): the nth mutating call and every call after it fail
// without any effect, as in a process that is dead: opens answer Failed,
// reads, writes, seeks and flushes false, lock requests Failed, visitFiles
// no (further) names, sameFile false. The positioned reads and writes and
// the other calls with a default in FileSystem are left to those defaults
// (interposed_file_system.h), so they come here as the seeks, reads, writes
// and creates they are made of. At the crash every handle opened through the
// wrapper is closed, so that its byte-0 locks go as a dead process's do (OFD
// locks conflict inside one process: a later in-process run would otherwise
// wait for them forever). Closing a handle after the crash does nothing.
//
// Power cut (powerCut() after a crash): the sandbox goes back to what was on
// the disk. A file's contents are those of its last syncFile (tracked by
// inode) with the writes a syncFileData kept since: the bytes that lie
// inside the size of that last syncFile, never a size that changed nor what
// a cut or a write past that size brought. A directory's entries are those
// of its last syncDirectory: a create, rename or delete that was not
// followed by a flush of its directory is undone. A file created and never flushed comes back empty if its
// directory was flushed, and not at all otherwise. What stood on the disk
// when the wrapper first touched it counts as flushed (the test's set-up, the
// mail carried in between runs); so does everything once checkpoint() is
// called (the kernel's write-back between two mail events). The torn variant
// keeps a part of the unflushed changes of each file: the first half of them
// in their order (rounded up), the last one kept cut to its first half when
// it is a write ("lost, whole or in part").
//
// Disk failure (failAt(n)): the nth mutating call fails once with nothing
// done, and lastError() gives failError (EIO unless set, ENOSPC for a full
// disk) until the real file system fails anew; a write writes the first half
// of its bytes before it fails, as a disk that fills up mid-write. Every
// other call is healthy.
//
// Watchdogs, so that no run can hang a test: waitLockByte0 asks again every
// millisecond and throws StuckRun once a lock has been refused for
// lockPatience; more than callBudget calls (a loop on the dead file system,
// for instance) throws StuckRun too. From then on the file system is dead
// and throws no more, so that the unwinding run cannot throw twice; the
// harness catches the exception, calls abandonHandles() and reports it.
//
// REQUIRES: handles of `inner` are file descriptors (PosixFileSystem's are).
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/posix_file_system.h"
#include "support/interposed_file_system.h"

namespace veskoran::testing {

// A run that would never end: it waits for a lock nobody will let go, or it
// keeps calling the file system.
class StuckRun : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CrashFileSystem : public InterposedFileSystem {
 public:
  explicit CrashFileSystem(platform::PosixFileSystem& inner)
      : InterposedFileSystem(inner), inner_(inner) {}

  // The nth mutating call from the wrapper's start (counted from 1) kills
  // the program; 0 never.
  void crashAt(long n) { crashAt_ = n; }
  // The nth mutating call fails once; 0 never.
  void failAt(long n) { failAt_ = n; }
  int failError = EIO;
  bool crashed() const { return crashed_; }
  bool failed() const { return failed_; }
  long mutatingCalls() const { return mutating_; }
  // What the crash or the failure hit, e.g. "write 6:120/34 .../BANKINFO.BBS".
  const std::string& faultCall() const { return faultCall_; }
  // Every mutating call so far as "CALL PATH" ("sync", "write", ...), for
  // telling which call a number stands for.
  const std::vector<std::string>& mutatingLog() const { return log_; }

  enum class Cut { Whole, Torn };
  // After a crash: puts every tracked file and directory whose path lies
  // under `scope` (a directory; empty: everything tracked) back to its
  // durable state, as described above. Clears the tracking.
  void powerCut(const std::string& scope = "", Cut cut = Cut::Whole);
  // Everything on the disk now counts as flushed.
  void checkpoint();
  // Back to a healthy file system after a crash or a failure: nothing fails,
  // the counters go on. Clears the tracking.
  void revive();
  // revive for a killed program started again before the kernel has written
  // anything back: what the dead run did not flush stays unflushed, so that a
  // power cut after the next run loses it unless that run flushes it. Keeps
  // the tracking.
  void restartAfterKill();
  // Closes every handle still open through the wrapper (after a StuckRun).
  void abandonHandles();

  // Whether syncFile and syncDirectory also reach the real disk. Off: the
  // wrapper models what is durable itself, and real flushes only slow the
  // sweeps down.
  bool flushForReal = false;
  std::chrono::milliseconds lockPatience{3000};
  long callBudget = 2'000'000;

  platform::OpenStatus openFile(std::string_view path, platform::OpenMode mode,
                                platform::FileHandle* handle) override;
  platform::OpenStatus createFile(std::string_view path, platform::FileHandle* handle) override;
  platform::OpenStatus createNewFile(std::string_view path, platform::FileHandle* handle) override;
  platform::OpenStatus openPlainFile(std::string_view path, platform::FileHandle* handle) override;
  platform::OpenStatus openOrCreateFile(std::string_view path,
                                        platform::FileHandle* handle) override;
  bool readFile(platform::FileHandle handle, void* buffer, std::size_t size,
                std::size_t* got) override;
  bool writeFile(platform::FileHandle handle, const void* data, std::size_t size) override;
  bool truncateHere(platform::FileHandle handle) override;
  bool seekFile(platform::FileHandle handle, std::int64_t offset, platform::SeekFrom from,
                std::uint64_t* position) override;
  bool syncFile(platform::FileHandle handle) override;
  bool syncFileData(platform::FileHandle handle) override;
  void closeFile(platform::FileHandle handle) override;
  bool deleteFile(std::string_view path) override;
  bool renameFile(std::string_view from, std::string_view to) override;
  bool syncDirectory(std::string_view directory) override;
  bool sameFile(std::string_view first, std::string_view second) override;
  platform::LockStatus tryLockByte0(platform::FileHandle handle) override;
  platform::LockStatus waitLockByte0(platform::FileHandle handle) override;
  platform::LockStatus unlockByte0(platform::FileHandle handle) override;
  void visitFiles(std::string_view pattern, const VisitName& visit) override;
  // The injected failure's error until the real file system fails anew.
  int lastError() const override {
    return failed_ && inner_.failures() == innerFailuresAtFault_ ? failError : inner_.lastError();
  }

 private:
  // What a mutating call may do: go ahead, fail (and do nothing), or fail
  // after doing a part (a write).
  enum class Verdict { Proceed, Dead, Fail };
  Verdict mutating(const char* call, const std::string& what);
  bool dead();  // counts a call; true once crashed

  using InodeKey = std::pair<dev_t, ino_t>;
  struct Change {
    bool truncate = false;
    std::uint64_t offset = 0;  // where written, or the size cut to
    std::string bytes;
  };
  struct TrackedFile {
    bool haveDurable = false;  // false: unchanged since tracked, read it from `path`
    std::string durable;
    std::vector<Change> unsynced;
    std::string path;  // where it was last seen (real path)
  };
  struct TrackedDirectory {
    std::map<std::string, int> durable;  // name -> file id
  };

  std::string real(std::string_view path) const;
  static std::string parentOf(const std::string& realPath);
  static std::string nameOf(const std::string& realPath);
  // The id of the file at `realPath` (-1 when none); tracked from now on.
  int fileAt(const std::string& realPath, bool snapshotContents);
  int fileOfHandle(platform::FileHandle handle);
  void trackDirectory(const std::string& directory);
  std::map<std::string, int> listing(const std::string& directory);
  std::string handlePath(platform::FileHandle handle) const;
  void clearTracking();
  void killProcess();

  platform::PosixFileSystem& inner_;  // target(), for its paths and failure count
  mutable std::map<std::string, std::string> canonicalDirectories_;
  long crashAt_ = 0;
  long failAt_ = 0;
  long mutating_ = 0;
  long calls_ = 0;
  bool crashed_ = false;
  bool stuck_ = false;  // a StuckRun was thrown and the run not yet abandoned
  bool failed_ = false;
  unsigned long innerFailuresAtFault_ = 0;
  std::string faultCall_;
  std::vector<std::string> log_;

  int nextId_ = 1;
  std::map<int, TrackedFile> files_;
  std::map<InodeKey, int> live_;
  std::map<std::string, TrackedDirectory> directories_;
  std::map<platform::FileHandle, std::string> open_;  // handle -> real path as opened
};

}  // namespace veskoran::testing
