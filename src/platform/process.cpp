#include "platform/process.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

extern char** environ;

namespace veskoran::platform {

std::vector<std::string> processEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

std::string programPath(const char* fallback) {
  std::string path(4096, '\0');
  ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
    return fallback != nullptr ? std::string(fallback) : std::string();
  }
  path.resize(static_cast<std::size_t>(length));
  return path;
}

std::string followedPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

std::string currentDirectory() {
  std::string path(4096, '\0');
  if (::getcwd(path.data(), path.size()) == nullptr) return std::string();
  path.resize(path.find('\0'));
  return path;
}

bool changeDirectory(const std::string& path) { return ::chdir(path.c_str()) == 0; }

}  // namespace veskoran::platform
