#include "platform/path_mapping.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "platform/directory_reader.h"

namespace veskoran::platform {
namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

bool exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// The first entry of `directory` whose name equals `component` but for case.
bool findIgnoringCase(const std::string& directory, std::string_view component,
                      std::string* found) {
  DirectoryReader reader;
  if (!reader.open(directory.empty() ? "." : directory)) return false;
  DirectoryReader::Entry entry;
  while (reader.next(&entry)) {
    if (equalsIgnoringCase(entry.name, component)) {
      found->assign(entry.name);
      return true;
    }
  }
  return false;
}

// findIgnoringCase in the held names, read first where they are not yet.
bool findInHeld(HeldListing& held, std::string_view component, std::string* found) {
  if (!held.read) {
    DirectoryReader reader;
    if (!reader.open(held.directory)) return false;
    held.names.clear();
    DirectoryReader::Entry entry;
    while (reader.next(&entry)) held.names.emplace_back(entry.name);
    held.read = true;
  }
  // A name as written goes first, as a look at the disk would keep it.
  for (const std::string& name : held.names) {
    if (name == component) {
      *found = name;
      return true;
    }
  }
  for (const std::string& name : held.names) {
    if (equalsIgnoringCase(name, component)) {
      *found = name;
      return true;
    }
  }
  return false;
}

}  // namespace

bool isPathSeparator(char c) { return c == '\\' || c == '/'; }

std::string toPosixPath(std::string_view root, std::string_view path) {
  bool absolute = false;
  if (path.size() >= 3 && path[1] == ':' && isPathSeparator(path[2])) {
    path.remove_prefix(2);  // the drive letter and its colon
  }
  if (!path.empty() && isPathSeparator(path[0])) absolute = true;

  std::string mapped;
  if (absolute) {
    mapped.assign(root);
    while (!mapped.empty() && mapped.back() == '/') mapped.pop_back();
  }
  for (char c : path) mapped.push_back(isPathSeparator(c) ? '/' : c);
  return mapped;
}

std::string resolvePath(std::string_view root, std::string_view path) {
  std::string mapped = toPosixPath(root, path);
  if (mapped.empty() || exists(mapped)) return mapped;
  return resolveComponents(mapped, nullptr, true);
}

std::string resolveComponents(const std::string& mapped, HeldListing* held, bool lastMissing) {
  if (mapped.empty()) return mapped;
  // A name of the held directory: its listing answers, and a directory that
  // could be listed stood there as written, so nothing else is looked at.
  if (held != nullptr && !held->directory.empty() && mapped.size() > held->directory.size() &&
      mapped.compare(0, held->directory.size(), held->directory) == 0 &&
      mapped.find('/', held->directory.size()) == std::string::npos) {
    std::string found;
    if (findInHeld(*held, std::string_view(mapped).substr(held->directory.size()), &found)) {
      return held->directory + found;
    }
    if (held->read) return mapped;
  }
  // Walk the components, keeping each as written where it exists and taking
  // the first case-insensitive match where it does not.
  std::string resolved;
  std::size_t start = 0;
  if (mapped[0] == '/') {
    resolved = "/";
    start = 1;
  }
  bool stillOnDisk = true;
  bool asWritten = true;  // every component so far found as written
  while (start <= mapped.size()) {
    std::size_t end = mapped.find('/', start);
    if (end == std::string::npos) end = mapped.size();
    std::string_view component(mapped.data() + start, end - start);
    if (!component.empty()) {
      std::string candidate = resolved + std::string(component);
      // The caller found the path missing as written: where all before its
      // last component stands as written, that last one is not there.
      const bool knownMissing = lastMissing && asWritten && end == mapped.size();
      // In the held directory the listing answers for the disk, and the
      // directory itself, once listed, was there as written: neither is
      // looked at again.
      const bool inHeld = held != nullptr && !held->directory.empty() && held->directory == resolved;
      const bool heldItself = held != nullptr && held->read && held->directory == candidate + "/";
      if (stillOnDisk && !heldItself && component != "." && component != ".." &&
          (inHeld || knownMissing || !exists(candidate))) {
        std::string found;
        const bool matched =
            inHeld ? findInHeld(*held, component, &found) : findIgnoringCase(resolved, component, &found);
        if (matched) {
          if (found != component) asWritten = false;
          candidate = resolved + found;
        } else {
          stillOnDisk = false;
        }
      }
      resolved = candidate;
    }
    if (end < mapped.size()) resolved.push_back('/');
    start = end + 1;
  }
  return resolved;
}

std::string respellAsFound(std::string_view root, std::string_view path) {
  std::string respelled;
  std::string onDisk;  // the POSIX path of what has been respelled so far
  std::size_t start = 0;
  if (path.size() >= 3 && path[1] == ':' && isPathSeparator(path[2])) start = 2;
  if (start < path.size() && isPathSeparator(path[start])) {
    onDisk = toPosixPath(root, path.substr(0, start + 1));
    ++start;
  }
  respelled.assign(path.substr(0, start));
  bool stillOnDisk = true;
  while (start < path.size()) {
    std::size_t end = start;
    while (end < path.size() && !isPathSeparator(path[end])) ++end;
    std::string component(path.substr(start, end - start));
    if (stillOnDisk && !component.empty() && component != "." && component != "..") {
      std::string found;
      if (exists(onDisk + component)) {
        found = component;
      } else if (!findIgnoringCase(onDisk, component, &found)) {
        stillOnDisk = false;
        found = component;
      }
      component = found;
    }
    respelled += component;
    onDisk += component;
    if (end < path.size()) {
      respelled.push_back(path[end]);
      onDisk.push_back('/');
    }
    start = end + 1;
  }
  return respelled;
}

bool matchesWildcard(std::string_view pattern, std::string_view name) {
  // Iterative glob with one backtrack point for the last "*".
  std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    // "*" first: a "*" in the name must not be taken as matching it literally.
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || lowerAscii(pattern[p]) == lowerAscii(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace veskoran::platform
