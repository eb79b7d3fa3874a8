// A copy-on-write file system over the real one, for a dry run: every read
// sees the real files as they stand plus what this overlay has written,
// created, renamed and deleted, and nothing ever reaches the disk. Reads go
// through to the real file, piece by piece as they are asked for; only the
// ranges written here are kept, laid over it, so memory grows with what the
// run writes, never with the size of the files it reads. A file only read
// is not remembered at all. Opening for writing asks the real file system
// whether the run could (and closes again at once), so a file the run may
// not write is refused as well, and so is a new file, a rename or a delete
// in a directory the run may not change. Each write is charged against the
// room the real file system has left (in its own blocks and file entries),
// and one the disk could not take fails with ENOSPC, where the run's would.
// A lock is granted in memory when the real file's byte 0 is free; one that
// another program holds is refused to a try, and granted to a wait with the
// wait written down. Every call that fails, with its file and the system's
// error, is kept for the report.
//
// It stands on FileSystem itself, not on the forwarding base
// (platform/forwarding_file_system.h): a call it does not override takes
// FileSystem's default (built of the calls here, or "cannot"), so no call
// added later hands the real file system a handle or a change of this
// overlay's.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace veskoran::morva {

class OverlayFileSystem : public platform::FileSystem {
 public:
  // `real` is only ever read. `root` is where absolute paths lie ("/" in a
  // run); relative paths are taken from `currentDirectory`.
  OverlayFileSystem(platform::FileSystem& real, std::string root, std::string currentDirectory);

  platform::OpenStatus openFile(std::string_view path, platform::OpenMode mode,
                                platform::FileHandle* handle) override;
  platform::OpenStatus createFile(std::string_view path, platform::FileHandle* handle) override;
  platform::OpenStatus openPlainFile(std::string_view path, platform::FileHandle* handle) override;
  platform::OpenStatus createNewFile(std::string_view path, platform::FileHandle* handle) override;
  platform::OpenStatus openOrCreateFile(std::string_view path, platform::FileHandle* handle) override;
  bool readFile(platform::FileHandle handle, void* buffer, std::size_t size, std::size_t* got) override;
  bool writeFile(platform::FileHandle handle, const void* data, std::size_t size) override;
  bool truncateHere(platform::FileHandle handle) override;
  bool seekFile(platform::FileHandle handle, std::int64_t offset, platform::SeekFrom from,
                std::uint64_t* position) override;
  bool syncFile(platform::FileHandle handle) override;
  void closeFile(platform::FileHandle handle) override;
  bool deleteFile(std::string_view path) override;
  bool renameFile(std::string_view from, std::string_view to) override;
  bool syncDirectory(std::string_view directory) override;
  bool sameFile(std::string_view first, std::string_view second) override;
  platform::LockStatus tryLockByte0(platform::FileHandle handle) override;
  platform::LockStatus waitLockByte0(platform::FileHandle handle) override;
  platform::LockStatus unlockByte0(platform::FileHandle handle) override;
  // The real names as the directory is read, less those deleted here, then
  // those created here. The positioned reads and writes and the other calls
  // with a default in FileSystem come here as the seeks, reads, writes and
  // opens they are made of.
  void visitFiles(std::string_view pattern, const VisitName& visit) override;
  int lastError() const override { return lastError_; }
  std::string resolveDirectoryName(std::string_view directory) override {
    return real_.resolveDirectoryName(directory);
  }

  enum class Change : std::uint8_t { Written, Created, Deleted };
  struct ChangedFile {
    std::string path;  // the real path it stands for
    Change change;
  };
  // The files a run over this overlay would have changed, by path. A file
  // written back to the bytes it held (a journal emptied again) is not
  // among them.
  std::vector<ChangedFile> changes();

  // A call of the dry run that failed, or a lock it would have waited for
  // (a try refused is not kept: the run waits next, or leaves the message).
  struct FailedCall {
    std::string call;  // "create", "write", "rename to", "wait for the lock of", ...
    std::string path;  // the real path
    int error = 0;     // errno (0 for a wait)
  };
  // Every failure of a call that changes a file (open for writing, create,
  // write, cut, rename, delete, lock) and of a read other than "no such
  // file", in the order they happened.
  const std::vector<FailedCall>& failures() const { return failures_; }

 private:
  using Bytes = std::vector<std::uint8_t>;
  // A file's bytes as the overlay sees them: the first `baseSize` bytes of
  // the real file `base` (none for a file made here), the ranges written
  // here laid over them, up to `size`; zeros wherever neither reaches.
  struct Content {
    std::string base;  // the real file as the run named it; empty: none
    std::uint64_t baseSize = 0;
    std::uint64_t size = 0;
    std::map<std::uint64_t, Bytes> written;  // by offset; apart, none touching another
  };
  // A file this overlay has changed, or looked at to change.
  struct Entry {
    bool onDisk = false;  // the real file existed when first looked at
    bool exists = false;
    bool changed = false;
    std::string name;  // the last component as the directory lists it
    std::string diskPath;  // the real file as first named, for changes()
    std::uint64_t diskSize = 0;  // its size then
    std::shared_ptr<Content> content = std::make_shared<Content>();
  };
  struct OpenFile {
    std::shared_ptr<Content> content;
    std::string key;
    std::uint64_t position = 0;
    bool readable = false;
    bool writable = false;
    bool untouched = false;  // a real file no entry stands for (yet)
  };

  std::string realPath(std::string_view path) const;
  static std::string keyOf(const std::string& realPath);
  // The entry for `path`, read from the disk the first time; `*status` is
  // what opening the real file for reading answered then.
  Entry* entryFor(std::string_view path, platform::OpenStatus* status);
  bool parentExists(std::string_view path);
  platform::OpenStatus writableOnDisk(const Entry& entry, std::string_view path, platform::OpenMode mode);
  platform::FileHandle openHandle(std::shared_ptr<Content> content, const std::string& key, bool readable,
                                  bool writable, bool untouched = false);
  OpenFile* find(platform::FileHandle handle);
  // The real file's size; `*status` what opening it for reading answered.
  bool lookAtDisk(std::string_view path, platform::OpenStatus* status, std::uint64_t* size);
  bool readContent(const Content& content, std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                   std::size_t* got);
  static void writeContent(Content& content, std::uint64_t offset, const std::uint8_t* data, std::size_t size);
  static void cutContent(Content& content, std::uint64_t size);
  bool sameAsDisk(const Entry& entry);
  void markChanged(const OpenFile& file);
  // Keeps a failure, and its error for lastError().
  void failed(std::string_view call, std::string_view path, int error);
  // Whether the run could create, rename or delete in the directory of
  // `path`; a refusal is kept as a failure of `call`.
  bool mayChange(std::string_view call, std::string_view path);
  // Charges a file's growth from `oldSize` to `newSize` bytes (a new file
  // with `newFile`) to the room of its file system; false, charging
  // nothing, when the room is not there.
  bool takeRoom(const std::string& realPath, std::uint64_t oldSize, std::uint64_t newSize, bool newFile);
  platform::LockStatus lockAsTheDiskWould(platform::FileHandle handle, bool wait);

  struct Room {
    platform::FileSystem::SpaceLeft left;
    std::uint64_t blocksTaken = 0;
    std::uint64_t filesTaken = 0;
  };

  platform::FileSystem& real_;
  std::string root_;
  std::string currentDirectory_;
  std::map<std::string, Entry> entries_;      // by keyOf(realPath)
  std::map<std::string, std::string> paths_;  // key -> real path, for changes()
  std::map<platform::FileHandle, OpenFile> open_;
  platform::FileHandle nextHandle_ = 1 << 20;
  std::map<std::uint64_t, Room> rooms_;          // by file system
  std::map<std::string, std::uint64_t> roomOf_;  // directory -> file system
  std::map<std::string, std::uint64_t> heldBlocks_;  // real path -> blocks it held on the disk
  std::vector<FailedCall> failures_;
  std::set<std::string> waitedFor_;  // real paths whose lock the run would have waited for
  int lastError_ = 0;
};

}  // namespace veskoran::morva
