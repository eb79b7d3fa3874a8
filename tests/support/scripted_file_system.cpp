/*
 * Puts a script of failures and a trace between the code under test and a real file system. An
 * overridden call typically notes itself under the name its handle has in names_, then either
 * answers from the script or passes the call to target(). openFile and closeFile keep names_ in
 * step with the handles, and writeFile and writeAt share one countdown to the failing write.
 */
#include "support/scripted_file_system.h"

namespace veskoran::testing {
namespace {

// Accepts both separators and raises ASCII letters only: "base/MsgHdr.bbs" gives "MSGHDR.BBS". The
// directory is dropped, so files of the same name in different directories share their denials and
// counts.
std::string upperName(std::string_view path) {
  std::size_t cut = path.find_last_of("\\/");
  std::string name(cut == std::string_view::npos ? path : path.substr(cut + 1));
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return name;
}

}  // namespace

void ScriptedFileSystem::denyOpens(const std::string& name, int times) {
  // Replaces what was left of an earlier denial instead of adding to it; 0 lifts it.
  denials_[upperName(name)] = times;
}

int ScriptedFileSystem::openAttempts(const std::string& name) const {
  auto found = openAttempts_.find(upperName(name));
  return found == openAttempts_.end() ? 0 : found->second;
}

void ScriptedFileSystem::record(const char* what, platform::FileHandle handle) {
  auto found = names_.find(handle);
  // A handle that names_ does not know is traced as "?" and the call goes on.
  trace_.push_back(std::string(what) + " " + (found == names_.end() ? "?" : found->second));
}

platform::OpenStatus ScriptedFileSystem::openFile(std::string_view path, platform::OpenMode mode,
                                                  platform::FileHandle* handle) {
  const std::string name = upperName(path);
  // Counted before the denial is looked at, so refused attempts are included.
  ++openAttempts_[name];
  auto denied = denials_.find(name);
  if (denied != denials_.end() && denied->second > 0) {
    // A refused open never reaches the real file system; it uses up one denial and shows in the
    // trace as "denied".
    --denied->second;
    *handle = platform::kNoFile;
    trace_.push_back("denied " + name);
    return platform::OpenStatus::AccessDenied;
  }
  platform::OpenStatus status = target().openFile(path, mode, handle);
  if (status == platform::OpenStatus::Opened) {
    // The name must be entered before record, which looks it up by the handle.
    names_[*handle] = name;
    record("open", *handle);
  }
  return status;
}

platform::OpenStatus ScriptedFileSystem::createFile(std::string_view path,
                                                    platform::FileHandle* handle) {
  // Counted before the call, so creations that fail are included.
  ++creates_;
  return named(target().createFile(path, handle), path, *handle);
}

platform::OpenStatus ScriptedFileSystem::createNewFile(std::string_view path,
                                                       platform::FileHandle* handle) {
  ++creates_;
  return named(target().createNewFile(path, handle), path, *handle);
}

platform::OpenStatus ScriptedFileSystem::openPlainFile(std::string_view path,
                                                       platform::FileHandle* handle) {
  return named(target().openPlainFile(path, handle), path, *handle);
}

platform::OpenStatus ScriptedFileSystem::named(platform::OpenStatus status, std::string_view path,
                                               platform::FileHandle handle) {
  if (status == platform::OpenStatus::Opened) names_[handle] = upperName(path);
  return status;
}

// Passed on in one piece, where the base class would build it of this object's own calls; it
// therefore counts as one creation.
platform::OpenStatus ScriptedFileSystem::createScratchFile(std::string_view path,
                                                           platform::FileHandle* handle) {
  ++creates_;
  platform::OpenStatus status = target().createScratchFile(path, handle);
  if (status == platform::OpenStatus::Opened) names_[*handle] = upperName(path);
  return status;
}

bool ScriptedFileSystem::readFile(platform::FileHandle handle, void* buffer, std::size_t size,
                                  std::size_t* got) {
  record("read", handle);
  return target().readFile(handle, buffer, size, got);
}

bool ScriptedFileSystem::writeFile(platform::FileHandle handle, const void* data,
                                   std::size_t size) {
  ++writes_;
  // With 2 set, the first write lowers it to 1 and goes through, the second lowers it to 0 and
  // fails; from then on the first condition is false and writes pass. The failed one still counts
  // in writes_.
  if (failWriteIn_ > 0 && --failWriteIn_ == 0) {
    record("failed write", handle);
    return false;
  }
  record("write", handle);
  return target().writeFile(handle, data, size);
}

// Traced as one "read" and handed over whole, in place of the seek and read that the base class
// would make of it.
bool ScriptedFileSystem::readAt(platform::FileHandle handle, std::uint64_t offset, void* buffer,
                                std::size_t size, std::size_t* got) {
  record("read", handle);
  return target().readAt(handle, offset, buffer, size, got);
}

bool ScriptedFileSystem::writeAt(platform::FileHandle handle, std::uint64_t offset,
                                 const void* data, std::size_t size) {
  ++writes_;
  // The same countdown as in writeFile, so the failing write is found whichever of the two calls
  // makes it.
  if (failWriteIn_ > 0 && --failWriteIn_ == 0) {
    record("failed write", handle);
    return false;
  }
  record("write", handle);
  return target().writeAt(handle, offset, data, size);
}

bool ScriptedFileSystem::truncateAt(platform::FileHandle handle, std::uint64_t size) {
  record("truncate", handle);
  return target().truncateAt(handle, size);
}

bool ScriptedFileSystem::truncateHere(platform::FileHandle handle) {
  record("truncate", handle);
  return target().truncateHere(handle);
}

// Data-only flushes arrive here as well, because the base class turns syncFileData into syncFile.
bool ScriptedFileSystem::syncFile(platform::FileHandle handle) {
  record("sync", handle);
  return target().syncFile(handle);
}

void ScriptedFileSystem::closeFile(platform::FileHandle handle) {
  record("close", handle);
  target().closeFile(handle);
  // Dropped last, since record still needs the name. A use of the handle after this is traced as
  // "?", unless it has been opened anew.
  names_.erase(handle);
}

bool ScriptedFileSystem::syncDirectory(std::string_view directory) {
  trace_.push_back("sync directory");
  return target().syncDirectory(directory);
}

platform::LockStatus ScriptedFileSystem::tryLockByte0(platform::FileHandle handle) {
  // Traced before the answer is known, so the line shows a request and not a lock that was
  // granted. waitLockByte0 leaves the same word in the trace.
  record("lock", handle);
  return answerLocks_ ? lockAnswer_ : target().tryLockByte0(handle);
}

platform::LockStatus ScriptedFileSystem::waitLockByte0(platform::FileHandle handle) {
  record("lock", handle);
  return answerLocks_ ? lockAnswer_ : target().waitLockByte0(handle);
}

platform::LockStatus ScriptedFileSystem::unlockByte0(platform::FileHandle handle) {
  record("unlock", handle);
  // A scripted answer covers unlocking too, so no lock call reaches the real file system once
  // answerLocks has been used.
  return answerLocks_ ? lockAnswer_ : target().unlockByte0(handle);
}

}  // namespace veskoran::testing
