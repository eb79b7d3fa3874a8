/*
 * Passes calls on to an inner file system, which really changes the disk, and keeps beside it a
 * model of what a power cut would leave. Calls that can change the disk go through mutating(),
 * which numbers and logs them and can make a chosen one fail or kill the simulated process. Files
 * are known by device and inode, so a rename keeps their history: durable bytes plus changes not
 * yet flushed. Directories have a durable list of names of their own. Old state must be recorded
 * before the inner call changes it; the sync calls advance the model, and powerCut() writes it
 * back to the disk.
 */
#include "support/crash_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/test_platform.h"

namespace veskoran::testing {

using platform::FileHandle;
using platform::LockStatus;
using platform::OpenMode;
using platform::OpenStatus;

namespace {

// The whole contents of an open file (opened for writing only, perhaps),
// read through a second open of it so that its position stays where it is.
std::string contentsOf(FileHandle handle) {
  // The link leads to the open file itself, so this also works once the file has been renamed or
  // deleted.
  return readFileBytes("/proc/self/fd/" + std::to_string(handle));
}

std::uint64_t positionOf(FileHandle handle) {
  off_t at = ::lseek(handle, 0, SEEK_CUR);
  return at < 0 ? 0 : static_cast<std::uint64_t>(at);
}

// Replays one change on a copy of a file's bytes. A truncation sets the size to `offset`; a write
// past the end fills the gap with zeros, so "X" at 5 in a 3-byte file leaves two zero bytes before
// it.
void apply(const std::string& bytes, bool truncate, std::uint64_t offset, std::string& file) {
  if (truncate) {
    file.resize(offset, '\0');
    return;
  }
  if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size(), '\0');
  file.replace(offset, bytes.size(), bytes);
}

// The added "/" keeps a sibling such as "/t/bank2" out of the scope "/t/bank". An empty scope
// covers every path.
bool under(const std::string& path, const std::string& scope) {
  return scope.empty() || path == scope || path.rfind(scope + "/", 0) == 0;
}

}  // namespace

// --- Paths and tracking ----------------------------------------------------

std::string CrashFileSystem::real(std::string_view path) const {
  std::filesystem::path resolved = inner_.resolve(path);
  if (path.empty()) resolved = ".";
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(resolved, error);
  // The sandbox's directories are made before the runs and never renamed.
  std::string directory = absolute.parent_path().string();
  // Cached under the directory as spelt; different spellings of one directory still end in the
  // same canonical path, which the tracking maps need as their key.
  auto known = canonicalDirectories_.find(directory);
  if (known == canonicalDirectories_.end()) {
    known = canonicalDirectories_
                .emplace(directory,
                         std::filesystem::weakly_canonical(absolute.parent_path(), error).string())
                .first;
  }
  // The last part is joined back unresolved: the file may not exist yet, and a rename or delete
  // acts on the name itself, not on what a link leads to.
  return (std::filesystem::path(known->second) / absolute.filename()).string();
}

std::string CrashFileSystem::parentOf(const std::string& realPath) {
  return std::filesystem::path(realPath).parent_path().string();
}

std::string CrashFileSystem::nameOf(const std::string& realPath) {
  return std::filesystem::path(realPath).filename().string();
}

// Gives the id of the regular file at a path, a new one at first sight, or -1 when there is none.
// With `snapshotContents` the present bytes become the durable ones, so such a call must come
// before the change it is to protect against.
int CrashFileSystem::fileAt(const std::string& realPath, bool snapshotContents) {
  struct stat info;
  if (::stat(realPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  InodeKey key{info.st_dev, info.st_ino};
  auto found = live_.find(key);
  int id;
  if (found == live_.end()) {
    id = nextId_++;
    live_[key] = id;
  } else {
    id = found->second;
  }
  TrackedFile& file = files_[id];
  file.path = realPath;
  // Taken once only: after a first change the bytes on the disk are no longer the durable ones. As
  // long as haveDurable is false, the file counts as unchanged.
  if (snapshotContents && !file.haveDurable) {
    file.durable = readFileBytes(realPath);
    file.haveDurable = true;
  }
  return id;
}

// Like fileAt with a snapshot, but by handle. Callers that change the contents ask for the id
// first, or the snapshot would already hold the new bytes.
int CrashFileSystem::fileOfHandle(FileHandle handle) {
  struct stat info;
  if (::fstat(handle, &info) != 0) return -1;
  InodeKey key{info.st_dev, info.st_ino};
  auto found = live_.find(key);
  int id;
  if (found == live_.end()) {
    id = nextId_++;
    live_[key] = id;
    files_[id].path = handlePath(handle);
  } else {
    id = found->second;
  }
  TrackedFile& file = files_[id];
  if (!file.haveDurable) {
    // Unchanged since it was first seen: what is there now is durable.
    file.durable = contentsOf(handle);
    file.haveDurable = true;
  }
  return id;
}

// Gives an id to each regular file found, without reading its contents. Subdirectories are left
// out, and a directory that cannot be opened counts as empty.
std::map<std::string, int> CrashFileSystem::listing(const std::string& directory) {
  std::map<std::string, int> entries;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return entries;
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  for (const std::string& name : names) {
    int id = fileAt(directory + "/" + name, false);
    if (id >= 0) entries[name] = id;
  }
  return entries;
}

// Keeps the list from the first touch. Later calls must not refresh it, since entries changed in
// between are not durable until syncDirectory().
void CrashFileSystem::trackDirectory(const std::string& directory) {
  if (directories_.count(directory) == 0) directories_[directory].durable = listing(directory);
}

std::string CrashFileSystem::handlePath(FileHandle handle) const {
  auto found = open_.find(handle);
  return found == open_.end() ? std::string("?") : found->second;
}

// The three maps go together, because live_ and the directory lists hold ids that point into
// files_. Afterwards whatever is on the disk counts as durable.
void CrashFileSystem::clearTracking() {
  files_.clear();
  live_.clear();
  directories_.clear();
}

// --- Faults ----------------------------------------------------------------

bool CrashFileSystem::dead() {
  // Once stuck, the file system stays dead (and throws no more) until the
  // harness abandons the run: calls made while the exception unwinds must
  // not throw again.
  if (stuck_) return true;
  // Reads count too, and so do calls after the crash, so a loop that keeps retrying a failing call
  // is also ended.
  if (++calls_ > callBudget) {
    stuck_ = true;
    throw StuckRun("more than " + std::to_string(callBudget) + " file system calls" +
                   (crashed_ ? " (after the crash at " + faultCall_ + ")" : std::string()));
  }
  return crashed_;
}

CrashFileSystem::Verdict CrashFileSystem::mutating(const char* call, const std::string& what) {
  if (dead()) return Verdict::Dead;
  // Numbers start at 1, so a crashAt_ or failAt_ of 0 never matches. Calls made when already dead
  // get no number and no log line.
  ++mutating_;
  log_.push_back(std::string(call) + " " + what);
  // With crashAt_ at 3 the first two changes reach the disk and the third does not. If both faults
  // name the same call, the crash wins.
  if (mutating_ == crashAt_) {
    faultCall_ = log_.back();
    killProcess();
    return Verdict::Dead;
  }
  // Fails this one call only; the count moves on and later calls proceed.
  if (mutating_ == failAt_) {
    failed_ = true;
    innerFailuresAtFault_ = inner_.failures();
    faultCall_ = log_.back();
    return Verdict::Fail;
  }
  return Verdict::Proceed;
}

void CrashFileSystem::killProcess() {
  crashed_ = true;
  abandonHandles();
}

// Closes for real what the simulated process had open, as the system does when a process dies. The
// call budget starts afresh for what the run still does.
void CrashFileSystem::abandonHandles() {
  for (const auto& [handle, path] : open_) inner_.closeFile(handle);
  open_.clear();
  stuck_ = false;
  calls_ = 0;
}

// Goes on from the disk as it is and forgets pending changes, unlike restartAfterKill().
void CrashFileSystem::revive() {
  restartAfterKill();
  clearTracking();
}

// Starts a new process on the same running machine: faults are switched off, but the tracking
// stays, so changes not flushed before the kill can still be lost in a later powerCut().
void CrashFileSystem::restartAfterKill() {
  crashed_ = false;
  stuck_ = false;
  calls_ = 0;
  failed_ = false;
  crashAt_ = 0;
  failAt_ = 0;
}

void CrashFileSystem::checkpoint() { clearTracking(); }

// Puts the files under `scope` back to their durable state. With Cut::Torn, part of the unflushed
// changes survives as well.
void CrashFileSystem::powerCut(const std::string& scope, Cut cut) {
  std::string root;
  if (!scope.empty()) {
    std::error_code error;
    root = std::filesystem::weakly_canonical(std::filesystem::absolute(scope, error), error)
               .string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
  }
  auto bytesOf = [&](const TrackedFile& file) {
    if (!file.haveDurable) return readFileBytes(file.path);  // never changed
    std::string bytes = file.durable;
    // A torn cut keeps the first half of the changes, rounded up, and only half of the last one
    // kept. Of three writes the first survives whole, the second, if 10 bytes long, with 5 bytes,
    // and the third not at all.
    std::size_t keep = cut == Cut::Torn ? (file.unsynced.size() + 1) / 2 : 0;
    for (std::size_t i = 0; i < keep; ++i) {
      const Change& change = file.unsynced[i];
      std::string written = change.bytes;
      if (i + 1 == keep && !change.truncate && written.size() > 1) {
        written.resize(written.size() / 2);
      }
      apply(written, change.truncate, change.offset, bytes);
    }
    return bytes;
  };
  // Gives -1 for a path that is gone or a file not tracked; neither can equal a durable id.
  auto currentId = [&](const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return -1;
    auto found = live_.find({info.st_dev, info.st_ino});
    return found == live_.end() ? -1 : found->second;
  };

  // First everything that is to come back is read, then the files are put
  // back: a file renamed away may be another name's durable contents.
  struct Restore {
    std::string path;
    std::string bytes;
  };
  std::vector<Restore> writes;
  std::vector<std::string> removals;
  for (const auto& [directory, tracked] : directories_) {
    if (!under(directory, root)) continue;
    std::map<std::string, int> now;
    DIR* dir = ::opendir(directory.c_str());
    if (dir != nullptr) {
      while (struct dirent* entry = ::readdir(dir)) {
        std::string path = directory + "/" + entry->d_name;
        struct stat info;
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
          now[entry->d_name] = currentId(path);
        }
      }
      ::closedir(dir);
    }
    for (const auto& [name, id] : now) {
      auto durable = tracked.durable.find(name);
      // The name appeared after the last directory sync, or now stands for another file. After an
      // unsynced rename of A over B, B carries A's id and is removed here; the loop below brings
      // back both A and B.
      if (durable == tracked.durable.end() || durable->second != id) {
        removals.push_back(directory + "/" + name);
      }
    }
    for (const auto& [name, id] : tracked.durable) {
      const TrackedFile& file = files_.at(id);
      auto present = now.find(name);
      // Only a name that still leads to the same file, with contents never touched, can be left as
      // it is.
      bool unchanged = present != now.end() && present->second == id && !file.haveDurable;
      if (!unchanged) writes.push_back({directory + "/" + name, bytesOf(file)});
    }
  }
  // Files changed in place in directories whose entries did not change.
  for (const auto& [id, file] : files_) {
    if (!file.haveDurable || !under(file.path, root)) continue;
    // The loop above has already dealt with these.
    if (directories_.count(parentOf(file.path)) != 0) continue;
    if (currentId(file.path) != id) continue;  // gone or replaced meanwhile
    writes.push_back({file.path, bytesOf(file)});
  }
  // Removals come first: a replaced name is in both lists, and the other order would delete what
  // was just restored.
  for (const std::string& path : removals) ::unlink(path.c_str());
  for (const Restore& restore : writes) writeFileBytes(restore.path, restore.bytes);
  clearTracking();
}

// --- Opens -----------------------------------------------------------------

OpenStatus CrashFileSystem::openFile(std::string_view path, OpenMode mode, FileHandle* handle) {
  *handle = platform::kNoFile;
  // Opening for reading changes nothing and gets no number; other modes do, so a fault can hit the
  // open itself.
  if (mode == OpenMode::Read) {
    if (dead()) return OpenStatus::Failed;
  } else if (mutating("open", real(path)) != Verdict::Proceed) {
    return OpenStatus::Failed;
  }
  OpenStatus status = inner_.openFile(path, mode, handle);
  if (status == OpenStatus::Opened) open_[*handle] = real(path);
  return status;
}

OpenStatus CrashFileSystem::createFile(std::string_view path, FileHandle* handle) {
  *handle = platform::kNoFile;
  std::string target = real(path);
  if (mutating("create", target) != Verdict::Proceed) return OpenStatus::Failed;
  // Both lookups must precede the inner call, which empties an existing file: its old bytes and
  // the old list of names are what a power cut brings back.
  trackDirectory(parentOf(target));
  int existing = fileAt(target, true);
  OpenStatus status = inner_.createFile(path, handle);
  if (status == OpenStatus::Opened) {
    open_[*handle] = target;
    if (existing >= 0) {
      // The emptying is itself an unflushed change, so the old contents stay durable until a sync.
      files_[existing].unsynced.push_back({true, 0, {}});
    } else {
      int id = fileOfHandle(*handle);  // new: durable as empty
      if (id >= 0) files_[id].path = target;
    }
  }
  return status;
}

OpenStatus CrashFileSystem::createNewFile(std::string_view path, FileHandle* handle) {
  *handle = platform::kNoFile;
  std::string target = real(path);
  if (mutating("create new", target) != Verdict::Proceed) return OpenStatus::Failed;
  // Listed before the file exists, so a power cut removes the new name unless the directory has
  // been synced, even if the file's contents were.
  trackDirectory(parentOf(target));
  OpenStatus status = inner_.createNewFile(path, handle);
  if (status == OpenStatus::Opened) {
    open_[*handle] = target;
    int id = fileOfHandle(*handle);  // new: durable as empty
    if (id >= 0) files_[id].path = target;
  }
  return status;
}

OpenStatus CrashFileSystem::openPlainFile(std::string_view path, FileHandle* handle) {
  *handle = platform::kNoFile;
  if (dead()) return OpenStatus::Failed;
  OpenStatus status = inner_.openPlainFile(path, handle);
  if (status == OpenStatus::Opened) open_[*handle] = real(path);
  return status;
}

OpenStatus CrashFileSystem::openOrCreateFile(std::string_view path, FileHandle* handle) {
  *handle = platform::kNoFile;
  std::string target = real(path);
  if (mutating("open or create", target) != Verdict::Proceed) return OpenStatus::Failed;
  trackDirectory(parentOf(target));
  // No snapshot is needed: opening leaves the contents alone, and the first write takes one.
  bool existed = fileAt(target, false) >= 0;
  OpenStatus status = inner_.openOrCreateFile(path, handle);
  if (status == OpenStatus::Opened) {
    open_[*handle] = target;
    if (!existed) {
      int id = fileOfHandle(*handle);
      if (id >= 0) files_[id].path = target;
    }
  }
  return status;
}

// --- Handles ---------------------------------------------------------------

bool CrashFileSystem::readFile(FileHandle handle, void* buffer, std::size_t size,
                               std::size_t* got) {
  *got = 0;
  if (dead()) return false;
  return inner_.readFile(handle, buffer, size, got);
}

bool CrashFileSystem::writeFile(FileHandle handle, const void* data, std::size_t size) {
  Verdict verdict = mutating("write", handlePath(handle));
  if (verdict == Verdict::Dead) return false;
  // An injected failure still writes the first half, 4 bytes of 9, and then reports failure, as a
  // disk that fills up midway may do.
  std::size_t writing = verdict == Verdict::Fail ? size / 2 : size;
  // Both are read before the write, which changes the contents and moves the position.
  int id = fileOfHandle(handle);
  std::uint64_t at = positionOf(handle);
  bool written = writing == 0 || inner_.writeFile(handle, data, writing);
  if (id >= 0) {
    files_[id].unsynced.push_back({false, at, std::string(static_cast<const char*>(data), writing)});
  }
  return verdict == Verdict::Proceed && written;
}

bool CrashFileSystem::truncateHere(FileHandle handle) {
  if (mutating("truncate", handlePath(handle)) != Verdict::Proceed) return false;
  // Asked before the cut, so that the snapshot still has the tail.
  int id = fileOfHandle(handle);
  std::uint64_t at = positionOf(handle);
  bool cut = inner_.truncateHere(handle);
  if (cut && id >= 0) files_[id].unsynced.push_back({true, at, {}});
  return cut;
}

bool CrashFileSystem::seekFile(FileHandle handle, std::int64_t offset, platform::SeekFrom from,
                               std::uint64_t* position) {
  if (dead()) return false;
  return inner_.seekFile(handle, offset, from, position);
}

// Makes the contents durable but not the name: a new or renamed file also needs syncDirectory() to
// survive under it. An injected failure leaves the durable bytes as they were.
bool CrashFileSystem::syncFile(FileHandle handle) {
  if (mutating("sync", handlePath(handle)) != Verdict::Proceed) return false;
  int id = fileOfHandle(handle);
  // The model alone decides what survives a cut, so the real flush can be switched off without
  // changing the outcome.
  if (flushForReal && !inner_.syncFile(handle)) return false;
  if (id >= 0) {
    TrackedFile& file = files_[id];
    file.durable = contentsOf(handle);
    file.unsynced.clear();
  }
  return true;
}

bool CrashFileSystem::syncFileData(FileHandle handle) {
  if (mutating("sync data", handlePath(handle)) != Verdict::Proceed) return false;
  int id = fileOfHandle(handle);
  if (flushForReal && !inner_.syncFileData(handle)) return false;
  if (id < 0) return true;
  // Only what lies inside the flushed size reaches the disk: a size that
  // changed (a write past the end, a cut) and what it takes along stay
  // unflushed, as if the file system had not committed them.
  TrackedFile& file = files_[id];
  std::vector<Change> left;
  bool cut = false;
  for (Change& change : file.unsynced) {
    const std::uint64_t size = file.durable.size();
    // Once a cut is met, it and everything after it stay pending, since later changes build on the
    // new size.
    cut = cut || change.truncate;
    if (cut || change.offset >= size) {
      left.push_back(std::move(change));
      continue;
    }
    const std::size_t inside = static_cast<std::size_t>(
        std::min<std::uint64_t>(change.bytes.size(), size - change.offset));
    // With 10 durable bytes, a write of 8 at offset 6 puts 4 bytes in here; the other 4 stay
    // pending at offset 10.
    apply(change.bytes.substr(0, inside), false, change.offset, file.durable);
    if (inside < change.bytes.size()) {
      left.push_back({false, change.offset + inside, change.bytes.substr(inside)});
    }
  }
  file.unsynced = std::move(left);
  return true;
}

void CrashFileSystem::closeFile(FileHandle handle) {
  // After the crash the handle is closed already (and its number may be
  // another file's by now).
  if (open_.erase(handle) != 0) inner_.closeFile(handle);
}

// --- Directory entries -----------------------------------------------------

bool CrashFileSystem::deleteFile(std::string_view path) {
  std::string target = real(path);
  if (mutating("delete", target) != Verdict::Proceed) return false;
  trackDirectory(parentOf(target));
  // The snapshot lets a power cut bring the file back if the directory was not synced after the
  // delete.
  int id = fileAt(target, true);
  struct stat info;
  bool known = ::stat(target.c_str(), &info) == 0;
  if (!inner_.deleteFile(path)) return false;
  // Only the inode lookup is dropped, so that a new file with the same number gets an id of its
  // own. The entry in files_ stays, because a durable list may still name it.
  if (id >= 0 && known) live_.erase({info.st_dev, info.st_ino});  // its number may come back
  return true;
}

bool CrashFileSystem::renameFile(std::string_view from, std::string_view to) {
  std::string source = real(from), target = real(to);
  if (mutating("rename", source + " -> " + target) != Verdict::Proceed) return false;
  // Source and target may lie in different directories, and each is synced on its own.
  trackDirectory(parentOf(source));
  trackDirectory(parentOf(target));
  int moving = fileAt(source, true);
  int replaced = fileAt(target, true);
  struct stat info;
  bool targetKnown = ::stat(target.c_str(), &info) == 0;
  if (!inner_.renameFile(from, to)) return false;
  // When both names already lead to one file, that file lives on and must keep its id.
  if (replaced >= 0 && replaced != moving && targetKnown) live_.erase({info.st_dev, info.st_ino});
  if (moving >= 0) files_[moving].path = target;
  return true;
}

bool CrashFileSystem::syncDirectory(std::string_view directory) {
  std::error_code error;
  std::string path = std::filesystem::weakly_canonical(
                         std::filesystem::absolute(directory.empty()
                                                       ? std::filesystem::path(".")
                                                       : std::filesystem::path(inner_.resolve(directory)),
                                                   error),
                         error)
                         .string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Reached with the same canonical form that real() gives parent directories, so that the list
  // updated below is the one the other calls track.
  if (mutating("sync directory", path) != Verdict::Proceed) return false;
  if (flushForReal && !inner_.syncDirectory(directory)) return false;
  // Names become durable here, contents do not: a file created and never synced comes back empty
  // under its name.
  directories_[path].durable = listing(path);
  return true;
}

bool CrashFileSystem::sameFile(std::string_view first, std::string_view second) {
  if (dead()) return false;
  return inner_.sameFile(first, second);
}

// --- Locks and listing -----------------------------------------------------

LockStatus CrashFileSystem::tryLockByte0(FileHandle handle) {
  if (dead()) return LockStatus::Failed;
  return inner_.tryLockByte0(handle);
}

// Polls instead of blocking, because the holder may be in this same process and a blocking wait
// would then never return. Each round also uses up one call of the budget.
LockStatus CrashFileSystem::waitLockByte0(FileHandle handle) {
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (dead()) return LockStatus::Failed;
    LockStatus status = inner_.tryLockByte0(handle);
    if (status != LockStatus::HeldByOther) return status;
    if (std::chrono::steady_clock::now() - start > lockPatience) {
      // Set before the throw, so that calls made during unwinding fail quietly.
      stuck_ = true;
      throw StuckRun("waits forever for byte 0 of " + handlePath(handle) +
                     " (held by a handle of this process that nobody closes)");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

LockStatus CrashFileSystem::unlockByte0(FileHandle handle) {
  if (dead()) return LockStatus::Failed;
  return inner_.unlockByte0(handle);
}

void CrashFileSystem::visitFiles(std::string_view pattern, const VisitName& visit) {
  if (dead()) return;
  // A crash in the middle of the walk ends it: a dead process reads no
  // further names.
  inner_.visitFiles(pattern, [&](std::string_view name) {
    // Each name visited counts as a call, so a very long walk can exhaust the budget too.
    if (!dead()) visit(name);
  });
}

}  // namespace veskoran::testing
