// A member bank's statement for a period, account by account, from its
// history and its account file: each credit and refund with its date, serial,
// bank, amount, fee and the balance after it, and the opening and closing
// balances.
//
// The history records what each credit added, not the balance it left, and
// the debits of the bank's user-side software are in none of the bank's
// files. So balances are worked back from BANKINFO.BBS as it stands, taking
// the clearing's credits as the only movements since; where the account
// file cannot be squared with them (no such account, fewer units than the
// credits since, a check byte or header total that does not hold), the
// statement shows the difference.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "bank/bank_history.h"
#include "bank/ledger_file.h"
#include "platform/file_system.h"

namespace veskoran::morva {

struct MemberPeriod {
  std::uint32_t since = 0;
  std::uint32_t until = 0xFFFFFFFF;
};

// What the statement takes from the account file, gathered record by record
// as it is read: the first account of each name (the one a credit goes to)
// and the sum of every balance. Memory grows with the names, not with the
// records: a file grown with empty records holds one name.
struct StatementLedger {
  struct Account {
    std::uint32_t balance = 0;
    bool checkHolds = false;
  };
  std::uint32_t total = 0;
  std::uint64_t sum = 0;
  std::map<std::string, Account> accounts;  // by the name's bytes
};
LedgerRead readStatementLedger(platform::FileSystem& files, std::string_view path, StatementLedger* ledger,
                               std::string* problem);

// Writes the statement; gives the number of differences shown.
int writeMemberStatement(std::ostream& out, bool csv, const std::vector<HistoryRun>& runs,
                         const StatementLedger& ledger, MemberPeriod period);

}  // namespace veskoran::morva
