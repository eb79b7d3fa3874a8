#include "draft/duplicate_register.h"

namespace veskoran {

const char kDuplicateRegisterName[] = "VESKORAN.DUP";

DupEntry transitKey(const DraftLine& line) {
  return DupEntry{line.remitterBank(), line.serialLow(), line.serialHigh()};
}

bool isDuplicateDraft(platform::FileSystem& files, const DupEntry& key) {
  platform::FileHandle handle = platform::kNoFile;
  if (files.openFile(kDuplicateRegisterName, platform::OpenMode::Read, &handle) !=
      platform::OpenStatus::Opened) {
    return false;
  }
  bool holds = registerHolds(files, handle, key);
  files.closeFile(handle);
  return holds;
}

bool recordPassedDraft(platform::FileSystem& files, const DupEntry& key) {
  platform::FileHandle handle = platform::kNoFile;
  if (openRegister(files, kDuplicateRegisterName, &handle) != platform::OpenStatus::Opened) {
    return false;
  }
  bool recorded = appendRegisterEntry(files, handle, key);
  files.closeFile(handle);
  return recorded;
}

}  // namespace veskoran
