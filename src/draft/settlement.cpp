#include "draft/settlement.h"

#include <cstring>

#include "draft/duplicate_register.h"
#include "draft/journal.h"
#include "draft/ledger.h"
#include "draft/settled_register.h"
#include "msgbase/message_base.h"
#include "msgbase/notice.h"
#include "netmail/rewrite.h"

namespace veskoran {
namespace {

using platform::FileSystem;

void setOutcome(RunState& state, OutcomeKind kind) { state.outcome.kind = kind; }

// The bytes the scan read of the current message: its header and text.
std::string messageHead(const RunState& state) {
  std::string head(reinterpret_cast<const char*>(state.header.bytes.data()), NetmailHeader::kSize);
  head.append(reinterpret_cast<const char*>(state.text.data()), state.textLength);
  return head;
}

bool emptyJournal(RunState& state) {
  state.journalCleared = true;
  return clearJournal(state.files(), state.journal);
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
  const bool readWhole = entry.messageHead.size() < NetmailHeader::kSize + RunState::kTextLimit;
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
  entry.messagePath = state.messagePath;
  entry.messageHead = messageHead(state);
  return entry;
}

// Puts a key into the settled or the duplicate register unless it is there.
bool recordOnce(RunState& state, const DupEntry& key, bool settled) {
  RegisterLookup lookup = settled ? lookUpSettledDraft(state, key)
                                  : lookUpPassedDraft(state, key);
  if (lookup == RegisterLookup::Failed) return false;
  if (lookup == RegisterLookup::Holds) return true;
  return settled ? recordSettledDraft(state, key) : recordPassedDraft(state, key);
}

bool logOnce(RunState& state, const JournalEntry& entry, bool recovering) {
  if (entry.logEntry.empty()) return true;
  if (recovering) return appendLogEntryOnce(state, entry.logEntry);
  writeLogEntry(state, entry.logEntry);
  return true;
}

// Files the journal's notice, first putting back one that an earlier run
// began (finished or not: the journal cannot tell, and need not). A base
// that cannot be opened stops the run that meets it, so that a disk failing
// for a moment costs no notice; the next run's recovery drops the notice if
// the base is still out of reach, rather than let a broken base hold every
// settlement after it.
bool fileNoticeOnce(RunState& state, JournalState& journal, bool recovering) {
  if (!journal.entry.hasNotice) return true;
  FileSystem& files = state.files();
  const BaseSnapshot* unfinished = journal.noticeBegun ? &journal.noticeBase : nullptr;
  const NoticeFiling filing =
      fileNotice(state, journal.entry.notice,
                 [&](const BaseSnapshot& base) { return writeNoticeBegun(files, state.journal, base); },
                 unfinished);
  switch (filing) {
    case NoticeFiling::Filed:
      state.outcome.noticeFiled = true;
      return true;
    case NoticeFiling::NotFiled:
      return true;  // no base to file it in, or a full one: dropped, as ever
    case NoticeFiling::Unreachable:
      return recovering;
    case NoticeFiling::Failed:
      return false;
  }
  return false;
}

// Deletes the message if it is still there as it arrived (in a run that
// recovers; the scan has just read it otherwise), and makes the deletion
// last. A message that cannot be deleted is left for the next run, which
// finds its key settled; without a key, the journal stays so that the next
// run puts its notice back before filing it again.
bool deleteOnce(RunState& state, const JournalEntry& entry, bool recovering) {
  FileSystem& files = state.files();
  switch (recovering ? messageNow(files, entry) : MessageNow::AsArrived) {
    case MessageNow::Changed:
      return true;
    case MessageNow::Failed:
      return entry.hasSettledKey;
    case MessageNow::AsArrived:
      break;
  }
  if (!files.deleteFile(entry.messagePath)) return entry.hasSettledKey;
  // A deletion that a power cut takes back finds the key settled; without a
  // key it must be on the disk before the journal lets the message go.
  return entry.hasSettledKey || files.syncDirectory(state.settings.netmail.bytes());
}

// Every step after the credit, each skipped where an earlier run did it.
bool completeSettlement(RunState& state, JournalState& journal, bool recovering) {
  const JournalEntry& entry = journal.entry;
  return (!entry.hasSettledKey || recordOnce(state, entry.settledKey, true)) &&
         (!entry.hasTransitKey || recordOnce(state, entry.transitKey, false)) &&
         logOnce(state, entry, recovering) && fileNoticeOnce(state, journal, recovering) &&
         deleteOnce(state, entry, recovering) && emptyJournal(state);
}

bool completePass(RunState& state, const JournalEntry& entry, bool recovering) {
  return (!entry.hasTransitKey || recordOnce(state, entry.transitKey, false)) &&
         logOnce(state, entry, recovering) && emptyJournal(state);
}

// A settlement found unfinished: was the credit applied?
Recovery recoverSettle(RunState& state, JournalState& journal) {
  const JournalEntry& entry = journal.entry;
  bool applied = !entry.hasCredit;
  if (entry.hasSettledKey && !applied) {
    switch (lookUpSettledDraft(state, entry.settledKey)) {
      case RegisterLookup::Holds:
        applied = true;
        break;
      case RegisterLookup::Absent:
        break;
      case RegisterLookup::Failed:
        return Recovery::Stopped;
    }
  }
  if (!applied) {
    switch (checkCredit(state.files(), ledgerPath(state.settings.bankpath.bytes()), entry.credit)) {
      case CreditState::Applied:
        break;
      case CreditState::NotApplied:
        // Nothing reached the files: the message is handled afresh.
        return emptyJournal(state) ? Recovery::Undone : Recovery::Stopped;
      case CreditState::Undecidable:
      case CreditState::Failed:
        return Recovery::Stopped;  // never guess with money: the sysop decides
    }
  }
  return completeSettlement(state, journal, true) ? Recovery::Completed : Recovery::Stopped;
}

Recovery recoverPass(RunState& state, const JournalEntry& entry) {
  switch (messageNow(state.files(), entry)) {
    case MessageNow::AsArrived:
      // Not rewritten: handled afresh.
      return emptyJournal(state) ? Recovery::Undone : Recovery::Stopped;
    case MessageNow::Changed:
      return completePass(state, entry, true) ? Recovery::Completed : Recovery::Stopped;
    case MessageNow::Failed:
      return Recovery::Stopped;
  }
  return Recovery::Stopped;
}

void returnForNoAccount(RunState& state, const DupEntry* transitKey) {
  state.draftLine.setKind(DraftKind::kNoAccount);
  passDraft(state, returnToSender, StatusLabel::NoAccount, transitKey);
}

}  // namespace

void stopRun(RunState& state) {
  state.halted = true;
  setOutcome(state, OutcomeKind::NotHandled);
}

void settleHere(RunState& state, const DupEntry* transitKey) {
  const DupEntry key = settledKey(state.draftLine);
  switch (lookUpSettledDraft(state, key)) {
    case RegisterLookup::Failed:
      stopRun(state);
      return;
    case RegisterLookup::Holds:
      // Credited by an earlier run whose deletion failed.
      setOutcome(state, OutcomeKind::AlreadySettled);
      static_cast<void>(state.files().deleteFile(state.messagePath));
      return;
    case RegisterLookup::Absent:
      break;
  }
  if (state.ledgerUnusable) {
    setOutcome(state, OutcomeKind::NotHandled);
    return;
  }
  const DraftLine& line = state.draftLine;
  const bool inTransit = line.kind() == DraftKind::kInTransit;
  JournalState journal;
  journal.open = true;
  JournalEntry& entry = journal.entry;
  entry = entryFor(state, JournalOp::Settle);
  entry.hasSettledKey = true;
  entry.settledKey = key;
  if (transitKey != nullptr) {
    entry.hasTransitKey = true;
    entry.transitKey = *transitKey;
  }
  if (state.isCentral()) entry.logEntry = logEntry(state, StatusLabel::Received);
  entry.hasNotice = true;
  entry.notice = composeNotice(state);

  FileSystem& files = state.files();
  CreditPlan plan;
  const CreditResult credit = creditAccount(
      files, ledgerPath(state.settings.bankpath.bytes()), line.kind(), state.payeeName,
      state.remitterName, line.amount(),
      [&](const CreditPlan& planned) {
        entry.hasCredit = true;
        entry.credit = planned;
        return writeJournalEntry(files, state.journal, entry);
      },
      &plan);
  switch (credit) {
    case CreditResult::Credited:
      state.outcome.account = inTransit ? state.payeeName : state.remitterName;
      state.outcome.credited = plan.totalAfter - plan.totalBefore;
      break;
    case CreditResult::NothingToCredit:
      if (!writeJournalEntry(files, state.journal, entry)) {
        stopRun(state);
        return;
      }
      break;
    case CreditResult::NoAccount:
      // A draft in transit goes back as if the payee had no account; a
      // refund stays for a later run.
      if (inTransit) {
        returnForNoAccount(state, transitKey);
      } else {
        setOutcome(state, OutcomeKind::NotHandled);
      }
      return;
    case CreditResult::LedgerUnusable:
      // The bank's fault, not the payee's: every draft for the bank waits.
      state.ledgerUnusable = true;
      setOutcome(state, OutcomeKind::NotHandled);
      return;
    case CreditResult::Failed:
      stopRun(state);
      return;
  }
  setOutcome(state, OutcomeKind::Settled);
  if (!completeSettlement(state, journal, false)) stopRun(state);
}

void closeUntrusted(RunState& state) {
  setOutcome(state, OutcomeKind::Voided);
  if (state.draftLine.kind() != DraftKind::kAltered) {
    static_cast<void>(state.files().deleteFile(state.messagePath));
    return;
  }
  JournalState journal;
  journal.open = true;
  journal.entry = entryFor(state, JournalOp::Settle);
  journal.entry.hasNotice = true;
  journal.entry.notice = composeNotice(state);
  if (!writeJournalEntry(state.files(), state.journal, journal.entry) ||
      !completeSettlement(state, journal, false)) {
    stopRun(state);
  }
}

bool passDraft(RunState& state, bool (*rewrite)(RunState&), StatusLabel label,
               const DupEntry* transitKey) {
  JournalEntry entry = entryFor(state, JournalOp::Pass);
  const std::uint8_t kind = state.draftLine.kind();
  entry.logEntry = state.isCentral() ? logEntry(state, label) : std::string();
  if (transitKey != nullptr) {
    entry.hasTransitKey = true;
    entry.transitKey = *transitKey;
    if (!writeJournalEntry(state.files(), state.journal, entry)) {
      stopRun(state);
      return false;
    }
  }
  if (!rewrite(state)) {
    // Left as it arrived, for the next run.
    setOutcome(state, OutcomeKind::NotHandled);
    if (transitKey != nullptr && !emptyJournal(state)) stopRun(state);
    return false;
  }
  const bool forward = rewrite != returnToSender;
  setOutcome(state, forward ? OutcomeKind::Forwarded : OutcomeKind::Returned);
  state.outcome.returnKind = forward ? 0 : kind;
  state.outcome.sentTo = state.header.destination();
  if (transitKey == nullptr) {
    writeLogEntry(state, entry.logEntry);
  } else if (!completePass(state, entry, false)) {
    state.halted = true;
  }
  return true;
}

void flushSettlementJournal(RunState& state) {
  if (!state.journalCleared) return;
  if (!flushJournal(state.files(), state.journal)) state.halted = true;
  state.journalCleared = false;
}

Recovery recoverSettlement(RunState& state) {
  JournalState journal;
  Recovery recovery = Recovery::Stopped;
  if (readJournal(state.files(), state.journal, &journal) == JournalRead::Read) {
    if (!journal.open) return Recovery::NothingUnfinished;
    recovery = journal.entry.op == JournalOp::Pass ? recoverPass(state, journal.entry)
                                                   : recoverSettle(state, journal);
  }
  if (recovery == Recovery::Stopped) state.halted = true;
  return recovery;
}

}  // namespace veskoran
