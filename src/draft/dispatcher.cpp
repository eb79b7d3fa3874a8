#include "draft/dispatcher.h"

#include "draft/duplicate_register.h"
#include "draft/ledger.h"
#include "draft/settled_register.h"
#include "msgbase/message_base.h"
#include "msgbase/notice.h"
#include "netmail/central_log.h"
#include "netmail/intake.h"
#include "netmail/rewrite.h"

namespace veskoran {
namespace {

// A draft in transit that the central bank has looked up in its duplicate
// register. Its key is recorded only once the draft's outcome has been
// carried out, so a draft that could not be passed on is tried again by the
// next run instead of being dropped as a duplicate.
struct Transit {
  bool pending = false;
  DupEntry key;
};

void recordTransit(RunState& state, const Transit& transit) {
  if (transit.pending) recordPassedDraft(state.files(), transit.key);
}

void deleteMessage(RunState& state) { state.files().deleteFile(state.messagePath); }

// Reads the draft line and the two names, and builds the log line from the
// draft as it arrived.
DraftCheck readDraft(RunState& state) {
  DraftCheck check = readDraftLine(state.text.data(), state.textLength, &state.draftLine);
  if (check == DraftCheck::NoLine) return check;
  state.payeeName = draftName(&state.draftLine.bytes[DraftLine::kPayeeName]);
  state.remitterName = draftName(&state.draftLine.bytes[DraftLine::kRemitterName]);
  buildLogLine(state);
  return check;
}

bool isForThisBank(const RunState& state) {
  return state.draftLine.payeeBank() == state.settings.ownAddress;
}

void setOutcome(RunState& state, OutcomeKind kind) { state.outcome.kind = kind; }

// Sets the kind, rewrites the message as a return and logs it once written.
bool returnDraft(RunState& state, std::uint8_t kind, StatusLabel label) {
  state.draftLine.setKind(kind);
  if (!returnToSender(state)) {
    setOutcome(state, OutcomeKind::NotHandled);  // left as it arrived, for the next run
    return false;
  }
  writeLogLine(state, label);
  setOutcome(state, OutcomeKind::Returned);
  state.outcome.returnKind = kind;
  state.outcome.sentTo = state.header.destination();
  return true;
}

bool forwardDraft(RunState& state) {
  if (!forwardToBank(state)) {
    setOutcome(state, OutcomeKind::NotHandled);
    return false;
  }
  setOutcome(state, OutcomeKind::Forwarded);
  state.outcome.sentTo = state.header.destination();
  return true;
}

void fileNoticeFor(RunState& state) {
  state.outcome.noticeFiled = fileNotice(state, composeNotice(state));
}

// A draft for this bank (both roles): credit, receipt or return notice,
// deletion; or a return with kind "R" when the payee has no account here.
void settleHere(RunState& state, const Transit& transit) {
  DupEntry settled = settledKey(state.draftLine);
  if (isSettledDraft(state, settled)) {
    // Credited by an earlier run whose deletion failed.
    setOutcome(state, OutcomeKind::AlreadySettled);
    deleteMessage(state);
    return;
  }
  const DraftLine& line = state.draftLine;
  std::string ledger = ledgerPath(state.settings.bankpath.bytes());
  bool inTransit = line.kind() == DraftKind::kInTransit;
  if (inTransit && !findAccount(state.files(), ledger, state.payeeName)) {
    if (returnDraft(state, DraftKind::kNoAccount, StatusLabel::NoAccount)) recordTransit(state, transit);
    return;
  }
  CreditResult credit = creditAccount(state.files(), ledger, line.kind(), state.payeeName,
                                      state.remitterName, line.amount());
  if (credit == CreditResult::NotApplied) {
    // Not settled. A draft in transit goes back as if the payee had no
    // account; a refund stays for a later run.
    if (!inTransit) {
      setOutcome(state, OutcomeKind::NotHandled);
    } else if (returnDraft(state, DraftKind::kNoAccount, StatusLabel::NoAccount)) {
      recordTransit(state, transit);
    }
    return;
  }
  setOutcome(state, OutcomeKind::Settled);
  if (credit == CreditResult::Credited) {
    state.outcome.account = inTransit ? state.payeeName : state.remitterName;
    state.outcome.credited = netOfFee(line.amount());
  }
  recordSettledDraft(state, settled);
  recordTransit(state, transit);
  writeLogLine(state, StatusLabel::Received);
  fileNoticeFor(state);
  deleteMessage(state);
}

// A draft whose checksum failed, or (member role) one that did not come from
// the central bank.
void failedBranch(RunState& state) {
  if (state.draftLine.kind() == DraftKind::kInTransit) {
    returnDraft(state, DraftKind::kAltered, StatusLabel::Altered);
    return;
  }
  if (!isForThisBank(state)) {
    forwardDraft(state);
    return;
  }
  // A returned draft for this bank that cannot be trusted: nothing is
  // credited. The remitter of a voided draft still learns of it.
  setOutcome(state, OutcomeKind::Voided);
  if (state.draftLine.kind() == DraftKind::kAltered) fileNoticeFor(state);
  deleteMessage(state);
}

void dispatchAsMember(RunState& state) {
  if (!(state.header.origin() == CentralBankAddress)) {
    if (readDraft(state) != DraftCheck::NoLine) failedBranch(state);
    return;
  }
  if (state.header.attribute() & NetmailHeader::kFileAttached) {
    setOutcome(state, takeInAttachedFile(state) ? OutcomeKind::TakenIn : OutcomeKind::AttachRefused);
    deleteMessage(state);
    return;
  }
  switch (readDraft(state)) {
    case DraftCheck::NoLine:
      return;  // not a draft: a person's netmail to the bank, left alone
    case DraftCheck::BadSum:
      failedBranch(state);
      return;
    case DraftCheck::GoodSum:
      settleHere(state, Transit{});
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
  const DraftLine& line = state.draftLine;
  if (!isRegisteredBank(line.payeeBank()) || !isRegisteredBank(line.remitterBank())) {
    returnDraft(state, DraftKind::kBankNotRegistered, StatusLabel::BankNotRegistered);
    return;
  }
  Transit transit;
  if (line.kind() == DraftKind::kInTransit) {
    transit.key = transitKey(line);
    if (isDuplicateDraft(state.files(), transit.key)) {
      setOutcome(state, OutcomeKind::Duplicate);
      writeLogLine(state, StatusLabel::Duplicate);
      deleteMessage(state);
      return;
    }
    transit.pending = true;
  }
  if (!isForThisBank(state)) {
    if (forwardDraft(state)) recordTransit(state, transit);
    return;
  }
  settleHere(state, transit);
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
