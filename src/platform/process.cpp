/*
 * Thin wrappers over libc for state the whole process shares: heap tuning, environment, standard
 * streams and working directory. Failures come back as false, an empty string or the unchanged
 * input.
 */
#include "platform/process.h"

#include <errno.h>
#include <limits.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

extern char** environ;

namespace veskoran::platform {

// Setting these parameters also stops glibc from adjusting its mmap threshold as blocks are freed.
void keepHeapForTheRun() {
  // Blocks up to 2 MiB come from the heap, which grows 1 MiB past what is
  // asked each time and never gives back less than 8 MiB.
  static_cast<void>(::mallopt(M_MMAP_THRESHOLD, 2 << 20));
  static_cast<void>(::mallopt(M_TOP_PAD, 1 << 20));
  static_cast<void>(::mallopt(M_TRIM_THRESHOLD, 8 << 20));
}

std::vector<std::string> processEnvironment() {
  std::vector<std::string> entries;
  // environ itself may be null, for instance after clearenv, so it is tested before the entry it
  // points to.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

namespace {

// write(2) may take only part of the text: with 10 bytes given and 4 taken, the next pass sends
// the remaining 6. Empty text succeeds without a call.
bool writeAll(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(descriptor, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

bool writeStandardOutput(std::string_view text) { return writeAll(STDOUT_FILENO, text); }
bool writeStandardError(std::string_view text) { return writeAll(STDERR_FILENO, text); }

std::string followedPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

std::string currentDirectory() {
  std::string path(4096, '\0');
  if (::getcwd(path.data(), path.size()) == nullptr) return std::string();
  // getcwd ends the path with a NUL inside the larger buffer; the string is cut there.
  path.resize(path.find('\0'));
  return path;
}

bool changeDirectory(const std::string& path) { return ::chdir(path.c_str()) == 0; }

}  // namespace veskoran::platform
