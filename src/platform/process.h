// The running process: its environment and its own path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veskoran::platform {

// The environment entries in their order.
std::vector<std::string> processEnvironment();

// Writes all of `text` to standard output or standard error; false when it
// could not.
bool writeStandardOutput(std::string_view text);
bool writeStandardError(std::string_view text);

// The file a program path ends at once every symbolic link is followed (the
// path the running program sees as its own); `path` itself when it cannot
// be followed.
std::string followedPath(const std::string& path);

// The directory the process runs in, with no trailing separator; empty when
// it cannot be told.
std::string currentDirectory();

// A run lasts moments and its memory stays at a few megabytes: the heap is
// grown in one step ahead and kept to the end instead of grown, shrunk and
// mapped piece by piece (each a system call). Called once, first.
void keepHeapForTheRun();

// Makes `path` the directory the process runs in, as a run started there
// would have it. False when it cannot.
bool changeDirectory(const std::string& path);

}  // namespace veskoran::platform
