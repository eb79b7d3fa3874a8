/*
 * Works out the path a program was started by, and installs a program under a second path as a
 * symbolic link or a copy. locateProgram rebuilds the invoked path from the first argument, the
 * current directory and PATH, and keeps it only when it is a symbolic link to the running
 * executable; otherwise the kernel's own answer is used. The path logic asks the system through
 * ProgramLookup, which PosixProgramLookup answers with system calls. linkProgram and copyProgram
 * stand apart and report failures as text.
 */
#include "platform/program_location.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veskoran::platform {
namespace {

constexpr std::size_t kLongestPath = 4095;

// `directory` and `name` joined, "." components and doubled separators
// left out; ".." stays, for the kernel to resolve as the shell's exec did.
std::string joined(const std::string& directory, std::string_view name) {
  // "/srv/bank" with "./tools//run" gives "/srv/bank/tools/run". An empty directory makes the name
  // absolute, and if no component is left the result is "/".
  std::string path = directory + "/" + std::string(name);
  std::string clean;
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string_view component(path.data() + at, end - at);
    if (!component.empty() && component != ".") {
      clean += '/';
      clean += component;
    }
    at = end + 1;
  }
  return clean.empty() ? "/" : clean;
}

// Refuses empty, overlong and backslash-bearing text. Callers rely on the non-empty part when they
// look at front().
bool plainPath(std::string_view path) {
  return !path.empty() && path.size() <= kLongestPath && path.find('\\') == std::string_view::npos;
}

}  // namespace

std::string PosixProgramLookup::runningProgram() {
  std::string path(kLongestPath + 1, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  // readlink adds no NUL and cuts silently when the buffer is full, so a length equal to the
  // buffer size may be a truncated path and counts as unknown.
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return std::string();
  path.resize(static_cast<std::size_t>(length));
  return path;
}

std::string PosixProgramLookup::currentDirectory() {
  std::string path(kLongestPath + 1, '\0');
  if (::getcwd(path.data(), path.size()) == nullptr) return std::string();
  path.resize(path.find('\0'));
  return path;
}

bool PosixProgramLookup::isSymbolicLink(const std::string& path) {
  struct stat info {};
  // lstat looks at the link itself; stat would report on its target and never show a link.
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool PosixProgramLookup::isExecutableFile(const std::string& path) {
  struct stat info {};
  // The regular-file test is needed because X_OK also succeeds on a directory that may be
  // searched.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool PosixProgramLookup::isRunningProgram(const std::string& path) {
  struct stat running {};
  struct stat named {};
  // Device and inode together identify a file, so another name for the same executable matches,
  // whether it is a symbolic or a hard link.
  return ::stat("/proc/self/exe", &running) == 0 && ::stat(path.c_str(), &named) == 0 &&
         running.st_dev == named.st_dev && running.st_ino == named.st_ino;
}

std::string invokedPath(ProgramLookup& system, std::string_view invokedAs,
                        const std::vector<std::string>& environment) {
  // An empty result means the path could not be rebuilt. A name with a slash is taken from the
  // current directory and skips PATH, as a shell does; neither it nor an absolute path is checked
  // for existence here.
  if (!plainPath(invokedAs)) return std::string();
  if (invokedAs.front() == '/') return joined("", invokedAs.substr(1));
  const std::string here = system.currentDirectory();
  if (here.empty() || here.front() != '/') return std::string();
  if (invokedAs.find('/') != std::string_view::npos) return joined(here, invokedAs);

  // A bare name: the first executable file of that name in PATH, an empty
  // entry or "." standing for the current directory.
  const std::string* pathValue = nullptr;
  for (const std::string& entry : environment) {
    if (entry.compare(0, 5, "PATH=") == 0) {
      pathValue = &entry;
      break;
    }
  }
  if (pathValue == nullptr) return std::string();
  const std::string_view directories = std::string_view(*pathValue).substr(5);
  std::size_t at = 0;
  // Runs once even for an empty PATH, which is one empty entry. With "/usr/bin:" the second pass
  // starts at 9, the end of the text, and so tries the current directory before the search stops.
  for (;;) {
    std::size_t end = directories.find(':', at);
    if (end == std::string_view::npos) end = directories.size();
    const std::string_view directory = directories.substr(at, end - at);
    std::string candidate;
    if (directory.empty()) {
      candidate = joined(here, invokedAs);
    } else if (plainPath(directory)) {
      candidate = directory.front() == '/' ? joined("", std::string(directory.substr(1)) + "/" + std::string(invokedAs))
                                           : joined(here, std::string(directory) + "/" + std::string(invokedAs));
    }
    // An entry that plainPath refused leaves the candidate empty and is passed over without ending
    // the search.
    if (!candidate.empty() && system.isExecutableFile(candidate)) return candidate;
    if (end == directories.size()) return std::string();
    at = end + 1;
  }
}

std::string locateProgram(ProgramLookup& system, const char* invokedAs,
                          const std::vector<std::string>& environment) {
  if (invokedAs != nullptr) {
    const std::string invoked = invokedPath(system, invokedAs, environment);
    // The length is tested again because joining can exceed the limit though each part was within
    // it. The first argument is whatever the starting process chose to pass, so the link counts
    // only if it leads to the running executable.
    if (!invoked.empty() && invoked.size() <= kLongestPath && system.isSymbolicLink(invoked) &&
        system.isRunningProgram(invoked)) {
      return invoked;
    }
  }
  // /proc/self/exe names the file with links already followed, so it would lose the name of a
  // link; hence it comes second. The raw argument is the last resort.
  const std::string running = system.runningProgram();
  if (!running.empty()) return running;
  return invokedAs != nullptr ? std::string(invokedAs) : std::string();
}

bool linkProgram(const std::string& installed, const std::string& path, std::string* problem) {
  // symlink does not check that the target exists, and it fails if the new name is taken. A
  // relative target is read from the link's own directory, not from the current one.
  if (::symlink(installed.c_str(), path.c_str()) == 0) return true;
  *problem = ::strerror(errno);
  return false;
}

bool copyProgram(const std::string& installed, const std::string& path, std::string* problem) {
  const int from = ::open(installed.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) {
    *problem = installed + ": " + ::strerror(errno);
    return false;
  }
  // O_EXCL refuses a name that already exists, even a dangling link. The file is therefore one
  // this call made, which is what lets the failure path below unlink it.
  const int to = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (to < 0) {
    *problem = path + ": " + ::strerror(errno);
    ::close(from);
    return false;
  }
  bool copied = true;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // Zero is the end of the file, a negative count a read error. After an error the && chain
      // below skips fchmod and fsync, so errno still holds the read's reason when the message is
      // built.
      copied = got == 0;
      break;
    }
    ssize_t done = 0;
    while (copied && done < got) {
      // A short write continues where it stopped: if 40000 of 65536 bytes were taken, the next
      // call sends 25536 from offset 40000.
      const ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      copied = put > 0;
      if (copied) done += put;
    }
    if (!copied) break;
  }
  // The mode asked for at the create is cut by the umask; a copy of the
  // program is for every user that may run the bank.
  copied = copied && ::fchmod(to, 0755) == 0 && ::fsync(to) == 0;
  if (!copied) *problem = path + ": " + ::strerror(errno);
  // close may still report a write error. It runs whatever happened before, but its reason is
  // recorded only if nothing failed earlier, so the first problem stands.
  if (::close(to) != 0 && copied) {
    *problem = path + ": " + ::strerror(errno);
    copied = false;
  }
  ::close(from);
  // A partial copy is removed so that a later attempt does not meet the name as already taken.
  if (!copied) ::unlink(path.c_str());
  return copied;
}

}  // namespace veskoran::platform
