// A FileSystem that hands every call, with its arguments and its answer, to
// the file system it wraps: the base of a wrapper that changes a few calls
// (fails one, logs one, keeps one in memory) and leaves the rest as they
// are. Every virtual of FileSystem is forwarded here, so a call added to
// FileSystem is forwarded by adding one line below; a wrapper that must see
// the new call overrides it.
//
// Forwarding differs from FileSystem's own defaults for the calls those
// build of others (readAt of a seek and a read, openListedFile of an open,
// ...): here they go to the wrapped file system's own version of the call,
// not back through the wrapper's overrides. A wrapper that must see them as
// the calls they are built of says so by calling FileSystem's default
// (`FileSystem::readAt(...)`).
#pragma once

#include "platform/file_system.h"

namespace veskoran::platform {

class ForwardingFileSystem : public FileSystem {
 public:
  // REQUIRES: `target` outlives this file system.
  explicit ForwardingFileSystem(FileSystem& target) : target_(target) {}

  OpenStatus openFile(std::string_view path, OpenMode mode, FileHandle* handle) override {
    return target_.openFile(path, mode, handle);
  }
  OpenStatus createFile(std::string_view path, FileHandle* handle) override {
    return target_.createFile(path, handle);
  }
  OpenStatus openPlainFile(std::string_view path, FileHandle* handle) override {
    return target_.openPlainFile(path, handle);
  }
  OpenStatus createNewFile(std::string_view path, FileHandle* handle) override {
    return target_.createNewFile(path, handle);
  }
  OpenStatus createScratchFile(std::string_view path, FileHandle* handle) override {
    return target_.createScratchFile(path, handle);
  }
  bool deleteScratchFile(std::string_view path) override {
    return target_.deleteScratchFile(path);
  }
  OpenStatus openOrCreateFile(std::string_view path, FileHandle* handle) override {
    return target_.openOrCreateFile(path, handle);
  }
  OpenStatus createMissingFile(std::string_view path, FileHandle* handle) override {
    return target_.createMissingFile(path, handle);
  }
  OpenStatus openListedFile(std::string_view path, FileHandle* handle) override {
    return target_.openListedFile(path, handle);
  }
  bool readFile(FileHandle handle, void* buffer, std::size_t size, std::size_t* got) override {
    return target_.readFile(handle, buffer, size, got);
  }
  bool writeFile(FileHandle handle, const void* data, std::size_t size) override {
    return target_.writeFile(handle, data, size);
  }
  bool truncateHere(FileHandle handle) override { return target_.truncateHere(handle); }
  bool seekFile(FileHandle handle, std::int64_t offset, SeekFrom from,
                std::uint64_t* position) override {
    return target_.seekFile(handle, offset, from, position);
  }
  bool readAt(FileHandle handle, std::uint64_t offset, void* buffer, std::size_t size,
              std::size_t* got) override {
    return target_.readAt(handle, offset, buffer, size, got);
  }
  bool writeAt(FileHandle handle, std::uint64_t offset, const void* data,
               std::size_t size) override {
    return target_.writeAt(handle, offset, data, size);
  }
  bool truncateAt(FileHandle handle, std::uint64_t size) override {
    return target_.truncateAt(handle, size);
  }
  bool syncFile(FileHandle handle) override { return target_.syncFile(handle); }
  bool syncFileData(FileHandle handle) override { return target_.syncFileData(handle); }
  void closeFile(FileHandle handle) override { target_.closeFile(handle); }
  bool deleteFile(std::string_view path) override { return target_.deleteFile(path); }
  bool renameFile(std::string_view from, std::string_view to) override {
    return target_.renameFile(from, to);
  }
  bool renameOverListed(std::string_view from, std::string_view to) override {
    return target_.renameOverListed(from, to);
  }
  bool mayWriteListed(std::string_view path) override { return target_.mayWriteListed(path); }
  bool mayChangeDirectory(std::string_view directory) override {
    return target_.mayChangeDirectory(directory);
  }
  bool spaceLeft(std::string_view directory, SpaceLeft* space) override {
    return target_.spaceLeft(directory, space);
  }
  bool roomHeld(std::string_view path, std::uint64_t* bytes) override {
    return target_.roomHeld(path, bytes);
  }
  bool syncDirectory(std::string_view directory) override {
    return target_.syncDirectory(directory);
  }
  [[nodiscard]] bool createDirectory(std::string_view directory) override {
    return target_.createDirectory(directory);
  }
  bool sameFile(std::string_view first, std::string_view second) override {
    return target_.sameFile(first, second);
  }
  bool identify(std::string_view path, FileIdentity* identity, bool* known) override {
    return target_.identify(path, identity, known);
  }
  bool identifyOpen(FileHandle handle, FileIdentity* identity) override {
    return target_.identifyOpen(handle, identity);
  }
  bool reserveRoom(FileHandle handle, std::uint64_t offset, std::uint64_t length) override {
    return target_.reserveRoom(handle, offset, length);
  }
  void holdListing(std::string_view directory) override { target_.holdListing(directory); }
  void releaseListing() override { target_.releaseListing(); }
  bool stillNamed(FileHandle handle) override { return target_.stillNamed(handle); }
  LockStatus tryLockByte0(FileHandle handle) override { return target_.tryLockByte0(handle); }
  LockStatus waitLockByte0(FileHandle handle) override { return target_.waitLockByte0(handle); }
  LockStatus unlockByte0(FileHandle handle) override { return target_.unlockByte0(handle); }
  int lastError() const override { return target_.lastError(); }
  std::string resolveDirectoryName(std::string_view directory) override {
    return target_.resolveDirectoryName(directory);
  }
  void visitFiles(std::string_view pattern, const VisitName& visit) override {
    target_.visitFiles(pattern, visit);
  }

 protected:
  FileSystem& target() const { return target_; }

 private:
  FileSystem& target_;
};

}  // namespace veskoran::platform
