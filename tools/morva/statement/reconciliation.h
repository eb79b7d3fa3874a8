// morva statement --check: the directories of several banks, the central
// bank's among them, reconciled with each other. Every draft the central log
// forwarded is settled at its payee's bank, returned, or still in transit
// (a message in one of the netmail directories); every credit in a bank's
// history has its draft in the central log, for that bank and that amount
// less its fee; every account file's header total is the sum of its
// balances. Each mismatch names the draft by its serial and banks.
#pragma once

#include <ostream>
#include <vector>

#include "statement/statement_bank.h"
#include "tool.h"

namespace veskoran::morva {

// Writes the reconciliation; gives the number of mismatches, or -1 when a
// file could not be read (named on `tool.err`).
int reconcileBanks(Tool& tool, const std::vector<StatementBank>& banks, bool csv);

}  // namespace veskoran::morva
