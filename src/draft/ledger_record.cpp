// The parts of the account file's layout that every user of it shares: the
// record check byte, name matching and the fee rule.
#include "draft/ledger.h"

#include <cstring>

namespace veskoran {

const char kLedgerFileName[] = "BANKINFO.BBS";

std::string ledgerPath(std::string_view bankDirectory) {
  return std::string(bankDirectory) + kLedgerFileName;
}

std::uint8_t recordCheckByte(const std::uint8_t* record) {
  unsigned sum = 0;
  std::size_t nameLength = record[0] < LedgerRecord::kNameField ? record[0] : LedgerRecord::kNameField - 1;
  for (std::size_t i = 0; i <= nameLength; ++i) sum += record[i];
  for (std::size_t i = 36; i < 48; ++i) sum += record[i];
  return static_cast<std::uint8_t>(sum);
}

bool recordNameMatches(const std::uint8_t* record, const CountedString& name) {
  return record[0] == name.length() && name.length() < LedgerRecord::kNameField &&
         std::memcmp(record + 1, name.data(), name.length()) == 0;
}

std::uint32_t netOfFee(std::uint32_t amount) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(amount) * 99 / 100);
}

}  // namespace veskoran
