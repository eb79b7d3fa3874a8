// A directory's entries read straight from the kernel with getdents64(2) on
// a descriptor of the reader's own, one entry at a time, in the order the
// directory gives them ("." and ".." included), through one fixed buffer, so
// memory stays the same at any directory size. opendir(3) does the same
// after an fstat that only sizes its buffer; this reader needs no such call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veskoran::platform {

class DirectoryReader {
 public:
  struct Entry {
    // Valid until the next call of next(); a NUL follows it, so name.data()
    // may be given to a call that takes a C string (fstatat).
    std::string_view name;
    // DT_REG, DT_DIR, DT_LNK, ... (<dirent.h>); DT_UNKNOWN where the file
    // system does not say.
    unsigned char type = 0;
    std::uint64_t inode = 0;
  };

  DirectoryReader() = default;
  ~DirectoryReader();  // closes the directory, however its reading ended
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  // Opens the directory `path` for reading, a directory opened before being
  // closed first. False with errno set (ENOENT, ENOTDIR, EACCES, ...) where
  // it cannot be opened.
  [[nodiscard]] bool open(const std::string& path);

  // The next entry into *entry: true; false at the end of the directory or
  // on a read error, which error() then tells apart.
  [[nodiscard]] bool next(Entry* entry);

  // The errno of the read that failed (errno is set so too), 0 while none
  // has; a directory removed while it is read ends, as readdir(3) ends it.
  int error() const { return error_; }

  // The descriptor, for calls relative to the directory; -1 when not open.
  int descriptor() const { return fd_; }

 private:
  void close();

  // As the C library's own directory streams hold.
  static constexpr std::size_t kBufferSize = 32 * 1024;

  int fd_ = -1;
  int error_ = 0;
  std::size_t at_ = 0;      // the next record in buffer_
  std::size_t filled_ = 0;  // bytes the last read gave
  char buffer_[kBufferSize];
};

}  // namespace veskoran::platform
