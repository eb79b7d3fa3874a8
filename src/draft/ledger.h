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
#include <functional>
#include <span>
#include <array>
#include <string>
#include <string_view>

#include "draft/account.h"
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

// The account file's path: the bank directory text followed by the name.
std::string ledgerPath(std::string_view bankDirectory);

// The sum, modulo 256, of the length byte and name bytes and of the twelve
// bytes at 36..47 of a 50-byte record.
std::uint8_t recordCheckByte(const std::uint8_t* record);

// Whether the record's counted name equals `name` (length and bytes).
bool recordNameMatches(const std::uint8_t* record, const CountedString& name);

// Whether a record named `name` exists. Reads without a lock; a file that
// cannot be opened has no accounts.
bool findAccount(platform::FileSystem& files, std::string_view path, const CountedString& name);

enum class CreditResult : std::uint8_t {
  Credited,         // the record and the header were written (not flushed)
  NothingToCredit,  // kind "C": the file was not opened
  NoAccount,        // no record of that name, or its balance or the total would
                    // pass 4,294,967,295: nothing in the file changed
  LedgerUnusable,   // the file cannot be opened for writing, is shorter than its
                    // header or its format word is not 0x0102: nothing changed
  LedgerBusy,       // asked only to try the lock, and another program holds it
  Failed,           // a read, the journal or a write failed; the file may hold the
                    // credit in part, and the journal entry decides what it holds
};

// One credit as it is carried out: where the record lies, its bytes and the
// header's total before and after. The journal keeps it, so that a later run
// can tell whether the credit reached the file.
struct CreditPlan {
  std::uint64_t recordOffset = 0;
  std::array<std::uint8_t, LedgerRecord::kSize> recordBefore{};
  std::array<std::uint8_t, LedgerRecord::kSize> recordAfter{};
  std::uint32_t totalBefore = 0;
  std::uint32_t totalAfter = 0;
};

// Called under the lock once the credit is planned and before anything is
// written; false stops the credit with nothing written (Failed).
using BeforeCredit = std::function<bool(const CreditPlan&)>;

enum class LedgerLock : std::uint8_t {
  Wait,  // until it is granted
  Try,   // once: LedgerBusy when another program holds it
};

// The account file held open by a batch from one credit to the next, so that
// a credit does not open, check and close it each time. It is never locked
// between credits: each credit takes the lock for itself, from its read to
// its write, as it would on a file it opened. Another program may write the
// file between two credits; the held handle reads what it wrote (the same
// file, read afresh under each lock). One that replaced the file (another
// renamed over it, or it deleted it) is seen under the lock (stillNamed),
// and the file is opened again by its path.
struct HeldLedger {
  platform::FileHandle handle = platform::kNoFile;
};

// Credits 99% of `amount` to the account the kind selects: the payee for
// "S", the remitter for any returned kind but "C". The file is read once,
// under the lock on byte 0; `beforeWrite` sees the plan before the first
// write. Not flushed: the settlement journal holds the plan, and the batch
// flushes the file once (flushLedger). A write that fails is put back where
// it can be (still Failed: only the journal can tell what the file holds now).
[[nodiscard]] CreditResult creditAccount(platform::FileSystem& files, std::string_view path,
                                         std::uint8_t kind, const CountedString& payee,
                                         const CountedString& remitter, std::uint32_t amount,
                                         const BeforeCredit& beforeWrite, CreditPlan* plan,
                                         LedgerLock lock = LedgerLock::Wait,
                                         HeldLedger* held = nullptr);
// The same without a journal, flushed.
[[nodiscard]] CreditResult creditAccount(platform::FileSystem& files, std::string_view path,
                                         std::uint8_t kind, const CountedString& payee,
                                         const CountedString& remitter, std::uint32_t amount);

// Waits until no other program holds the account file's lock, taking it and
// letting it go at once.
void waitForLedger(platform::FileSystem& files, std::string_view path);

// Flushes the account file to the disk; through the held handle when one is
// open (the file the credits went into).
[[nodiscard]] bool flushLedger(platform::FileSystem& files, std::string_view path,
                               const HeldLedger* held = nullptr);
// Closes the held account file, if open.
void releaseLedger(platform::FileSystem& files, HeldLedger* held);

// What a record shows of the credit `plans[index]`, one of an unfinished
// batch's credits in the order they were made: a record shows a credit once
// it holds the state after it, or the state before or after any later credit
// of the batch to the same record.
enum class CreditSeen : std::uint8_t {
  Applied,
  NotApplied,   // as before it
  Undecidable,  // neither: the file was changed since
};
CreditSeen classifyCredit(const std::uint8_t* record, std::span<const CreditPlan* const> plans,
                          std::size_t index);

// Completes an unfinished batch's credits, under the lock: each credit not
// `settled` already (its key in the settled register, which is written only
// once the ledger is on the disk) is written where its record still shows
// the state before it, and the header's total moves on wherever it still
// shows the total before it (a total that shows neither was moved since by a
// change to another account). Flushed. Each credit looked at tells in `seen`
// what the record showed; Undecidable stops at the first record that shows
// neither state, with nothing of it changed.
enum class CreditRedo : std::uint8_t { Done, Undecidable, Failed };
struct UnfinishedCredit {
  const CreditPlan* plan = nullptr;
  bool settled = false;
  bool looked = false;  // set once the redo reached it
  CreditSeen seen = CreditSeen::Applied;
};
[[nodiscard]] CreditRedo redoCredits(platform::FileSystem& files, std::string_view path,
                                     std::span<UnfinishedCredit> credits);

// Byte 0 of the open account file. lockLedger waits until the lock is
// granted (or the file system has no locking, which counts as granted).
bool lockLedger(platform::FileSystem& files, platform::FileHandle handle);
void unlockLedger(platform::FileSystem& files, platform::FileHandle handle);

}  // namespace veskoran
