// A copy-on-write file system over the real one, for a dry run: every read
// sees the real files as they stand plus what this overlay has written,
// created, renamed and deleted, and nothing ever reaches the disk. A file is
// read whole into memory the first time it is opened; from then on it lives
// here. Opening for writing asks the real file system whether the run could
// (and closes again at once), so a file the run may not write is refused
// here too; only a new file in a directory the run may not write to is
// granted here where the run would be refused. Locks are granted in memory:
// the caller makes sure beforehand that no run holds the bank.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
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
  // The names are gathered first (the real ones, less those deleted here,
  // and those created here), then handed out; a dry run's directory need not
  // be streamed. The positioned reads and writes and the other calls with a
  // default in FileSystem come here as the seeks, reads, writes and opens
  // they are made of.
  void visitFiles(std::string_view pattern, const VisitName& visit) override;
  int lastError() const override { return real_.lastError(); }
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
  std::vector<ChangedFile> changes() const;

 private:
  using Bytes = std::vector<std::uint8_t>;
  struct Entry {
    bool onDisk = false;  // the real file existed when first looked at
    bool exists = false;
    bool changed = false;
    std::string name;  // the last component as the directory lists it
    std::shared_ptr<Bytes> bytes = std::make_shared<Bytes>();
    Bytes original;  // as read from the disk
  };
  struct OpenFile {
    std::shared_ptr<Bytes> bytes;
    std::string key;
    std::uint64_t position = 0;
    bool readable = false;
    bool writable = false;
  };

  std::string realPath(std::string_view path) const;
  static std::string keyOf(const std::string& realPath);
  // The entry for `path`, read from the disk the first time; `*status` is
  // what opening the real file for reading answered then.
  Entry* entryFor(std::string_view path, platform::OpenStatus* status);
  bool parentExists(std::string_view path);
  platform::OpenStatus writableOnDisk(const Entry& entry, std::string_view path, platform::OpenMode mode);
  platform::FileHandle openHandle(const Entry& entry, const std::string& key, bool readable, bool writable);
  OpenFile* find(platform::FileHandle handle);

  platform::FileSystem& real_;
  std::string root_;
  std::string currentDirectory_;
  std::map<std::string, Entry> entries_;      // by keyOf(realPath)
  std::map<std::string, std::string> paths_;  // key -> real path, for changes()
  std::map<platform::FileHandle, OpenFile> open_;
  platform::FileHandle nextHandle_ = 1 << 20;
};

}  // namespace veskoran::morva
