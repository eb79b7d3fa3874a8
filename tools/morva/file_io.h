// Whole-file reads and writes over the platform's file services, for a tool
// that handles one small file at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace veskoran::morva {

using Bytes = std::vector<std::uint8_t>;

enum class PathKind : std::uint8_t {
  Missing,
  File,
  NotAFile,  // a directory, a device or a FIFO
};

// What stands at `path`, found by trying to open it for reading.
PathKind probePath(platform::FileSystem& files, std::string_view path);

// Reads from the current position to the end of the open file.
bool readToEnd(platform::FileSystem& files, platform::FileHandle handle, Bytes* bytes);

// The whole file. False with `*problem` set ("no such file", ...) when it
// cannot be opened or read.
bool readWholeFile(platform::FileSystem& files, std::string_view path, Bytes* bytes, std::string* problem);

// Creates `path` (the caller has made sure nothing is there), writes `bytes`
// and flushes them. On any failure the new file is removed again.
bool writeNewFile(platform::FileSystem& files, const std::string& path, const Bytes& bytes,
                  std::string* problem);

// Writes all of `bytes` at `offset` of the open file.
bool writeAt(platform::FileSystem& files, platform::FileHandle handle, std::uint64_t offset,
             const std::uint8_t* bytes, std::size_t size);

// Whether a directory setting ends with its separator ("/" or "\\"), as the
// run needs it to: file names are appended to it directly.
bool endsWithSeparator(std::string_view directory);

// The path without the separators it ends with (a lone "/" stays).
std::string withoutTrailingSeparators(std::string_view path);

// `directory` and `name` with one "/" between them.
std::string joinPath(std::string_view directory, std::string_view name);

// Closes the file when it goes out of scope.
class FileCloser {
 public:
  FileCloser(platform::FileSystem& files, platform::FileHandle handle) : files_(files), handle_(handle) {}
  ~FileCloser() { files_.closeFile(handle_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  platform::FileSystem& files_;
  platform::FileHandle handle_;
};

}  // namespace veskoran::morva
