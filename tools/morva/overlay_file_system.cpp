/*
 * Keeps files in memory, in entries_, under their resolved and lower-cased paths; entryFor loads a
 * real file on first use. An open handle shares the entry's byte buffer and has its own position,
 * so two handles opened on one file see each other's writes. Deleting a file, creating it anew or
 * renaming it away gives the entry a new buffer, and handles opened earlier go on with the one
 * they hold. A write marks the entry changed while the handle's buffer is still the entry's.
 * changes() then compares the marked entries with the bytes first read.
 */
#include "morva/overlay_file_system.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "morva/file_io.h"
#include "platform/path_mapping.h"

namespace veskoran::morva {

using platform::FileHandle;
using platform::LockStatus;
using platform::OpenMode;
using platform::OpenStatus;

namespace {

// Bytes outside 'A' to 'Z' pass unchanged, whatever the locale; 'A' (65) becomes 'a' (97).
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string lastComponent(std::string_view path) {
  std::size_t cut = path.size();
  while (cut > 0 && !platform::isPathSeparator(path[cut - 1])) --cut;
  return std::string(path.substr(cut));
}

// Keeps the closing separator: "area/1.msg" gives "area/", so a name can be appended directly. A
// path without a separator gives an empty view.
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
  // A result that does not begin with '/' is relative: "a/b" with the current directory "/bank"
  // becomes "/bank/a/b".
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

// Returns null when the real file could be neither read nor found missing. The pointer stays valid
// while further entries are added, since std::map does not move its elements; renameFile relies on
// this.
OverlayFileSystem::Entry* OverlayFileSystem::entryFor(std::string_view path, OpenStatus* status) {
  const std::string real = realPath(path);
  const std::string key = keyOf(real);
  auto found = entries_.find(key);
  // A file deleted here is still in the map, so it answers NotFound from memory and is not loaded
  // from the disk again.
  if (found != entries_.end()) {
    *status = found->second.exists ? OpenStatus::Opened : OpenStatus::NotFound;
    return &found->second;
  }
  FileHandle handle;
  *status = real_.openFile(path, OpenMode::Read, &handle);
  // A missing file gets an entry too, with `exists` false, for createFile to fill. Other failures
  // leave no entry, and the next call asks the disk again.
  if (*status != OpenStatus::Opened && *status != OpenStatus::NotFound) return nullptr;
  Entry entry;
  entry.name = lastComponent(real);
  if (*status == OpenStatus::Opened) {
    bool read = readToEnd(real_, handle, entry.bytes.get());
    real_.closeFile(handle);
    if (!read) {
      *status = OpenStatus::Failed;
      return nullptr;
    }
    entry.onDisk = entry.exists = true;
    // A second copy, because writes go straight into `bytes` and changes() needs the first state
    // to compare with.
    entry.original = *entry.bytes;
  }
  // Filled together with entries_ under the same key, which is why changes() may use at().
  paths_[key] = real;
  return &entries_.emplace(key, std::move(entry)).first->second;
}

bool OverlayFileSystem::parentExists(std::string_view path) {
  std::string_view directory = directoryPart(path);
  if (directory.empty()) return true;
  FileHandle handle;
  // Failed is taken to mean that a directory stands there, NotFound that nothing does, and Opened
  // that a plain file is in its place.
  OpenStatus status = real_.openFile(directory, OpenMode::Read, &handle);
  if (status == OpenStatus::Opened) real_.closeFile(handle);
  return status == OpenStatus::Failed;  // a directory is not a regular file
}

FileHandle OverlayFileSystem::openHandle(const Entry& entry, const std::string& key, bool readable,
                                         bool writable) {
  FileHandle handle = nextHandle_++;
  // The handle starts at position 0 and keeps the key, so that a write can find the entry to mark.
  // Numbers count up from 1 << 20 (1048576) and are not used again after a close.
  open_[handle] = OpenFile{entry.bytes, key, 0, readable, writable};
  return handle;
}

OverlayFileSystem::OpenFile* OverlayFileSystem::find(FileHandle handle) {
  auto found = open_.find(handle);
  return found == open_.end() ? nullptr : &found->second;
}

// Whether the run would be let to write a file that is still as on the
// disk: asked of the real file, which is closed again unwritten.
OpenStatus OverlayFileSystem::writableOnDisk(const Entry& entry, std::string_view path, OpenMode mode) {
  // Once the entry differs from the disk, the real file no longer speaks for it, and no probe is
  // made.
  if (!entry.onDisk || entry.changed) return OpenStatus::Opened;
  FileHandle probe;
  OpenStatus writable = real_.openFile(path, mode, &probe);
  if (writable == OpenStatus::Opened) real_.closeFile(probe);
  // NotFound means the file has gone from the disk since it was loaded; its bytes are still held
  // here, so the open is granted.
  return writable == OpenStatus::NotFound ? OpenStatus::Opened : writable;
}

OpenStatus OverlayFileSystem::openFile(std::string_view path, OpenMode mode, FileHandle* handle) {
  *handle = platform::kNoFile;
  OpenStatus status;
  Entry* entry = entryFor(path, &status);
  if (entry == nullptr || status != OpenStatus::Opened) return status;
  if (mode != OpenMode::Read) {
    // Asked before a handle is made, so a refusal leaves `*handle` at kNoFile.
    OpenStatus writable = writableOnDisk(*entry, path, mode);
    if (writable != OpenStatus::Opened) return writable;
  }
  *handle = openHandle(*entry, keyOf(realPath(path)), mode != OpenMode::Write, mode != OpenMode::Read);
  return OpenStatus::Opened;
}

OpenStatus OverlayFileSystem::createFile(std::string_view path, FileHandle* handle) {
  *handle = platform::kNoFile;
  OpenStatus status;
  Entry* entry = entryFor(path, &status);
  // NotFound in `status` is no obstacle here, as the entry is there to be filled; a null entry
  // means the disk refused the read.
  if (entry == nullptr) return status;
  if (!entry->exists && !parentExists(path)) return OpenStatus::NotFound;
  OpenStatus writable = writableOnDisk(*entry, path, OpenMode::ReadWrite);
  if (writable != OpenStatus::Opened) return writable;
  if (!entry->onDisk && !entry->changed) {
    // Nothing to read there, but a link to nothing may stand in its place:
    // the run creates nothing through it.
    FileHandle probe;
    const OpenStatus plain = real_.openPlainFile(path, &probe);
    if (plain == OpenStatus::Opened) real_.closeFile(probe);
    if (plain != OpenStatus::NotFound && plain != OpenStatus::Opened) return plain;
  }
  // A new buffer instead of clearing the old one: handles opened earlier keep the former contents,
  // and their writes no longer reach this entry.
  entry->bytes = std::make_shared<Bytes>();
  // Marked even though nothing is written yet, so a new file that stays empty is still listed as
  // created.
  entry->exists = entry->changed = true;
  *handle = openHandle(*entry, keyOf(realPath(path)), true, true);
  return OpenStatus::Opened;
}

// A file still as on the disk is looked at there, as the run would look at
// it (a link, a FIFO or a device is refused unopened); one this overlay made
// is a plain file.
OpenStatus OverlayFileSystem::openPlainFile(std::string_view path, FileHandle* handle) {
  *handle = platform::kNoFile;
  // The probe has to come before openFile, which loads the file through the ordinary open and
  // enters it in entries_.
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
  // A file that cannot be read counts as taken too, and its own status is not passed on.
  if (entry == nullptr || entry->exists) return OpenStatus::Failed;  // the name is taken
  return createFile(path, handle);
}

OpenStatus OverlayFileSystem::openOrCreateFile(std::string_view path, FileHandle* handle) {
  // An existing file keeps its contents. Other refusals than NotFound are passed on, because
  // createFile would empty the file.
  OpenStatus status = openFile(path, OpenMode::ReadWrite, handle);
  return status == OpenStatus::NotFound ? createFile(path, handle) : status;
}

bool OverlayFileSystem::readFile(FileHandle handle, void* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  OpenFile* file = find(handle);
  if (file == nullptr || !file->readable) return false;
  const Bytes& bytes = *file->bytes;
  // At or past the end the read succeeds with `*got` 0. Near it the read is short: at position 8
  // of 10 bytes, asking for 4 gives 2. The test also keeps the unsigned subtraction from wrapping.
  if (file->position < bytes.size()) {
    *got = static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes.size() - file->position));
    std::memcpy(buffer, bytes.data() + file->position, *got);
    file->position += *got;
  }
  return true;
}

bool OverlayFileSystem::writeFile(FileHandle handle, const void* data, std::size_t size) {
  OpenFile* file = find(handle);
  if (file == nullptr || !file->writable) return false;
  Bytes& bytes = *file->bytes;
  // Writing past the end fills the gap with zeros: 4 bytes at position 12 of a 10-byte file make
  // it 16 long, with bytes 10 and 11 zero.
  if (bytes.size() < file->position + size) bytes.resize(file->position + size, 0);
  std::memcpy(bytes.data() + file->position, data, size);
  file->position += size;
  auto entry = entries_.find(file->key);
  // The buffers differ when the file was deleted or created anew after this handle was opened;
  // such a write must not mark the present file.
  if (entry != entries_.end() && entry->second.bytes == file->bytes) entry->second.changed = true;
  return true;
}

bool OverlayFileSystem::truncateHere(FileHandle handle) {
  OpenFile* file = find(handle);
  if (file == nullptr || !file->writable) return false;
  // With the position beyond the end this lengthens the file with zeros instead of cutting it.
  file->bytes->resize(file->position);
  auto entry = entries_.find(file->key);
  if (entry != entries_.end() && entry->second.bytes == file->bytes) entry->second.changed = true;
  return true;
}

bool OverlayFileSystem::seekFile(FileHandle handle, std::int64_t offset, platform::SeekFrom from,
                                 std::uint64_t* position) {
  OpenFile* file = find(handle);
  if (file == nullptr) return false;
  std::int64_t base = from == platform::SeekFrom::Start     ? 0
                      : from == platform::SeekFrom::Current ? static_cast<std::int64_t>(file->position)
                                                            : static_cast<std::int64_t>(file->bytes->size());
  // A target before the start is refused and leaves the position as it was. One beyond the end is
  // allowed; the file grows at the next write.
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
  if (entry == nullptr || !entry->exists) return false;
  // The entry stays as a mark of the deletion; erasing it would make the next lookup load the real
  // file again.
  entry->exists = false;
  entry->changed = true;
  entry->bytes = std::make_shared<Bytes>();  // what is still open keeps the old bytes
  return true;
}

bool OverlayFileSystem::renameFile(std::string_view from, std::string_view to) {
  OpenStatus status;
  Entry* source = entryFor(from, &status);
  if (source == nullptr || !source->exists) return false;
  std::shared_ptr<Bytes> moved = source->bytes;
  Entry* target = entryFor(to, &status);
  if (target == nullptr || (!target->exists && !parentExists(to))) return false;
  // The source is emptied before the target is filled. When the names differ in case alone, both
  // pointers are the same entry, and the reverse order would end with the file gone.
  source->exists = false;
  source->changed = true;
  source->bytes = std::make_shared<Bytes>();
  target->bytes = moved;
  target->exists = target->changed = true;
  // Open handles follow the file to its new key, so that their later writes mark the target as
  // changed.
  for (auto& [handle, file] : open_) {
    if (file.bytes == moved) file.key = keyOf(realPath(to));
  }
  return true;
}

bool OverlayFileSystem::syncDirectory(std::string_view) { return true; }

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
  // Once one of the two has an entry, the keys decide: two spellings of one path are the same
  // file.
  return b != nullptr && b->exists && keyOf(realPath(first)) == keyOf(realPath(second));
}

// No holder is recorded; the answer depends on the handle being open and on nothing else.
LockStatus OverlayFileSystem::tryLockByte0(FileHandle handle) {
  return find(handle) != nullptr ? LockStatus::Granted : LockStatus::Failed;
}

LockStatus OverlayFileSystem::waitLockByte0(FileHandle handle) { return tryLockByte0(handle); }

LockStatus OverlayFileSystem::unlockByte0(FileHandle handle) { return tryLockByte0(handle); }

void OverlayFileSystem::visitFiles(std::string_view pattern, const VisitName& visit) {
  const std::string_view directory = directoryPart(pattern);
  const std::string_view namePattern = pattern.substr(directory.size());
  std::vector<std::string> names;
  std::set<std::string> listed;
  for (const std::string& name : real_.findFiles(pattern)) {
    const std::string key = keyOf(realPath(std::string(directory) + name));
    auto entry = entries_.find(key);
    if (entry != entries_.end() && !entry->second.exists) continue;  // deleted here
    names.push_back(name);
    listed.insert(key);
  }
  for (const auto& [key, entry] : entries_) {
    if (!entry.exists || listed.count(key) != 0) continue;
    if (!platform::matchesWildcard(namePattern, entry.name)) continue;
    // The name matched, but the entry may lie elsewhere: rebuilding its key under the pattern's
    // directory tells whether it belongs to this listing.
    if (keyOf(realPath(std::string(directory) + entry.name)) == key) names.push_back(entry.name);
  }
  // Handed out after both loops, so a visitor may open or delete files, which changes entries_,
  // without disturbing them.
  for (const std::string& name : names) visit(name);
}

std::vector<OverlayFileSystem::ChangedFile> OverlayFileSystem::changes() const {
  std::vector<ChangedFile> changed;
  for (const auto& [key, entry] : entries_) {
    // A file created and deleted again within the run leaves nothing to report.
    if (!entry.changed || (!entry.exists && !entry.onDisk)) continue;
    if (entry.exists && entry.onDisk && *entry.bytes == entry.original) continue;
    Change change = !entry.exists ? Change::Deleted : entry.onDisk ? Change::Written : Change::Created;
    changed.push_back({paths_.at(key), change});
  }
  return changed;
}

}  // namespace veskoran::morva
