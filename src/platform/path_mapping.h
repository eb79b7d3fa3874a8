// How the DOS-era paths of the settings and of netmail subjects map onto a
// POSIX file system.
//
// Paths stay byte strings. Both "\" and "/" separate directories; a leading
// drive "X:" followed by a separator stands for the root. Absolute paths are
// placed under the file system root the platform was given ("/" in a real
// run). When a path does not exist as written, each component is looked up
// without regard to ASCII case in its directory, since files migrated from
// DOS are often lower case; a component that is not found keeps the name as
// written, so a file the system creates gets that name. The file services
// try every path as written first and look it up only where that finds
// nothing, so a name that exists as written costs no lookup.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veskoran::platform {

// The path with its separators and drive mapped, not yet looked up.
std::string toPosixPath(std::string_view root, std::string_view path);

// toPosixPath, then each component resolved without regard to case where the
// path as written does not exist.
std::string resolvePath(std::string_view root, std::string_view path);

// The names of one directory, read once and kept for the lookups of names
// not found in it (FileSystem::holdListing). `directory` is a mapped path
// ending in "/" (toPosixPath); `read` says whether `names` holds its entries.
struct HeldListing {
  std::string directory;
  bool read = false;
  std::vector<std::string> names;
};

// The walk of resolvePath alone, for a mapped path (toPosixPath) that the
// caller has just found missing as written: each component kept where it
// exists, else the first entry of its directory equal to it but for case.
// A component of `held`'s directory is looked for in its names (read now
// if they are not yet) instead of a fresh listing. `lastMissing`: the path
// was just found missing as written, so where everything before its last
// component stands as written, the last one is not looked at again.
std::string resolveComponents(const std::string& mapped, HeldListing* held = nullptr,
                              bool lastMissing = false);

// `path` itself, in its own form (drive, separators, a trailing separator
// as written), with each component that does not exist as written replaced
// by the first entry of its directory equal to it but for case. Components
// from the first one found nowhere on stay as written.
std::string respellAsFound(std::string_view root, std::string_view path);

// ASCII case-insensitive match of a name against a "*" and "?" pattern.
bool matchesWildcard(std::string_view pattern, std::string_view name);

bool isPathSeparator(char c);

}  // namespace veskoran::platform
