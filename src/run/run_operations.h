// The operations of the subsystems below, as the run calls them: each is
// handed the pieces of the run it takes (the message, the draft, the
// registers, the log, the held base, the failure notes) and nothing else.
// What an operation reports that stops the run (a log line or a rewrite's
// directory that did not reach the disk) sets `halted` here, where the run
// decides what comes next.
#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "draft/duplicate_register.h"
#include "draft/settled_register.h"
#include "msgbase/message_base.h"
#include "msgbase/notice.h"
#include "netmail/central_log.h"
#include "netmail/intake.h"
#include "netmail/rewrite.h"
#include "run/journal.h"
#include "run/run_state.h"

namespace veskoran {

// The registers (duplicate_register.h, settled_register.h).
// The keys the current batch holds back until its end count as in the
// register: a second copy in the batch of its forward is a duplicate too.
[[nodiscard]] inline RegisterLookup lookUpPassedDraft(RunState& state, const DupEntry& key) {
  const std::vector<DupEntry>& held = state.batch.passedKeys;
  if (std::find(held.begin(), held.end(), key) != held.end()) return RegisterLookup::Holds;
  return lookUpPassedDraft(state.files(), state.duplicateRegister, key);
}
[[nodiscard]] inline bool recordPassedDraft(RunState& state, const DupEntry& key) {
  return recordPassedDraft(state.files(), state.duplicateRegister, key);
}
[[nodiscard]] inline bool recordPassedDrafts(RunState& state, std::span<const DupEntry> keys) {
  return recordPassedDrafts(state.files(), state.duplicateRegister, keys);
}
[[nodiscard]] inline bool flushDuplicateRegister(RunState& state) {
  return flushDuplicateRegister(state.files(), state.duplicateRegister);
}
inline void closeDuplicateRegister(RunState& state) {
  closeDuplicateRegister(state.files(), state.duplicateRegister);
}
// The settled register, and the settlement journal beside it.
[[nodiscard]] inline bool openSettledRegister(RunState& state) {
  return openSettledRegister(state.files(), state.settings, state.settled, state.failures, kJournalName,
                             &state.journal);
}
inline void closeSettledRegister(RunState& state) {
  closeSettledRegister(state.files(), state.settled, &state.journal);
}
// Searches the register and the keys the current batch settled.
[[nodiscard]] inline RegisterLookup lookUpSettledDraft(RunState& state, const DupEntry& key) {
  return lookUpSettledDraft(state.files(), state.settled, state.batch.settledKeys, key);
}
[[nodiscard]] inline bool recordSettledDraft(RunState& state, const DupEntry& key) {
  return recordSettledDraft(state.files(), state.settled, key);
}
[[nodiscard]] inline bool recordSettledDrafts(RunState& state, std::span<const DupEntry> keys) {
  return recordSettledDrafts(state.files(), state.settled, keys);
}
[[nodiscard]] inline bool flushSettledRegister(RunState& state) {
  return flushSettledRegister(state.files(), state.settled);
}

// The central log (central_log.h). Member banks keep none: a line of theirs
// is written nowhere, and that is no failure.
[[nodiscard]] inline bool openLogForAppend(RunState& state) {
  return openLogForAppend(state.files(), state.centralLog, state.failures);
}
// A write that fails stops the run.
inline void appendRunHeader(RunState& state) {
  if (!appendRunHeader(state.files(), state.platform.clock, state.centralLog, state.failures)) {
    state.halted = true;
  }
}
// A flush that fails stops the run (exit code 4).
inline void closeLog(RunState& state) {
  if (!closeLog(state.files(), state.centralLog, state.failures)) state.halted = true;
}
// The current line, from the draft line as it arrived.
inline void buildLogLine(RunState& state) { buildLogLine(state.centralLog, state.draft.line); }
inline std::string logEntry(const RunState& state, StatusLabel label) {
  return logEntry(state.centralLog, label);
}
// In the central role only; a write that fails stops the run.
inline bool writeLogEntry(RunState& state, std::string_view entry) {
  if (!state.isCentral()) return true;
  // Behind a rename not yet flushed, the line waits for the batch's end.
  if (state.batch.renamed) {
    state.batch.heldLog.append(entry);
    return true;
  }
  if (writeLogEntry(state.files(), state.centralLog, state.failures, entry)) return true;
  state.halted = true;
  return false;
}
[[nodiscard]] inline bool flushLog(RunState& state) { return flushLog(state.files(), state.centralLog); }
[[nodiscard]] inline bool appendLogEntryOnce(RunState& state, std::string_view entry, std::uint64_t offset) {
  if (appendLogEntryOnce(state.files(), state.centralLog, state.failures, entry, offset)) return true;
  state.halted = true;
  return false;
}

// The current message rewritten (rewrite.h); a directory that did not take
// the rename durably stops the run.
inline void removeRewriteLeftover(RunState& state) {
  removeRewriteLeftover(state.files(), state.settings, state.failures);
}
// The batch holds back what tells of a rewrite until its directory is
// flushed at the batch's end (settlement.cpp, endBatch).
inline void holdForRename(RunState& state, bool written, std::string renamedIn) {
  if (!written) return;
  state.batch.renamed = true;
  state.batch.renamedIn = std::move(renamedIn);
}
inline bool returnToSender(RunState& state) {
  std::string renamedIn;
  const bool written = returnToSender(state.platform, state.settings, state.message, state.draft.line,
                                      state.failures, &renamedIn);
  holdForRename(state, written, std::move(renamedIn));
  return written;
}
inline bool forwardToBank(RunState& state) {
  std::string renamedIn;
  const bool written =
      forwardToBank(state.files(), state.message, state.draft.line, state.failures, &renamedIn);
  holdForRename(state, written, std::move(renamedIn));
  return written;
}

// The current message's attached file (intake.h); why it was left goes
// into the outcome.
[[nodiscard]] inline IntakeResult takeInAttachedFile(RunState& state) {
  IntakeFailure failure;
  const IntakeResult result =
      takeInAttachedFile(state.files(), state.settings, state.message.header, state.failures, &failure);
  state.outcome.intakeFile = std::move(failure.file);
  state.outcome.intakeError = failure.error;
  return result;
}

// The current draft's notice (notice.h), and the held base it is filed in
// (message_base.h).
inline Notice composeNotice(const RunState& state) {
  return composeNotice(state.draft, state.message.header.fromName(), state.settings);
}
[[nodiscard]] inline BaseReach holdMessageBase(RunState& state) { return holdMessageBase(state.base()); }
[[nodiscard]] inline bool lockHeldBase(RunState& state) { return lockHeldBase(state.base()); }
inline void unlockHeldBase(RunState& state) { unlockHeldBase(state.base()); }
[[nodiscard]] inline NoticePlan planHeldNotice(RunState& state, const Notice& notice, NoticeWrite* plan) {
  return planHeldNotice(state.base(), notice, plan);
}
[[nodiscard]] inline bool writeHeldNotice(RunState& state, const NoticeWrite& plan) {
  return writeHeldNotice(state.base(), plan);
}
[[nodiscard]] inline NoticeRedo redoHeldNotice(RunState& state, const NoticeWrite& plan) {
  return redoHeldNotice(state.base(), plan);
}
[[nodiscard]] inline EarlierUndo undoEarlierNotice(
    RunState& state, const NoticeWrite& before,
    const std::array<std::uint64_t, NoticeWrite::kMaxFiles>& sizesAfter) {
  return undoEarlierNotice(state.base(), before, sizesAfter);
}
[[nodiscard]] inline bool flushHeldBase(RunState& state) { return flushHeldBase(state.base()); }
inline void releaseMessageBase(RunState& state) { releaseMessageBase(state.base()); }

}  // namespace veskoran
