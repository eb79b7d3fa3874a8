/*
 * Turns the file system's open, read, write and close calls into whole-file steps that answer true
 * or false. readWholeFile opens a path, gathers it through readToEnd in 64 KiB pieces and leaves
 * the closing to a FileCloser; writeNewFile creates, writes, flushes and closes, then deletes the
 * file if the write or flush failed. Nothing is kept here between calls, and a handle passed in
 * stays the caller's to close. The path helpers work on the text alone and do not look at the
 * disk.
 */
#include "morva/file_io.h"

#include "platform/path_mapping.h"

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
    // Something stands there even though it may not be opened, so a caller looking for a free name
    // must not take it for missing.
    case OpenStatus::AccessDenied:
      return PathKind::File;
    case OpenStatus::Failed:
      break;
  }
  return PathKind::NotAFile;
}

bool readToEnd(platform::FileSystem& files, platform::FileHandle handle, Bytes* bytes) {
  std::uint8_t chunk[65536];
  for (;;) {
    std::size_t got = 0;
    if (!files.readFile(handle, chunk, sizeof chunk, &got)) return false;
    // A successful read of no bytes is the end of the file; a short read just goes round again.
    if (got == 0) return true;
    bytes->insert(bytes->end(), chunk, chunk + got);
  }
}

bool readWholeFile(platform::FileSystem& files, std::string_view path, Bytes* bytes, std::string* problem) {
  platform::FileHandle handle;
  OpenStatus status = files.openFile(path, platform::OpenMode::Read, &handle);
  if (status != OpenStatus::Opened) {
    *problem = openProblem(status);
    return false;
  }
  FileCloser closer(files, handle);
  // readToEnd appends, so bytes left from an earlier use would otherwise stand before the file's
  // own.
  bytes->clear();
  if (!readToEnd(files, handle, bytes)) {
    *problem = "cannot be read";
    return false;
  }
  return true;
}

bool writeNewFile(platform::FileSystem& files, const std::string& path, const Bytes& bytes,
                  std::string* problem) {
  platform::FileHandle handle;
  OpenStatus status = files.createFile(path, &handle);
  if (status != OpenStatus::Opened) {
    *problem = status == OpenStatus::NotFound ? "its directory does not exist" : "cannot be created";
    return false;
  }
  bool written = files.writeFile(handle, bytes.data(), bytes.size()) && files.syncFile(handle);
  // Closed on both outcomes, and before the delete below, so the file is not removed while this
  // handle is open.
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

std::string withoutTrailingSeparators(std::string_view path) {
  while (path.size() > 1 && platform::isPathSeparator(path.back())) path.remove_suffix(1);
  return std::string(path);
}

std::string joinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  // An empty directory gives the bare name; adding "/" there would point at the root.
  if (!path.empty() && !platform::isPathSeparator(path.back())) path += '/';
  path += name;
  return path;
}

}  // namespace veskoran::morva
