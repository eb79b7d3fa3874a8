// The base of the test file systems that fail, log or crash at a call
// (faulty_file_system.h, scripted_file_system.h, crash_file_system.h): a
// forwarding file system whose calls built of others (readAt of a seek and
// a read, openOrCreateFile of an open and a create, mayWriteListed of an
// open and a close, ...) are built here of this file system's own calls, as
// FileSystem builds them, so that a wrapper counting or failing the basic
// calls meets them too; and which answers the questions of a file system
// that can tell more (space left, room held, which file a path names, ...)
// as one that cannot, so that the run takes the same paths under every
// wrapper. A wrapper overrides any of these that it forwards itself.
#pragma once

#include "platform/forwarding_file_system.h"

namespace veskoran::testing {

class InterposedFileSystem : public platform::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;

  // Built of this file system's own calls.
  platform::OpenStatus createScratchFile(std::string_view path,
                                         platform::FileHandle* handle) override {
    return FileSystem::createScratchFile(path, handle);
  }
  bool deleteScratchFile(std::string_view path) override {
    return FileSystem::deleteScratchFile(path);
  }
  platform::OpenStatus openOrCreateFile(std::string_view path,
                                        platform::FileHandle* handle) override {
    return FileSystem::openOrCreateFile(path, handle);
  }
  platform::OpenStatus createMissingFile(std::string_view path,
                                         platform::FileHandle* handle) override {
    return FileSystem::createMissingFile(path, handle);
  }
  platform::OpenStatus openListedFile(std::string_view path,
                                      platform::FileHandle* handle) override {
    return FileSystem::openListedFile(path, handle);
  }
  bool readAt(platform::FileHandle handle, std::uint64_t offset, void* buffer, std::size_t size,
              std::size_t* got) override {
    return FileSystem::readAt(handle, offset, buffer, size, got);
  }
  bool writeAt(platform::FileHandle handle, std::uint64_t offset, const void* data,
               std::size_t size) override {
    return FileSystem::writeAt(handle, offset, data, size);
  }
  bool truncateAt(platform::FileHandle handle, std::uint64_t size) override {
    return FileSystem::truncateAt(handle, size);
  }
  // Counted, failed and dropped as the flush it is (the crash file system
  // models what it leaves out).
  bool syncFileData(platform::FileHandle handle) override { return syncFile(handle); }
  bool renameOverListed(std::string_view from, std::string_view to) override {
    return FileSystem::renameOverListed(from, to);
  }
  bool mayWriteListed(std::string_view path) override { return FileSystem::mayWriteListed(path); }

  // Answered as a file system that cannot tell.
  bool mayChangeDirectory(std::string_view directory) override {
    return FileSystem::mayChangeDirectory(directory);
  }
  bool spaceLeft(std::string_view directory, SpaceLeft* space) override {
    return FileSystem::spaceLeft(directory, space);
  }
  bool roomHeld(std::string_view path, std::uint64_t* bytes) override {
    return FileSystem::roomHeld(path, bytes);
  }
  [[nodiscard]] bool createDirectory(std::string_view directory) override {
    return FileSystem::createDirectory(directory);
  }
  bool identify(std::string_view path, FileIdentity* identity, bool* known) override {
    return FileSystem::identify(path, identity, known);
  }
  bool reserveRoom(platform::FileHandle handle, std::uint64_t offset,
                   std::uint64_t length) override {
    return FileSystem::reserveRoom(handle, offset, length);
  }
  bool stillNamed(platform::FileHandle handle) override { return FileSystem::stillNamed(handle); }
};

}  // namespace veskoran::testing
