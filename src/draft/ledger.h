// The account ledger: BANKINFO.BBS in the bank directory, kept by the bank's
// user-side software. This system changes only one record's balance and check
// byte and the header's total, under a lock on byte 0.
//
// Layout (little-endian): a 13-byte LedgerHeader (format word 0x0102 at 0,
// 32-bit total at 2, 7 bytes carried), then 50-byte LedgerRecords (counted
// name of at most 35 bytes in 36, 4 carried, 32-bit balance at 40, 4 carried,
// check byte at 48, 1 byte outside the check).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "text/counted_string.h"

namespace veskoran {

struct LedgerHeader {
  static constexpr std::size_t kSize = 13;
  static constexpr std::size_t kFormatWord = 0;
  static constexpr std::size_t kTotal = 2;
  static constexpr std::uint16_t kFormat = 0x0102;
};

struct LedgerRecord {
  static constexpr std::size_t kSize = 50;
  static constexpr std::size_t kName = 0;  // length byte and up to 35 bytes
  static constexpr std::size_t kNameField = 36;
  static constexpr std::size_t kBalance = 40;
  static constexpr std::size_t kCheckByte = 48;
};

// "BANKINFO.BBS"
extern const char kLedgerFileName[];

// The account file's path: the bank directory text followed by the name.
std::string ledgerPath(std::string_view bankDirectory);

// The sum, modulo 256, of the length byte and name bytes and of the twelve
// bytes at 36..47 of a 50-byte record.
std::uint8_t recordCheckByte(const std::uint8_t* record);

// Whether the record's counted name equals `name` (length and bytes).
bool recordNameMatches(const std::uint8_t* record, const CountedString& name);

// 99% of an amount, rounded down; the rest is the bank's fee.
std::uint32_t netOfFee(std::uint32_t amount);

// Whether a record named `name` exists. Reads without a lock; a file that
// cannot be opened has no accounts.
bool findAccount(platform::FileSystem& files, std::string_view path, const CountedString& name);

enum class CreditResult : std::uint8_t {
  Credited,         // the record and the header were written and flushed
  NothingToCredit,  // kind "C": the file was not opened
  NotApplied,       // nothing in the file changed
};

// Credits 99% of `amount` to the account the kind selects: the payee for
// "S", the remitter for any returned kind but "C". Not applied when the file
// cannot be opened for writing, its format word is not 0x0102, no record
// matches, a write fails, or the balance or total would pass 4,294,967,295.
CreditResult creditAccount(platform::FileSystem& files, std::string_view path, std::uint8_t kind,
                           const CountedString& payee, const CountedString& remitter,
                           std::uint32_t amount);

// Byte 0 of the open account file. lockLedger waits until the lock is
// granted (or the file system has no locking, which counts as granted).
bool lockLedger(platform::FileSystem& files, platform::FileHandle handle);
void unlockLedger(platform::FileSystem& files, platform::FileHandle handle);

}  // namespace veskoran
