#include "platform/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/directory_reader.h"
#include "platform/path_mapping.h"
#include "platform/system_error.h"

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

bool missingAsWritten(int error) { return error == ENOENT || error == ENOTDIR; }

// Calls `call` (a system call on a path, answering -1 and errno on failure)
// on the path as written, separators and drive mapped. Only where that
// answers that the path is not there are its components looked up without
// regard to case (path_mapping.h), and the call made once more on the name
// found; so a name that exists as written costs no lookup at all. `held`:
// the listing kept for one directory (holdListing), if any.
template <typename Call>
auto callOnPath(const std::string& root, std::string_view path, Call call,
                HeldListing* held = nullptr) {
  std::string mapped = toPosixPath(root, path);
  auto result = call(mapped);
  if (result >= 0 || !missingAsWritten(errno)) return result;
  int error = errno;
  std::string resolved = resolveComponents(mapped, held, true);
  if (resolved == mapped) {
    errno = error;
    return result;
  }
  return call(resolved);
}

// As callOnPath, for a scratch file of the program's own: only the
// directories are looked up without regard to case; the name stays as
// written, as the program gave it. A directory in `standing` was found as
// written: the name alone is missing, and nothing is looked up.
template <typename Call>
auto callOnScratchPath(const std::string& root, std::string_view path, Call call,
                       const std::set<std::string>* standing = nullptr) {
  const std::string mapped = toPosixPath(root, path);
  auto result = call(mapped);
  if (result >= 0 || !missingAsWritten(errno)) return result;
  const std::size_t cut = mapped.rfind('/');
  if (cut == std::string::npos || cut == 0) return result;
  if (standing != nullptr && standing->count(mapped.substr(0, cut + 1)) != 0) return result;
  const int error = errno;
  const std::string directory = resolveComponents(mapped.substr(0, cut));
  if (directory == mapped.substr(0, cut)) {
    errno = error;
    return result;
  }
  return call(directory + mapped.substr(cut));
}

int openRetrying(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens with O_NONBLOCK so that a FIFO cannot hold the run, then refuses
// anything that is not a regular file. O_NONBLOCK stays set: reads, writes
// and locks on a regular file do not heed it. An open that may write or
// create does not follow a symbolic link. `flags` carries O_CREAT for a
// create; the path is then first tried without it, so that where the name
// exists in another case, that file is opened instead of a second one made
// beside it, and only a name that is nowhere gets created, as written but in
// the directories as they exist.
// The result of an open: a descriptor that is not a regular file (a
// directory, a device, a FIFO) is closed again and refused.
// `*identity`: the file it is, as that look found it.
OpenStatus keepIfRegular(int fd, FileHandle* handle, FileSystem::FileIdentity* identity) {
  if (fd < 0) return statusFromErrno(errno);
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = errno;
    ::close(fd);
    errno = S_ISREG(info.st_mode) ? error : kNotRegularFile;
    return OpenStatus::Failed;
  }
  *handle = fd;
  *identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  return OpenStatus::Opened;
}

OpenStatus openRegular(const std::string& root, std::string_view path, int flags,
                       FileHandle* handle, HeldListing* held, FileSystem::FileIdentity* identity) {
  *handle = kNoFile;
  if ((flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0) flags |= O_NOFOLLOW;
  std::string mapped = toPosixPath(root, path);
  // An exclusive create must find a name of other case taken too: it is
  // looked up first.
  int fd = (flags & O_EXCL) != 0 ? openRetrying(resolvePath(root, path), flags)
                                 : openRetrying(mapped, flags & ~O_CREAT);
  if (fd < 0 && (flags & O_EXCL) == 0 && missingAsWritten(errno)) {
    int error = errno;
    std::string resolved = resolveComponents(mapped, held, true);
    if (resolved != mapped || (flags & O_CREAT) != 0) {
      fd = openRetrying(resolved, flags);
    } else {
      errno = error;
    }
  }
  return keepIfRegular(fd, handle, identity);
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

PosixFileSystem::~PosixFileSystem() {
  for (const auto& [path, fd] : directories_) ::close(fd);
}

std::string PosixFileSystem::resolve(std::string_view path) const {
  return resolvePath(root_, path);
}

std::string PosixFileSystem::resolveDirectoryName(std::string_view directory) {
  // A directory that exists as written costs one stat; only a spelling that
  // finds nothing is looked up component by component.
  struct stat info;
  const std::string mapped = toPosixPath(root_, directory);
  if (mapped.empty()) return std::string(directory);
  if (::stat(mapped.c_str(), &info) == 0) {
    standing_.insert(mapped.back() == '/' ? mapped : mapped + "/");
    return std::string(directory);
  }
  return respellAsFound(root_, directory);
}

OpenStatus PosixFileSystem::openFile(std::string_view path, OpenMode mode, FileHandle* handle) {
  int flags = mode == OpenMode::Read ? O_RDONLY : mode == OpenMode::Write ? O_WRONLY : O_RDWR;
  return openKept(path, flags, handle);
}

OpenStatus PosixFileSystem::createFile(std::string_view path, FileHandle* handle) {
  held_.read = false;  // a name made: read again at the next lookup
  return openKept(path, O_RDWR | O_CREAT | O_TRUNC, handle);
}

OpenStatus PosixFileSystem::openPlainFile(std::string_view path, FileHandle* handle) {
  *handle = kNoFile;
  std::string found;
  struct stat looked;
  if (callOnPath(root_, path, [&](const std::string& name) {
        found = name;
        return ::lstat(name.c_str(), &looked);
      }) != 0) {
    return noted(statusFromErrno(errno));
  }
  if (!S_ISREG(looked.st_mode)) {
    errno = kNotRegularFile;
    return noted(OpenStatus::Failed);
  }
  int fd = openRetrying(found, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return noted(statusFromErrno(errno));
  // Replaced between the look and the open: not the file that was looked at.
  struct stat opened;
  if (::fstat(fd, &opened) != 0 || opened.st_dev != looked.st_dev ||
      opened.st_ino != looked.st_ino) {
    ::close(fd);
    errno = ESTALE;
    return noted(OpenStatus::Failed);
  }
  *handle = fd;
  return OpenStatus::Opened;
}

OpenStatus PosixFileSystem::createNewFile(std::string_view path, FileHandle* handle) {
  held_.read = false;  // a name made: read again at the next lookup
  return openKept(path, O_RDWR | O_CREAT | O_EXCL, handle);
}

OpenStatus PosixFileSystem::createScratchFile(std::string_view path, FileHandle* handle) {
  held_.read = false;  // a name made: read again at the next lookup
  *handle = kNoFile;
  // Created new or not at all: then the file is a regular one of this
  // program's own, with nothing to check after the open.
  int fd = callOnScratchPath(root_, path, [](const std::string& name) {
    return openRetrying(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
  });
  if (fd < 0) return noted(statusFromErrno(errno));
  *handle = fd;
  return OpenStatus::Opened;
}

OpenStatus PosixFileSystem::openOrCreateFile(std::string_view path, FileHandle* handle) {
  held_.read = false;  // a name made: read again at the next lookup
  return openKept(path, O_RDWR | O_CREAT, handle);
}

OpenStatus PosixFileSystem::createMissingFile(std::string_view path, FileHandle* handle) {
  *handle = kNoFile;
  std::string made;
  const int fd = callOnScratchPath(root_, path, [&made](const std::string& name) {
    made = name;
    return openRetrying(name, O_RDWR | O_CREAT | O_NOFOLLOW);
  });
  // The held names take the one made in their directory.
  if (fd >= 0 && held_.read && made.size() > held_.directory.size() &&
      made.compare(0, held_.directory.size(), held_.directory) == 0 &&
      made.find('/', held_.directory.size()) == std::string::npos) {
    held_.names.push_back(made.substr(held_.directory.size()));
  }
  FileIdentity identity;
  const OpenStatus status = noted(keepIfRegular(fd, handle, &identity));
  return remembered(status, *handle, identity);
}

// The listing took the entry's type from the directory (visitFiles), so the
// open is the only call: O_NOFOLLOW refuses a name that has become a symbolic
// link (ELOOP), O_NONBLOCK keeps one that has become a FIFO from blocking.
// What this leaves open is a name swapped for a device between the listing
// and the open, which only someone who may write the netmail directory can
// do.
OpenStatus PosixFileSystem::openListedFile(std::string_view path, FileHandle* handle) {
  int fd = callOnPath(root_, path, [](const std::string& name) {
    return openRetrying(name, O_RDONLY | O_NOFOLLOW);
  });
  *handle = fd < 0 ? kNoFile : fd;
  return noted(fd < 0 ? statusFromErrno(errno) : OpenStatus::Opened);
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
      return noted(false);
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
      return noted(false);
    }
    if (n == 0) {
      errno = EIO;
      return noted(false);
    }
    total += static_cast<std::size_t>(n);
  }
  return true;
}

bool PosixFileSystem::readAt(FileHandle handle, std::uint64_t offset, void* buffer,
                             std::size_t size, std::size_t* got) {
  // One pread: only regular files are opened, and a regular file answers
  // with fewer bytes than asked only at its end, where asking again would
  // just give 0.
  ssize_t n;
  do {
    n = ::pread(handle, buffer, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  *got = n < 0 ? 0 : static_cast<std::size_t>(n);
  return noted(n >= 0);
}

bool PosixFileSystem::writeAt(FileHandle handle, std::uint64_t offset, const void* data,
                              std::size_t size) {
  const auto* in = static_cast<const char*>(data);
  std::size_t total = 0;
  while (total < size) {
    ssize_t n = ::pwrite(handle, in + total, size - total, static_cast<off_t>(offset + total));
    if (n < 0) {
      if (errno == EINTR) continue;
      return noted(false);
    }
    if (n == 0) {
      errno = EIO;
      return noted(false);
    }
    total += static_cast<std::size_t>(n);
  }
  return true;
}

bool PosixFileSystem::truncateAt(FileHandle handle, std::uint64_t size) {
  int result;
  do {
    result = ::ftruncate(handle, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  return noted(result == 0);
}

bool PosixFileSystem::truncateHere(FileHandle handle) {
  off_t position = ::lseek(handle, 0, SEEK_CUR);
  if (position < 0) return noted(false);
  int result;
  do {
    result = ::ftruncate(handle, position);
  } while (result != 0 && errno == EINTR);
  return noted(result == 0);
}

bool PosixFileSystem::seekFile(FileHandle handle, std::int64_t offset, SeekFrom from,
                               std::uint64_t* position) {
  int whence = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
  off_t result = ::lseek(handle, static_cast<off_t>(offset), whence);
  if (result < 0) return noted(false);
  if (position != nullptr) *position = static_cast<std::uint64_t>(result);
  return true;
}

bool PosixFileSystem::syncFile(FileHandle handle) {
  int result;
  do {
    result = ::fsync(handle);
  } while (result != 0 && errno == EINTR);
  return noted(result == 0);
}

bool PosixFileSystem::syncFileData(FileHandle handle) {
  int result;
  do {
    result = ::fdatasync(handle);
  } while (result != 0 && errno == EINTR);
  return noted(result == 0);
}

OpenStatus PosixFileSystem::openKept(std::string_view path, int flags, FileHandle* handle) {
  FileIdentity identity;
  const OpenStatus status = noted(openRegular(root_, path, flags, handle, &held_, &identity));
  return remembered(status, *handle, identity);
}

OpenStatus PosixFileSystem::remembered(OpenStatus status, FileHandle handle,
                                       const FileIdentity& identity) {
  if (status == OpenStatus::Opened) opened_[handle] = identity;
  return status;
}

void PosixFileSystem::closeFile(FileHandle handle) {
  if (handle == kNoFile) return;
  opened_.erase(handle);
  ::close(handle);
}

bool PosixFileSystem::deleteFile(std::string_view path) {
  return noted(callOnPath(root_, path, [this](const std::string& name) { return unlinkName(name); }) == 0);
}

bool PosixFileSystem::deleteScratchFile(std::string_view path) {
  return noted(callOnScratchPath(
                   root_, path, [this](const std::string& name) { return unlinkName(name); }, &standing_) ==
               0);
}

// unlink(2); one that removed a name drops the held names.
int PosixFileSystem::unlinkName(const std::string& name) {
  const int done = ::unlink(name.c_str());
  if (done == 0) held_.read = false;
  return done;
}

// rename(2); one that moved a name drops the held names.
int PosixFileSystem::renameName(const std::string& from, const std::string& to) {
  const int done = ::rename(from.c_str(), to.c_str());
  if (done == 0) held_.read = false;
  return done;
}

bool PosixFileSystem::renameFile(std::string_view from, std::string_view to) {
  // The target is named as a create names a file: an existing name of other
  // case is replaced, a new one keeps the name as written.
  std::string target = resolve(to);
  return noted(callOnPath(root_, from, [this, &target](const std::string& name) {
                 return renameName(name, target);
               }) == 0);
}

bool PosixFileSystem::renameOverListed(std::string_view from, std::string_view to) {
  const std::string target = toPosixPath(root_, to);
  return noted(callOnPath(root_, from, [this, &target](const std::string& name) {
                 return renameName(name, target);
               }) == 0);
}

bool PosixFileSystem::mayWriteListed(std::string_view path) {
  const std::string name = toPosixPath(root_, path);
  return noted(::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0);
}

bool PosixFileSystem::mayChangeDirectory(std::string_view directory) {
  return noted(
      callOnPath(root_, directory.empty() ? std::string_view(".") : directory, [](const std::string& name) {
        return ::faccessat(AT_FDCWD, name.c_str(), W_OK | X_OK, AT_EACCESS);
      }) == 0);
}

bool PosixFileSystem::spaceLeft(std::string_view directory, SpaceLeft* space) {
  struct statvfs info {};
  if (callOnPath(root_, directory.empty() ? std::string_view(".") : directory,
                 [&info](const std::string& name) { return ::statvfs(name.c_str(), &info); }) != 0) {
    return noted(false);
  }
  // Blocks kept back for the superuser are room for a run as root only.
  const bool superuser = ::geteuid() == 0;
  space->fileSystem = info.f_fsid;
  space->blockSize = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  space->blocks = superuser ? info.f_bfree : info.f_bavail;
  space->files = superuser ? info.f_ffree : info.f_favail;
  return true;
}

bool PosixFileSystem::syncDirectory(std::string_view directory) {
  auto openDirectory = [](const std::string& name) {
    int fd;
    do {
      fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
  };
  const std::string key(directory);
  auto held = directories_.find(key);
  int fd = held != directories_.end() ? held->second
           : directory.empty()        ? openDirectory(".")
                                      : callOnPath(root_, directory, openDirectory);
  if (fd < 0) return noted(false);
  if (held == directories_.end()) directories_.emplace(key, fd);
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return noted(result == 0);
}

bool PosixFileSystem::createDirectory(std::string_view path) {
  return noted(::mkdir(resolve(path).c_str(), 0777) == 0);
}

bool PosixFileSystem::reserveRoom(FileHandle handle, std::uint64_t offset, std::uint64_t length) {
  int result;
  do {
    result = ::fallocate(handle, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  return noted(result == 0);
}

bool PosixFileSystem::roomHeld(std::string_view path, std::uint64_t* bytes) {
  struct stat info;
  *bytes = 0;
  if (callOnPath(root_, path, [&info](const std::string& name) { return ::stat(name.c_str(), &info); }) != 0) {
    return noted(false);
  }
  *bytes = static_cast<std::uint64_t>(info.st_blocks) * 512;  // st_blocks counts 512-byte units
  return true;
}

bool PosixFileSystem::stillNamed(FileHandle handle) {
  struct stat info {};
  return ::fstat(handle, &info) != 0 || info.st_nlink > 0;
}

bool PosixFileSystem::sameFile(std::string_view first, std::string_view second) {
  struct stat a;
  struct stat b;
  auto statInto = [](struct stat* info) {
    return [info](const std::string& name) { return ::stat(name.c_str(), info); };
  };
  if (callOnPath(root_, first, statInto(&a)) != 0 || callOnPath(root_, second, statInto(&b)) != 0) {
    return noted(false);
  }
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool PosixFileSystem::identify(std::string_view path, FileIdentity* identity, bool* known) {
  struct stat info;
  *known = callOnPath(
               root_, path, [&info](const std::string& name) { return ::stat(name.c_str(), &info); },
               &held_) == 0;
  if (*known) *identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  return true;
}

bool PosixFileSystem::identifyOpen(FileHandle handle, FileIdentity* identity) {
  const auto found = opened_.find(handle);
  if (found == opened_.end()) return false;
  *identity = found->second;
  return true;
}

void PosixFileSystem::holdListing(std::string_view directory) {
  held_ = HeldListing{toPosixPath(root_, directory), false, {}};
  if (!held_.directory.empty() && held_.directory.back() != '/') held_.directory.push_back('/');
}

void PosixFileSystem::releaseListing() { held_ = HeldListing{}; }

LockStatus PosixFileSystem::tryLockByte0(FileHandle handle) {
  return noted(requestByte0(handle, F_WRLCK, false));
}

LockStatus PosixFileSystem::waitLockByte0(FileHandle handle) {
  return noted(requestByte0(handle, F_WRLCK, true));
}

LockStatus PosixFileSystem::unlockByte0(FileHandle handle) {
  return noted(requestByte0(handle, F_UNLCK, false));
}

// One pass over the directory: the reader hands out the entries of one
// getdents64 buffer after another, so memory stays the same at any
// directory size. The entry's own type says which names are regular files;
// only a file system that does not give it (DT_UNKNOWN) costs an fstatat,
// which does not follow a symbolic link either.
void PosixFileSystem::visitFiles(std::string_view pattern, const VisitName& visit) {
  std::size_t cut = pattern.size();
  while (cut > 0 && !isPathSeparator(pattern[cut - 1])) --cut;
  std::string_view directoryPart = pattern.substr(0, cut);
  std::string_view namePattern = pattern.substr(cut);

  // Closed however the visit ends, also by an exception out of `visit`.
  DirectoryReader reader;
  bool opened = false;
  if (directoryPart.empty()) {
    opened = reader.open(".");
  } else {
    opened = callOnPath(root_, directoryPart, [&reader](const std::string& name) {
               return reader.open(name) ? 0 : -1;
             }) == 0;
  }
  if (!opened) {
    lastError_ = errno;
    return;
  }
  DirectoryReader::Entry entry;
  while (reader.next(&entry)) {
    const std::string_view name = entry.name;
    if (name.empty() || name[0] == '.') continue;
    if (!matchesWildcard(namePattern, name)) continue;
    if (entry.type == DT_UNKNOWN) {
      struct stat info;
      if (::fstatat(reader.descriptor(), name.data(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(info.st_mode)) {
        continue;
      }
    } else if (entry.type != DT_REG) {
      continue;
    }
    visit(name);
  }
  // A read that failed ended the visit; lastError() says why.
  if (reader.error() != 0) lastError_ = reader.error();
}

}  // namespace veskoran::platform
