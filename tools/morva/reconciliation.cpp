/*
 * Checks the drafts of several banks against the central bank's log, and prints totals and
 * whatever does not agree. The histories are read first, because log lines are paired with the
 * central runs; the log then fills `logged` and the netmail directories `inTransit`, both keyed by
 * issuing bank and serial. Forwards are followed from the log to the histories and credits from
 * the histories back to the log, so a gap on either side shows. Mismatches gather in one table,
 * whose row count is the result; -1 means that the central bank, a history or the log could not be
 * had.
 */
#include "morva/reconciliation.h"

#include <map>
#include <set>
#include <string>

#include "draft/draft_line.h"
#include "draft/settled_register.h"
#include "morva/bank_history.h"
#include "morva/central_statement.h"
#include "morva/cleared_drafts.h"
#include "morva/command_line.h"
#include "morva/encoding.h"
#include "morva/file_io.h"
#include "morva/ledger_file.h"
#include "morva/statement_table.h"
#include "netmail/netmail_header.h"

namespace veskoran::morva {
namespace {

// A draft's key: the bank that issued it and its serial.
using DraftKey = std::pair<std::uint32_t, std::uint32_t>;
// The net goes in the upper 16 bits and the node in the lower: net 2, node 5 gives 2 * 65536 + 5 =
// 131077.
std::uint32_t packed(NodeAddress bank) { return std::uint32_t{bank.net} << 16 | bank.node; }
// The issuer is part of the key so that equal serials of two banks stay apart.
DraftKey keyOf(NodeAddress bank, std::uint32_t serial) { return {packed(bank), serial}; }

// What the central log holds of a draft.
struct LoggedDraft {
  std::uint64_t line = 0;
  ClearingOf way{};
  std::uint32_t amount = 0;
};

// The row count becomes the result of reconcileBanks, so a row added here is a mismatch counted.
struct Mismatches {
  Table table{"Mismatches", {"serial", "issued by", "bank", "what does not hold"}, {true, false, false, false}, {}};
  void add(std::uint32_t serial, NodeAddress issuer, NodeAddress bank, const std::string& what) {
    table.rows.push_back({std::to_string(serial), formatAddress(issuer), formatAddress(bank), what});
  }
  // For findings about a log line or an account file, which belong to no one serial; dashes fill
  // those columns.
  void add(const std::string& where, const std::string& what) { table.rows.push_back({"-", "-", where, what}); }
};

// The drafts lying in a netmail directory now: in transit, with the amount
// of those still on their way to the payee (kind S).
void collectInTransit(Tool& tool, const StatementBank& bank, std::map<DraftKey, std::uint32_t>* keys) {
  for (const std::string& name : tool.files.findFiles(joinPath(bank.netmailDirectory, "*.msg"))) {
    Bytes bytes;
    std::string problem;
    // An unreadable file, or one with nothing after the header, is passed over without a message.
    if (!readWholeFile(tool.files, joinPath(bank.netmailDirectory, name), &bytes, &problem) ||
        bytes.size() <= NetmailHeader::kSize) {
      continue;
    }
    DraftLine line;
    // The size check above keeps this subtraction from wrapping. No more than 1024 bytes after the
    // header are searched.
    const std::size_t text = std::min<std::size_t>(bytes.size() - NetmailHeader::kSize, 1024);
    // Any answer but NoLine goes on and counts as a draft in transit.
    if (readDraftLine(bytes.data() + NetmailHeader::kSize, text, &line) == DraftCheck::NoLine) continue;
    const DupEntry key = settledKey(line);
    // The serial is rejoined from its halves: low 5 and high 1 give 65541. Kinds other than
    // kInTransit get amount 0, which keeps them out of the issued sum below. When two messages
    // carry the same draft, the first found stays.
    keys->emplace(keyOf(key.bank, key.serialLow | std::uint32_t{key.serialHigh} << 16),
                  line.kind() == DraftKind::kInTransit ? line.amount() : 0);
  }
}

}  // namespace

int reconcileBanks(Tool& tool, const std::vector<StatementBank>& banks, bool csv) {
  const StatementBank* central = nullptr;
  for (const StatementBank& bank : banks) {
    // If several are marked central, the last one counts.
    if (bank.central) central = &bank;
  }
  if (central == nullptr) {
    tool.err << "morva: statement --check: none of the directories is the central bank's\n";
    return -1;
  }
  std::map<std::uint32_t, std::vector<HistoryRun>> histories;  // by the bank's address
  std::set<std::uint32_t> given;
  for (const StatementBank& bank : banks) {
    std::string problem;
    std::vector<HistoryRun>& runs = histories[packed(bank.settings.ownAddress)];
    given.insert(packed(bank.settings.ownAddress));
    if (!readHistoryRuns(tool.files, bank.bankDirectory, &runs, &problem)) {
      tool.err << "morva: statement --check: " << problem << "\n";
      return -1;
    }
  }
  const std::vector<HistoryRun>& centralRuns = histories[packed(central->settings.ownAddress)];
  // With an empty central history the start is the largest 32-bit time, so unpaired lines and
  // unmatched credits count as older than it instead of as mismatches.
  const std::uint32_t historyStart = centralRuns.empty() ? 0xFFFFFFFF : centralRuns.front().start;

  // The central log, once through: what it holds of each draft.
  Mismatches mismatches;
  // A multimap, since one draft can have several lines, such as a forward and later its return
  // home.
  std::multimap<DraftKey, LoggedDraft> logged;
  std::uint64_t beforeHistory = 0, lines = 0;
  ClearedVisit visit;
  visit.draft = [&](const ClearedDraft& draft) {
    ++lines;
    // An unpaired line cannot enter `logged`, having no serial to be found by. It is a mismatch if
    // the central history reaches back to its time.
    if (!draft.paired) {
      if (draft.time < historyStart) {
        ++beforeHistory;
      } else {
        mismatches.add("log line " + std::to_string(draft.line),
                       "no message of the central history has this line's outcome, amount and banks");
      }
      return;
    }
    const DraftKey key = keyOf(draft.issuingBank, draft.serial);
    logged.emplace(key, LoggedDraft{draft.line, clearingOf(draft), draft.entry.amount});
  };
  // A damaged line is reported on the error stream but adds no mismatch.
  visit.damaged = [&](const LogLineRead& read) {
    tool.err << "morva: statement: " << central->logPath << " line " << read.number
             << (read.cutOff ? ": cut off at the log's end" : ": not a line of the run's") << ": skipped\n";
  };
  std::string problem;
  if (!readClearedDrafts(tool.files, central->logPath, centralRuns, visit, &problem)) {
    tool.err << "morva: statement --check: " << problem << "\n";
    return -1;
  }

  std::map<DraftKey, std::uint32_t> inTransit;
  // One map serves the banks together, so a draft is found in transit in whichever given directory
  // its message lies.
  for (const StatementBank& bank : banks) collectInTransit(tool, bank, &inTransit);

  // What the banks' histories did with each draft.
  struct Credit {
    std::uint32_t bank;
    std::uint32_t time;  // the run's start
    // Points into `histories`, which must not change while `credits` is in use.
    const HistoryEntry* message;
  };
  std::map<DraftKey, std::vector<Credit>> credits;
  // The bank is kept with the key because a forward asks whether its payee's bank in particular
  // returned it.
  std::set<std::pair<DraftKey, std::uint32_t>> returnedAt;                                 // key, bank
  std::uint64_t credited = 0, fees = 0;
  for (const auto& [bank, runs] : histories) {
    for (const HistoryRun& run : runs) {
      for (const HistoryEntry& message : run.messages) {
        const DraftKey key = keyOf(message.issuingBank, message.serial);
        if (isCredit(message)) {
          credits[key].push_back({bank, run.start, &message});
          credited += message.outcome.credited;
          // What was not credited is the fee: an amount of 1000 credited as 990 adds 10.
          fees += message.amount - message.outcome.credited;
        } else if (message.outcome.kind == OutcomeKind::Returned) {
          returnedAt.insert({key, bank});
        }
      }
    }
  }
  // Gives the first line of the draft, in log order, that passes the test, or null. The pointer
  // goes into `logged`, which no longer grows.
  auto loggedAs = [&](const DraftKey& key, auto&& test) -> const LoggedDraft* {
    auto [from, to] = logged.equal_range(key);
    for (auto it = from; it != to; ++it) {
      if (test(it->second)) return &it->second;
    }
    return nullptr;
  };
  // The reverse of packed(): 131077 gives net 2, node 5 again.
  const auto unpack = [](std::uint32_t bank) {
    return NodeAddress{static_cast<std::uint16_t>(bank >> 16), static_cast<std::uint16_t>(bank & 0xFFFF)};
  };

  // Every forward: settled at its payee's bank, returned, or in transit.
  std::uint64_t forwards = 0, settledForwards = 0, returnedForwards = 0, transitForwards = 0, unknownForwards = 0;
  for (const auto& [key, draft] : logged) {
    // Counted by log line, so a draft logged as forwarded twice counts twice.
    if (draft.way.clearing != Clearing::Forwarded) continue;
    ++forwards;
    const std::uint32_t payeeBank = packed(draft.way.receiver);
    const NodeAddress issuer = unpack(key.first);
    std::size_t settledThere = 0;
    if (auto found = credits.find(key); found != credits.end()) {
      for (const Credit& credit : found->second) {
        // Adds 1 for a credit of the draft itself at the payee's bank. Refunds and credits at
        // other banks are left to the check of credits below.
        settledThere += credit.bank == payeeBank && credit.message->draftKind == DraftKind::kInTransit;
      }
    }
    // Either side is proof enough: the return in the history of the payee's bank, or the log line
    // of the draft coming home, which also serves when that bank's history was not given.
    const bool returned = returnedAt.count({key, payeeBank}) != 0 ||
                          loggedAs(key, [](const LoggedDraft& d) { return d.way.clearing == Clearing::ReturnedHome; });
    // A draft credited twice is reported here and still counted as settled below.
    if (settledThere > 1) {
      mismatches.add(key.second, issuer, draft.way.receiver,
                     "credited " + std::to_string(settledThere) + " times at the payee's bank");
    }
    // The first test that holds decides, so a forward lands in one figure. A returned draft whose
    // message is still under way counts as returned, not as in transit.
    if (settledThere > 0) {
      ++settledForwards;
    } else if (returned) {
      ++returnedForwards;
    } else if (inTransit.count(key) != 0) {
      // Without the payee bank's history nothing can be shown either way, so this is a figure and
      // not a mismatch.
      ++transitForwards;
    } else if (given.count(payeeBank) == 0) {
      ++unknownForwards;
    } else {
      mismatches.add(key.second, issuer, draft.way.receiver,
                     "forwarded to it (log line " + std::to_string(draft.line) +
                         "), but neither settled there, returned nor in transit");
    }
  }

  // Every credit: its draft in the central log, to this bank, for this amount.
  std::uint64_t creditsBeforeHistory = 0;
  for (const auto& [key, where] : credits) {
    for (const auto& [bank, time, message] : where) {
      // A credit whose message is not of kind kInTransit gives money back. It is looked up by the
      // sender's bank, a payment by the receiver's.
      const bool refund = message->draftKind != DraftKind::kInTransit;
      // `bank` is a structured binding, which a C++17 lambda cannot capture by name, hence the
      // copy.
      const LoggedDraft* draft = loggedAs(key, [&, bank = bank](const LoggedDraft& d) {
        if (refund) {
          return (d.way.clearing == Clearing::ReturnedHome || d.way.clearing == Clearing::RefundedHere ||
                  d.way.clearing == Clearing::Refused) &&
                 packed(d.way.sender) == bank;
        }
        return (d.way.clearing == Clearing::Forwarded || d.way.clearing == Clearing::SettledHere) &&
               packed(d.way.receiver) == bank;
      });
      const std::string what = refund ? "refund" : "credit";
      if (draft == nullptr) {
        // Older than the central history: its line, if any, has no serial.
        if (time < historyStart) {
          ++creditsBeforeHistory;
        } else {
          mismatches.add(key.second, unpack(key.first), unpack(bank),
                         "its " + what + " of " + std::to_string(message->outcome.credited) + " to " +
                             gb2312ToUtf8(std::string(message->outcome.account.bytes())) +
                             " has no draft in the central log");
        }
        continue;
      }
      // Both must hold: the same amount on either side, and the credit equal to it less the fee.
      // With 1000 logged and a fee of 10, the history must show 1000 and a credit of 990.
      if (draft->amount != message->amount ||
          message->outcome.credited != draft->amount - feeOf(draft->way, draft->amount)) {
        mismatches.add(key.second, unpack(key.first), unpack(bank),
                       "its " + what + " of " + std::to_string(message->outcome.credited) +
                           " is not the log's amount " + std::to_string(draft->amount) + " less its fee");
      }
    }
  }

  // What left the remitters: every draft the log shows arriving as issued,
  // once, and those in transit that have not reached it yet.
  std::map<DraftKey, std::uint32_t> issued;
  for (const auto& [key, draft] : logged) {
    const Clearing clearing = draft.way.clearing;
    if (clearing == Clearing::Forwarded || clearing == Clearing::SettledHere || clearing == Clearing::Refused) {
      // emplace keeps the first amount, so a draft with several such lines is counted once.
      issued.emplace(key, draft.amount);
    }
  }
  for (const auto& [key, amount] : inTransit) {
    // Amount 0 marks a message that is not a payment on its way. A forward already taken from the
    // log keeps that entry and is not added again.
    if (amount != 0) issued.emplace(key, amount);
  }
  std::uint64_t issuedSum = 0;
  for (const auto& [key, amount] : issued) issuedSum += amount;

  // The account files: the header total moves with every balance.
  std::uint64_t balances = 0;
  for (const StatementBank& bank : banks) {
    Bytes bytes;
    LedgerContents ledger;
    // An account file that cannot be read is a mismatch, not an end to the check; its balances are
    // then absent from the totals below.
    if (!readWholeFile(tool.files, bank.ledgerPath, &bytes, &problem) || !decodeLedger(bytes, &ledger)) {
      mismatches.add(formatAddress(bank.settings.ownAddress), bank.ledgerPath + ": cannot be read as an account file");
      continue;
    }
    std::uint64_t sum = 0;
    for (const LedgerAccount& account : ledger.accounts) {
      sum += account.balance;
      if (!account.checkHolds) {
        mismatches.add(formatAddress(bank.settings.ownAddress),
                       "BANKINFO.BBS: the check byte of " + gb2312ToUtf8(std::string(account.name.bytes())) +
                           " does not hold: its record was changed outside the clearing");
      }
    }
    // The sum of the accounts goes into the total, not the header's figure, which may disagree.
    balances += sum;
    if (sum != ledger.total) {
      mismatches.add(formatAddress(bank.settings.ownAddress),
                     "BANKINFO.BBS: the balances sum to " + std::to_string(sum) + ", the header total is " +
                         std::to_string(ledger.total));
    }
  }

  // Taken after the last check, so later rows would not be counted.
  const int found = static_cast<int>(mismatches.table.rows.size());
  Table summary{"Reconciliation", {"", "drafts", "amount"}, {false, true, true}, {}};
  // The differences are signed because they may fall below zero: with 900 credited and 1000 issued
  // the move is -100, and balances of 5000 now mean 5000 - 900 + 1000 = 5100 before.
  summary.rows = {
      {"central log lines of drafts", std::to_string(lines), ""},
      {"forwarded by the central bank", std::to_string(forwards), ""},
      {"  settled at the payee's bank", std::to_string(settledForwards), ""},
      {"  returned", std::to_string(returnedForwards), ""},
      {"  in transit", std::to_string(transitForwards), ""},
      {"  at a bank whose directory was not given", std::to_string(unknownForwards), ""},
      {"credits and refunds in the histories, after fees", "", std::to_string(credited)},
      {"fees kept on those credits", "", std::to_string(fees)},
      {"drafts issued, debited from their remitters", std::to_string(issued.size()), std::to_string(issuedSum)},
      {"all balances moved by: credits less drafts issued", "",
       std::to_string(static_cast<std::int64_t>(credited) - static_cast<std::int64_t>(issuedSum))},
      {"balances of every account now", "", std::to_string(balances)},
      {"balances before the drafts (now less that move)", "",
       std::to_string(static_cast<std::int64_t>(balances) - static_cast<std::int64_t>(credited) +
                      static_cast<std::int64_t>(issuedSum))},
  };
  // These two rows appear when there is something to tell, as such lines and credits are missing
  // from the checks without being mismatches.
  if (beforeHistory != 0) {
    summary.rows.push_back({"log lines older than the central history (not reconciled)", std::to_string(beforeHistory), ""});
  }
  if (creditsBeforeHistory != 0) {
    summary.rows.push_back({"credits older than the central history, not found in the log (not reconciled)",
                            std::to_string(creditsBeforeHistory), ""});
  }
  // Figures and mismatches share one seven-column form, told apart by the first column; the
  // columns that do not apply stay empty.
  if (csv) {
    writeCsvRow(tool.out, {"section", "serial", "issued by", "bank", "what", "drafts", "amount"});
    for (const TableRow& row : summary.rows) writeCsvRow(tool.out, {"figure", "", "", "", row[0], row[1], row[2]});
    for (const TableRow& row : mismatches.table.rows) {
      writeCsvRow(tool.out, {"mismatch", row[0], row[1], row[2], row[3], "", ""});
    }
    return found;
  }
  writeTextTable(tool.out, summary);
  if (found == 0) {
    tool.out << "every draft and every credit reconciles: no mismatch\n";
  } else {
    writeTextTable(tool.out, mismatches.table);
    tool.out << found << (found == 1 ? " mismatch\n" : " mismatches\n");
  }
  return found;
}

}  // namespace veskoran::morva
