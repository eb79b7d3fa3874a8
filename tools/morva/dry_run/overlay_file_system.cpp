#include "dry_run/overlay_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "io/file_io.h"
#include "platform/path_mapping.h"

namespace veskoran::morva {

using platform::FileHandle;
using platform::LockStatus;
using platform::OpenMode;
using platform::OpenStatus;

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string lastComponent(std::string_view path) {
  std::size_t cut = path.size();
  while (cut > 0 && !platform::isPathSeparator(path[cut - 1])) --cut;
  return std::string(path.substr(cut));
}

std::string_view directoryPart(std::string_view path) {
  std::size_t cut = path.size();
  while (cut > 0 && !platform::isPathSeparator(path[cut - 1])) --cut;
  return path.substr(0, cut);
}

}  // namespace

OverlayFileSystem::OverlayFileSystem(platform::FileSystem& real, std::string root,
                                     std::string currentDirectory)
    : real_(real), root_(std::move(root)), currentDirectory_(std::move(currentDirectory)) {}

std::string OverlayFileSystem::realPath(std::string_view path) const {
  std::string resolved = platform::resolvePath(root_, path);
  if (!resolved.empty() && resolved.front() == '/') return resolved;
  return currentDirectory_ + "/" + resolved;
}

// The run finds a file whatever the case of its name, so the overlay keeps
// one entry for every spelling.
std::string OverlayFileSystem::keyOf(const std::string& realPath) {
  std::string key = realPath;
  for (char& c : key) c = lowerAscii(c);
  return key;
}

bool OverlayFileSystem::lookAtDisk(std::string_view path, OpenStatus* status, std::uint64_t* size) {
  *size = 0;
  FileHandle handle;
  *status = real_.openFile(path, OpenMode::Read, &handle);
  if (*status != OpenStatus::Opened) return *status == OpenStatus::NotFound;
  const bool sized = real_.seekFile(handle, 0, platform::SeekFrom::End, size);
  real_.closeFile(handle);
  if (!sized) *status = OpenStatus::Failed;
  return sized;
}

OverlayFileSystem::Entry* OverlayFileSystem::entryFor(std::string_view path, OpenStatus* status) {
  const std::string real = realPath(path);
  const std::string key = keyOf(real);
  auto found = entries_.find(key);
  if (found != entries_.end()) {
    *status = found->second.exists ? OpenStatus::Opened : OpenStatus::NotFound;
    return &found->second;
  }
  std::uint64_t size = 0;
  if (!lookAtDisk(path, status, &size)) {
    failed("open", real, real_.lastError());
    return nullptr;
  }
  Entry entry;
  entry.name = lastComponent(real);
  if (*status == OpenStatus::Opened) {
    entry.onDisk = entry.exists = true;
    entry.diskPath = std::string(path);
    entry.diskSize = size;
    entry.content->base = entry.diskPath;
    entry.content->baseSize = entry.content->size = size;
  }
  paths_[key] = real;
  Entry& made = entries_.emplace(key, std::move(entry)).first->second;
  // What was opened for reading before stands for this file from now on, so
  // that it sees what is written here as a reader of the real file would.
  for (auto& [handle, file] : open_) {
    if (file.untouched && file.key == key && made.exists) {
      file.content = made.content;
      file.untouched = false;
    }
  }
  return &made;
}

bool OverlayFileSystem::parentExists(std::string_view path) {
  std::string_view directory = directoryPart(path);
  if (directory.empty()) return true;
  FileHandle handle;
  OpenStatus status = real_.openFile(directory, OpenMode::Read, &handle);
  if (status == OpenStatus::Opened) real_.closeFile(handle);
  return status == OpenStatus::Failed;  // a directory is not a regular file
}

FileHandle OverlayFileSystem::openHandle(std::shared_ptr<Content> content, const std::string& key,
                                         bool readable, bool writable, bool untouched) {
  FileHandle handle = nextHandle_++;
  open_[handle] = OpenFile{std::move(content), key, 0, readable, writable, untouched};
  return handle;
}

OverlayFileSystem::OpenFile* OverlayFileSystem::find(FileHandle handle) {
  auto found = open_.find(handle);
  return found == open_.end() ? nullptr : &found->second;
}

void OverlayFileSystem::failed(std::string_view call, std::string_view path, int error) {
  if (error != 0) lastError_ = error;
  failures_.push_back({std::string(call), std::string(path), error});
}

bool OverlayFileSystem::mayChange(std::string_view call, std::string_view path) {
  const std::string real = realPath(path);
  const std::string_view directory = directoryPart(real);
  if (real_.mayChangeDirectory(directory.empty() ? std::string_view(".") : directory)) return true;
  failed(call, real, real_.lastError());
  return false;
}

bool OverlayFileSystem::takeRoom(const std::string& realPath, std::uint64_t oldSize, std::uint64_t newSize,
                                 bool newFile) {
  const std::string directory(directoryPart(realPath));
  auto known = roomOf_.find(directory);
  if (known == roomOf_.end()) {
    platform::FileSystem::SpaceLeft left;
    if (!real_.spaceLeft(directory.empty() ? "." : directory, &left) || left.blockSize == 0) {
      return true;  // the disk does not say: nothing to refuse on
    }
    known = roomOf_.emplace(directory, left.fileSystem).first;
    rooms_.emplace(left.fileSystem, Room{left});
  }
  Room& room = rooms_.at(known->second);
  const std::uint64_t size = room.left.blockSize;
  // The blocks a file holds beyond its end (room kept for it) take nothing
  // more as it grows into them; cut to nothing, it gives them back.
  auto held = heldBlocks_.find(realPath);
  if (held == heldBlocks_.end()) {
    std::uint64_t bytes = 0;
    held = heldBlocks_.emplace(realPath, real_.roomHeld(realPath, &bytes) ? (bytes + size - 1) / size : 0).first;
  }
  const std::uint64_t before = std::max((oldSize + size - 1) / size, held->second);
  const std::uint64_t after = newSize == 0 ? 0 : std::max((newSize + size - 1) / size, held->second);
  if (newFile && room.filesTaken + 1 > room.left.files) {
    failed("create", realPath, ENOSPC);
    return false;
  }
  if (after > before && room.blocksTaken + (after - before) > room.left.blocks) {
    failed("write", realPath, ENOSPC);
    return false;
  }
  room.blocksTaken = after >= before ? room.blocksTaken + (after - before)
                                     : room.blocksTaken - std::min(room.blocksTaken, before - after);
  if (newFile) ++room.filesTaken;
  if (newSize == 0) held->second = 0;
  return true;
}

// Whether the run would be let to write a file that is still as on the
// disk: asked of the real file, which is closed again unwritten.
OpenStatus OverlayFileSystem::writableOnDisk(const Entry& entry, std::string_view path, OpenMode mode) {
  if (!entry.onDisk || entry.changed) return OpenStatus::Opened;
  FileHandle probe;
  OpenStatus writable = real_.openFile(path, mode, &probe);
  if (writable == OpenStatus::Opened) real_.closeFile(probe);
  if (writable == OpenStatus::NotFound) return OpenStatus::Opened;
  if (writable != OpenStatus::Opened) failed("open for writing", realPath(path), real_.lastError());
  return writable;
}

OpenStatus OverlayFileSystem::openFile(std::string_view path, OpenMode mode, FileHandle* handle) {
  *handle = platform::kNoFile;
  const std::string key = keyOf(realPath(path));
  if (mode == OpenMode::Read && entries_.find(key) == entries_.end()) {
    // Only read: the real file as it stands, remembered by nothing but the
    // handle.
    OpenStatus status;
    std::uint64_t size = 0;
    if (!lookAtDisk(path, &status, &size)) {
      failed("open", realPath(path), real_.lastError());
      return status;
    }
    if (status != OpenStatus::Opened) {
      lastError_ = ENOENT;
      return status;
    }
    auto content = std::make_shared<Content>();
    content->base = std::string(path);
    content->baseSize = content->size = size;
    *handle = openHandle(std::move(content), key, true, false, true);
    return OpenStatus::Opened;
  }
  OpenStatus status;
  Entry* entry = entryFor(path, &status);
  if (entry == nullptr) return status;
  if (status != OpenStatus::Opened) {
    if (mode != OpenMode::Read) failed("open for writing", realPath(path), ENOENT);
    lastError_ = ENOENT;
    return status;
  }
  if (mode != OpenMode::Read) {
    OpenStatus writable = writableOnDisk(*entry, path, mode);
    if (writable != OpenStatus::Opened) return writable;
  }
  *handle = openHandle(entry->content, key, mode != OpenMode::Write, mode != OpenMode::Read);
  return OpenStatus::Opened;
}

OpenStatus OverlayFileSystem::createFile(std::string_view path, FileHandle* handle) {
  *handle = platform::kNoFile;
  OpenStatus status;
  Entry* entry = entryFor(path, &status);
  if (entry == nullptr) return status;
  if (!entry->exists && !parentExists(path)) {
    failed("create", realPath(path), ENOENT);
    return OpenStatus::NotFound;
  }
  if (!entry->exists && !mayChange("create", path)) return OpenStatus::AccessDenied;
  OpenStatus writable = writableOnDisk(*entry, path, OpenMode::ReadWrite);
  if (writable != OpenStatus::Opened) return writable;
  if (!entry->onDisk && !entry->changed) {
    // Nothing to read there, but a link to nothing may stand in its place:
    // the run creates nothing through it.
    FileHandle probe;
    const OpenStatus plain = real_.openPlainFile(path, &probe);
    if (plain == OpenStatus::Opened) real_.closeFile(probe);
    if (plain != OpenStatus::NotFound && plain != OpenStatus::Opened) {
      failed("create", realPath(path), real_.lastError());
      return plain;
    }
  }
  if (!takeRoom(realPath(path), entry->exists ? entry->content->size : 0, 0, !entry->exists)) {
    return OpenStatus::Failed;
  }
  entry->content = std::make_shared<Content>();
  entry->exists = entry->changed = true;
  *handle = openHandle(entry->content, keyOf(realPath(path)), true, true);
  return OpenStatus::Opened;
}

// A file still as on the disk is looked at there, as the run would look at
// it (a link, a FIFO or a device is refused unopened); one this overlay made
// is a plain file.
OpenStatus OverlayFileSystem::openPlainFile(std::string_view path, FileHandle* handle) {
  *handle = platform::kNoFile;
  if (entries_.find(keyOf(realPath(path))) == entries_.end()) {
    FileHandle probe;
    OpenStatus plain = real_.openPlainFile(path, &probe);
    if (plain == OpenStatus::Opened) real_.closeFile(probe);
    if (plain != OpenStatus::Opened && plain != OpenStatus::NotFound) return plain;
  }
  return openFile(path, OpenMode::Read, handle);
}

OpenStatus OverlayFileSystem::createNewFile(std::string_view path, FileHandle* handle) {
  *handle = platform::kNoFile;
  OpenStatus status;
  Entry* entry = entryFor(path, &status);
  if (entry == nullptr || entry->exists) {  // the name is taken
    lastError_ = EEXIST;
    return OpenStatus::Failed;
  }
  return createFile(path, handle);
}

OpenStatus OverlayFileSystem::openOrCreateFile(std::string_view path, FileHandle* handle) {
  OpenStatus status = openFile(path, OpenMode::ReadWrite, handle);
  return status == OpenStatus::NotFound ? createFile(path, handle) : status;
}

bool OverlayFileSystem::readContent(const Content& content, std::uint64_t offset, std::uint8_t* buffer,
                                    std::size_t size, std::size_t* got) {
  *got = 0;
  if (offset >= content.size) return true;
  const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(size, content.size - offset));
  std::memset(buffer, 0, length);
  if (!content.base.empty() && offset < content.baseSize) {
    // The real file's bytes, read now: a real file that has become shorter
    // since leaves zeros.
    const std::size_t fromBase =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, content.baseSize - offset));
    FileHandle handle;
    if (real_.openFile(content.base, OpenMode::Read, &handle) != OpenStatus::Opened) return false;
    std::size_t have = 0;
    bool read = true;
    while (read && have < fromBase) {
      std::size_t part = 0;
      read = real_.readAt(handle, offset + have, buffer + have, fromBase - have, &part);
      if (part == 0) break;
      have += part;
    }
    real_.closeFile(handle);
    if (!read) return false;
  }
  // The ranges written here, from the last that begins before the read.
  auto range = content.written.upper_bound(offset);
  if (range != content.written.begin()) --range;
  for (; range != content.written.end() && range->first < offset + length; ++range) {
    const std::uint64_t from = std::max(range->first, offset);
    const std::uint64_t to = std::min<std::uint64_t>(range->first + range->second.size(), offset + length);
    if (from >= to) continue;
    std::memcpy(buffer + (from - offset), range->second.data() + (from - range->first),
                static_cast<std::size_t>(to - from));
  }
  *got = length;
  return true;
}

void OverlayFileSystem::writeContent(Content& content, std::uint64_t offset, const std::uint8_t* data,
                                     std::size_t size) {
  if (size == 0) return;
  const std::uint64_t end = offset + size;
  content.size = std::max(content.size, end);
  // The ranges this write overlaps or touches are joined with it into one.
  auto first = content.written.upper_bound(offset);
  if (first != content.written.begin()) {
    auto before = std::prev(first);
    if (before->first + before->second.size() >= offset) first = before;
  }
  auto last = first;
  while (last != content.written.end() && last->first <= end) ++last;
  if (first == last) {
    content.written.emplace(offset, Bytes(data, data + size));
    return;
  }
  if (std::next(first) == last && first->first <= offset) {
    // Within or at the end of one range (an append): grown in place.
    Bytes& bytes = first->second;
    const std::size_t at = static_cast<std::size_t>(offset - first->first);
    if (bytes.size() < at + size) bytes.resize(at + size);
    std::memcpy(bytes.data() + at, data, size);
    return;
  }
  const std::uint64_t start = std::min(first->first, offset);
  std::uint64_t stop = end;
  for (auto range = first; range != last; ++range) {
    stop = std::max<std::uint64_t>(stop, range->first + range->second.size());
  }
  Bytes joined(static_cast<std::size_t>(stop - start));
  for (auto range = first; range != last; ++range) {
    std::memcpy(joined.data() + (range->first - start), range->second.data(), range->second.size());
  }
  std::memcpy(joined.data() + (offset - start), data, size);
  content.written.erase(first, last);
  content.written.emplace(start, std::move(joined));
}

void OverlayFileSystem::cutContent(Content& content, std::uint64_t size) {
  content.baseSize = std::min(content.baseSize, size);
  if (size < content.size) {
    auto range = content.written.lower_bound(size);
    content.written.erase(range, content.written.end());
    if (!content.written.empty()) {
      auto lastRange = std::prev(content.written.end());
      if (lastRange->first + lastRange->second.size() > size) {
        lastRange->second.resize(static_cast<std::size_t>(size - lastRange->first));
      }
    }
  }
  content.size = size;
}

void OverlayFileSystem::markChanged(const OpenFile& file) {
  auto entry = entries_.find(file.key);
  if (entry != entries_.end() && entry->second.content == file.content) entry->second.changed = true;
}

bool OverlayFileSystem::readFile(FileHandle handle, void* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  OpenFile* file = find(handle);
  if (file == nullptr || !file->readable) return false;
  if (!readContent(*file->content, file->position, static_cast<std::uint8_t*>(buffer), size, got)) return false;
  file->position += *got;
  return true;
}

bool OverlayFileSystem::writeFile(FileHandle handle, const void* data, std::size_t size) {
  OpenFile* file = find(handle);
  if (file == nullptr || !file->writable) return false;
  if (file->content->size < file->position + size &&
      !takeRoom(paths_.at(file->key), file->content->size, file->position + size, false)) {
    return false;
  }
  writeContent(*file->content, file->position, static_cast<const std::uint8_t*>(data), size);
  file->position += size;
  markChanged(*file);
  return true;
}

bool OverlayFileSystem::truncateHere(FileHandle handle) {
  OpenFile* file = find(handle);
  if (file == nullptr || !file->writable) return false;
  if (!takeRoom(paths_.at(file->key), file->content->size, file->position, false)) return false;
  cutContent(*file->content, file->position);
  markChanged(*file);
  return true;
}

bool OverlayFileSystem::seekFile(FileHandle handle, std::int64_t offset, platform::SeekFrom from,
                                 std::uint64_t* position) {
  OpenFile* file = find(handle);
  if (file == nullptr) return false;
  std::int64_t base = from == platform::SeekFrom::Start     ? 0
                      : from == platform::SeekFrom::Current ? static_cast<std::int64_t>(file->position)
                                                            : static_cast<std::int64_t>(file->content->size);
  if (base + offset < 0) return false;
  file->position = static_cast<std::uint64_t>(base + offset);
  if (position != nullptr) *position = file->position;
  return true;
}

bool OverlayFileSystem::syncFile(FileHandle handle) { return find(handle) != nullptr; }

void OverlayFileSystem::closeFile(FileHandle handle) { open_.erase(handle); }

bool OverlayFileSystem::deleteFile(std::string_view path) {
  OpenStatus status;
  Entry* entry = entryFor(path, &status);
  if (entry == nullptr || !entry->exists) {
    lastError_ = ENOENT;  // nothing to delete: the run asks for leftovers that may not be there
    return false;
  }
  if (!mayChange("delete", path)) return false;
  static_cast<void>(takeRoom(realPath(path), entry->content->size, 0, false));
  entry->exists = false;
  entry->changed = true;
  entry->content = std::make_shared<Content>();  // what is still open keeps the old bytes
  return true;
}

bool OverlayFileSystem::renameFile(std::string_view from, std::string_view to) {
  OpenStatus status;
  Entry* source = entryFor(from, &status);
  if (source == nullptr || !source->exists) {
    lastError_ = ENOENT;
    return false;
  }
  std::shared_ptr<Content> moved = source->content;
  Entry* target = entryFor(to, &status);
  if (target == nullptr) return false;
  if (!target->exists && !parentExists(to)) {
    failed("rename to", realPath(to), ENOENT);
    return false;
  }
  if (!mayChange("rename", from) || !mayChange("rename to", to)) return false;
  if (target->exists) static_cast<void>(takeRoom(realPath(to), target->content->size, 0, false));
  source->exists = false;
  source->changed = true;
  source->content = std::make_shared<Content>();
  target->content = moved;
  target->exists = target->changed = true;
  for (auto& [handle, file] : open_) {
    if (file.content == moved) file.key = keyOf(realPath(to));
  }
  return true;
}

// Nothing to flush, but the directory must be there for the run's flush to
// succeed.
bool OverlayFileSystem::syncDirectory(std::string_view directory) {
  if (directory.empty()) return true;
  FileHandle handle;
  const OpenStatus status = real_.openFile(directory, OpenMode::Read, &handle);
  if (status == OpenStatus::Opened) real_.closeFile(handle);
  if (status == OpenStatus::Failed) return true;  // not a regular file: the directory
  const int error = status == OpenStatus::Opened     ? ENOTDIR
                    : status == OpenStatus::NotFound ? ENOENT
                                                     : real_.lastError();
  failed("flush the directory", realPath(directory), error);
  return false;
}

bool OverlayFileSystem::sameFile(std::string_view first, std::string_view second) {
  // Directories, and files this overlay has not touched, are as the disk
  // has them (links and hard links included).
  const std::string firstPath = realPath(first);
  const std::string secondPath = realPath(second);
  if (entries_.count(keyOf(firstPath)) == 0 && entries_.count(keyOf(secondPath)) == 0) {
    return real_.sameFile(firstPath, secondPath);
  }
  OpenStatus status;
  Entry* a = entryFor(first, &status);
  if (a == nullptr || !a->exists) return false;
  Entry* b = entryFor(second, &status);
  return b != nullptr && b->exists && keyOf(realPath(first)) == keyOf(realPath(second));
}

// The real file's byte 0 is tried and let go at once: the dry run never
// holds it, so the run it stands for would find it as it is now.
LockStatus OverlayFileSystem::lockAsTheDiskWould(FileHandle handle, bool wait) {
  OpenFile* file = find(handle);
  if (file == nullptr) return LockStatus::Failed;
  std::string path;
  auto entry = entries_.find(file->key);
  if (entry != entries_.end()) {
    if (!entry->second.onDisk || entry->second.content != file->content) {
      return LockStatus::Granted;  // a file of this overlay's own: no one else has it
    }
    path = paths_.at(file->key);
  } else if (file->untouched && !file->content->base.empty()) {
    path = realPath(file->content->base);  // only read so far: the real file itself
  } else {
    return LockStatus::Granted;
  }
  // Once waited for, the lock counts as let go and had, as the run would
  // have it by then.
  if (waitedFor_.count(path) != 0) return LockStatus::Granted;
  FileHandle probe;
  if (real_.openFile(path, OpenMode::ReadWrite, &probe) != OpenStatus::Opened) return LockStatus::Granted;
  const LockStatus status = real_.tryLockByte0(probe);
  if (status == LockStatus::Granted) real_.unlockByte0(probe);
  real_.closeFile(probe);
  if (status != LockStatus::HeldByOther) return LockStatus::Granted;
  if (wait) {
    failed("wait for the lock of", path, 0);  // the run would wait here until it is let go
    waitedFor_.insert(path);
    return LockStatus::Granted;
  }
  // A try the run may follow with a wait: only the wait is written down.
  lastError_ = EAGAIN;
  return LockStatus::HeldByOther;
}

LockStatus OverlayFileSystem::tryLockByte0(FileHandle handle) { return lockAsTheDiskWould(handle, false); }

LockStatus OverlayFileSystem::waitLockByte0(FileHandle handle) { return lockAsTheDiskWould(handle, true); }

LockStatus OverlayFileSystem::unlockByte0(FileHandle handle) {
  return find(handle) != nullptr ? LockStatus::Granted : LockStatus::Failed;
}

void OverlayFileSystem::visitFiles(std::string_view pattern, const VisitName& visit) {
  const std::string_view directory = directoryPart(pattern);
  const std::string_view namePattern = pattern.substr(directory.size());
  real_.visitFiles(pattern, [&](std::string_view name) {
    const std::string key = keyOf(realPath(std::string(directory) + std::string(name)));
    auto entry = entries_.find(key);
    if (entry != entries_.end() && !entry->second.exists) return;  // deleted here
    visit(name);
  });
  // Then those made here (or renamed here onto a name the disk did not
  // have), gathered first: visiting may make more.
  std::vector<std::string> made;
  for (const auto& [key, entry] : entries_) {
    if (!entry.exists || entry.onDisk) continue;
    if (!platform::matchesWildcard(namePattern, entry.name)) continue;
    if (keyOf(realPath(std::string(directory) + entry.name)) == key) made.push_back(entry.name);
  }
  for (const std::string& name : made) visit(name);
}

// Whether a file on the disk that this overlay wrote holds its bytes as
// the disk does: only the written ranges are compared when the rest is still
// the disk's, else the whole file, piece by piece.
bool OverlayFileSystem::sameAsDisk(const Entry& entry) {
  const Content& content = *entry.content;
  if (content.size != entry.diskSize) return false;
  FileHandle handle;
  if (real_.openFile(entry.diskPath, OpenMode::Read, &handle) != OpenStatus::Opened) return false;
  Bytes disk;
  Bytes here;
  auto same = [&](std::uint64_t offset, std::uint64_t length) {
    for (std::uint64_t at = offset; at < offset + length;) {
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, offset + length - at));
      disk.resize(piece);
      here.resize(piece);
      std::size_t gotDisk = 0;
      std::size_t gotHere = 0;
      if (!real_.readAt(handle, at, disk.data(), piece, &gotDisk) ||
          !readContent(content, at, here.data(), piece, &gotHere) || gotDisk != piece || gotHere != piece ||
          disk != here) {
        return false;
      }
      at += piece;
    }
    return true;
  };
  bool equal = true;
  if (content.base == entry.diskPath && content.baseSize == content.size) {
    for (const auto& [offset, bytes] : content.written) {
      if (!(equal = same(offset, bytes.size()))) break;
    }
  } else {
    equal = same(0, content.size);
  }
  real_.closeFile(handle);
  return equal;
}

std::vector<OverlayFileSystem::ChangedFile> OverlayFileSystem::changes() {
  std::vector<ChangedFile> changed;
  for (const auto& [key, entry] : entries_) {
    if (!entry.changed || (!entry.exists && !entry.onDisk)) continue;
    if (entry.exists && entry.onDisk && sameAsDisk(entry)) continue;
    Change change = !entry.exists ? Change::Deleted : entry.onDisk ? Change::Written : Change::Created;
    changed.push_back({paths_.at(key), change});
  }
  return changed;
}

}  // namespace veskoran::morva
