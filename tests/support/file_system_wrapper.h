// A FileSystem that forwards every call to another one, so that a test can
// override the one call it wants to fail (refuse an open, cut a write short)
// and leave the rest to the real file services.
#pragma once

#include "platform/file_system.h"

namespace veskoran::testing {

// Each override hands its arguments to the same call of inner_ and returns the answer as it comes,
// so handles, byte counts and statuses are the inner file system's own. Work that inner_ does
// inside one call does not come back through the wrapper: an overridden openFile sees only the
// opens made on the wrapper itself.
class FileSystemWrapper : public platform::FileSystem {
 public:
  // Keeps a reference and owns nothing, so `inner` must outlive the wrapper.
  explicit FileSystemWrapper(platform::FileSystem& inner) : inner_(inner) {}

  platform::OpenStatus openFile(std::string_view path, platform::OpenMode mode,
                                platform::FileHandle* handle) override {
    return inner_.openFile(path, mode, handle);
  }
  platform::OpenStatus createFile(std::string_view path, platform::FileHandle* handle) override {
    return inner_.createFile(path, handle);
  }
  bool readFile(platform::FileHandle handle, void* buffer, std::size_t size,
                std::size_t* got) override {
    return inner_.readFile(handle, buffer, size, got);
  }
  bool writeFile(platform::FileHandle handle, const void* data, std::size_t size) override {
    return inner_.writeFile(handle, data, size);
  }
  bool truncateHere(platform::FileHandle handle) override { return inner_.truncateHere(handle); }
  bool seekFile(platform::FileHandle handle, std::int64_t offset, platform::SeekFrom from,
                std::uint64_t* position) override {
    return inner_.seekFile(handle, offset, from, position);
  }
  bool syncFile(platform::FileHandle handle) override { return inner_.syncFile(handle); }
  void closeFile(platform::FileHandle handle) override { inner_.closeFile(handle); }
  bool deleteFile(std::string_view path) override { return inner_.deleteFile(path); }
  bool renameFile(std::string_view from, std::string_view to) override {
    return inner_.renameFile(from, to);
  }
  platform::LockStatus tryLockByte0(platform::FileHandle handle) override {
    return inner_.tryLockByte0(handle);
  }
  // Uses the inner wait instead of repeating tryLockByte0, so a test that overrides only the try
  // leaves waiting callers unaffected.
  platform::LockStatus waitLockByte0(platform::FileHandle handle) override {
    return inner_.waitLockByte0(handle);
  }
  platform::LockStatus unlockByte0(platform::FileHandle handle) override {
    return inner_.unlockByte0(handle);
  }
  std::vector<std::string> findFiles(std::string_view pattern) override {
    return inner_.findFiles(pattern);
  }

 protected:
  // Protected so that an override can do part of the work itself: to cut a write short, pass size
  // / 2 to inner_.writeFile and return false.
  platform::FileSystem& inner_;
};

}  // namespace veskoran::testing
