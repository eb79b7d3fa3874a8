// A FileSystem that forwards to a real one and can be told to misbehave: the
// Nth write fails without writing, opens of a named file are refused as
// access denied a number of times. It also keeps a trace of what was done to
// which file ("open MSGHDR.BBS", "lock MSGHDR.BBS", "write MSGTXT.BBS", ...),
// named by the last component of the path as opened.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/interposed_file_system.h"

namespace veskoran::testing {

class ScriptedFileSystem : public InterposedFileSystem {
 public:
  explicit ScriptedFileSystem(platform::FileSystem& inner) : InterposedFileSystem(inner) {}

  // The `n`th write from now on (1: the next one) fails and writes nothing;
  // later writes go through again. 0 fails none.
  void failWrite(int n) { failWriteIn_ = n; }
  // The next `times` opens of a file whose name is `name` (ASCII case
  // ignored) answer AccessDenied.
  void denyOpens(const std::string& name, int times);
  // Every lock request on byte 0 gets this answer instead of a real lock.
  void answerLocks(platform::LockStatus answer) {
    lockAnswer_ = answer;
    answerLocks_ = true;
  }

  const std::vector<std::string>& trace() const { return trace_; }
  int writes() const { return writes_; }
  int creates() const { return creates_; }
  int openAttempts(const std::string& name) const;

  platform::OpenStatus openFile(std::string_view path, platform::OpenMode mode,
                                platform::FileHandle* handle) override;
  platform::OpenStatus createFile(std::string_view path, platform::FileHandle* handle) override;
  platform::OpenStatus createNewFile(std::string_view path, platform::FileHandle* handle) override;
  platform::OpenStatus openPlainFile(std::string_view path, platform::FileHandle* handle) override;
  platform::OpenStatus createScratchFile(std::string_view path,
                                         platform::FileHandle* handle) override;
  bool readFile(platform::FileHandle handle, void* buffer, std::size_t size,
                std::size_t* got) override;
  bool writeFile(platform::FileHandle handle, const void* data, std::size_t size) override;
  bool readAt(platform::FileHandle handle, std::uint64_t offset, void* buffer, std::size_t size,
              std::size_t* got) override;
  bool writeAt(platform::FileHandle handle, std::uint64_t offset, const void* data,
               std::size_t size) override;
  bool truncateAt(platform::FileHandle handle, std::uint64_t size) override;
  bool truncateHere(platform::FileHandle handle) override;
  bool syncFile(platform::FileHandle handle) override;
  void closeFile(platform::FileHandle handle) override;
  bool syncDirectory(std::string_view directory) override;
  platform::LockStatus tryLockByte0(platform::FileHandle handle) override;
  platform::LockStatus waitLockByte0(platform::FileHandle handle) override;
  platform::LockStatus unlockByte0(platform::FileHandle handle) override;

 private:
  void record(const char* what, platform::FileHandle handle);
  // Names an opened handle after the last component of its path.
  platform::OpenStatus named(platform::OpenStatus status, std::string_view path,
                             platform::FileHandle handle);

  int failWriteIn_ = 0;
  bool answerLocks_ = false;
  platform::LockStatus lockAnswer_ = platform::LockStatus::Granted;
  int writes_ = 0;
  int creates_ = 0;
  std::map<std::string, int> denials_;       // upper-case name -> opens left to refuse
  std::map<std::string, int> openAttempts_;  // upper-case name -> opens asked for
  std::map<platform::FileHandle, std::string> names_;
  std::vector<std::string> trace_;
};

}  // namespace veskoran::testing
