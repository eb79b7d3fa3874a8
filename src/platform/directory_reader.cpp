#include "platform/directory_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veskoran::platform {
namespace {

// A record of getdents64 is the kernel's dirent64, which <dirent.h> declares
// as struct dirent64: inode, offset, record length, type, then the name and
// its NUL, padded to the next record. The fields are copied out at their
// offsets in that struct rather than read through a pointer to it laid over
// the buffer: the offsets stay the kernel's own, and a copy asks nothing of
// the buffer's alignment. Native byte order, as the kernel writes them.
constexpr std::size_t kInodeAt = offsetof(struct dirent64, d_ino);
constexpr std::size_t kLengthAt = offsetof(struct dirent64, d_reclen);
constexpr std::size_t kTypeAt = offsetof(struct dirent64, d_type);
constexpr std::size_t kNameAt = offsetof(struct dirent64, d_name);
static_assert(sizeof(dirent64::d_ino) == sizeof(std::uint64_t));
static_assert(sizeof(dirent64::d_reclen) == sizeof(std::uint16_t));
static_assert(sizeof(dirent64::d_type) == 1);

}  // namespace

DirectoryReader::~DirectoryReader() { close(); }

void DirectoryReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  error_ = 0;
  at_ = filled_ = 0;
}

bool DirectoryReader::open(const std::string& path) {
  close();
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  } while (fd_ < 0 && errno == EINTR);
  return fd_ >= 0;
}

bool DirectoryReader::next(Entry* entry) {
  if (error_ != 0) {
    errno = error_;
    return false;
  }
  if (at_ >= filled_) {
    ssize_t got;
    do {
      got = ::getdents64(fd_, buffer_, sizeof buffer_);
    } while (got < 0 && errno == EINTR);
    at_ = filled_ = 0;
    if (got <= 0) {
      // A directory removed while it is read answers ENOENT: its end.
      if (got < 0 && errno != ENOENT) error_ = errno;
      return false;
    }
    filled_ = static_cast<std::size_t>(got);
  }
  const char* record = buffer_ + at_;
  const std::size_t left = filled_ - at_;
  std::uint16_t length = 0;
  if (left > kNameAt) std::memcpy(&length, record + kLengthAt, sizeof length);
  // A record that would run past the read, or a name without its NUL, is
  // no record the kernel writes; taken as a failed read, not walked past.
  if (length <= kNameAt || length > left ||
      ::strnlen(record + kNameAt, length - kNameAt) == length - kNameAt) {
    error_ = errno = EIO;
    return false;
  }
  std::memcpy(&entry->inode, record + kInodeAt, sizeof entry->inode);
  std::memcpy(&entry->type, record + kTypeAt, sizeof entry->type);
  entry->name = std::string_view(record + kNameAt);
  at_ += length;
  return true;
}

}  // namespace veskoran::platform
