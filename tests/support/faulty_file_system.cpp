/*
 * Puts scripted faults between a caller and the file system behind target(). Where a call is
 * logged or counted, that happens before its fault setting is tested, so a refused call leaves the
 * same trace as one that went through. A fault then ends in inject() and the requested operation
 * does not reach target(); otherwise the arguments and the answer pass through unchanged. The
 * settings are read afresh on each call, so a test can switch a fault on or off between two calls.
 */
#include "support/faulty_file_system.h"

namespace veskoran::testing {

using platform::FileHandle;
using platform::LockStatus;
using platform::OpenStatus;

// Remembers the error target() reports at this moment, because lastError() answers injectedError
// only while that value stays the same. With 0 below at the fault, callers see EIO by default;
// once the real file system reports ENOENT, they see ENOENT. The constant false lets a bool method
// fail with a single return.
bool FaultyFileSystem::inject() {
  injected_ = true;
  innerErrorAtFault_ = target().lastError();
  return false;
}

// Asks target() directly, so failSeeks cannot disturb the log and no fault is recorded here. It
// must run before the transfer, which moves the position: 128 bytes read from position 256 are
// logged as "read 128@256".
std::string FaultyFileSystem::at(FileHandle handle) {
  std::uint64_t position = 0;
  target().seekFile(handle, 0, platform::SeekFrom::Current, &position);
  std::string text = "@";  // appended, see numberedNotice in test_notices.cpp
  text += std::to_string(position);
  return text;
}

OpenStatus FaultyFileSystem::openFile(std::string_view path, platform::OpenMode mode,
                                      FileHandle* handle) {
  ++opens;
  calls.push_back("open");
  // refuseOpens wins when both are set. Write and ReadWrite both count as opens for writing.
  if (refuseOpens || (refuseWritableOpens && mode != platform::OpenMode::Read)) {
    *handle = platform::kNoFile;
    inject();
    return refuseOpens ? *refuseOpens : *refuseWritableOpens;
  }
  return target().openFile(path, mode, handle);
}

OpenStatus FaultyFileSystem::openPlainFile(std::string_view path, FileHandle* handle) {
  ++opens;
  calls.push_back("open");
  if (refuseOpens) {
    *handle = platform::kNoFile;
    inject();
    return *refuseOpens;
  }
  return target().openPlainFile(path, handle);
}

// On false, `*status` and `*handle` are left unset, so callers may use the status only after true.
// The most general refusal wins: refuseOpens, then refuseCreates, then refuseWritableOpens.
// Creates do not add to `opens`.
bool FaultyFileSystem::refusesCreate(FileHandle* handle, OpenStatus* status) {
  calls.push_back("create");
  if (!refuseOpens && !refuseCreates && !refuseWritableOpens) return false;
  *handle = platform::kNoFile;
  inject();
  *status = refuseOpens ? *refuseOpens : refuseCreates ? *refuseCreates : *refuseWritableOpens;
  return true;
}

OpenStatus FaultyFileSystem::createFile(std::string_view path, FileHandle* handle) {
  OpenStatus refused;
  return refusesCreate(handle, &refused) ? refused : target().createFile(path, handle);
}

OpenStatus FaultyFileSystem::createNewFile(std::string_view path, FileHandle* handle) {
  OpenStatus refused;
  return refusesCreate(handle, &refused) ? refused : target().createNewFile(path, handle);
}

OpenStatus FaultyFileSystem::createScratchFile(std::string_view path, FileHandle* handle) {
  OpenStatus refused;
  return refusesCreate(handle, &refused) ? refused : target().createScratchFile(path, handle);
}

bool FaultyFileSystem::readFile(FileHandle handle, void* buffer, std::size_t size,
                                std::size_t* got) {
  ++reads;
  calls.push_back("read " + std::to_string(size) + at(handle));
  if (failReads) {
    *got = 0;
    return inject();
  }
  return target().readFile(handle, buffer, size, got);
}

bool FaultyFileSystem::writeFile(FileHandle handle, const void* data, std::size_t size) {
  calls.push_back("write " + std::to_string(size) + at(handle));
  // The count starts at 1 here, so a failWriteNumber of 0 never matches. With 2, the first write
  // passes, the second fails without writing a byte and the third passes. writeAt shares this
  // counter.
  if (++writes_ == failWriteNumber) return inject();
  return target().writeFile(handle, data, size);
}

bool FaultyFileSystem::readAt(FileHandle handle, std::uint64_t offset, void* buffer,
                              std::size_t size, std::size_t* got) {
  ++reads;
  calls.push_back("read " + std::to_string(size) + "@" + std::to_string(offset));
  if (failReads) {
    *got = 0;
    return inject();
  }
  return target().readAt(handle, offset, buffer, size, got);
}

bool FaultyFileSystem::writeAt(FileHandle handle, std::uint64_t offset, const void* data,
                               std::size_t size) {
  calls.push_back("write " + std::to_string(size) + "@" + std::to_string(offset));
  if (++writes_ == failWriteNumber) return inject();
  return target().writeAt(handle, offset, data, size);
}

bool FaultyFileSystem::truncateAt(FileHandle handle, std::uint64_t size) {
  if (failTruncate) return inject();
  return target().truncateAt(handle, size);
}

bool FaultyFileSystem::truncateHere(FileHandle handle) {
  if (failTruncate) return inject();
  return target().truncateHere(handle);
}

bool FaultyFileSystem::seekFile(FileHandle handle, std::int64_t offset, platform::SeekFrom from,
                                std::uint64_t* position) {
  // An injected failure leaves `*position` as the caller had it.
  if (failSeeks) return inject();
  return target().seekFile(handle, offset, from, position);
}

bool FaultyFileSystem::syncFile(FileHandle handle) {
  calls.push_back("sync");
  if (failSync) return inject();
  return target().syncFile(handle);
}

void FaultyFileSystem::closeFile(FileHandle handle) {
  calls.push_back("close");
  target().closeFile(handle);
}

bool FaultyFileSystem::deleteFile(std::string_view path) {
  // Recorded even if the delete is then refused, so `deletes` lists attempts, not files that are
  // gone.
  deletes.emplace_back(path);
  if (failDeletes) return inject();
  return target().deleteFile(path);
}

bool FaultyFileSystem::deleteScratchFile(std::string_view path) {
  deletes.emplace_back(path);
  if (failDeletes) return inject();
  return target().deleteScratchFile(path);
}

bool FaultyFileSystem::renameFile(std::string_view from, std::string_view to) {
  if (failRename) return inject();
  return target().renameFile(from, to);
}

bool FaultyFileSystem::syncDirectory(std::string_view directory) {
  calls.push_back("sync directory");
  // Counted in a statement of its own: inside the condition below, a set failSync would skip the
  // increment and shift the numbering of later flushes.
  const bool failThis = ++directorySyncs_ == failSyncDirectoryNumber;
  if (failSync || failSyncDirectory || failThis) return inject();
  return target().syncDirectory(directory);
}

LockStatus FaultyFileSystem::tryLockByte0(FileHandle handle) {
  calls.push_back("lock");
  // NoLocking is an answer, not an injected fault, so lastError() is unaffected.
  return noLocking ? LockStatus::NoLocking : target().tryLockByte0(handle);
}

LockStatus FaultyFileSystem::waitLockByte0(FileHandle handle) {
  calls.push_back("lock");
  return noLocking ? LockStatus::NoLocking : target().waitLockByte0(handle);
}

LockStatus FaultyFileSystem::unlockByte0(FileHandle handle) {
  calls.push_back("unlock");
  return noLocking ? LockStatus::NoLocking : target().unlockByte0(handle);
}

}  // namespace veskoran::testing
