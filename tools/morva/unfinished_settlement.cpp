/*
 * Shows what a settlement left open in the journal will come to, without changing the bank's
 * files. readUnfinished classifies and loads the journal; findCredits then takes that state,
 * consults the settled register, and replays the credits on an overlay above the bank directory.
 * Comparing the disk with the overlay gives one finding per credit, which creditInWords turns into
 * a sentence for the same journal entry.
 */
#include "morva/unfinished_settlement.h"

#include <sstream>

#include "draft/settled_register.h"
#include "morva/file_io.h"
#include "morva/overlay_file_system.h"
#include "text/bytes.h"

namespace veskoran::morva {

JournalFound readUnfinished(platform::FileSystem& files, const std::string& bankDirectory,
                            JournalState* journal) {
  platform::FileHandle handle;
  switch (files.openFile(joinPath(bankDirectory, kJournalName), platform::OpenMode::Read, &handle)) {
    case platform::OpenStatus::Opened:
      break;
    case platform::OpenStatus::NotFound:
      return JournalFound::Missing;
    default:
      return JournalFound::Unreadable;
  }
  const JournalRead read = readJournal(files, handle, journal);
  files.closeFile(handle);
  // The handle is already closed here, so each outcome can return directly. A failed read leaves
  // the switch and counts as Unreadable, like a file that would not open.
  switch (read) {
    case JournalRead::Read:
      return journal->open() ? JournalFound::Unfinished : JournalFound::Empty;
    case JournalRead::Foreign:
      return JournalFound::Foreign;
    case JournalRead::Failed:
      break;
  }
  return JournalFound::Unreadable;
}

CreditFindings findCredits(platform::FileSystem& files, const std::string& bankDirectory,
                           const JournalState& journal) {
  CreditFindings findings;
  const std::vector<std::size_t> indices = creditEntries(journal);
  // Without credits neither the register nor the account file is opened.
  if (indices.empty()) return findings;
  platform::FileHandle settled = platform::kNoFile;
  if (files.openFile(joinPath(bankDirectory, kSettledRegisterName), platform::OpenMode::Read,
                     &settled) != platform::OpenStatus::Opened) {
    // A register that cannot be opened is no error: each credit then counts as not settled, and
    // the account record has to decide.
    settled = platform::kNoFile;
  }
  std::vector<UnfinishedCredit> credits;
  for (std::size_t i : indices) {
    const JournalEntry& entry = journal.entries[i];
    // Points into the journal's entry instead of copying the plan, so the journal must stay
    // unchanged while credits is in use.
    UnfinishedCredit credit{&entry.credit};
    credit.settled = settled != platform::kNoFile && entry.hasSettledKey &&
                     lookUpRegister(files, settled, entry.settledKey) == RegisterLookup::Holds;
    credits.push_back(credit);
  }
  if (settled != platform::kNoFile) files.closeFile(settled);

  const std::string ledger = joinPath(bankDirectory, kLedgerFileName);
  // Only the header and the journaled records are looked at, on the disk
  // and as the run leaves them, whatever the size of the file.
  Bytes original;
  // From here on a failure is told through findings.problem, and the credits found so far stay in
  // the result. Callers must look at problem before they take the list as complete.
  if (!readFileHead(files, ledger, LedgerHeader::kSize, &original, nullptr, &findings.problem)) return findings;
  // The redo writes through the overlay, so reads through files still give the state on the disk.
  OverlayFileSystem overlay(files, "/", bankDirectory);
  if (redoCredits(overlay, ledger, credits) == CreditRedo::Failed) {
    findings.problem = "the account file cannot be opened, read or written";
    return findings;
  }
  // The records as the run leaves them: where it stops, as it finds them.
  Bytes header;
  if (!readFileHead(overlay, ledger, LedgerHeader::kSize, &header, nullptr, &findings.problem)) return findings;
  for (std::size_t k = 0; k < credits.size(); ++k) {
    CreditFinding finding;
    // An index into journal.entries, which can differ from k when the journal also has entries
    // that are not credits.
    finding.entry = indices[k];
    finding.settled = credits[k].settled;
    finding.looked = credits[k].looked;
    finding.seen = credits[k].seen;
    const CreditPlan& plan = *credits[k].plan;
    Bytes before;
    Bytes after;
    // The same window is read twice, from the disk for the balance to report and from the overlay
    // for the record the run would face.
    if (!readFileWindow(files, ledger, plan.recordOffset, LedgerRecord::kSize, &before, nullptr,
                        &findings.problem) ||
        !readFileWindow(overlay, ledger, plan.recordOffset, LedgerRecord::kSize, &after, nullptr,
                        &findings.problem)) {
      return findings;
    }
    // A short record or header leaves the balances unfilled, but the finding is still added, so
    // that position k in findings.credits keeps matching credits[k].
    if (before.size() == LedgerRecord::kSize && after.size() == LedgerRecord::kSize &&
        original.size() == LedgerHeader::kSize && header.size() == LedgerHeader::kSize) {
      finding.balanceNow = getU32(before.data() + LedgerRecord::kBalance);
      finding.totalNow = getU32(original.data() + LedgerHeader::kTotal);
      if (finding.looked && finding.seen == CreditSeen::Undecidable) {
        findings.undecidable = k;
        // Taken from the overlay, not the disk: an earlier credit to the same account may already
        // be in this record and in the header total.
        std::copy_n(after.data(), LedgerRecord::kSize, findings.undecidableRecord.begin());
        findings.undecidableTotal = getU32(header.data() + LedgerHeader::kTotal);
      }
    }
    findings.credits.push_back(finding);
  }
  return findings;
}

std::string creditInWords(const JournalEntry& entry, const CreditFinding& finding) {
  const CreditPlan& plan = entry.credit;
  // The register is asked first because it settles the matter whatever the balance says; the
  // balance is quoted just for credits that were looked at.
  if (finding.settled) {
    return "the settled register holds the draft: the credit was made; the next run "
           "completes the settlement";
  }
  if (!finding.looked) return "looked at once the credit before it is decided";
  std::ostringstream text;
  // With plan balances 100 and 150 and 150 on the disk, this reads "balance 150 (100 before the
  // credit, 150 after it): ", and the verdict from seen follows.
  text << "balance " << finding.balanceNow << " ("
       << getU32(plan.recordBefore.data() + LedgerRecord::kBalance) << " before the credit, "
       << getU32(plan.recordAfter.data() + LedgerRecord::kBalance) << " after it): ";
  switch (finding.seen) {
    case CreditSeen::Applied:
      text << "the credit is there; the next run completes the settlement";
      break;
    case CreditSeen::NotApplied:
      text << "the credit is not there; the next run makes it and completes the settlement";
      break;
    case CreditSeen::Undecidable:
      text << "neither; the record was changed since. Decide with morva journal --resolve";
      break;
  }
  return text.str();
}

}  // namespace veskoran::morva
