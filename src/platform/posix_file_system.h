// The file services over POSIX system calls.
//
// Every open carries O_CLOEXEC, and only regular files are opened (a FIFO, a
// device or a directory is refused without blocking on it). An open that may
// write or create carries O_NOFOLLOW: whoever can put a symbolic link into the
// netmail or bank directory must not have the system write through it into
// another file. Reads and writes are raw read(2)/write(2) and
// pread(2)/pwrite(2), retried on EINTR; nothing goes through stdio, so no
// buffer sits between a locked file and the disk. A path is used as written
// first; only where that finds nothing is it looked up without regard to case
// (path_mapping.h), so the common case costs no lookup calls.
//
// Locking byte 0. Open-file-description locks (F_OFD_SETLK, l_pid 0) belong
// to the open file: closing some other descriptor of the same file does not
// drop them, two opens in one process conflict with each other, and they
// conflict with the classic fcntl locks that the mailer, tosser and BBS tools
// take on the same byte. Where the kernel answers EINVAL to an OFD request we
// fall back to classic locks, which belong to the process and are dropped when
// ANY descriptor of the file is closed; the system therefore opens each locked
// file once and keeps it open until it unlocks. EAGAIN and EACCES mean another
// program holds the byte; ENOLCK, EOPNOTSUPP/ENOTSUP (and EINVAL from the
// classic lock too) mean the file system cannot lock, which callers treat as
// granted. A wait blocks in the kernel (F_OFD_SETLKW / F_SETLKW); it never
// spins.
#pragma once

#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "platform/file_system.h"
#include "platform/path_mapping.h"

namespace veskoran::platform {

class PosixFileSystem : public FileSystem {
 public:
  // `root` is where absolute and drive-form paths are placed; "/" in a run.
  explicit PosixFileSystem(std::string root = "/");
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  OpenStatus openFile(std::string_view path, OpenMode mode, FileHandle* handle) override;
  OpenStatus createFile(std::string_view path, FileHandle* handle) override;
  OpenStatus openPlainFile(std::string_view path, FileHandle* handle) override;
  OpenStatus createNewFile(std::string_view path, FileHandle* handle) override;
  OpenStatus createScratchFile(std::string_view path, FileHandle* handle) override;
  OpenStatus openOrCreateFile(std::string_view path, FileHandle* handle) override;
  OpenStatus createMissingFile(std::string_view path, FileHandle* handle) override;
  OpenStatus openListedFile(std::string_view path, FileHandle* handle) override;
  bool readFile(FileHandle handle, void* buffer, std::size_t size, std::size_t* got) override;
  bool readAt(FileHandle handle, std::uint64_t offset, void* buffer, std::size_t size,
              std::size_t* got) override;
  bool writeAt(FileHandle handle, std::uint64_t offset, const void* data,
               std::size_t size) override;
  bool truncateAt(FileHandle handle, std::uint64_t size) override;
  bool writeFile(FileHandle handle, const void* data, std::size_t size) override;
  bool truncateHere(FileHandle handle) override;
  bool seekFile(FileHandle handle, std::int64_t offset, SeekFrom from,
                std::uint64_t* position) override;
  bool syncFile(FileHandle handle) override;
  bool syncFileData(FileHandle handle) override;
  void closeFile(FileHandle handle) override;
  bool deleteFile(std::string_view path) override;
  bool deleteScratchFile(std::string_view path) override;
  bool renameFile(std::string_view from, std::string_view to) override;
  bool renameOverListed(std::string_view from, std::string_view to) override;
  bool mayWriteListed(std::string_view path) override;
  bool syncDirectory(std::string_view directory) override;
  bool mayChangeDirectory(std::string_view directory) override;
  bool spaceLeft(std::string_view directory, SpaceLeft* space) override;
  [[nodiscard]] bool createDirectory(std::string_view path) override;
  bool sameFile(std::string_view first, std::string_view second) override;
  bool identify(std::string_view path, FileIdentity* identity, bool* known) override;
  bool identifyOpen(FileHandle handle, FileIdentity* identity) override;
  void holdListing(std::string_view directory) override;
  void releaseListing() override;
  bool stillNamed(FileHandle handle) override;
  bool reserveRoom(FileHandle handle, std::uint64_t offset, std::uint64_t length) override;
  bool roomHeld(std::string_view path, std::uint64_t* bytes) override;
  LockStatus tryLockByte0(FileHandle handle) override;
  LockStatus waitLockByte0(FileHandle handle) override;
  LockStatus unlockByte0(FileHandle handle) override;
  void visitFiles(std::string_view pattern, const VisitName& visit) override;

  int lastError() const override { return lastError_; }
  // How many calls have failed so far: a wrapper that injects failures tells
  // by it whether a real one came after its own.
  unsigned long failures() const { return failures_; }
  std::string resolveDirectoryName(std::string_view directory) override;

  // The POSIX path that `path` names, looked up as path_mapping.h describes.
  std::string resolve(std::string_view path) const;

 private:
  // Each call's result passes through one of these on its way out: a failure
  // leaves errno as lastError().
  template <typename Status>
  Status noted(Status status) {
    if (!succeeded(status)) {
      lastError_ = errno;
      ++failures_;
    }
    return status;
  }
  static bool succeeded(bool ok) { return ok; }
  static bool succeeded(OpenStatus status) { return status == OpenStatus::Opened; }
  static bool succeeded(LockStatus status) { return status != LockStatus::Failed; }

  int lastError_ = 0;
  unsigned long failures_ = 0;
  int unlinkName(const std::string& name);
  int renameName(const std::string& from, const std::string& to);

  std::string root_;
  HeldListing held_;
  // Directories flushed so far, held open so that a run that flushes its
  // netmail directory after every rewrite opens it once.
  std::map<std::string, int> directories_;
  // Directories resolveDirectoryName found as written (mapped, with their
  // "/"): a scratch name missing there is not looked for in another
  // spelling of them. A run spells its directories once as it starts.
  std::set<std::string> standing_;
  // The files open through this file system, as their opens found them.
  std::unordered_map<FileHandle, FileIdentity> opened_;
  OpenStatus remembered(OpenStatus status, FileHandle handle, const FileIdentity& identity);
  // openRegular in the held listing, noted and remembered.
  OpenStatus openKept(std::string_view path, int flags, FileHandle* handle);
};

}  // namespace veskoran::platform
