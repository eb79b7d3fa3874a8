// The account file BANKINFO.BBS as the bank's user-side software keeps it:
// created with its header, accounts appended, a remitter's balance debited
// when a draft is issued. Every change is made under the byte-0 lock that the
// clearing program takes for its credits, and flushed before the lock goes.
// The layout is the system's own (draft/ledger.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "draft/ledger.h"
#include "io/file_io.h"
#include "platform/file_system.h"
#include "text/counted_string.h"

namespace veskoran::morva {

// The longest account name the record's counted string holds.
constexpr std::size_t kLongestAccountName = LedgerRecord::kNameField - 1;

struct LedgerAccount {
  CountedString name;
  std::uint32_t balance = 0;
  bool checkHolds = false;
};

// The account file read piece by piece, whatever its size: `header` once
// with the format word and the total (`count` without its accounts), then
// `account` for each record in order; at the end `count` holds the number
// of accounts and the trailing piece. Short: shorter than its header;
// Failed: it cannot be opened or read (`*problem` says which).
enum class LedgerRead : std::uint8_t { Read, Short, Failed };
struct LedgerCount {
  std::uint16_t formatWord = 0;
  std::uint32_t total = 0;
  std::uint64_t accounts = 0;
  std::uint64_t trailingBytes = 0;
};
LedgerRead readLedger(platform::FileSystem& files, std::string_view path,
                      const std::function<void(const LedgerCount&)>& header,
                      const std::function<void(const LedgerAccount&)>& account, LedgerCount* count,
                      std::string* problem);

// Creates an account file holding only its header (format 0x0102, total 0).
// Refuses a path where something already stands.
bool createLedger(platform::FileSystem& files, const std::string& path, std::string* problem);

// An account file opened for a change, locked by its byte 0. Only its
// header and the records asked for are held; a lookup reads the records in
// pieces, so that a file of any size costs the same memory. The lock is
// released and the file closed when the object goes.
class LockedLedger {
 public:
  explicit LockedLedger(platform::FileSystem& files) : files_(files) {}
  ~LockedLedger();
  LockedLedger(const LockedLedger&) = delete;
  LockedLedger& operator=(const LockedLedger&) = delete;

  // Opens, locks and reads the header. Refuses a file that is shorter than
  // its header, whose format word is not 0x0102, or that ends in a piece of
  // a record (a record appended after it would be misread).
  bool open(std::string_view path, std::string* problem);

  static constexpr std::size_t kNoRecord = static_cast<std::size_t>(-1);
  // The first record named `name`, or kNoRecord (also when the records
  // cannot be read; every change is then refused).
  std::size_t findRecord(const CountedString& name);
  std::uint32_t total() const;
  // REQUIRES: `record` found by findRecord.
  std::uint32_t balance(std::size_t record) const;

  // Appends a record with its check byte and sets the header total; the
  // record is written before the header, and both are flushed.
  bool appendAccount(const CountedString& name, std::uint32_t balance, std::uint32_t newTotal);
  // Sets one record's balance (check byte recomputed) and the header total.
  // REQUIRES: `record` found by findRecord.
  bool setBalance(std::size_t record, std::uint32_t newBalance, std::uint32_t newTotal);
  // Puts the file back as it was read, for a change that must not stand.
  bool putBack();

 private:
  bool writeChange(std::uint64_t recordOffset, const Bytes& record);
  static std::uint64_t recordOffset(std::size_t record);

  platform::FileSystem& files_;
  platform::FileHandle handle_ = platform::kNoFile;
  bool locked_ = false;
  bool unreadable_ = false;
  std::uint64_t originalSize_ = 0;
  Bytes originalHeader_;
  Bytes header_;
  // The record findRecord found, as read and as changed since.
  std::size_t found_ = kNoRecord;
  Bytes originalRecord_;
  Bytes record_;
  bool changedRecord_ = false;
};

}  // namespace veskoran::morva
