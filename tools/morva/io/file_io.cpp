/*
 * Reads and writes files through platform::FileSystem and reports trouble as short phrases in
 * `*problem`. The whole-file, head and size calls all go through readFileWindow with different
 * limits. The piecewise calls share readInPiecesFrom, and the counted-record reader builds on it
 * by carrying an unfinished record over to the next piece. Reads that open a file by path close it
 * through FileCloser, while probePath and writeNewFile close by hand.
 */
#include "io/file_io.h"

#include <algorithm>

#include "platform/path_mapping.h"
#include "text/bytes.h"

namespace veskoran::morva {

using platform::OpenStatus;

namespace {

std::string openProblem(OpenStatus status) {
  switch (status) {
    case OpenStatus::NotFound:
      return "no such file";
    case OpenStatus::AccessDenied:
      return "permission denied";
    default:
      return "not a regular file";
  }
}

}  // namespace

PathKind probePath(platform::FileSystem& files, std::string_view path) {
  platform::FileHandle handle;
  switch (files.openFile(path, platform::OpenMode::Read, &handle)) {
    case OpenStatus::Opened:
      files.closeFile(handle);
      return PathKind::File;
    case OpenStatus::NotFound:
      return PathKind::Missing;
    // Something stands there even though it cannot be opened, so it must not be taken for a free
    // path.
    case OpenStatus::AccessDenied:
      return PathKind::File;
    case OpenStatus::Failed:
      break;
  }
  return PathKind::NotAFile;
}

namespace {

// Opens `path` for reading, with `*problem` set when it cannot be.
bool openForReading(platform::FileSystem& files, std::string_view path, platform::FileHandle* handle,
                    std::string* problem) {
  OpenStatus status = files.openFile(path, platform::OpenMode::Read, handle);
  if (status == OpenStatus::Opened) return true;
  *problem = openProblem(status);
  return false;
}

}  // namespace

bool readWholeFile(platform::FileSystem& files, std::string_view path, Bytes* bytes, std::string* problem) {
  std::uint64_t size = 0;
  // Asks for the limit at most but gets the file's full size back, which is how a larger file
  // shows itself. A file of 1048577 bytes has its first 1048576 read here and is then refused.
  if (!readFileHead(files, path, kWholeReadLimit, bytes, &size, problem)) return false;
  if (size > kWholeReadLimit) {
    // The head already read is dropped, so that a caller cannot take part of the file for all of
    // it.
    bytes->clear();
    *problem = "is " + std::to_string(size) + " bytes, more than the " + std::to_string(kWholeReadLimit) +
               " morva reads of it at once";
    return false;
  }
  return true;
}

bool readFileWindow(platform::FileSystem& files, std::string_view path, std::uint64_t offset,
                    std::size_t limit, Bytes* bytes, std::uint64_t* size, std::string* problem) {
  bytes->clear();
  platform::FileHandle handle;
  if (!openForReading(files, path, &handle, problem)) return false;
  // From here on every return closes the handle. It stands after the open check because a failed
  // open leaves nothing to close.
  FileCloser closer(files, handle);
  std::uint64_t end = 0;
  if (!files.seekFile(handle, 0, platform::SeekFrom::End, &end)) {
    *problem = "cannot be read";
    return false;
  }
  // Set before the offset is looked at, so the caller learns the size even when the window lies
  // past the end.
  if (size != nullptr) *size = end;
  // A window that starts at or past the end is a success with no bytes, not an error.
  if (offset >= end) return true;
  // Read in pieces, so that a window asked for generously costs only what
  // the file holds.
  const std::uint64_t wanted = std::min<std::uint64_t>(limit, end - offset);
  // Sized by what the file can give: offset 100 and limit 1000 in a file of 300 bytes make 200,
  // not 1000.
  bytes->resize(static_cast<std::size_t>(wanted));
  std::size_t have = 0;
  while (have < bytes->size()) {
    std::size_t got = 0;
    const std::size_t ask = std::min(kReadPiece, bytes->size() - have);
    if (!files.readAt(handle, offset + have, bytes->data() + have, ask, &got)) {
      *problem = "cannot be read";
      return false;
    }
    if (got == 0) break;  // shorter than it was a moment ago
    have += got;
  }
  // Cuts off the zero bytes that resize put in when the file ended early, so that the size of
  // `*bytes` is what was really read.
  bytes->resize(have);
  return true;
}

bool readFileHead(platform::FileSystem& files, std::string_view path, std::size_t limit, Bytes* bytes,
                  std::uint64_t* size, std::string* problem) {
  return readFileWindow(files, path, 0, limit, bytes, size, problem);
}

bool fileSize(platform::FileSystem& files, std::string_view path, std::uint64_t* size, std::string* problem) {
  Bytes none;
  // With a limit of 0 the read loop never runs, and only the seek to the end does any work.
  return readFileWindow(files, path, 0, 0, &none, size, problem);
}

namespace {

bool readInPiecesFrom(platform::FileSystem& files, platform::FileHandle handle, std::uint64_t from,
                      const PieceVisitor& piece) {
  std::vector<std::uint8_t> buffer(kReadPiece);
  for (std::uint64_t offset = from;;) {
    std::size_t got = 0;
    if (!files.readAt(handle, offset, buffer.data(), buffer.size(), &got)) return false;
    // A visitor that stops early counts as success, the same as the end of the file; only a failed
    // read gives false. The test for 0 comes first, so the visitor is never handed an empty piece.
    if (got == 0 || !piece(buffer.data(), got, offset)) return true;
    offset += got;
  }
}

bool readFileInPiecesFrom(platform::FileSystem& files, std::string_view path, std::uint64_t from,
                          const PieceVisitor& piece, std::string* problem) {
  platform::FileHandle handle;
  if (!openForReading(files, path, &handle, problem)) return false;
  FileCloser closer(files, handle);
  if (!readInPiecesFrom(files, handle, from, piece)) {
    *problem = "cannot be read";
    return false;
  }
  return true;
}

}  // namespace

bool readInPieces(platform::FileSystem& files, platform::FileHandle handle, const PieceVisitor& piece) {
  return readInPiecesFrom(files, handle, 0, piece);
}

bool readFileInPieces(platform::FileSystem& files, std::string_view path, const PieceVisitor& piece,
                      std::string* problem) {
  return readFileInPiecesFrom(files, path, 0, piece, problem);
}

bool readCountedRecords(platform::FileSystem& files, std::string_view path, const RecordsVisitor& visit,
                        std::string* problem) {
  return readCountedRecordsFrom(files, path, 0, visit, problem);
}

bool readCountedRecordsFrom(platform::FileSystem& files, std::string_view path, std::uint64_t from,
                            const RecordsVisitor& visit, std::string* problem) {
  constexpr std::size_t kCount = 2;
  Bytes held;
  bool ended = false;
  const bool read = readFileInPiecesFrom(
      files, path, from,
      [&](const std::uint8_t* data, std::size_t size, std::uint64_t) {
        // `held` starts with what the last piece left unfinished, so a record, or even its 2-byte
        // count, may be split between pieces.
        held.insert(held.end(), data, data + size);
        std::size_t whole = 0;
        while (held.size() - whole >= kCount) {
          const std::size_t length = getU16(held.data() + whole);
          if (length == 0) {
            ended = true;  // no record counts 0 bytes: what follows is not read
            break;
          }
          // The loop condition guarantees 2 bytes after `whole`, so the subtraction cannot wrap.
          // With 8 bytes held, a record counting 3 takes `whole` to 5; a next one counting 5 has 1
          // byte of its 5 here, so it waits for the next piece.
          if (held.size() - whole - kCount < length) break;
          whole += kCount + length;
        }
        // Stops before the visit below, so the whole records ahead of the zero count stay in
        // `held` and go out together with it after the loop.
        if (ended) return false;
        if (whole > 0) {
          visit(Bytes(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(whole)));
          held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(whole));
        }
        return true;
      },
      problem);
  // After a failed read the leftover is not handed on, though earlier runs of records may already
  // have reached `visit`.
  if (!read) return false;
  if (!held.empty()) visit(held);
  return true;
}

bool writeNewFile(platform::FileSystem& files, const std::string& path, const Bytes& bytes,
                  std::string* problem) {
  platform::FileHandle handle;
  OpenStatus status = files.createFile(path, &handle);
  // Returns without deleting, since a failed create has made no file of ours to remove.
  if (status != OpenStatus::Opened) {
    *problem = status == OpenStatus::NotFound ? "its directory does not exist" : "cannot be created";
    return false;
  }
  // The flush is tried only after a full write, and its failure counts as a failed write.
  bool written = files.writeFile(handle, bytes.data(), bytes.size()) && files.syncFile(handle);
  // Closed on both outcomes, and before the delete below.
  files.closeFile(handle);
  if (!written) {
    files.deleteFile(path);
    *problem = "cannot be written";
  }
  return written;
}

bool writeAt(platform::FileSystem& files, platform::FileHandle handle, std::uint64_t offset,
             const std::uint8_t* bytes, std::size_t size) {
  return files.seekFile(handle, static_cast<std::int64_t>(offset), platform::SeekFrom::Start, nullptr) &&
         files.writeFile(handle, bytes, size);
}

bool endsWithSeparator(std::string_view directory) {
  return !directory.empty() && platform::isPathSeparator(directory.back());
}

// Stops at one character, so "/var//" becomes "/var" while "//" becomes "/" and not an empty path.
std::string withoutTrailingSeparators(std::string_view path) {
  while (path.size() > 1 && platform::isPathSeparator(path.back())) path.remove_suffix(1);
  return std::string(path);
}

std::string joinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  // An empty directory gets no separator, so the name stays relative instead of landing under the
  // root.
  if (!path.empty() && !platform::isPathSeparator(path.back())) path += '/';
  path += name;
  return path;
}

}  // namespace veskoran::morva
