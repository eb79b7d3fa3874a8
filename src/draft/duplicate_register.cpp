#include "draft/duplicate_register.h"

namespace veskoran {

const char kDuplicateRegisterName[] = "VESKORAN.DUP";

DupEntry transitKey(const DraftLine& line) {
  return DupEntry{line.remitterBank(), line.serialLow(), line.serialHigh()};
}

RegisterLookup lookUpPassedDraft(platform::FileSystem& files, const DupEntry& key) {
  platform::FileHandle handle = platform::kNoFile;
  switch (files.openFile(kDuplicateRegisterName, platform::OpenMode::Read, &handle)) {
    case platform::OpenStatus::Opened:
      break;
    case platform::OpenStatus::NotFound:
      return RegisterLookup::Absent;
    default:
      return RegisterLookup::Failed;
  }
  RegisterLookup lookup = lookUpRegister(files, handle, key);
  files.closeFile(handle);
  return lookup;
}

bool recordPassedDraft(platform::FileSystem& files, const DupEntry& key) {
  platform::FileHandle handle = platform::kNoFile;
  bool created = false;
  if (openRegister(files, kDuplicateRegisterName, &handle, &created) != platform::OpenStatus::Opened) {
    return false;
  }
  bool recorded = appendRegisterEntry(files, handle, key);
  files.closeFile(handle);
  return recorded && (!created || files.syncDirectory(""));
}

}  // namespace veskoran
