#include "draft/settled_register.h"

namespace veskoran {

const char kSettledRegisterName[] = "VESKORAN.SET";

DupEntry settledKey(const DraftLine& line) {
  NodeAddress issuingBank =
      line.kind() == DraftKind::kInTransit ? line.remitterBank() : line.payeeBank();
  return DupEntry{issuingBank, line.serialLow(), line.serialHigh()};
}

bool openSettledRegister(RunState& state) {
  if (state.settledRegister != platform::kNoFile) return true;
  platform::FileSystem& files = state.files();
  platform::FileHandle handle = platform::kNoFile;
  if (openRegister(files, kSettledRegisterName, &handle) != platform::OpenStatus::Opened) {
    return false;
  }
  if (!platform::waitForByte0(files, handle)) {
    files.closeFile(handle);
    return false;
  }
  state.settledRegister = handle;
  return true;
}

void closeSettledRegister(RunState& state) {
  if (state.settledRegister == platform::kNoFile) return;
  state.files().unlockByte0(state.settledRegister);
  state.files().closeFile(state.settledRegister);
  state.settledRegister = platform::kNoFile;
}

bool isSettledDraft(RunState& state, const DupEntry& key) {
  if (state.settledRegister == platform::kNoFile) return false;
  return registerHolds(state.files(), state.settledRegister, key);
}

bool recordSettledDraft(RunState& state, const DupEntry& key) {
  if (state.settledRegister == platform::kNoFile) return false;
  return appendRegisterEntry(state.files(), state.settledRegister, key);
}

}  // namespace veskoran
