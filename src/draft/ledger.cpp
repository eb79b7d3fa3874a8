// Lookup and credit in the account file, and the byte-0 lock under which a
// credit reads, changes and writes it.
#include "draft/ledger.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "draft/draft_line.h"
#include "draft/ledger_scan.h"
#include "text/bytes.h"

namespace veskoran {
namespace {

using platform::FileHandle;
using platform::FileSystem;

using HeaderBytes = LedgerHeaderBytes;
using RecordBytes = std::array<std::uint8_t, LedgerRecord::kSize>;

bool writeAt(FileSystem& files, FileHandle handle, std::uint64_t offset, const std::uint8_t* data,
             std::size_t size) {
  return files.writeAt(handle, offset, data, size);
}

bool readHeader(FileSystem& files, FileHandle handle, HeaderBytes* header, bool* whole) {
  std::size_t got = 0;
  if (!files.readAt(handle, 0, header->data(), header->size(), &got)) return false;
  *whole = got == header->size();
  return true;
}

bool readRecordAt(FileSystem& files, FileHandle handle, std::uint64_t offset, RecordBytes* record) {
  std::size_t got = 0;
  return files.readAt(handle, offset, record->data(), record->size(), &got) && got == record->size();
}

// Steps under the lock: read the header, find the record, plan the new
// balance and total, let the journal see the plan, write the record and then
// the header, flush.
CreditResult applyCredit(FileSystem& files, FileHandle handle, const CountedString& name,
                         std::uint32_t credit, const BeforeCredit& beforeWrite, CreditPlan* plan) {
  HeaderBytes header{};
  bool whole = false;
  FoundRecord found;
  const RecordSearch search = findLedgerRecord(files, handle, name, &found, &header, &whole);
  if (search == RecordSearch::Failed) return CreditResult::Failed;
  if (!whole || getU16(header.data() + LedgerHeader::kFormatWord) != LedgerHeader::kFormat) {
    return CreditResult::LedgerUnusable;
  }
  if (search == RecordSearch::Missing) return CreditResult::NoAccount;

  constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t balance = std::uint64_t{getU32(found.bytes.data() + LedgerRecord::kBalance)} + credit;
  std::uint64_t total = std::uint64_t{getU32(header.data() + LedgerHeader::kTotal)} + credit;
  if (balance > kLimit || total > kLimit) return CreditResult::NoAccount;

  plan->recordOffset = found.offset;
  plan->recordBefore = found.bytes;
  plan->recordAfter = found.bytes;
  putU32(plan->recordAfter.data() + LedgerRecord::kBalance, static_cast<std::uint32_t>(balance));
  plan->recordAfter[LedgerRecord::kCheckByte] = recordCheckByte(plan->recordAfter.data());
  plan->totalBefore = getU32(header.data() + LedgerHeader::kTotal);
  plan->totalAfter = static_cast<std::uint32_t>(total);
  if (!beforeWrite(*plan)) return CreditResult::Failed;

  HeaderBytes newHeader = header;
  putU32(newHeader.data() + LedgerHeader::kTotal, plan->totalAfter);
  if (writeAt(files, handle, found.offset, plan->recordAfter.data(), plan->recordAfter.size()) &&
      writeAt(files, handle, 0, newHeader.data(), newHeader.size())) {
    return CreditResult::Credited;
  }
  // Put back what was there where the disk lets us; the journal entry tells
  // the next run what the file holds either way.
  static_cast<void>(writeAt(files, handle, found.offset, found.bytes.data(), found.bytes.size()) &&
                    writeAt(files, handle, 0, header.data(), header.size()));
  return CreditResult::Failed;
}

enum class Locked : std::uint8_t { Yes, Unusable, Busy, Failed };

// Takes the lock of the open account file; the handle stays open.
Locked takeLock(FileSystem& files, FileHandle handle, LedgerLock lock) {
  if (lock == LedgerLock::Try) {
    switch (files.tryLockByte0(handle)) {
      case platform::LockStatus::Granted:
      case platform::LockStatus::NoLocking:
        return Locked::Yes;
      case platform::LockStatus::HeldByOther:
        return Locked::Busy;
      case platform::LockStatus::Failed:
        return Locked::Failed;
    }
  }
  return lockLedger(files, handle) ? Locked::Yes : Locked::Failed;
}

// Opens the account file for writing and takes its lock.
Locked openLocked(FileSystem& files, std::string_view path, FileHandle* handle, LedgerLock lock) {
  if (files.openFile(path, platform::OpenMode::ReadWrite, handle) != platform::OpenStatus::Opened) {
    return Locked::Unusable;
  }
  const Locked locked = takeLock(files, *handle, lock);
  if (locked != Locked::Yes) files.closeFile(*handle);
  return locked;
}

// The held account file locked, when it is still the file of that name.
// False when there is none to use (closed, as it is then of no use): the
// caller opens the file by its path. Busy leaves it open.
bool lockHeld(FileSystem& files, HeldLedger* held, LedgerLock lock, Locked* locked) {
  if (held == nullptr || held->handle == platform::kNoFile) return false;
  *locked = takeLock(files, held->handle, lock);
  if (*locked == Locked::Busy) return true;
  if (*locked == Locked::Yes && files.stillNamed(held->handle)) return true;
  if (*locked == Locked::Yes) unlockLedger(files, held->handle);
  releaseLedger(files, held);
  return false;
}

}  // namespace

bool findAccount(FileSystem& files, std::string_view path, const CountedString& name) {
  FileHandle handle = platform::kNoFile;
  if (files.openFile(path, platform::OpenMode::Read, &handle) != platform::OpenStatus::Opened) {
    return false;
  }
  FoundRecord found;
  bool exists = findLedgerRecord(files, handle, name, &found) == RecordSearch::Found;
  files.closeFile(handle);
  return exists;
}

CreditResult creditAccount(FileSystem& files, std::string_view path, std::uint8_t kind,
                           const CountedString& payee, const CountedString& remitter,
                           std::uint32_t amount, const BeforeCredit& beforeWrite, CreditPlan* plan,
                           LedgerLock lock, HeldLedger* held) {
  if (kind == DraftKind::kAltered) return CreditResult::NothingToCredit;
  const CountedString& name = kind == DraftKind::kInTransit ? payee : remitter;

  FileHandle handle = platform::kNoFile;
  Locked locked = Locked::Failed;
  if (lockHeld(files, held, lock, &locked)) {
    handle = held->handle;
  } else {
    locked = openLocked(files, path, &handle, lock);
  }
  switch (locked) {
    case Locked::Yes:
      break;
    case Locked::Unusable:
      return CreditResult::LedgerUnusable;
    case Locked::Busy:
      return CreditResult::LedgerBusy;
    case Locked::Failed:
      return CreditResult::Failed;
  }
  CreditResult result = applyCredit(files, handle, name, netOfFee(amount), beforeWrite, plan);
  unlockLedger(files, handle);
  if (held != nullptr) {
    held->handle = handle;
  } else {
    files.closeFile(handle);
  }
  return result;
}

CreditResult creditAccount(FileSystem& files, std::string_view path, std::uint8_t kind,
                           const CountedString& payee, const CountedString& remitter,
                           std::uint32_t amount) {
  CreditPlan plan;
  CreditResult result = creditAccount(files, path, kind, payee, remitter, amount,
                                      [](const CreditPlan&) { return true; }, &plan);
  if (result == CreditResult::Credited && !flushLedger(files, path)) result = CreditResult::Failed;
  return result;
}

void waitForLedger(FileSystem& files, std::string_view path) {
  FileHandle handle = platform::kNoFile;
  if (openLocked(files, path, &handle, LedgerLock::Wait) != Locked::Yes) return;
  unlockLedger(files, handle);
  files.closeFile(handle);
}

bool flushLedger(FileSystem& files, std::string_view path, const HeldLedger* held) {
  if (held != nullptr && held->handle != platform::kNoFile) return files.syncFile(held->handle);
  FileHandle handle = platform::kNoFile;
  if (files.openFile(path, platform::OpenMode::Read, &handle) != platform::OpenStatus::Opened) {
    return false;
  }
  const bool flushed = files.syncFile(handle);
  files.closeFile(handle);
  return flushed;
}

void releaseLedger(FileSystem& files, HeldLedger* held) {
  if (held->handle != platform::kNoFile) files.closeFile(held->handle);
  held->handle = platform::kNoFile;
}

CreditSeen classifyCredit(const std::uint8_t* record, std::span<const CreditPlan* const> plans,
                          std::size_t index) {
  const CreditPlan& plan = *plans[index];
  auto holds = [record](const std::array<std::uint8_t, LedgerRecord::kSize>& state) {
    return std::equal(state.begin(), state.end(), record);
  };
  if (holds(plan.recordAfter)) return CreditSeen::Applied;
  for (std::size_t later = index + 1; later < plans.size(); ++later) {
    const CreditPlan& next = *plans[later];
    if (next.recordOffset == plan.recordOffset && (holds(next.recordBefore) || holds(next.recordAfter))) {
      return CreditSeen::Applied;
    }
  }
  return holds(plan.recordBefore) ? CreditSeen::NotApplied : CreditSeen::Undecidable;
}

CreditRedo redoCredits(FileSystem& files, std::string_view path,
                       std::span<UnfinishedCredit> credits) {
  std::vector<const CreditPlan*> plans;
  for (const UnfinishedCredit& credit : credits) plans.push_back(credit.plan);
  FileHandle handle = platform::kNoFile;
  if (openLocked(files, path, &handle, LedgerLock::Wait) != Locked::Yes) return CreditRedo::Failed;
  CreditRedo result = CreditRedo::Done;
  HeaderBytes header{};
  bool whole = false;
  if (!readHeader(files, handle, &header, &whole) || !whole) result = CreditRedo::Failed;
  for (std::size_t i = 0; i < credits.size() && result == CreditRedo::Done; ++i) {
    if (credits[i].settled) continue;
    const CreditPlan& plan = *plans[i];
    RecordBytes record{};
    if (!readRecordAt(files, handle, plan.recordOffset, &record)) {
      result = CreditRedo::Failed;
      break;
    }
    credits[i].looked = true;
    credits[i].seen = classifyCredit(record.data(), plans, i);
    switch (credits[i].seen) {
      case CreditSeen::Applied:
        break;
      case CreditSeen::NotApplied:
        if (!writeAt(files, handle, plan.recordOffset, plan.recordAfter.data(), plan.recordAfter.size())) {
          result = CreditRedo::Failed;
        }
        break;
      case CreditSeen::Undecidable:
        result = CreditRedo::Undecidable;
        break;
    }
    if (result != CreditRedo::Done) break;
    // The total moves with every credit of the batch, in order. One that a
    // later credit's total shows, or its own after, is there; one still at
    // its total before moves on; and a total moved by another account since
    // gets the credit added only where the record did not have it either.
    const std::uint32_t total = getU32(header.data() + LedgerHeader::kTotal);
    bool totalHolds = total == plan.totalAfter;
    for (std::size_t later = i + 1; later < plans.size() && !totalHolds; ++later) {
      totalHolds = total == plans[later]->totalBefore || total == plans[later]->totalAfter;
    }
    std::uint64_t newTotal = total;
    if (total == plan.totalBefore) {
      newTotal = plan.totalAfter;
    } else if (!totalHolds && credits[i].seen == CreditSeen::NotApplied) {
      newTotal = std::uint64_t{total} + (plan.totalAfter - plan.totalBefore);
    }
    if (newTotal > std::numeric_limits<std::uint32_t>::max()) newTotal = total;  // cannot hold it: as it is
    if (newTotal != total) {
      putU32(header.data() + LedgerHeader::kTotal, static_cast<std::uint32_t>(newTotal));
      if (!writeAt(files, handle, 0, header.data(), header.size())) result = CreditRedo::Failed;
    }
  }
  // Flushed even when nothing was written: what the records show may still
  // be only in memory (a run that stopped), and the settled register is
  // about to vouch for it.
  if (!files.syncFile(handle) && result == CreditRedo::Done) result = CreditRedo::Failed;
  unlockLedger(files, handle);
  files.closeFile(handle);
  return result;
}

bool lockLedger(FileSystem& files, FileHandle handle) {
  return platform::waitForByte0(files, handle);
}

void unlockLedger(FileSystem& files, FileHandle handle) { files.unlockByte0(handle); }

}  // namespace veskoran
