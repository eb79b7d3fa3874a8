/*
 * Works balances backwards: today's balance in the account file, less the credits made after the
 * period, gives the closing balance, and less those in the period, the opening one.
 * readStatementLedger gathers the balances that writeMemberStatement then takes, so it has to run
 * first. The writer first sums the credits by account, then goes through the accounts once more to
 * derive their figures and write their rows. Its movements point into the runs it was given, so
 * those must stay unchanged until it returns. The result counts at most one difference for each
 * account, plus one for a header total that disagrees.
 */
#include "statement/member_statement.h"

#include <map>
#include <string>

#include "commands/command_line.h"
#include "draft/draft_line.h"
#include "screen/encoding.h"
#include "statement/statement_bank.h"
#include "statement/statement_table.h"

namespace veskoran::morva {
namespace {

// One credit, dated by the start of its run, so messages of the same run share a time. The pointer
// borrows from the caller's history.
struct Movement {
  std::uint32_t time = 0;
  const HistoryEntry* message = nullptr;
};

// Opening and closing are signed so that an account holding less than its credits shows as a
// negative opening instead of wrapping round.
struct AccountFigures {
  std::int64_t opening = 0;
  std::uint64_t inPeriod = 0;
  std::uint64_t after = 0;  // credited after the period, to this day
  std::int64_t closing = 0;
  // Stays false for a name that only the history has; `now` is then 0 and `checkHolds` keeps its
  // default.
  bool inLedger = false;
  std::uint32_t now = 0;
  bool checkHolds = true;
};

std::string movementName(const HistoryEntry& message) {
  return message.draftKind == DraftKind::kInTransit ? "credit" : "refund";
}

}  // namespace

// Starts from an empty ledger, so nothing of an earlier read remains. Judge the figures by the
// result given back: after a read that stops early they cover just the records handed over until
// then.
LedgerRead readStatementLedger(platform::FileSystem& files, std::string_view path, StatementLedger* ledger,
                               std::string* problem) {
  *ledger = StatementLedger{};
  LedgerCount count;
  const LedgerRead read = readLedger(
      files, path, [](const LedgerCount&) {},
      [ledger](const LedgerAccount& account) {
        // Records of a repeated name all count in the sum, since that is what the header total is
        // compared with. Two records of one name with 100 and 50 add 150 here, while the account
        // below keeps 100.
        ledger->sum += account.balance;
        // The credit goes to the first of a name.
        ledger->accounts.try_emplace(std::string(account.name.bytes()),
                                     StatementLedger::Account{account.balance, account.checkHolds});
      },
      &count, problem);
  ledger->total = count.total;
  return read;
}

int writeMemberStatement(std::ostream& out, bool csv, const std::vector<HistoryRun>& runs,
                         const StatementLedger& ledger, MemberPeriod period) {
  // Every credit the history holds, by account, in the order they were made.
  std::map<std::string, std::vector<Movement>> credits;
  for (const HistoryRun& run : runs) {
    for (const HistoryEntry& message : run.messages) {
      if (isCredit(message)) credits[std::string(message.outcome.account.bytes())].push_back({run.start, &message});
    }
  }
  // The union of the names in the ledger and the names credited, so a credit to an account that is
  // gone still gets a row. The map's order, by the name's bytes, is the order of the output.
  std::map<std::string, AccountFigures> figures;
  for (const auto& [name, account] : ledger.accounts) {
    AccountFigures& found = figures[name];
    found.inLedger = true;
    found.now = account.balance;
    found.checkHolds = account.checkHolds;
  }
  for (auto& [name, movements] : credits) {
    AccountFigures& account = figures[name];
    for (const Movement& movement : movements) {
      // Both ends of the period belong to it. With since 1000 and until 2000, credits at 1000 and
      // 2000 are in the period and one at 2001 is after it; one at 999 counts in neither, being
      // part of the opening balance already.
      if (movement.time > period.until) account.after += movement.message->outcome.credited;
      if (movement.time >= period.since && movement.time <= period.until) {
        account.inPeriod += movement.message->outcome.credited;
      }
    }
  }

  int differences = 0;
  Table lines{"", {"date", "serial", "movement", "remitter's bank", "amount", "fee", "credited", "balance after"},
              {false, true, false, false, true, true, true, true}, {}};
  Table accounts{"Accounts",
                 {"account", "opening", "credited", "closing", "BANKINFO.BBS now", "difference"},
                 {false, true, true, true, true, false},
                 {}};
  if (csv) {
    writeCsvRow(out, {"account", "row", "date", "serial", "movement", "remitter's bank", "amount", "fee", "credited",
                      "balance", "difference"});
  } else {
    out << "Statement of accounts, " << (period.since == 0 ? std::string("from the history's start") : "from " + isoDateTime(period.since))
        << (period.until == 0xFFFFFFFF ? std::string(" to this day") : " to " + isoDateTime(period.until)) << "\n"
        << "Balances are worked back from BANKINFO.BBS as it is now; the history keeps\n"
        << "what each credit added, and no bank file keeps the user-side debits.\n"
        << "It keeps no counterpart's name, nor the payee's bank of a refund: the\n"
        << "central bank's statement has them.\n\n";
  }
  for (auto& [name, account] : figures) {
    const std::string shown = gb2312ToUtf8(name);
    // With 500 now, 120 credited after the period and 200 within it, closing is 380 and opening
    // 180.
    account.closing = std::int64_t{account.now} - static_cast<std::int64_t>(account.after);
    account.opening = account.closing - static_cast<std::int64_t>(account.inPeriod);
    std::string difference;
    // The order matters: an account missing from the ledger has 0 now, so its credits would make
    // the opening negative and give it the wrong explanation if that were tested first.
    if (!account.inLedger) {
      difference = "no such account in BANKINFO.BBS";
    } else if (account.opening < 0) {
      difference = "the account holds " + std::to_string(-account.opening) +
                   " less than the credits since: changed outside the clearing";
    } else if (!account.checkHolds) {
      difference = "its check byte does not hold";
    }
    if (!difference.empty()) ++differences;
    const auto found = credits.find(name);
    lines.title = "Account " + shown;
    lines.rows.clear();
    std::int64_t balance = account.opening;
    // Puts the account and the row's kind before nine fields, which makes the eleven columns of
    // the CSV header; a caller passing another number would shift the columns.
    auto csvRow = [&](const std::string& row, const TableRow& fields) {
      TableRow record{shown, row};
      record.insert(record.end(), fields.begin(), fields.end());
      writeCsvRow(out, record);
    };
    if (csv) csvRow("opening", {"", "", "", "", "", "", "", std::to_string(account.opening), ""});
    if (found != credits.end()) {
      for (const Movement& movement : found->second) {
        if (movement.time < period.since || movement.time > period.until) continue;
        const HistoryEntry& message = *movement.message;
        // Starting from the opening balance and passing the same credits that were summed in
        // `inPeriod`, this ends at the closing balance.
        balance += message.outcome.credited;
        // The fee is what the credit fell short of the amount: 1000 with 990 credited gives 10.
        const std::uint32_t fee = message.amount - message.outcome.credited;
        TableRow row{isoDateTime(movement.time), std::to_string(message.serial), movementName(message),
                     formatAddress(message.issuingBank), std::to_string(message.amount), std::to_string(fee),
                     std::to_string(message.outcome.credited), std::to_string(balance)};
        if (csv) {
          row.push_back("");
          csvRow("movement", row);
        } else {
          lines.rows.push_back(row);
        }
      }
    }
    if (csv) {
      // The difference stands on the closing row alone, so a reader of the CSV meets it once per
      // account.
      csvRow("closing", {"", "", "", "", "", "", "", std::to_string(account.closing), difference});
      continue;
    }
    // An account without movements in the period gets no table of its own, but still its row in
    // the accounts table.
    if (!lines.rows.empty()) writeTextTable(out, lines);
    accounts.rows.push_back({shown, std::to_string(account.opening), std::to_string(account.inPeriod),
                             std::to_string(account.closing),
                             account.inLedger ? std::to_string(account.now) : "-", difference});
  }
  const std::uint64_t sum = ledger.sum;
  const bool totalHolds = sum == ledger.total;
  if (!totalHolds) ++differences;
  if (csv) {
    if (!totalHolds) {
      writeCsvRow(out, {"", "ledger", "", "", "", "", "", "", "", std::to_string(ledger.total),
                        "the header total differs from the balances' sum " + std::to_string(sum)});
    }
    return differences;
  }
  writeTextTable(out, accounts);
  out << "BANKINFO.BBS: the header total " << ledger.total
      << (totalHolds ? " equals the balances' sum\n"
                     : " differs from the balances' sum " + std::to_string(sum) + " by " +
                           std::to_string(static_cast<std::int64_t>(ledger.total) - static_cast<std::int64_t>(sum)) +
                           "\n");
  out << (differences == 0 ? "opening balances plus the credits equal the closing balances: no difference\n"
                           : std::to_string(differences) + (differences == 1 ? " difference" : " differences") +
                                 " shown above\n");
  return differences;
}

}  // namespace veskoran::morva
