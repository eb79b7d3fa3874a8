#include "run/dispatcher.h"

#include "draft/duplicate_register.h"
#include "draft/settled_register.h"
#include "netmail/central_log.h"
#include "netmail/intake.h"
#include "netmail/rewrite.h"
#include "run/run_operations.h"
#include "run/settlement.h"

namespace veskoran {
namespace {

void setOutcome(RunState& state, OutcomeKind kind) { state.outcome.kind = kind; }

// False, with the cause noted, when the message stays.
bool deleteMessage(RunState& state) {
  if (state.files().deleteFile(state.message.path)) return true;
  noteFailure(state, FailedStep::Delete, state.message.path);
  return false;
}

// Reads the draft line and the two names, and builds the log line from the
// draft as it arrived.
DraftCheck readDraft(RunState& state) {
  DraftCheck check = readDraftLine(state.message.text.data(), state.message.textLength, &state.draft.line);
  if (check == DraftCheck::NoLine) return check;
  state.draft.payeeName = draftName(&state.draft.line.bytes[DraftLine::kPayeeName]);
  state.draft.remitterName = draftName(&state.draft.line.bytes[DraftLine::kRemitterName]);
  buildLogLine(state);
  return check;
}

bool isForThisBank(const RunState& state) {
  return state.draft.line.payeeBank() == state.settings.ownAddress;
}

// Sets the kind and rewrites the message as a return to its sender.
void returnDraft(RunState& state, std::uint8_t kind, StatusLabel label,
                 const DupEntry* transitKey = nullptr) {
  state.draft.line.setKind(kind);
  passDraft(state, returnToSender, label, transitKey);
}

// A draft whose checksum failed, or (member role) one that did not come from
// the central bank.
void failedBranch(RunState& state) {
  if (state.draft.line.kind() == DraftKind::kInTransit) {
    returnDraft(state, DraftKind::kAltered, StatusLabel::Altered);
    return;
  }
  if (!isForThisBank(state)) {
    passDraft(state, forwardToBank, StatusLabel::Forwarded, nullptr);
    return;
  }
  closeUntrusted(state);
}

void dispatchAsMember(RunState& state) {
  if (!(state.message.header.origin() == CentralBankAddress)) {
    if (readDraft(state) != DraftCheck::NoLine) failedBranch(state);
    return;
  }
  if (state.message.header.attribute() & NetmailHeader::kFileAttached) {
    state.outcome.intake = takeInAttachedFile(state);
    switch (state.outcome.intake) {
      case IntakeResult::NotCopied:
        // The bank's disk failed under the copy: the message stays, so that
        // a later run takes the file in, and this run stops.
        stopRun(state);
        return;
      case IntakeResult::SourceUnreadable:
      case IntakeResult::SourceKept:
        // The fault lies with secfile, not with the bank's disk: the message
        // stays for a later run, and the other messages are handled.
        state.attachLeft = true;
        setOutcome(state, OutcomeKind::NotHandled);
        return;
      case IntakeResult::TakenIn:
      case IntakeResult::NoName:
      case IntakeResult::BankFile:
      case IntakeResult::NoSource:
        break;
    }
    setOutcome(state, state.outcome.intake == IntakeResult::TakenIn ? OutcomeKind::TakenIn
                                                                    : OutcomeKind::AttachRefused);
    state.outcome.notDeleted = !deleteMessage(state);
    return;
  }
  switch (readDraft(state)) {
    case DraftCheck::NoLine:
      return;  // not a draft: a person's netmail to the bank, left alone
    case DraftCheck::BadSum:
      failedBranch(state);
      return;
    case DraftCheck::GoodSum:
      settleHere(state, nullptr);
      return;
  }
}

void dispatchAsCentral(RunState& state) {
  switch (readDraft(state)) {
    case DraftCheck::NoLine:
      return;
    case DraftCheck::BadSum:
      failedBranch(state);
      return;
    case DraftCheck::GoodSum:
      break;
  }
  const DraftLine& line = state.draft.line;
  if (!isRegisteredBank(line.payeeBank()) || !isRegisteredBank(line.remitterBank())) {
    returnDraft(state, DraftKind::kBankNotRegistered, StatusLabel::BankNotRegistered);
    return;
  }
  // A draft in transit is looked up in the duplicate register; its key is
  // recorded only once its forward or settlement has been carried out, so a
  // draft that could not be passed on is tried again by the next run instead
  // of being dropped as a duplicate.
  DupEntry key;
  const DupEntry* transitKeyOf = nullptr;
  if (line.kind() == DraftKind::kInTransit) {
    key = transitKey(line);
    switch (lookUpPassedDraft(state, key)) {
      case RegisterLookup::Holds:
        // A draft for this bank that it settled, whose message is still
        // here (its deletion failed): deleted, as a member deletes one; its
        // "收  款:" line stands, and no second line is written.
        if (isForThisBank(state)) {
          const RegisterLookup settled = lookUpSettledDraft(state, settledKey(line));
          if (settled != RegisterLookup::Absent) {
            settleHere(state, nullptr);  // deletes it, or stops on a register it cannot read
            return;
          }
        }
        dropDuplicate(state);
        return;
      case RegisterLookup::Failed:
        // Without the register a second copy could pass: stop here.
        noteFailure(state, FailedStep::Read, kDuplicateRegisterName);
        stopRun(state);
        return;
      case RegisterLookup::Absent:
        transitKeyOf = &key;
        break;
    }
  }
  if (!isForThisBank(state)) {
    passDraft(state, forwardToBank, StatusLabel::Forwarded, transitKeyOf);
    return;
  }
  settleHere(state, transitKeyOf);
}

}  // namespace

void dispatchDraft(RunState& state) {
  if (state.isCentral()) {
    dispatchAsCentral(state);
  } else {
    dispatchAsMember(state);
  }
}

}  // namespace veskoran
