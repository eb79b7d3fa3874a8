/*
 * Keeps the register of passed drafts open across calls and answers whether a key is in it. The
 * first lookup opens the file, for reading only if writing is denied, and an append replaces such
 * a handle with a writable one. Both share one window, so appended keys are found by the next
 * lookup, while flushing them is a separate call.
 */
#include "draft/duplicate_register.h"

namespace veskoran {

const char kDuplicateRegisterName[] = "VESKORAN.DUP";

// Reads the bank groups as they stand, so the key must be taken before a return exchanges them.
DupEntry transitKey(const DraftLine& line) {
  return DupEntry{line.remitterBank(), line.serialLow(), line.serialHigh()};
}

RegisterLookup lookUpPassedDraft(platform::FileSystem& files, DuplicateRegister& dup, const DupEntry& key) {
  if (dup.handle == platform::kNoFile) {
    platform::OpenStatus status =
        files.openFile(kDuplicateRegisterName, platform::OpenMode::ReadWrite, &dup.handle);
    dup.writable = status == platform::OpenStatus::Opened;
    if (status == platform::OpenStatus::AccessDenied) {
      status = files.openFile(kDuplicateRegisterName, platform::OpenMode::Read, &dup.handle);
    } else if (status == platform::OpenStatus::NotFound) {
      // A missing register is made, empty, at its first lookup, and its
      // directory flushed so that it stays.
      bool created = false;
      // `created` stays false if the file has appeared since the first attempt, and the directory
      // flush is then skipped.
      status = openRegister(files, kDuplicateRegisterName, &dup.handle, &created);
      dup.writable = status == platform::OpenStatus::Opened;
      if (dup.writable && created && !files.syncDirectory("")) {
        files.closeFile(dup.handle);
        status = platform::OpenStatus::Failed;
      }
    }
    if (status != platform::OpenStatus::Opened) {
      dup.handle = platform::kNoFile;
      dup.writable = false;
      return RegisterLookup::Failed;
    }
    // A window read through an earlier handle must not answer for this one.
    dup.window.valid = false;
  }
  return lookUpRegister(files, dup.handle, key, &dup.window);
}

bool recordPassedDraft(platform::FileSystem& files, DuplicateRegister& dup, const DupEntry& key) {
  return recordPassedDrafts(files, dup, std::span<const DupEntry>(&key, 1));
}

bool recordPassedDrafts(platform::FileSystem& files, DuplicateRegister& dup, std::span<const DupEntry> keys) {
  // Nothing to append counts as success and neither opens nor creates the file.
  if (keys.empty()) return true;
  bool created = false;
  if (dup.handle == platform::kNoFile || !dup.writable) {
    // A local handle, so that a failed open leaves a read-only register still searchable.
    platform::FileHandle handle = platform::kNoFile;
    if (openRegister(files, kDuplicateRegisterName, &handle, &created) !=
        platform::OpenStatus::Opened) {
      return false;
    }
    // Must precede the two assignments, because it resets the whole structure, window included.
    closeDuplicateRegister(files, dup);
    dup.handle = handle;
    dup.writable = true;
  }
  bool recorded = appendRegisterEntries(files, dup.handle, keys, &dup.window);
  // False can also mean that the keys were written but the new file's directory could not be
  // flushed.
  return recorded && (!created || files.syncDirectory(""));
}

// Fails when no register is open.
bool flushDuplicateRegister(platform::FileSystem& files, const DuplicateRegister& dup) {
  return dup.handle != platform::kNoFile && files.syncFile(dup.handle);
}

void closeDuplicateRegister(platform::FileSystem& files, DuplicateRegister& dup) {
  if (dup.handle != platform::kNoFile) files.closeFile(dup.handle);
  dup = DuplicateRegister{};
}

}  // namespace veskoran
