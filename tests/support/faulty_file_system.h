// A FileSystem that forwards to another one and can be told to fail: every
// open refused, the Nth write failing, every flush failing, or a file system
// without locking. It logs the calls it forwards, so that a test can check
// the order of work (lock before read, record before header, flush before
// unlock).
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "support/interposed_file_system.h"

namespace veskoran::testing {

class FaultyFileSystem : public InterposedFileSystem {
 public:
  explicit FaultyFileSystem(platform::FileSystem& inner) : InterposedFileSystem(inner) {}

  std::optional<platform::OpenStatus> refuseOpens;  // answer every open with this
  int failWriteNumber = 0;                          // this write (from 1) fails
  bool failSync = false;
  bool noLocking = false;
  // Further faults, each off by default. A failing call does nothing.
  std::optional<platform::OpenStatus> refuseCreates;  // answer every create with this
  // answer every open for writing, and every create, with this; opens for
  // reading go through (a file this program may only read)
  std::optional<platform::OpenStatus> refuseWritableOpens;
  bool failReads = false;
  bool failTruncate = false;
  bool failSeeks = false;
  bool failRename = false;
  bool failSyncDirectory = false;
  int failSyncDirectoryNumber = 0;  // this directory flush (from 1) fails
  bool failDeletes = false;
  // The errno an injected fault leaves as lastError() (ENOSPC, EIO, ...).
  int injectedError = EIO;

  // "open", "create", "read SIZE@POSITION", "write SIZE@POSITION", "sync",
  // "lock", "unlock", "close"; seeks are not logged. A positioned read or
  // write is logged as a read or write at its offset; the scan's opens of
  // listed files are opens (openListedFile is left to the default, openFile).
  std::vector<std::string> calls;
  int opens = 0;
  int reads = 0;
  int writes() const { return writes_; }  // write calls so far, failed ones included
  int directorySyncs() const { return directorySyncs_; }  // likewise directory flushes
  std::vector<std::string> deletes;      // paths given to deleteFile and deleteScratchFile, in order

  platform::OpenStatus openFile(std::string_view path, platform::OpenMode mode,
                                platform::FileHandle* handle) override;
  platform::OpenStatus createFile(std::string_view path, platform::FileHandle* handle) override;
  platform::OpenStatus openPlainFile(std::string_view path, platform::FileHandle* handle) override;
  platform::OpenStatus createNewFile(std::string_view path, platform::FileHandle* handle) override;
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
  bool seekFile(platform::FileHandle handle, std::int64_t offset, platform::SeekFrom from,
                std::uint64_t* position) override;
  bool syncFile(platform::FileHandle handle) override;
  void closeFile(platform::FileHandle handle) override;
  bool deleteFile(std::string_view path) override;
  bool deleteScratchFile(std::string_view path) override;
  bool renameFile(std::string_view from, std::string_view to) override;
  bool syncDirectory(std::string_view directory) override;
  platform::LockStatus tryLockByte0(platform::FileHandle handle) override;
  platform::LockStatus waitLockByte0(platform::FileHandle handle) override;
  platform::LockStatus unlockByte0(platform::FileHandle handle) override;
  // The injected fault's error until the file system below fails anew.
  int lastError() const override {
    return injected_ && target().lastError() == innerErrorAtFault_ ? injectedError
                                                                   : target().lastError();
  }

 private:
  std::string at(platform::FileHandle handle);
  // Logs a create; true (with the answer in `*status`) when it is refused.
  bool refusesCreate(platform::FileHandle* handle, platform::OpenStatus* status);
  // Marks the call just made as failed by injection; returns false.
  bool inject();
  int writes_ = 0;
  int directorySyncs_ = 0;
  bool injected_ = false;
  int innerErrorAtFault_ = 0;
};

}  // namespace veskoran::testing
