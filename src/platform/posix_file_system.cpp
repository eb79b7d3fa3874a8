#include "platform/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/path_mapping.h"

namespace veskoran::platform {
namespace {

OpenStatus statusFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return OpenStatus::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      return OpenStatus::AccessDenied;
    default:
      return OpenStatus::Failed;
  }
}

// Opens with O_NONBLOCK so that a FIFO cannot hold the run, then refuses
// anything that is not a regular file and clears O_NONBLOCK again.
OpenStatus openRegular(const std::string& path, int flags, FileHandle* handle) {
  *handle = kNoFile;
  if ((flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return statusFromErrno(errno);
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return OpenStatus::Failed;
  }
  int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  *handle = fd;
  return OpenStatus::Opened;
}

LockStatus lockStatusFromErrno(int error) {
  switch (error) {
    case EAGAIN:
    case EACCES:
      return LockStatus::HeldByOther;
    case ENOLCK:
    case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
      return LockStatus::NoLocking;
    default:
      return LockStatus::Failed;
  }
}

// One request on byte 0: OFD lock first, classic lock where OFD is refused
// with EINVAL. EINTR is retried; a classic wait that the kernel refuses as a
// deadlock is retried after a short sleep, since the other holder will go.
LockStatus requestByte0(FileHandle fd, short type, bool wait) {
  struct flock request {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = 0;
  request.l_len = 1;
  request.l_pid = 0;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &request) == 0) return LockStatus::Granted;
    if (errno == EINTR) continue;
    if (errno == EINVAL) break;
    return lockStatusFromErrno(errno);
  }
  for (;;) {
    request.l_pid = 0;
    if (::fcntl(fd, wait ? F_SETLKW : F_SETLK, &request) == 0) return LockStatus::Granted;
    if (errno == EINTR) continue;
    if (errno == EINVAL) return LockStatus::NoLocking;
    if (wait && errno == EDEADLK) {
      ::usleep(10000);
      continue;
    }
    return lockStatusFromErrno(errno);
  }
}

}  // namespace

PosixFileSystem::PosixFileSystem(std::string root) : root_(std::move(root)) {}

std::string PosixFileSystem::resolve(std::string_view path) const {
  return resolvePath(root_, path);
}

OpenStatus PosixFileSystem::openFile(std::string_view path, OpenMode mode, FileHandle* handle) {
  int flags = mode == OpenMode::Read ? O_RDONLY : mode == OpenMode::Write ? O_WRONLY : O_RDWR;
  return openRegular(resolve(path), flags, handle);
}

OpenStatus PosixFileSystem::createFile(std::string_view path, FileHandle* handle) {
  return openRegular(resolve(path), O_RDWR | O_CREAT | O_TRUNC, handle);
}

OpenStatus PosixFileSystem::openPlainFile(std::string_view path, FileHandle* handle) {
  *handle = kNoFile;
  const std::string resolved = resolve(path);
  struct stat looked;
  if (::lstat(resolved.c_str(), &looked) != 0) return statusFromErrno(errno);
  if (!S_ISREG(looked.st_mode)) return OpenStatus::Failed;
  OpenStatus status = openRegular(resolved, O_RDONLY | O_NOFOLLOW, handle);
  if (status != OpenStatus::Opened) return status;
  // Replaced between the look and the open: not the file that was looked at.
  struct stat opened;
  if (::fstat(*handle, &opened) != 0 || opened.st_dev != looked.st_dev ||
      opened.st_ino != looked.st_ino) {
    ::close(*handle);
    *handle = kNoFile;
    return OpenStatus::Failed;
  }
  return OpenStatus::Opened;
}

OpenStatus PosixFileSystem::createNewFile(std::string_view path, FileHandle* handle) {
  return openRegular(resolve(path), O_RDWR | O_CREAT | O_EXCL, handle);
}

OpenStatus PosixFileSystem::openOrCreateFile(std::string_view path, FileHandle* handle) {
  return openRegular(resolve(path), O_RDWR | O_CREAT, handle);
}

bool PosixFileSystem::readFile(FileHandle handle, void* buffer, std::size_t size,
                               std::size_t* got) {
  auto* out = static_cast<char*>(buffer);
  std::size_t total = 0;
  while (total < size) {
    ssize_t n = ::read(handle, out + total, size - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      *got = total;
      return false;
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  *got = total;
  return true;
}

bool PosixFileSystem::writeFile(FileHandle handle, const void* data, std::size_t size) {
  const auto* in = static_cast<const char*>(data);
  std::size_t total = 0;
  while (total < size) {
    ssize_t n = ::write(handle, in + total, size - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    total += static_cast<std::size_t>(n);
  }
  return true;
}

bool PosixFileSystem::truncateHere(FileHandle handle) {
  off_t position = ::lseek(handle, 0, SEEK_CUR);
  if (position < 0) return false;
  int result;
  do {
    result = ::ftruncate(handle, position);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool PosixFileSystem::seekFile(FileHandle handle, std::int64_t offset, SeekFrom from,
                               std::uint64_t* position) {
  int whence = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
  off_t result = ::lseek(handle, static_cast<off_t>(offset), whence);
  if (result < 0) return false;
  if (position != nullptr) *position = static_cast<std::uint64_t>(result);
  return true;
}

bool PosixFileSystem::syncFile(FileHandle handle) {
  int result;
  do {
    result = ::fsync(handle);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

void PosixFileSystem::closeFile(FileHandle handle) {
  if (handle != kNoFile) ::close(handle);
}

bool PosixFileSystem::deleteFile(std::string_view path) {
  return ::unlink(resolve(path).c_str()) == 0;
}

bool PosixFileSystem::renameFile(std::string_view from, std::string_view to) {
  return ::rename(resolve(from).c_str(), resolve(to).c_str()) == 0;
}

bool PosixFileSystem::syncDirectory(std::string_view directory) {
  std::string path = directory.empty() ? std::string(".") : resolve(directory);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  ::close(fd);
  return result == 0;
}

bool PosixFileSystem::createDirectory(std::string_view path) {
  return ::mkdir(resolve(path).c_str(), 0777) == 0;
}

bool PosixFileSystem::sameFile(std::string_view first, std::string_view second) {
  struct stat a;
  struct stat b;
  return ::stat(resolve(first).c_str(), &a) == 0 && ::stat(resolve(second).c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

LockStatus PosixFileSystem::tryLockByte0(FileHandle handle) {
  return requestByte0(handle, F_WRLCK, false);
}

LockStatus PosixFileSystem::waitLockByte0(FileHandle handle) {
  return requestByte0(handle, F_WRLCK, true);
}

LockStatus PosixFileSystem::unlockByte0(FileHandle handle) {
  return requestByte0(handle, F_UNLCK, false);
}

std::vector<std::string> PosixFileSystem::findFiles(std::string_view pattern) {
  std::size_t cut = pattern.size();
  while (cut > 0 && !isPathSeparator(pattern[cut - 1])) --cut;
  std::string_view directoryPart = pattern.substr(0, cut);
  std::string_view namePattern = pattern.substr(cut);

  std::string directory = directoryPart.empty() ? std::string(".") : resolve(directoryPart);
  std::vector<std::string> names;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return names;
  int dirFd = ::dirfd(dir);
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name.empty() || name[0] == '.') continue;
    if (!matchesWildcard(namePattern, name)) continue;
    struct stat info;
    if (::fstatat(dirFd, entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode)) continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace veskoran::platform
