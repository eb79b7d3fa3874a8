#include "draft/settled_register.h"

#include "draft/journal.h"

namespace veskoran {

const char kSettledRegisterName[] = "VESKORAN.SET";

namespace {

// Opens a file of the bank directory for reading and writing, creating it
// when missing; a created file's directory entry is flushed at once.
bool openBankFile(RunState& state, std::string_view name, platform::FileHandle* handle) {
  platform::FileSystem& files = state.files();
  const std::string directory(state.settings.bankpath.bytes());
  bool created = false;
  if (openRegister(files, directory + std::string(name), handle, &created) !=
      platform::OpenStatus::Opened) {
    noteFailure(state, FailedStep::Open, directory + std::string(name));
    return false;
  }
  if (created && !files.syncDirectory(directory)) {
    noteFailure(state, FailedStep::Flush, directory);
    files.closeFile(*handle);
    return false;
  }
  return true;
}

}  // namespace

DupEntry settledKey(const DraftLine& line) {
  NodeAddress issuingBank =
      line.kind() == DraftKind::kInTransit ? line.remitterBank() : line.payeeBank();
  return DupEntry{issuingBank, line.serialLow(), line.serialHigh()};
}

std::string settledRegisterPath(const Settings& settings) {
  return std::string(settings.bankpath.bytes()) + kSettledRegisterName;
}

bool openSettledRegister(RunState& state) {
  if (state.settledRegister != platform::kNoFile) return true;
  platform::FileSystem& files = state.files();
  platform::FileHandle handle = platform::kNoFile;
  if (!openBankFile(state, kSettledRegisterName, &handle)) return false;
  if (!platform::waitForByte0(files, handle)) {
    noteFailure(state, FailedStep::Lock, settledRegisterPath(state.settings));
    files.closeFile(handle);
    return false;
  }
  state.settledRegister = handle;
  if (!openBankFile(state, kJournalName, &state.journal)) {
    state.journal = platform::kNoFile;
    closeSettledRegister(state);
    return false;
  }
  const std::string path = settledRegisterPath(state.settings);
  // Compared before it is opened: where the platform falls back to classic
  // locks, closing a second descriptor of the register would drop the lock.
  // Usually there is none: where the file system can tell, one look says so.
  platform::FileSystem::FileIdentity earlierFile;
  bool earlierKnown = true;
  if (files.identify(kSettledRegisterName, &earlierFile, &earlierKnown) && !earlierKnown) return true;
  platform::FileHandle earlier = platform::kNoFile;
  if (!files.sameFile(kSettledRegisterName, path) &&
      files.openFile(kSettledRegisterName, platform::OpenMode::Read, &earlier) ==
          platform::OpenStatus::Opened) {
    state.earlierSettledRegister = earlier;
  }
  return true;
}

void closeSettledRegister(RunState& state) {
  platform::FileSystem& files = state.files();
  for (platform::FileHandle* handle : {&state.journal, &state.earlierSettledRegister}) {
    if (*handle != platform::kNoFile) files.closeFile(*handle);
    *handle = platform::kNoFile;
  }
  state.settledWindow.valid = false;
  if (state.settledRegister == platform::kNoFile) return;
  files.unlockByte0(state.settledRegister);
  files.closeFile(state.settledRegister);
  state.settledRegister = platform::kNoFile;
}

RegisterLookup lookUpSettledDraft(RunState& state, const DupEntry& key) {
  if (state.settledRegister == platform::kNoFile) return RegisterLookup::Failed;
  for (const DupEntry& settled : state.batch.settledKeys) {
    if (settled == key) return RegisterLookup::Holds;
  }
  RegisterLookup lookup =
      lookUpRegister(state.files(), state.settledRegister, key, &state.settledWindow);
  if (lookup == RegisterLookup::Absent && state.earlierSettledRegister != platform::kNoFile) {
    lookup = lookUpRegister(state.files(), state.earlierSettledRegister, key);
  }
  return lookup;
}

bool recordSettledDraft(RunState& state, const DupEntry& key) {
  if (state.settledRegister == platform::kNoFile) return false;
  return appendRegisterEntry(state.files(), state.settledRegister, key, &state.settledWindow);
}

bool recordSettledDrafts(RunState& state, std::span<const DupEntry> keys) {
  if (state.settledRegister == platform::kNoFile) return false;
  return appendRegisterEntries(state.files(), state.settledRegister, keys, &state.settledWindow);
}

bool flushSettledRegister(RunState& state) {
  return state.settledRegister != platform::kNoFile && state.files().syncFile(state.settledRegister);
}

}  // namespace veskoran
