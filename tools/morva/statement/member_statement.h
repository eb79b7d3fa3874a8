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
#include <ostream>
#include <vector>

#include "bank/bank_history.h"
#include "bank/ledger_file.h"

namespace veskoran::morva {

struct MemberPeriod {
  std::uint32_t since = 0;
  std::uint32_t until = 0xFFFFFFFF;
};

// Writes the statement; gives the number of differences shown.
int writeMemberStatement(std::ostream& out, bool csv, const std::vector<HistoryRun>& runs,
                         const LedgerContents& ledger, MemberPeriod period);

}  // namespace veskoran::morva
