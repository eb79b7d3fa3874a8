/*
 * Follows drafts between banks in both directions: each forward in the central log is looked for
 * at its payee's bank, and each credit in a bank's history is looked for in the central log.
 * reconcileBanks takes one Reconciliation through its steps: histories first, then the log that is
 * paired with them, the netmail directories, the credits, the checks and the output. The sources
 * are joined by the draft's key, and the checks leave their findings in shared counters and in one
 * table of mismatches. The result is the number of those mismatches, or -1 when there is no
 * central bank or its log or some history cannot be read.
 */
#include "statement/reconciliation.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bank/bank_history.h"
#include "bank/ledger_file.h"
#include "commands/command_line.h"
#include "draft/draft_line.h"
#include "draft/settled_register.h"
#include "io/file_io.h"
#include "netmail/netmail_header.h"
#include "screen/encoding.h"
#include "statement/central_statement.h"
#include "statement/cleared_drafts.h"
#include "statement/statement_table.h"

namespace veskoran::morva {
namespace {

// A draft's key: the bank that issued it and its serial.
using DraftKey = std::pair<std::uint32_t, std::uint32_t>;
// Net in the high half, node in the low: net 2, node 5 gives 0x00020005. This makes an address a
// plain number that maps and sets can order by; unpacked() undoes it.
std::uint32_t packed(NodeAddress bank) { return std::uint32_t{bank.net} << 16 | bank.node; }
NodeAddress unpacked(std::uint32_t bank) {
  return NodeAddress{static_cast<std::uint16_t>(bank >> 16), static_cast<std::uint16_t>(bank & 0xFFFF)};
}
DraftKey keyOf(NodeAddress bank, std::uint32_t serial) { return {packed(bank), serial}; }

// What the central log holds of a draft.
struct LoggedDraft {
  std::uint64_t line = 0;
  // Where the draft went: `clearing` tells which case it was, `receiver` the bank where a credit
  // is expected and `sender` the bank where a refund is.
  ClearingOf way{};
  std::uint32_t amount = 0;
};

// A credit or refund in a bank's history.
struct Credit {
  std::uint32_t bank;
  std::uint32_t time;  // the run's start
  // Points into `histories_`, which therefore must not change once the credits are gathered.
  const HistoryEntry* message;
};

// One row for each finding; the number of rows is what the whole check gives back, so nothing that
// is merely informative may be added here.
struct Mismatches {
  Table table{"Mismatches", {"serial", "issued by", "bank", "what does not hold"}, {true, false, false, false}, {}};
  void add(std::uint32_t serial, NodeAddress issuer, NodeAddress bank, const std::string& what) {
    table.rows.push_back({std::to_string(serial), formatAddress(issuer), formatAddress(bank), what});
  }
  // For a finding tied to a log line or an account file and not to one draft: the key's columns
  // get dashes.
  void add(const std::string& where, const std::string& what) { table.rows.push_back({"-", "-", where, what}); }
};

// Each step relies on what the earlier ones stored, and the counters only add up, so an object
// serves for one pass in the order the methods are declared.
class Reconciliation {
 public:
  Reconciliation(Tool& tool, const std::vector<StatementBank>& banks, const StatementBank& central)
      : tool_(tool), banks_(banks), central_(central) {}

  bool readHistories();
  bool readLog();
  void readInTransit();
  void gatherCredits();
  void checkForwards();
  void checkCredits();
  void checkLedgers();
  int write(bool csv);

 private:
  // A draft may have several log lines under one key, such as its forward and its later return, so
  // the caller's test chooses among them. Equal keys keep the order they were inserted in, so the
  // earliest fitting line of the log is found; null if none fits.
  const LoggedDraft* loggedAs(const DraftKey& key, const std::function<bool(const LoggedDraft&)>& test) const {
    auto [from, to] = logged_.equal_range(key);
    for (auto it = from; it != to; ++it) {
      if (test(it->second)) return &it->second;
    }
    return nullptr;
  }
  void fail(const std::string& problem) const { tool_.err << "morva: statement --check: " << problem << "\n"; }

  Tool& tool_;
  const std::vector<StatementBank>& banks_;
  const StatementBank& central_;
  std::map<std::uint32_t, std::vector<HistoryRun>> histories_;  // by the bank's address
  // Stays at the highest value when the central history is empty. Unpaired log lines and credits
  // without a draft then count as older than the history, not as mismatches.
  std::uint32_t historyStart_ = 0xFFFFFFFF;                     // the central history's first run
  std::multimap<DraftKey, LoggedDraft> logged_;
  // The 0 still marks the key as present: checkForwards() asks only whether the key is there,
  // while write() leaves zero amounts out of the drafts issued.
  std::map<DraftKey, std::uint32_t> inTransit_;  // the amount of a draft on its way to the payee, else 0
  std::map<DraftKey, std::vector<Credit>> credits_;
  std::set<std::pair<DraftKey, std::uint32_t>> returnedAt_;  // key, bank
  Mismatches mismatches_;
  std::uint64_t lines_ = 0, linesBeforeHistory_ = 0, creditsBeforeHistory_ = 0;
  // The first counts the forwarded lines, the others where they ended. Forwards found nowhere are
  // in none of those four but in the mismatches.
  std::uint64_t forwards_ = 0, settled_ = 0, returned_ = 0, travelling_ = 0, elsewhere_ = 0;
  std::uint64_t credited_ = 0, fees_ = 0, balances_ = 0;
};

// One unreadable history ends the whole check, since its bank's credits would otherwise look like
// drafts that were lost.
bool Reconciliation::readHistories() {
  for (const StatementBank& bank : banks_) {
    std::string problem;
    if (!readHistoryRuns(tool_.files, bank.bankDirectory, &histories_[packed(bank.settings.ownAddress)], &problem)) {
      fail(problem);
      return false;
    }
  }
  const std::vector<HistoryRun>& central = histories_[packed(central_.settings.ownAddress)];
  // The first run marks how far back log lines can be paired, and so from when on a missing
  // counterpart is a mismatch.
  if (!central.empty()) historyStart_ = central.front().start;
  return true;
}

// The central log, once through: what it holds of each draft.
bool Reconciliation::readLog() {
  ClearedVisit visit;
  visit.draft = [&](const ClearedDraft& draft) {
    ++lines_;
    // Only a paired line has a key, so only these can be found again by the later checks. An
    // unpaired line is excused if its run began before the history does, which takes in lines
    // ahead of any header, whose time is 0; from then on it is a mismatch.
    if (draft.paired) {
      logged_.emplace(keyOf(draft.issuingBank, draft.serial),
                      LoggedDraft{draft.line, clearingOf(draft), draft.entry.amount});
    } else if (draft.time < historyStart_) {
      ++linesBeforeHistory_;
    } else {
      mismatches_.add("log line " + std::to_string(draft.line),
                      "no message of the central history has this line's outcome, amount and banks");
    }
  };
  // Damaged lines are reported as they are met and enter neither the line count nor the
  // mismatches.
  visit.damaged = [&](const LogLineRead& read) {
    tool_.err << "morva: statement: " << central_.logPath << " line " << read.number
              << (read.cutOff ? ": cut off at the log's end" : ": not a line of the run's") << ": skipped\n";
  };
  std::string problem;
  if (readClearedDrafts(tool_.files, central_.logPath, histories_[packed(central_.settings.ownAddress)], visit,
                        &problem)) {
    return true;
  }
  fail(problem);
  return false;
}

// The drafts lying in the netmail directories now: in transit.
void Reconciliation::readInTransit() {
  // The central bank's directory is among these, so drafts waiting there are seen as well. A file
  // that cannot be read is reported and passed over without ending the check.
  for (const StatementBank& bank : banks_) {
    for (const std::string& name : tool_.files.findFiles(joinPath(bank.netmailDirectory, "*.msg"))) {
      const std::string path = joinPath(bank.netmailDirectory, name);
      Bytes bytes;
      std::string problem;
      // The header and the text the run reads, however long the message.
      if (!readFileHead(tool_.files, path, NetmailHeader::kSize + 1024, &bytes, nullptr, &problem)) {
        tool_.err << "morva: statement --check: " << path << ": " << problem << ": not looked at\n";
        continue;
      }
      DraftLine line;
      // The size is tested first because the subtraction below is unsigned: a file shorter than
      // the header would wrap round to a huge length.
      if (bytes.size() <= NetmailHeader::kSize ||
          readDraftLine(bytes.data() + NetmailHeader::kSize,
                        std::min<std::size_t>(bytes.size() - NetmailHeader::kSize, 1024),
                        &line) == DraftCheck::NoLine) {
        continue;
      }
      const DupEntry key = settledKey(line);
      // The serial comes in two halves: low 1 and high 2 make 0x00020001. A draft travelling on to
      // its payee brings its amount, one of another kind 0; if a key turns up in several files,
      // the first one read keeps its place.
      inTransit_.emplace(keyOf(key.bank, key.serialLow | std::uint32_t{key.serialHigh} << 16),
                         line.kind() == DraftKind::kInTransit ? line.amount() : 0);
    }
  }
}

// What the banks' histories did with each draft.
void Reconciliation::gatherCredits() {
  // Runs through every bank given, the central one too, since drafts can be settled or refunded
  // there. Credits and refunds go under the original draft's key, so one key may gather entries
  // from several banks.
  for (const auto& [bank, runs] : histories_) {
    for (const HistoryRun& run : runs) {
      for (const HistoryEntry& message : run.messages) {
        const DraftKey key = keyOf(message.issuingBank, message.serial);
        if (isCredit(message)) {
          credits_[key].push_back({bank, run.start, &message});
          credited_ += message.outcome.credited;
          // What the credit fell short of the amount was kept as the fee: 1000 with 990 credited
          // adds 10.
          fees_ += message.amount - message.outcome.credited;
        } else if (message.outcome.kind == OutcomeKind::Returned) {
          returnedAt_.insert({key, bank});
        }
      }
    }
  }
}

// Every forward: settled at its payee's bank, returned, or in transit.
void Reconciliation::checkForwards() {
  // Tells a forward to a bank that was not given, whose history cannot be looked at, from one that
  // should have been found.
  std::set<std::uint32_t> given;
  for (const StatementBank& bank : banks_) given.insert(packed(bank.settings.ownAddress));
  for (const auto& [key, draft] : logged_) {
    if (draft.way.clearing != Clearing::Forwarded) continue;
    ++forwards_;
    const std::uint32_t payeeBank = packed(draft.way.receiver);
    std::size_t settledThere = 0;
    if (auto found = credits_.find(key); found != credits_.end()) {
      for (const Credit& credit : found->second) {
        // Adds one for each credit of a draft on its way to the payee; a refund under the same
        // key, or a credit at another bank, adds nothing.
        settledThere += credit.bank == payeeBank && credit.message->draftKind == DraftKind::kInTransit;
      }
    }
    // Either side's record is enough: the payee's bank noting that it sent the draft back, or the
    // central log showing it on its way home. The second also answers for a bank whose history was
    // not given.
    const bool returned = returnedAt_.count({key, payeeBank}) != 0 ||
                          loggedAs(key, [](const LoggedDraft& d) { return d.way.clearing == Clearing::ReturnedHome; });
    // A draft credited twice is a mismatch and still counts once as settled below, so the figures
    // go on adding up to the forwards.
    if (settledThere > 1) {
      mismatches_.add(key.second, unpacked(key.first), draft.way.receiver,
                      "credited " + std::to_string(settledThere) + " times at the payee's bank");
    }
    // The first case that fits wins. Settlement comes before transit, so a message file still
    // lying about after its draft was credited does not make it count as travelling, and a bank
    // not given is the answer only when no trace was found.
    if (settledThere > 0) {
      ++settled_;
    } else if (returned) {
      ++returned_;
    } else if (inTransit_.count(key) != 0) {
      ++travelling_;
    } else if (given.count(payeeBank) == 0) {
      ++elsewhere_;
    } else {
      mismatches_.add(key.second, unpacked(key.first), draft.way.receiver,
                      "forwarded to it (log line " + std::to_string(draft.line) +
                          "), but neither settled there, returned nor in transit");
    }
  }
}

// Every credit: its draft in the central log, to this bank, for this amount.
void Reconciliation::checkCredits() {
  // The opposite direction to checkForwards(): this finds money credited without a draft behind
  // it, which no forward would lead to.
  for (const auto& [key, where] : credits_) {
    for (const Credit& credit : where) {
      const HistoryEntry& message = *credit.message;
      const bool refund = message.draftKind != DraftKind::kInTransit;
      const LoggedDraft* draft = loggedAs(key, [&](const LoggedDraft& d) {
        // A refund belongs at the bank the draft came from, any other credit at the bank it was
        // meant for. Testing the bank as well keeps a credit at the wrong bank from passing on the
        // strength of its key.
        if (refund) {
          return (d.way.clearing == Clearing::ReturnedHome || d.way.clearing == Clearing::RefundedHere ||
                  d.way.clearing == Clearing::Refused) &&
                 packed(d.way.sender) == credit.bank;
        }
        return (d.way.clearing == Clearing::Forwarded || d.way.clearing == Clearing::SettledHere) &&
               packed(d.way.receiver) == credit.bank;
      });
      const std::string what = std::string(refund ? "its refund of " : "its credit of ") +
                               std::to_string(message.outcome.credited);
      if (draft == nullptr && credit.time < historyStart_) {
        ++creditsBeforeHistory_;  // its line, if the log has one, has no serial
      } else if (draft == nullptr) {
        mismatches_.add(key.second, unpacked(key.first), unpacked(credit.bank),
                        what + " to " + gb2312ToUtf8(std::string(message.outcome.account.bytes())) +
                            " has no draft in the central log");
      } else if (draft->amount != message.amount ||
                 message.outcome.credited != draft->amount - feeOf(draft->way, draft->amount)) {
        mismatches_.add(key.second, unpacked(key.first), unpacked(credit.bank),
                        what + " is not the log's amount " + std::to_string(draft->amount) + " less its fee");
      }
    }
  }
}

// The account files: the header total moves with every balance.
void Reconciliation::checkLedgers() {
  for (const StatementBank& bank : banks_) {
    const std::string where = formatAddress(bank.settings.ownAddress);
    // Record by record as it is read, whatever the file's size; only the
    // names of records whose check byte fails are kept, to be named once the
    // whole file has been read.
    std::uint64_t sum = 0;
    std::vector<std::string> altered;
    LedgerCount count;
    std::string problem;
    const LedgerRead read = readLedger(
        tool_.files, bank.ledgerPath, [](const LedgerCount&) {},
        [&](const LedgerAccount& account) {
          sum += account.balance;
          if (!account.checkHolds) altered.push_back(std::string(account.name.bytes()));
        },
        &count, &problem);
    // A file not read to its end gives one mismatch, and its partial sum and altered names are
    // dropped. Its balances are then missing from the total over all banks, while the remaining
    // banks are still checked.
    if (read != LedgerRead::Read) {
      mismatches_.add(where, bank.ledgerPath + ": " + (read == LedgerRead::Short ? "shorter than its header" : problem));
      continue;
    }
    for (const std::string& name : altered) {
      mismatches_.add(where, "BANKINFO.BBS: the check byte of " + gb2312ToUtf8(name) +
                                 " does not hold: its record was changed outside the clearing");
    }
    // The records' own sum goes into the total, not the header's figure, so a wrong header does
    // not distort the balances shown.
    balances_ += sum;
    if (sum != count.total) {
      mismatches_.add(where, "BANKINFO.BBS: the balances sum to " + std::to_string(sum) + ", the header total is " +
                                 std::to_string(count.total));
    }
  }
}

int Reconciliation::write(bool csv) {
  // What left the remitters: every draft the log shows arriving as issued,
  // once, and those in transit that have not reached it yet.
  std::map<DraftKey, std::uint32_t> issued;
  // A key counts once however many lines it has, because emplace keeps the first amount. Lines of
  // other clearings, such as a draft returning home, add nothing: they are not a new debit.
  for (const auto& [key, draft] : logged_) {
    const Clearing clearing = draft.way.clearing;
    if (clearing == Clearing::Forwarded || clearing == Clearing::SettledHere || clearing == Clearing::Refused) {
      issued.emplace(key, draft.amount);
    }
  }
  for (const auto& [key, amount] : inTransit_) {
    // Zero marks a draft not on its way to the payee, so it is no new issue. A draft the log
    // already has is not added again.
    if (amount != 0) issued.emplace(key, amount);
  }
  std::int64_t issuedSum = 0;
  for (const auto& [key, amount] : issued) issuedSum += amount;
  // Signed, because credits are often less than the drafts issued. With 1000 issued, 990 credited
  // and balances of 5000 now, the move is -10 and the balances before were 5010.
  const auto credited = static_cast<std::int64_t>(credited_);

  Table summary{"Reconciliation", {"", "drafts", "amount"}, {false, true, true}, {}};
  summary.rows = {
      {"central log lines of drafts", std::to_string(lines_), ""},
      {"forwarded by the central bank", std::to_string(forwards_), ""},
      {"  settled at the payee's bank", std::to_string(settled_), ""},
      {"  returned", std::to_string(returned_), ""},
      {"  in transit", std::to_string(travelling_), ""},
      {"  at a bank whose directory was not given", std::to_string(elsewhere_), ""},
      {"credits and refunds in the histories, after fees", "", std::to_string(credited_)},
      {"fees kept on those credits", "", std::to_string(fees_)},
      {"drafts issued, debited from their remitters", std::to_string(issued.size()), std::to_string(issuedSum)},
      {"all balances moved by: credits less drafts issued", "", std::to_string(credited - issuedSum)},
      {"balances of every account now", "", std::to_string(balances_)},
      {"balances before the drafts (now less that move)", "",
       std::to_string(static_cast<std::int64_t>(balances_) - credited + issuedSum)},
  };
  // These two rows appear only when something was left unreconciled, so that a result without
  // mismatches is not taken to cover them.
  if (linesBeforeHistory_ != 0) {
    summary.rows.push_back(
        {"log lines older than the central history (not reconciled)", std::to_string(linesBeforeHistory_), ""});
  }
  if (creditsBeforeHistory_ != 0) {
    summary.rows.push_back({"credits older than the central history, not found in the log (not reconciled)",
                            std::to_string(creditsBeforeHistory_), ""});
  }
  const std::vector<TableRow>& found = mismatches_.table.rows;
  if (csv) {
    writeCsvRow(tool_.out, {"section", "serial", "issued by", "bank", "what", "drafts", "amount"});
    // Figures and mismatches share seven columns: a figure leaves the key and bank empty, a
    // mismatch the count and amount.
    for (const TableRow& row : summary.rows) writeCsvRow(tool_.out, {"figure", "", "", "", row[0], row[1], row[2]});
    for (const TableRow& row : found) writeCsvRow(tool_.out, {"mismatch", row[0], row[1], row[2], row[3], "", ""});
    return static_cast<int>(found.size());
  }
  writeTextTable(tool_.out, summary);
  if (found.empty()) {
    tool_.out << "every draft and every credit reconciles: no mismatch\n";
  } else {
    writeTextTable(tool_.out, mismatches_.table);
    tool_.out << found.size() << (found.size() == 1 ? " mismatch\n" : " mismatches\n");
  }
  return static_cast<int>(found.size());
}

}  // namespace

// A result of 0 means that no mismatch was found, while -1 means that the check could not be made;
// its reason has then gone to the error stream.
int reconcileBanks(Tool& tool, const std::vector<StatementBank>& banks, bool csv) {
  const StatementBank* central = nullptr;
  for (const StatementBank& bank : banks) {
    // If more than one bank is marked as central, the last one is taken.
    if (bank.central) central = &bank;
  }
  if (central == nullptr) {
    tool.err << "morva: statement --check: none of the directories is the central bank's\n";
    return -1;
  }
  Reconciliation reconciliation(tool, banks, *central);
  // The order is needed: the log's lines get their keys by being paired with the central history,
  // and the first failure stops the check before anything is written to the output.
  if (!reconciliation.readHistories() || !reconciliation.readLog()) return -1;
  reconciliation.readInTransit();
  reconciliation.gatherCredits();
  reconciliation.checkForwards();
  reconciliation.checkCredits();
  reconciliation.checkLedgers();
  return reconciliation.write(csv);
}

}  // namespace veskoran::morva
