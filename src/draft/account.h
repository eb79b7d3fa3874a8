// What the rest of the bank needs of an account, apart from the account file
// itself (ledger.h): the file's name, which no attached file may take, and
// the fee rule, which the notices show.
#pragma once

#include <cstdint>

namespace veskoran {

// "BANKINFO.BBS"
extern const char kLedgerFileName[];

// 99% of an amount, rounded down; the rest is the bank's fee.
std::uint32_t netOfFee(std::uint32_t amount);

}  // namespace veskoran
