// The batch of settlements a run left unfinished in a bank's journal, as the
// next run will find it: shared by morva journal and morva check.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "run/journal.h"
#include "draft/ledger.h"
#include "platform/file_system.h"

namespace veskoran::morva {

// Damaged: not readable whole; `journal` then says where and holds what
// the readable frames say.
enum class JournalFound : std::uint8_t { Missing, Empty, Unfinished, Foreign, Damaged, Unreadable };

// Reads the journal in `bankDirectory` (the bankpath setting).
JournalFound readUnfinished(platform::FileSystem& files, const std::string& bankDirectory,
                            JournalState* journal);

// What the next run makes of one credit of the journal.
struct CreditFinding {
  std::size_t entry = 0;  // in journal.entries
  bool settled = false;   // the settled register holds the draft: the credit was made
  bool looked = false;    // the run gets this far (it stops at an undecidable one)
  CreditSeen seen = CreditSeen::Applied;
  // The record's balance and the total as the account file holds them now.
  std::uint32_t balanceNow = 0;
  std::uint32_t totalNow = 0;
  // A credit the files cannot decide: the record and the total as the run
  // finds them when it comes to it, which a decision starts from. Those of a
  // later one are found as if every undecided credit before it were decided
  // "applied"; `afterUndecided` says whether one of them is of the same
  // account, so that its figures wait for that decision.
  bool undecided = false;
  bool afterUndecided = false;
  std::array<std::uint8_t, LedgerRecord::kSize> recordFound{};
  std::uint32_t totalFound = 0;
};

struct CreditFindings {
  std::string problem;  // not empty: the account file cannot be used
  std::vector<CreditFinding> credits;
  // The first credit the files cannot decide (its index in `credits`), and
  // its record and the total as the run finds them; npos when none.
  std::size_t undecidable = static_cast<std::size_t>(-1);
  std::array<std::uint8_t, LedgerRecord::kSize> undecidableRecord{};
  std::uint32_t undecidableTotal = 0;
};

// Runs the run's own completion of the credits over a copy-on-write view of
// the bank's files, so that nothing on the disk changes.
CreditFindings findCredits(platform::FileSystem& files, const std::string& bankDirectory,
                           const JournalState& journal);

// One credit in words.
std::string creditInWords(const JournalEntry& entry, const CreditFinding& finding);

// The credit an entry's settlement makes (as worked out, before any decision).
std::uint32_t plannedAmount(const JournalEntry& entry);
// A balance in a ledger record.
std::uint32_t recordBalance(const std::array<std::uint8_t, LedgerRecord::kSize>& record);

// What each decision of an undecided credit would leave, in words.
std::string resolutionsInWords(const JournalEntry& entry, const CreditFinding& finding);
// A decided credit in words: what the sysop decided and what the next run does.
std::string decisionInWords(const JournalEntry& entry);

}  // namespace veskoran::morva
