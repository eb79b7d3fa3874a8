/*
 * Tells what the next run would do with a settlement left open in the journal, without changing
 * the bank's files. readUnfinished loads the journal, and its state goes to findCredits, which
 * plays the credits through redoCredits on an overlay and compares the records there with those on
 * the disk. Each CreditFinding then goes, with its journal entry, to the functions that put it
 * into words. These depend on findCredits having filled the finding: recordFound and totalFound
 * are set only for an undecided credit.
 */
#include "bank/unfinished_settlement.h"

#include <algorithm>
#include <sstream>

#include "draft/settled_register.h"
#include "dry_run/overlay_file_system.h"
#include "io/file_io.h"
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
  switch (read) {
    case JournalRead::Read:
      // A journal that was read whole can still have nothing open, and only an open one is
      // reported as Unfinished.
      return journal->open() ? JournalFound::Unfinished : JournalFound::Empty;
    case JournalRead::Foreign:
      return JournalFound::Foreign;
    case JournalRead::Damaged:
      return JournalFound::Damaged;
    case JournalRead::Failed:
      break;
  }
  return JournalFound::Unreadable;
}

// Works in rounds. Each round replays all credits and looks for the first one that cannot be
// decided. That credit's plan is then rewritten as if it had been applied, and the next round gets
// past it. The rounds end when none is left undecidable. On a failure `problem` is set and
// `credits` stays empty.
CreditFindings findCredits(platform::FileSystem& files, const std::string& bankDirectory,
                           const JournalState& journal) {
  CreditFindings findings;
  const std::vector<std::size_t> indices = creditEntries(journal);
  if (indices.empty()) return findings;
  platform::FileHandle settled = platform::kNoFile;
  if (files.openFile(joinPath(bankDirectory, kSettledRegisterName), platform::OpenMode::Read,
                     &settled) != platform::OpenStatus::Opened) {
    // Without the register no credit counts as settled, and the findings rest on the account file
    // alone.
    settled = platform::kNoFile;
  }
  // The credits as the run completes them; an undecided one is then taken
  // as decided "applied" (left as found), so that those after it are seen.
  std::vector<CreditPlan> plans;
  std::vector<UnfinishedCredit> credits;
  // Copies, so the rewriting below does not touch the journal. All of them are in place before the
  // next loop takes their addresses; a later push_back could move them and leave the pointers
  // dangling.
  for (std::size_t i : indices) plans.push_back(journal.entries[i].credit);
  for (std::size_t k = 0; k < indices.size(); ++k) {
    const JournalEntry& entry = journal.entries[indices[k]];
    UnfinishedCredit credit{&plans[k]};
    credit.settled = settled != platform::kNoFile && entry.hasSettledKey &&
                     lookUpRegister(files, settled, entry.settledKey) == RegisterLookup::Holds;
    credits.push_back(credit);
  }
  if (settled != platform::kNoFile) files.closeFile(settled);

  const std::string ledger = joinPath(bankDirectory, kLedgerFileName);
  // Only the header and the journaled records are looked at, on the disk
  // and as the run leaves them, whatever the size of the file.
  Bytes original;
  if (!readFileHead(files, ledger, LedgerHeader::kSize, &original, nullptr, &findings.problem)) return findings;
  // One record of the account file, on the disk or as the run leaves it.
  auto recordAt = [&findings, &ledger](platform::FileSystem& from, std::uint64_t offset, Bytes* record) {
    return readFileWindow(from, ledger, offset, LedgerRecord::kSize, record, nullptr, &findings.problem);
  };
  std::vector<CreditFinding> found(credits.size());
  // Each round but the last marks one more credit undecided, so n credits need at most n + 1
  // rounds.
  for (std::size_t round = 0; round <= credits.size(); ++round) {
    for (UnfinishedCredit& credit : credits) {
      // Clears the answers of the round before, so that a credit not reached this time is not
      // taken as looked at.
      credit.looked = false;
      credit.seen = CreditSeen::Applied;
    }
    // A fresh overlay each round: the replay starts again from the disk's state and does not add
    // to the credits of the round before.
    OverlayFileSystem overlay(files, "/", bankDirectory);
    if (redoCredits(overlay, ledger, credits) == CreditRedo::Failed) {
      findings.problem = "the account file cannot be opened, read or written";
      return findings;
    }
    // The records as the run leaves them: where it stops, as it finds them.
    Bytes header;
    if (!readFileHead(overlay, ledger, LedgerHeader::kSize, &header, nullptr, &findings.problem)) return findings;
    std::size_t stop = credits.size();
    for (std::size_t k = 0; k < credits.size(); ++k) {
      // An undecided credit keeps what was found when it stopped the run. Its rewritten plan would
      // now match the record and hide that.
      if (found[k].undecided) continue;
      CreditFinding& finding = found[k];
      finding.entry = indices[k];
      finding.settled = credits[k].settled;
      finding.looked = credits[k].looked;
      finding.seen = credits[k].seen;
      Bytes before;
      Bytes after;
      if (!recordAt(files, plans[k].recordOffset, &before) || !recordAt(overlay, plans[k].recordOffset, &after)) {
        return findings;
      }
      // A record or header that could not be had in full gives no figures; the credit keeps its
      // zero or earlier ones and is not marked undecided.
      if (before.size() != LedgerRecord::kSize || after.size() != LedgerRecord::kSize ||
          original.size() != LedgerHeader::kSize || header.size() != LedgerHeader::kSize) {
        continue;
      }
      // The disk's balance, while recordFound below is the overlay's. If the disk has 100 and the
      // run first makes a credit of 50 to the same record, the balance here is 100 and the one in
      // recordFound 150.
      finding.balanceNow = getU32(before.data() + LedgerRecord::kBalance);
      finding.totalNow = getU32(original.data() + LedgerHeader::kTotal);
      if (finding.looked && finding.seen == CreditSeen::Undecidable && stop == credits.size()) {
        stop = k;
        finding.undecided = true;
        std::copy_n(after.data(), LedgerRecord::kSize, finding.recordFound.begin());
        finding.totalFound = getU32(header.data() + LedgerHeader::kTotal);
        for (std::size_t j = 0; j < k; ++j) {
          // An earlier undecided credit to the same record was assumed to be applied, so this
          // credit's figures hold only if it is decided that way.
          finding.afterUndecided = finding.afterUndecided ||
                                   (found[j].undecided && plans[j].recordOffset == plans[k].recordOffset);
        }
      }
    }
    if (stop == credits.size()) break;
    // The largest std::size_t means not set yet. Only the first round's stop is kept, which is the
    // first undecidable credit in the journal's order.
    if (findings.undecidable == static_cast<std::size_t>(-1)) {
      findings.undecidable = stop;
      findings.undecidableRecord = found[stop].recordFound;
      findings.undecidableTotal = found[stop].totalFound;
    }
    // With before and after both equal to what was found, the replay recognises the record and
    // adds nothing. decisionInWords reads the same form as a decision for "applied".
    plans[stop].recordBefore = found[stop].recordFound;
    plans[stop].recordAfter = found[stop].recordFound;
    plans[stop].totalBefore = found[stop].totalFound;
    plans[stop].totalAfter = found[stop].totalFound;
  }
  findings.credits = std::move(found);
  return findings;
}

std::uint32_t recordBalance(const std::array<std::uint8_t, LedgerRecord::kSize>& record) {
  return getU32(record.data() + LedgerRecord::kBalance);
}

std::uint32_t plannedAmount(const JournalEntry& entry) {
  // Once decided, entry.credit holds the decision, whose before and after may be equal and would
  // give 0. The amount is then taken from plannedCredit: 100 before and 150 after give 50.
  const CreditPlan& plan = entry.creditDecided ? entry.plannedCredit : entry.credit;
  return recordBalance(plan.recordAfter) - recordBalance(plan.recordBefore);
}

std::string resolutionsInWords(const JournalEntry& entry, const CreditFinding& finding) {
  const std::uint32_t amount = plannedAmount(entry);
  const std::uint32_t balance = recordBalance(finding.recordFound);
  std::ostringstream text;
  text << "--resolve applied leaves the balance at " << balance << " (total " << finding.totalFound
       << "); --resolve not-applied ";
  // Added in 64 bits so that an overflow shows: 4294967290 + 10 is 4294967300 and is refused,
  // where 32 bits would wrap to 4.
  const std::uint64_t after = std::uint64_t{balance} + amount;
  const std::uint64_t total = std::uint64_t{finding.totalFound} + amount;
  if (after > 0xFFFFFFFFu || total > 0xFFFFFFFFu) {
    text << "is refused: it would take the balance or the total past 4294967295";
  } else {
    text << "makes it " << after << " (total " << total << ")";
  }
  if (finding.afterUndecided) text << "; figures that wait for the decision of the same account's credit before it";
  return text.str();
}

std::string decisionInWords(const JournalEntry& entry) {
  const CreditPlan& decided = entry.credit;
  const std::uint32_t before = recordBalance(decided.recordBefore);
  const std::uint32_t after = recordBalance(decided.recordAfter);
  std::ostringstream text;
  // Equal balances mean that nothing is left to add: 150 and 150 is "applied", 150 and 200 is
  // "not-applied" with a credit of 50 still to be made.
  if (before == after) {
    text << "decided by the sysop: the credit is in the account (--resolve applied); the next run "
            "leaves the balance at "
         << before;
  } else {
    text << "decided by the sysop: the credit is not in the account (--resolve not-applied); the "
            "next run takes the balance from "
         << before << " to " << after;
  }
  return text.str();
}

// The order of the tests matters. The settled register comes first and outweighs whatever the
// record shows; a credit not looked at has no figures to give; a sysop's decision is reported only
// while the record still fits it.
std::string creditInWords(const JournalEntry& entry, const CreditFinding& finding) {
  const CreditPlan& plan = entry.credit;
  if (finding.settled) {
    return "the settled register holds the draft: the credit was made; the next run "
           "completes the settlement";
  }
  if (!finding.looked) return "looked at once the credit before it is decided";
  // A record changed again after the decision is Undecidable once more, so it falls through to the
  // figures and the request to decide.
  if (entry.creditDecided && finding.seen != CreditSeen::Undecidable) return decisionInWords(entry);
  std::ostringstream text;
  // For an undecided credit this is the balance as the run would find it, with earlier credits
  // included; otherwise it is the balance on the disk.
  text << "balance " << (finding.undecided ? recordBalance(finding.recordFound) : finding.balanceNow)
       << " ("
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
