// Reads and writes over the platform's file services, for a tool that
// handles one file at a time. A file is read in bounded pieces, never whole:
// a bank's files can be damaged or far larger than a bank makes them (a
// sparse register of gigabytes), and the tool's memory stays the same
// whatever their size, its time growing only with the part it needs.
#pragma once

#include <cstdint>
#include <functional>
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

// The most any one read hands back, and what a reader holds at a time.
constexpr std::size_t kReadPiece = 64 * 1024;

// A file small by nature (a configuration, a message header and its text)
// read whole, up to kWholeReadLimit bytes: one larger is refused with
// `*problem` set ("is N bytes, more than ..."), never read. False too when it
// cannot be opened or read. A file that may grow is read with the calls
// below instead.
constexpr std::size_t kWholeReadLimit = 1 << 20;
bool readWholeFile(platform::FileSystem& files, std::string_view path, Bytes* bytes, std::string* problem);

// The file's size, and its bytes from `offset` up to `limit` of them (fewer
// at its end). False with `*problem` set ("no such file", ...) when it cannot
// be opened or read. `size` may be null.
bool readFileWindow(platform::FileSystem& files, std::string_view path, std::uint64_t offset,
                    std::size_t limit, Bytes* bytes, std::uint64_t* size, std::string* problem);

// The first `limit` bytes, and the size: readFileWindow from 0.
bool readFileHead(platform::FileSystem& files, std::string_view path, std::size_t limit, Bytes* bytes,
                  std::uint64_t* size, std::string* problem);

// The file's size without reading it.
bool fileSize(platform::FileSystem& files, std::string_view path, std::uint64_t* size, std::string* problem);

// Hands `piece` the file's bytes in order, at most kReadPiece at a time with
// the offset of the first, until the end or until `piece` answers false.
using PieceVisitor = std::function<bool(const std::uint8_t* data, std::size_t size, std::uint64_t offset)>;
bool readInPieces(platform::FileSystem& files, platform::FileHandle handle, const PieceVisitor& piece);
bool readFileInPieces(platform::FileSystem& files, std::string_view path, const PieceVisitor& piece,
                      std::string* problem);

// A file of records that each begin with their length, a 16-bit
// little-endian count of the bytes after it (the run history). Hands `visit`
// runs of whole records, about kReadPiece bytes at a time; a record that
// counts 0 bytes, or one cut off by the file's end, is handed on last with
// what follows it in its piece, and nothing after it is read: no reader of
// such a file goes past it.
using RecordsVisitor = std::function<void(const Bytes& records)>;
bool readCountedRecords(platform::FileSystem& files, std::string_view path, const RecordsVisitor& visit,
                        std::string* problem);
// The same from byte `from` on, where a record begins (the end the file had
// before a run appended to it).
bool readCountedRecordsFrom(platform::FileSystem& files, std::string_view path, std::uint64_t from,
                            const RecordsVisitor& visit, std::string* problem);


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
