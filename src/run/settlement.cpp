#include "run/settlement.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "draft/duplicate_register.h"
#include "draft/ledger.h"
#include "draft/settled_register.h"
#include "msgbase/message_base.h"
#include "msgbase/notice.h"
#include "netmail/rewrite.h"
#include "run/history.h"
#include "run/journal.h"
#include "run/pending_notices.h"
#include "run/run_operations.h"
#include "text/bytes.h"

namespace veskoran {
namespace {

using platform::FileSystem;

void setOutcome(RunState& state, OutcomeKind kind) { state.outcome.kind = kind; }

std::string ledgerPathOf(const RunState& state) { return ledgerPath(state.settings.bankpath.bytes()); }

std::string journalPathOf(const RunState& state) {
  return std::string(state.settings.bankpath.bytes()) + kJournalName;
}

std::string historyPathOf(const RunState& state) {
  return std::string(state.settings.bankpath.bytes()) + kHistoryName;
}

// The message base as the failures name it: the Hudson directory, or the
// JAM base's path without its extension.
std::string basePathOf(const RunState& state) {
  return std::string(state.settings.boardNumber != 0 ? state.messageBase.path.bytes()
                                                     : state.settings.jampath.bytes());
}

// The bytes the scan read of the current message: its header and text.
std::string messageHead(const RunState& state) {
  std::string head(reinterpret_cast<const char*>(state.message.header.bytes.data()), NetmailHeader::kSize);
  head.append(reinterpret_cast<const char*>(state.message.text.data()), state.message.textLength);
  return head;
}

// Empties the journal (the batch is complete); the next batch's frames go
// at the room's start under the next number.
bool emptyJournal(RunState& state) {
  bool flushLater = false;
  if (!clearJournal(state.files(), state.journal, &state.batch.journalEnd, &flushLater)) return false;
  state.journalCleared = state.journalCleared || flushLater;
  return true;
}

enum class MessageNow : std::uint8_t { AsArrived, Changed, Failed };

// Whether the journal's message is still there as the scan read it: the same
// header and text, and no more bytes when the scan read fewer than it could.
MessageNow messageNow(FileSystem& files, const JournalEntry& entry) {
  platform::FileHandle file;
  switch (files.openFile(entry.messagePath, platform::OpenMode::Read, &file)) {
    case platform::OpenStatus::Opened:
      break;
    case platform::OpenStatus::NotFound:
      return MessageNow::Changed;
    default:
      return MessageNow::Failed;
  }
  const bool readWhole = entry.messageHead.size() < NetmailHeader::kSize + Message::kTextLimit;
  std::string bytes(entry.messageHead.size() + 1, '\0');
  std::size_t got = 0;
  const bool read = files.readFile(file, bytes.data(), bytes.size(), &got);
  files.closeFile(file);
  if (!read) return MessageNow::Failed;
  if (got < entry.messageHead.size() || (readWhole && got != entry.messageHead.size())) {
    return MessageNow::Changed;
  }
  return std::memcmp(bytes.data(), entry.messageHead.data(), entry.messageHead.size()) == 0
             ? MessageNow::AsArrived
             : MessageNow::Changed;
}

JournalEntry entryFor(RunState& state, JournalOp op) {
  JournalEntry entry;
  entry.op = op;
  entry.messagePath = state.message.path;
  entry.messageHead = messageHead(state);
  return entry;
}

// Writes the entry to the journal and flushes it: the settlement's one flush.
bool journal(RunState& state, JournalEntry& entry) {
  // Nothing else reaches the log between the entry and its line; the lines
  // the batch holds back go before it.
  entry.logOffset = state.centralLog.logEnd + state.batch.heldLog.size();
  if (!appendJournalEntry(state.files(), state.journal, &state.batch.journalEnd, entry)) {
    noteFailure(state, FailedStep::Write, journalPathOf(state));
    return false;
  }
  ++state.batch.entries;
  return true;
}

enum class BaseHold : std::uint8_t {
  Locked,    // open and locked: the notice is worked out under the lock
  NoNotice,  // no base to file it in, or one kept from us: the notice is
             // kept for a later run (pending_notices.h)
  Deferred,  // the base cannot be reached (a failing disk): the next run
             // files the notice, or keeps it if the base is still out of reach
};

BaseHold lockBaseForNotice(RunState& state) {
  switch (holdMessageBase(state)) {
    case BaseReach::Ready:
      return lockHeldBase(state) ? BaseHold::Locked : BaseHold::NoNotice;
    case BaseReach::NotThere:
      return BaseHold::NoNotice;
    case BaseReach::Unreachable:
      return BaseHold::Deferred;
  }
  return BaseHold::NoNotice;
}

// Under the base's lock: the notice's writes go into the entry. A full base,
// or one that cannot be read, gets no notice.
NoticePlan placeNotice(RunState& state, JournalEntry& entry) {
  const NoticePlan plan = planHeldNotice(state, entry.notice, &entry.placement);
  entry.hasPlacement = plan == NoticePlan::Planned;
  return plan;
}

bool fromPending(const RunState& state, const JournalEntry& entry) {
  return filesKeptNotice(state, entry);
}

// A notice that found no place in the base: why, for the history; and,
// unless it came from the kept ones, kept for a later run.
void keepUnfiledNotice(RunState& state, const JournalEntry& entry, bool baseLocked, NoticePlan plan,
                       bool refusedBefore, int error) {
  if (!baseLocked) {
    noteFailure(state, refusedBefore ? FailedStep::BaseRefused : FailedStep::Open, basePathOf(state),
                refusedBefore ? 0 : error);
  } else {
    noteFailure(state, plan == NoticePlan::Full ? FailedStep::BaseFull : FailedStep::Read,
                basePathOf(state), plan == NoticePlan::Full ? 0 : error);
  }
  if (!fromPending(state, entry)) state.batch.unfiledNotices.push_back(keptNoticeOf(state, entry));
}

// Why the account file cannot be used, for the history: the error its open
// met (`error`, read right after it), or a header that is short or of
// another format (looked at again, since that is no error of the system's).
void noteLedgerUnusable(RunState& state, int error) {
  FileSystem& files = state.files();
  const std::string path = ledgerPathOf(state);
  platform::FileHandle handle;
  if (files.openFile(path, platform::OpenMode::Read, &handle) == platform::OpenStatus::Opened) {
    std::array<std::uint8_t, LedgerHeader::kSize> header{};
    std::size_t got = 0;
    const bool read = files.readAt(handle, 0, header.data(), header.size(), &got);
    files.closeFile(handle);
    if (read && (got < header.size() || getU16(header.data()) != LedgerHeader::kFormat)) {
      noteFailure(state, FailedStep::LedgerUnusable, path, 0);
      return;
    }
  }
  noteFailure(state, FailedStep::Open, path, error);
}

enum class CarriedOut : std::uint8_t { Done, NoAccount, LedgerUnusable, Stopped };

// Works out the credit (when `credit`) and the notice, each under its file's
// lock, journals them in one entry, then makes the credit and writes the
// notice.
CarriedOut carryOut(RunState& state, JournalEntry& entry, bool credit) {
  FileSystem& files = state.files();
  const DraftLine& line = state.draft.line;
  CreditResult result = CreditResult::NothingToCredit;
  bool baseLocked = false;
  const std::size_t failuresBefore = state.failures.notes.size();
  NoticePlan noticePlan = NoticePlan::Failed;
  int baseError = 0;
  const bool refusedBefore = state.messageBaseUnavailable;
  for (;;) {
    const BaseHold hold = lockBaseForNotice(state);
    baseError = files.lastError();
    baseLocked = hold == BaseHold::Locked;
    entry.noticeDeferred = hold == BaseHold::Deferred;
    entry.hasPlacement = false;
    auto journalSettlement = [&] {
      if (baseLocked) {
        noticePlan = placeNotice(state, entry);
        if (noticePlan != NoticePlan::Planned) baseError = files.lastError();
      }
      return journal(state, entry);
    };
    if (!credit) {
      result = journalSettlement() ? CreditResult::NothingToCredit : CreditResult::Failed;
      break;
    }
    CreditPlan plan;
    result = creditAccount(
        files, ledgerPathOf(state), line.kind(), state.draft.payeeName, state.draft.remitterName, line.amount(),
        [&](const CreditPlan& planned) {
          entry.hasCredit = true;
          entry.credit = planned;
          return journalSettlement();
        },
        &plan, baseLocked ? LedgerLock::Try : LedgerLock::Wait, &state.batch.ledger);
    if (result != CreditResult::LedgerBusy) break;
    // While the base is held the account file's lock is only tried: this run
    // never waits for one lock while it holds the other. It lets the base go,
    // waits for the account file, and asks for both again.
    unlockHeldBase(state);
    waitForLedger(files, ledgerPathOf(state));
  }

  CarriedOut carried = CarriedOut::Done;
  switch (result) {
    case CreditResult::Credited:
      state.batch.ledgerWritten = true;
      state.outcome.account = line.kind() == DraftKind::kInTransit ? state.draft.payeeName : state.draft.remitterName;
      state.outcome.credited = entry.credit.totalAfter - entry.credit.totalBefore;
      break;
    case CreditResult::NothingToCredit:
      break;
    case CreditResult::NoAccount:
      carried = CarriedOut::NoAccount;
      break;
    case CreditResult::LedgerUnusable:
      noteLedgerUnusable(state, files.lastError());
      carried = CarriedOut::LedgerUnusable;
      break;
    case CreditResult::LedgerBusy:
    case CreditResult::Failed:
      // The journal names its own failure; anything else was the account file's.
      if (state.failures.notes.size() == failuresBefore) {
        noteFailure(state, FailedStep::Write, ledgerPathOf(state));
      }
      carried = CarriedOut::Stopped;
      break;
  }
  if (carried == CarriedOut::Done && entry.hasNotice && !entry.hasPlacement && !entry.noticeDeferred) {
    keepUnfiledNotice(state, entry, baseLocked, noticePlan, refusedBefore, baseError);
  }
  if (carried == CarriedOut::Done && entry.hasPlacement) {
    // A write that fails leaves the rest to the next run, from the journal.
    state.outcome.noticeFiled = writeHeldNotice(state, entry.placement);
    if (!state.outcome.noticeFiled) {
      noteFailure(state, FailedStep::Write, basePathOf(state));
      carried = CarriedOut::Stopped;
    }
  }
  if (baseLocked) unlockHeldBase(state);
  return carried;
}

// The message of a completed settlement goes. A deletion that fails is left
// to the next run, which finds the key settled; without a key the run stops
// and the next run deletes it from the journal.
bool deleteSettled(RunState& state, bool keyed) {
  if (!state.files().deleteFile(state.message.path)) {
    noteFailure(state, FailedStep::Delete, state.message.path);
    state.outcome.notDeleted = true;
    return keyed;
  }
  if (!keyed) state.batch.keylessDeletion = true;
  return true;
}

void returnForNoAccount(RunState& state, const DupEntry* transitKey) {
  state.draft.line.setKind(DraftKind::kNoAccount);
  passDraft(state, returnToSender, StatusLabel::NoAccount, transitKey);
}

// Puts a key into the duplicate register unless it is there.
bool recordPassedOnce(RunState& state, const DupEntry& key) {
  switch (lookUpPassedDraft(state, key)) {
    case RegisterLookup::Holds:
      return true;
    case RegisterLookup::Absent:
      return recordPassedDraft(state, key);
    case RegisterLookup::Failed:
      break;
  }
  return false;
}

// Files the batch's notices that may not have reached the base: each
// notice's writes are made where they are missing, and one whose place
// another writer has taken since, or that was never placed because the base
// could not be reached, is filed afresh (journaled first). A base still out
// of reach keeps them for a later run, so that a broken base cannot hold
// every settlement behind it. `*filed` says, entry by entry, whether its
// notice is in the base now, for the history.
bool completeNotices(RunState& state, JournalState& journal, std::vector<bool>* filed) {
  filed->assign(journal.entries.size(), false);
  for (std::size_t i = 0; i < journal.entries.size(); ++i) {
    (*filed)[i] = journal.entries[i].hasNotice && journal.entries[i].hasPlacement;
  }
  // Notices that found no place go to the kept ones, those filed from the
  // kept ones come out of them: again, should the run before have stopped
  // before it did.
  std::vector<KeptNotice> unfiled, keptFiled;
  bool any = false;
  for (const JournalEntry& entry : journal.entries) {
    any = any || (entry.hasNotice && (entry.hasPlacement || entry.noticeDeferred));
    if (entry.hasNotice && !entry.hasPlacement && !entry.noticeDeferred && !fromPending(state, entry)) {
      unfiled.push_back(keptNoticeOf(state, entry));
    }
  }
  bool reachable = any && holdMessageBase(state) == BaseReach::Ready;
  if (reachable && !lockHeldBase(state)) {
    releaseMessageBase(state);
    reachable = false;
  }
  if (!reachable) {
    // A kept notice begun in the base stays in the journal until the base
    // can be reached: dropped, it would be filed afresh from the kept ones,
    // a second time.
    for (const JournalEntry& entry : journal.entries) {
      if (entry.hasNotice && entry.hasPlacement && fromPending(state, entry)) {
        noteFailure(state, FailedStep::Open, basePathOf(state));
        return false;
      }
    }
    for (const JournalEntry& entry : journal.entries) {
      if (entry.hasNotice && entry.noticeDeferred && !entry.hasPlacement && !fromPending(state, entry)) {
        unfiled.push_back(keptNoticeOf(state, entry));
      }
    }
    return updatePendingNotices(state, unfiled, keptFiled);
  }
  bool completed = true;
  for (std::size_t i = 0; i < journal.entries.size() && completed; ++i) {
    const JournalEntry& entry = journal.entries[i];
    if (!entry.hasNotice) continue;
    bool afresh = entry.noticeDeferred && !entry.hasPlacement;
    if (afresh && entry.earlierNoticeBegun) {
      switch (undoEarlierNotice(state, entry.earlierBase, entry.earlierSizesAfter)) {
        case EarlierUndo::PutBack:
          break;
        case EarlierUndo::MovedOn:
          afresh = false;  // the base moved on since: not filed again, as that build did
          break;
        case EarlierUndo::Failed:
          completed = false;
          break;
      }
    }
    if (entry.hasPlacement) {
      switch (redoHeldNotice(state, entry.placement)) {
        case NoticeRedo::Present:
        case NoticeRedo::Completed:
          if (!afresh && fromPending(state, entry)) keptFiled.push_back(keptNoticeOf(state, entry));
          break;
        case NoticeRedo::Conflict:
          afresh = true;
          break;
        case NoticeRedo::Failed:
          completed = false;
          break;
      }
    }
    if (!afresh || !completed) continue;
    NoticeWrite placement;
    (*filed)[i] = false;
    if (planHeldNotice(state, entry.notice, &placement) != NoticePlan::Planned) {
      if (!fromPending(state, entry)) unfiled.push_back(keptNoticeOf(state, entry));
      continue;
    }
    completed = appendNoticePlaced(state.files(), state.journal, &state.batch.journalEnd,
                                   static_cast<std::uint32_t>(i), placement) &&
                writeHeldNotice(state, placement);
    (*filed)[i] = completed;
    if (completed && fromPending(state, entry)) keptFiled.push_back(keptNoticeOf(state, entry));
  }
  unlockHeldBase(state);
  completed = flushHeldBase(state) && completed;
  releaseMessageBase(state);
  return completed && updatePendingNotices(state, unfiled, keptFiled);
}

// What became of an entry's message, as the run that began it would have
// recorded it.
RecoveredMessage recoveredMessage(const JournalEntry& entry, bool noticeFiled) {
  RecoveredMessage message;
  message.messagePath = entry.messagePath;
  NetmailHeader header;
  const std::size_t headSize = std::min(entry.messageHead.size(), NetmailHeader::kSize);
  std::memcpy(header.bytes.data(), entry.messageHead.data(), headSize);
  if (entry.messageHead.size() > NetmailHeader::kSize) {
    static_cast<void>(readDraftLine(
        reinterpret_cast<const std::uint8_t*>(entry.messageHead.data()) + NetmailHeader::kSize,
        entry.messageHead.size() - NetmailHeader::kSize, &message.draftLine));
  }
  const DraftLine& line = message.draftLine;
  MessageOutcome& outcome = message.outcome;
  switch (entry.op) {
    case JournalOp::Settle:
      outcome.kind = entry.hasSettledKey ? OutcomeKind::Settled : OutcomeKind::Voided;
      outcome.noticeFiled = noticeFiled;
      if (entry.hasCredit) {
        outcome.account = draftName(&line.bytes[line.kind() == DraftKind::kInTransit
                                                    ? DraftLine::kPayeeName
                                                    : DraftLine::kRemitterName]);
        outcome.credited = entry.credit.totalAfter - entry.credit.totalBefore;
      }
      break;
    case JournalOp::Pass: {
      // The label tells a forward from a return and the return's kind.
      const auto labelled = [&](StatusLabel label) {
        return entry.logEntry.compare(0, kStatusLabelLength,
                                      reinterpret_cast<const char*>(statusLabelBytes(label)),
                                      kStatusLabelLength) == 0;
      };
      if (labelled(StatusLabel::Forwarded)) {
        outcome.kind = OutcomeKind::Forwarded;
        outcome.sentTo = line.payeeBank();
        break;
      }
      outcome.kind = OutcomeKind::Returned;
      outcome.sentTo = header.origin();
      outcome.returnKind = labelled(StatusLabel::Altered)             ? DraftKind::kAltered
                           : labelled(StatusLabel::BankNotRegistered) ? DraftKind::kBankNotRegistered
                                                                      : DraftKind::kNoAccount;
      // The line as the return carries it, as the run that made it records it:
      // its kind set and the bank groups exchanged.
      message.draftLine.setKind(outcome.returnKind);
      std::swap_ranges(&message.draftLine.bytes[DraftLine::kPayeeBank],
                       &message.draftLine.bytes[DraftLine::kPayeeBank + DraftLine::kBankGroup],
                       &message.draftLine.bytes[DraftLine::kRemitterBank]);
      break;
    }
    case JournalOp::Drop:
      outcome.kind = OutcomeKind::Duplicate;
      break;
  }
  return message;
}

// Carries an earlier run's batch to its end: every step is made where it did
// not reach the disk, in the order a batch makes them.
Recovery completeBatch(RunState& state, JournalState& journal) {
  FileSystem& files = state.files();
  const std::vector<JournalEntry>& entries = journal.entries;
  const std::size_t count = entries.size();

  // What became of each message, and which keys the settled register holds
  // (a key there was written only once its credit was on the disk).
  std::vector<MessageNow> now(count);
  std::vector<bool> settled(count, false);
  bool anyDone = false;
  for (std::size_t i = 0; i < count; ++i) {
    const JournalEntry& entry = entries[i];
    now[i] = messageNow(files, entry);
    if (now[i] == MessageNow::Failed) {
      noteFailure(state, FailedStep::Read, entry.messagePath);
      return Recovery::Stopped;
    }
    if (entry.hasSettledKey) {
      switch (lookUpSettledDraft(state, entry.settledKey)) {
        case RegisterLookup::Holds:
          settled[i] = true;
          break;
        case RegisterLookup::Absent:
          break;
        case RegisterLookup::Failed:
          noteFailure(state, FailedStep::Read, settledRegisterPath(state.settings));
          return Recovery::Stopped;
      }
    }
  }
  // A pass counts once its message was rewritten. Its key, log line and
  // history record were held back until its batch had flushed the
  // directory, so one found still as it arrived (never renamed, or the
  // rename a power cut took back) left nothing on the disk: it is handled
  // afresh.
  auto counts = [&](std::size_t i) {
    return entries[i].op != JournalOp::Pass || now[i] == MessageNow::Changed;
  };
  // A rewrite found here may still be only in memory (the run that made it
  // was killed before its batch's flush): on the disk before its key is.
  bool rewritten = false;
  for (std::size_t i = 0; i < count; ++i) {
    rewritten = rewritten || (entries[i].op == JournalOp::Pass && counts(i));
  }
  if (rewritten && !files.syncDirectory(state.settings.netmail.bytes())) {
    noteFailure(state, FailedStep::Flush, state.settings.netmail.bytes());
    return Recovery::Stopped;
  }

  std::vector<UnfinishedCredit> credits;
  for (std::size_t i : creditEntries(journal)) credits.push_back({&entries[i].credit, settled[i]});
  // Never guess with money: a record that shows neither state stops the run
  // until the sysop decides (morva journal).
  const CreditRedo redo =
      credits.empty() ? CreditRedo::Done : redoCredits(files, ledgerPathOf(state), credits);
  if (redo == CreditRedo::Failed) noteFailure(state, FailedStep::Write, ledgerPathOf(state));
  if (redo != CreditRedo::Done) return Recovery::Stopped;

  bool settledWritten = false;
  bool passedWritten = false;
  for (std::size_t i = 0; i < count; ++i) {
    const JournalEntry& entry = entries[i];
    if (!counts(i)) continue;
    anyDone = true;
    if (entry.hasSettledKey && !settled[i]) {
      if (!recordSettledDraft(state, entry.settledKey)) {
        noteFailure(state, FailedStep::Write, settledRegisterPath(state.settings));
        return Recovery::Stopped;
      }
      settledWritten = true;
    }
    if (entry.hasTransitKey) {
      if (!recordPassedOnce(state, entry.transitKey)) {
        noteFailure(state, FailedStep::Write, kDuplicateRegisterName);
        return Recovery::Stopped;
      }
      passedWritten = true;
    }
  }
  if (settledWritten && !flushSettledRegister(state)) {
    noteFailure(state, FailedStep::Flush, settledRegisterPath(state.settings));
    return Recovery::Stopped;
  }
  if (passedWritten && !flushDuplicateRegister(state)) {
    noteFailure(state, FailedStep::Flush, kDuplicateRegisterName);
    return Recovery::Stopped;
  }
  // Each line that did not reach the log goes at its end, in the order of
  // the entries: the log was cut back to its last whole line when opened.
  bool logged = false;
  bool keyless = false;
  for (std::size_t i = 0; i < count; ++i) {
    const JournalEntry& entry = entries[i];
    // A member's pass holds the entry for its label alone: members keep no log.
    if (!counts(i) || entry.logEntry.empty() || !state.isCentral()) continue;
    // A duplicate is logged as deleted only once it is gone.
    if (entry.op == JournalOp::Drop && now[i] == MessageNow::AsArrived) {
      if (!files.deleteFile(entry.messagePath)) {
        noteFailure(state, FailedStep::Delete, entry.messagePath);
        return Recovery::Stopped;
      }
      now[i] = MessageNow::Changed;
      keyless = true;
    }
    if (!appendLogEntryOnce(state, entry.logEntry, entry.logOffset)) {
      noteFailure(state, FailedStep::Write, kCentralLogName);
      return Recovery::Stopped;
    }
    logged = true;
  }
  if (logged && !flushLog(state)) {
    noteFailure(state, FailedStep::Flush, kCentralLogName);
    return Recovery::Stopped;
  }
  std::vector<bool> noticeFiled;
  const std::size_t failuresBefore = state.failures.notes.size();
  if (!completeNotices(state, journal, &noticeFiled)) {
    if (state.failures.notes.size() == failuresBefore) noteFailure(state, FailedStep::Write, basePathOf(state));
    return Recovery::Stopped;
  }

  for (std::size_t i = 0; i < count; ++i) {
    const JournalEntry& entry = entries[i];
    if (entry.op == JournalOp::Pass || now[i] != MessageNow::AsArrived) continue;
    if (!files.deleteFile(entry.messagePath)) {
      // Keyed, it is deleted by a later run as settled before.
      noteFailure(state, FailedStep::Delete, entry.messagePath);
      if (!entry.hasSettledKey) return Recovery::Stopped;
    } else if (!entry.hasSettledKey) {
      keyless = true;
    }
  }
  if (keyless && !files.syncDirectory(state.settings.netmail.bytes())) {
    noteFailure(state, FailedStep::Flush, state.settings.netmail.bytes());
    return Recovery::Stopped;
  }

  // Their history records, on the disk before the journal lets them go.
  std::vector<RecoveredMessage> recovered;
  for (std::size_t i = 0; i < count; ++i) {
    if (counts(i)) recovered.push_back(recoveredMessage(entries[i], noticeFiled[i]));
  }
  if (!recordRecoveredMessages(state, recovered)) {
    noteFailure(state, FailedStep::Write, historyPathOf(state));
    return Recovery::Stopped;
  }

  if (!emptyJournal(state)) {
    noteFailure(state, FailedStep::Write, journalPathOf(state));
    return Recovery::Stopped;
  }
  return anyDone ? Recovery::Completed : Recovery::Undone;
}

}  // namespace

void stopRun(RunState& state) {
  state.halted = true;
  setOutcome(state, OutcomeKind::NotHandled);
}

void settleHere(RunState& state, const DupEntry* transitKey) {
  const DupEntry key = settledKey(state.draft.line);
  switch (lookUpSettledDraft(state, key)) {
    case RegisterLookup::Failed:
      noteFailure(state, FailedStep::Read, settledRegisterPath(state.settings));
      stopRun(state);
      return;
    case RegisterLookup::Holds:
      // Credited by an earlier run whose deletion failed, or a second copy.
      setOutcome(state, OutcomeKind::AlreadySettled);
      if (!state.files().deleteFile(state.message.path)) {
        noteFailure(state, FailedStep::Delete, state.message.path);
        state.outcome.notDeleted = true;
      }
      return;
    case RegisterLookup::Absent:
      break;
  }
  const DraftLine& line = state.draft.line;
  // Once a credit found the account file unusable, every draft that needs
  // it waits without asking again. A voided draft (kind "C") needs nothing
  // of the file and is closed all the same, wherever it comes in the scan.
  if (state.ledgerUnusable && line.kind() != DraftKind::kAltered) {
    setOutcome(state, OutcomeKind::NotHandled);
    return;
  }
  const bool inTransit = line.kind() == DraftKind::kInTransit;
  JournalEntry entry = entryFor(state, JournalOp::Settle);
  entry.hasSettledKey = true;
  entry.settledKey = key;
  if (transitKey != nullptr) {
    entry.hasTransitKey = true;
    entry.transitKey = *transitKey;
  }
  if (state.isCentral()) entry.logEntry = logEntry(state, StatusLabel::Received);
  entry.hasNotice = true;
  entry.notice = composeNotice(state);

  const std::size_t journaledBefore = state.batch.entries;
  switch (carryOut(state, entry, line.kind() != DraftKind::kAltered)) {
    case CarriedOut::Done:
      break;
    case CarriedOut::NoAccount:
      // A draft in transit goes back as if the payee had no account; a
      // refund stays for a later run.
      if (inTransit) {
        returnForNoAccount(state, transitKey);
      } else {
        setOutcome(state, OutcomeKind::NotHandled);
      }
      return;
    case CarriedOut::LedgerUnusable:
      // The bank's fault, not the payee's: every draft that needs a credit waits.
      state.ledgerUnusable = true;
      setOutcome(state, OutcomeKind::NotHandled);
      return;
    case CarriedOut::Stopped:
      stopRun(state);
      // Once journaled, the settlement is the next run's to complete.
      if (state.batch.entries != journaledBefore) setOutcome(state, OutcomeKind::Unfinished);
      return;
  }
  setOutcome(state, OutcomeKind::Settled);
  state.batch.settledKeys.push_back(key);
  if (transitKey != nullptr) {
    if (!recordPassedDraft(state, *transitKey)) {
      noteFailure(state, FailedStep::Write, kDuplicateRegisterName);
      state.halted = true;
    }
    state.batch.duplicateWritten = true;
  }
  if (state.isCentral()) {
    writeLogEntry(state, entry.logEntry);
    state.batch.logWritten = true;
  }
  if (!deleteSettled(state, true)) state.halted = true;
  // A notice the base could not take: the next run files it from the journal.
  if (entry.noticeDeferred) {
    noteFailure(state, FailedStep::Open, basePathOf(state));
    state.halted = true;
  }
}

void closeUntrusted(RunState& state) {
  setOutcome(state, OutcomeKind::Voided);
  if (state.draft.line.kind() != DraftKind::kAltered) {
    if (!state.files().deleteFile(state.message.path)) {
      noteFailure(state, FailedStep::Delete, state.message.path);
      setOutcome(state, OutcomeKind::NotHandled);
    }
    return;
  }
  JournalEntry entry = entryFor(state, JournalOp::Settle);
  entry.hasNotice = true;
  entry.notice = composeNotice(state);
  const std::size_t journaledBefore = state.batch.entries;
  if (carryOut(state, entry, false) != CarriedOut::Done) {
    // Not closed: the message stays (the journal completes it if its entry
    // was written), and the history says so.
    stopRun(state);
    if (state.batch.entries != journaledBefore) setOutcome(state, OutcomeKind::Unfinished);
    return;
  }
  if (entry.noticeDeferred) noteFailure(state, FailedStep::Open, basePathOf(state));
  if (!deleteSettled(state, false) || entry.noticeDeferred) state.halted = true;
}

bool passDraft(RunState& state, bool (*rewrite)(RunState&), StatusLabel label,
               const DupEntry* transitKey) {
  JournalEntry entry = entryFor(state, JournalOp::Pass);
  const std::uint8_t kind = state.draft.line.kind();
  // The label tells a later run what the rewrite was, for the history; the
  // central role's log gets the entry.
  entry.logEntry = logEntry(state, label);
  if (transitKey != nullptr) {
    entry.hasTransitKey = true;
    entry.transitKey = *transitKey;
  }
  // Journaled, so that a stop between the rewrite and its log line or its
  // history record leaves them to the next run.
  if (!journal(state, entry)) {
    stopRun(state);
    return false;
  }
  if (!rewrite(state)) {
    // Left as it arrived, for the next run; an entry for it counts for
    // nothing, since its message is as it arrived.
    setOutcome(state, OutcomeKind::NotHandled);
    return false;
  }
  const bool forward = rewrite != static_cast<bool (*)(RunState&)>(returnToSender);
  setOutcome(state, forward ? OutcomeKind::Forwarded : OutcomeKind::Returned);
  state.outcome.returnKind = forward ? 0 : kind;
  state.outcome.sentTo = state.message.header.destination();
  // The key waits for the batch's end, after the rename is on the disk
  // (endBatch); the batch's lookups see it meanwhile.
  if (transitKey != nullptr) state.batch.passedKeys.push_back(*transitKey);
  writeLogEntry(state, entry.logEntry);
  state.batch.logWritten = state.batch.logWritten || state.isCentral();
  return true;
}

void dropDuplicate(RunState& state) {
  JournalEntry entry = entryFor(state, JournalOp::Drop);
  entry.logEntry = logEntry(state, StatusLabel::Duplicate);
  if (!journal(state, entry)) {
    stopRun(state);
    return;
  }
  // Logged once it is gone: a copy that stays is no duplicate deleted. No
  // settled key covers it: the netmail directory is flushed with the batch,
  // before the journal lets the entry go.
  if (!deleteSettled(state, false)) {
    setOutcome(state, OutcomeKind::NotHandled);
    state.halted = true;
    return;
  }
  setOutcome(state, OutcomeKind::Duplicate);
  writeLogEntry(state, entry.logEntry);
  state.batch.logWritten = true;
}

void endBatchIfFull(RunState& state) {
  // The history records held back behind a rename are bounded too.
  constexpr std::size_t kHeldHistoryLimit = 64 * 1024;
  if (state.batch.entries >= kBatchLimit || state.batch.heldHistory.size() >= kHeldHistoryLimit) {
    endBatch(state);
  }
}

void endBatch(RunState& state) {
  SettlementBatch& batch = state.batch;
  FileSystem& files = state.files();
  // Each flush that fails is named with its file.
  auto flush = [&state](bool done, FailedStep step, std::string_view file) {
    if (!done) noteFailure(state, step, file);
    return done;
  };
  // The batch's rewrites were renamed into the netmail directory without a
  // flush each; the directory is flushed first, once, and only then may the
  // keys, log lines and history records held back behind them be written.
  // A forward's key in the duplicate register must never reach the disk
  // without its rewrite: a run that then found the message as it arrived
  // would drop it as a duplicate, and the draft would be lost. Killed or cut
  // off before the flush, the journal still holds each pass: one whose
  // message is found rewritten counts, and the next run flushes the
  // directory before it writes that pass's key, line and record
  // (completeBatch); one found as it arrived (the rename a power cut took
  // back) counts for nothing, and since nothing of it reached the disk, the
  // message is handled afresh, once. A later copy of a draft in the batch of
  // its forward is found among the held keys (lookUpPassedDraft) and
  // dropped under its own entry, which the next run completes either way.
  bool dirFlushed = true;
  if (batch.renamed || batch.keylessDeletion) {
    const std::string directory =
        batch.renamed ? batch.renamedIn : std::string(state.settings.netmail.bytes());
    dirFlushed = flush(files.syncDirectory(directory), FailedStep::Flush, directory);
  }
  batch.renamed = false;
  bool flushed = dirFlushed;
  if (dirFlushed) {
    // The held history goes first: the failures the keys and lines meet
    // are recorded after it. Failed, it stops the run (history.h).
    flushed = writeHeldHistory(state);
    if (!batch.passedKeys.empty()) {
      if (!recordPassedDrafts(state, batch.passedKeys)) {
        noteFailure(state, FailedStep::Write, kDuplicateRegisterName);
        flushed = false;
      }
      batch.duplicateWritten = true;
    }
    if (!batch.heldLog.empty()) {
      const std::string lines = std::move(batch.heldLog);
      batch.heldLog.clear();
      flushed = writeLogEntry(state, lines) && flushed;
      batch.logWritten = true;
    }
  } else {
    // Left to the next run, which finds every pass in the journal. The
    // records still tell what this run did: the rewrites stand.
    static_cast<void>(writeHeldHistory(state));
  }
  // The account file before the settled register: only then may the batch's
  // keys vouch for its credits there.
  flushed = (!batch.ledgerWritten ||
             flush(flushLedger(files, ledgerPathOf(state), &batch.ledger), FailedStep::Flush,
                   ledgerPathOf(state))) &&
            flushed;
  releaseLedger(files, &batch.ledger);
  if (flushed && !batch.settledKeys.empty()) {
    const std::string settled = settledRegisterPath(state.settings);
    flushed = flush(recordSettledDrafts(state, batch.settledKeys), FailedStep::Write, settled) &&
              flush(flushSettledRegister(state), FailedStep::Flush, settled);
  }
  if (batch.duplicateWritten) {
    flushed = flush(flushDuplicateRegister(state), FailedStep::Flush, kDuplicateRegisterName) && flushed;
  }
  if (batch.logWritten) flushed = flush(flushLog(state), FailedStep::Flush, kCentralLogName) && flushed;
  flushed = flush(flushHeldBase(state), FailedStep::Flush, basePathOf(state)) && flushed;
  releaseMessageBase(state);
  // The batch's history records too: once the journal is emptied nothing
  // would bring back one a power cut took.
  if (batch.entries > 0) {
    flushed = flush(flushHistory(state), FailedStep::Flush, historyPathOf(state)) && flushed;
  }
  // Before the journal that holds them is emptied.
  flushed = updatePendingNotices(state, batch.unfiledNotices, batch.pendingFiled) && flushed;
  if (!flushed) state.halted = true;

  if (!state.halted && batch.entries > 0 && !emptyJournal(state)) {
    noteFailure(state, FailedStep::Write, journalPathOf(state));
    state.halted = true;
  }
  const JournalPosition journalEnd = batch.journalEnd;
  batch = SettlementBatch{};
  batch.journalEnd = journalEnd;
}

void filePendingNotices(RunState& state) {
  std::vector<KeptNotice> pending;
  if (!readPendingNotices(state, &pending)) {
    state.halted = true;
    return;
  }
  if (pending.empty()) return;
  // A base that still cannot be reached: they all stay kept, nothing journaled.
  if (holdMessageBase(state) != BaseReach::Ready) {
    noteFailure(state, FailedStep::Open, basePathOf(state));
    return;
  }
  for (const KeptNotice& notice : pending) {
    JournalEntry entry = pendingEntry(state, notice);
    if (carryOut(state, entry, false) != CarriedOut::Done) {
      state.halted = true;
      break;
    }
    if (!entry.hasPlacement) break;  // the base cannot take it yet: all stay kept
    if (entry.noticeDeferred) break;
    state.batch.pendingFiled.push_back(notice);
  }
  endBatch(state);
}

void flushSettlementJournal(RunState& state) {
  if (!state.journalCleared) return;
  if (!flushJournal(state.files(), state.journal)) {
    noteFailure(state, FailedStep::Flush, journalPathOf(state));
    state.halted = true;
  }
  state.journalCleared = false;
}

Recovery recoverSettlement(RunState& state) {
  JournalState journal;
  Recovery recovery = Recovery::Stopped;
  const JournalRead read = readJournal(state.files(), state.journal, &journal);
  if (read == JournalRead::Read) {
    state.batch.journalEnd = journal.end;
    if (!journal.open()) {
      // Whatever stale bytes lie in the room are of earlier batches: the
      // next number lies above theirs, whatever the clock says.
      const std::uint32_t now = state.platform.clock.now().localEpochSeconds;
      state.batch.journalEnd.batch = std::max(firstBatchNumber(now), journal.end.highest + 1);
      return Recovery::NothingUnfinished;
    }
    recovery = completeBatch(state, journal);
  } else if (read == JournalRead::Failed) {
    noteFailure(state, FailedStep::Read, journalPathOf(state));
  }
  if (recovery == Recovery::Stopped) {
    releaseMessageBase(state);
    state.halted = true;
  }
  return recovery;
}

}  // namespace veskoran
