// Lookup and credit in the account file, and the byte-0 lock under which a
// credit reads, changes and writes it.
#include "draft/ledger.h"

#include <algorithm>
#include <array>
#include <limits>

#include "draft/draft_line.h"
#include "draft/ledger_scan.h"
#include "text/bytes.h"

namespace veskoran {
namespace {

using platform::FileHandle;
using platform::FileSystem;
using platform::SeekFrom;

using HeaderBytes = std::array<std::uint8_t, LedgerHeader::kSize>;
using RecordBytes = std::array<std::uint8_t, LedgerRecord::kSize>;

bool writeAt(FileSystem& files, FileHandle handle, std::uint64_t offset, const std::uint8_t* data,
             std::size_t size) {
  return files.seekFile(handle, static_cast<std::int64_t>(offset), SeekFrom::Start, nullptr) &&
         files.writeFile(handle, data, size);
}

bool readHeader(FileSystem& files, FileHandle handle, HeaderBytes* header, bool* whole) {
  std::size_t got = 0;
  if (!files.seekFile(handle, 0, SeekFrom::Start, nullptr) ||
      !files.readFile(handle, header->data(), header->size(), &got)) {
    return false;
  }
  *whole = got == header->size();
  return true;
}

bool readRecordAt(FileSystem& files, FileHandle handle, std::uint64_t offset, RecordBytes* record) {
  std::size_t got = 0;
  return files.seekFile(handle, static_cast<std::int64_t>(offset), SeekFrom::Start, nullptr) &&
         files.readFile(handle, record->data(), record->size(), &got) && got == record->size();
}

// Steps under the lock: read the header, find the record, plan the new
// balance and total, let the journal see the plan, write the record and then
// the header, flush.
CreditResult applyCredit(FileSystem& files, FileHandle handle, const CountedString& name,
                         std::uint32_t credit, const BeforeCredit& beforeWrite, CreditPlan* plan) {
  HeaderBytes header{};
  bool whole = false;
  if (!readHeader(files, handle, &header, &whole)) return CreditResult::Failed;
  if (!whole || getU16(header.data() + LedgerHeader::kFormatWord) != LedgerHeader::kFormat) {
    return CreditResult::LedgerUnusable;
  }
  FoundRecord found;
  switch (findLedgerRecord(files, handle, name, &found)) {
    case RecordSearch::Found:
      break;
    case RecordSearch::Missing:
      return CreditResult::NoAccount;
    case RecordSearch::Failed:
      return CreditResult::Failed;
  }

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
      writeAt(files, handle, 0, newHeader.data(), newHeader.size()) && files.syncFile(handle)) {
    return CreditResult::Credited;
  }
  // Put back what was there where the disk lets us; the journal entry tells
  // the next run what the file holds either way.
  if (writeAt(files, handle, found.offset, found.bytes.data(), found.bytes.size()) &&
      writeAt(files, handle, 0, header.data(), header.size())) {
    static_cast<void>(files.syncFile(handle));
  }
  return CreditResult::Failed;
}

// Opens the account file for writing and takes its lock; false when it
// cannot be opened (the status says why) or locked.
bool openLocked(FileSystem& files, std::string_view path, FileHandle* handle, bool* unusable) {
  *unusable = false;
  platform::OpenStatus status = files.openFile(path, platform::OpenMode::ReadWrite, handle);
  if (status != platform::OpenStatus::Opened) {
    *unusable = true;
    return false;
  }
  if (!lockLedger(files, *handle)) {
    files.closeFile(*handle);
    return false;
  }
  return true;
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
                           std::uint32_t amount, const BeforeCredit& beforeWrite, CreditPlan* plan) {
  if (kind == DraftKind::kAltered) return CreditResult::NothingToCredit;
  const CountedString& name = kind == DraftKind::kInTransit ? payee : remitter;

  FileHandle handle = platform::kNoFile;
  bool unusable = false;
  if (!openLocked(files, path, &handle, &unusable)) {
    return unusable ? CreditResult::LedgerUnusable : CreditResult::Failed;
  }
  CreditResult result = applyCredit(files, handle, name, netOfFee(amount), beforeWrite, plan);
  unlockLedger(files, handle);
  files.closeFile(handle);
  return result;
}

CreditResult creditAccount(FileSystem& files, std::string_view path, std::uint8_t kind,
                           const CountedString& payee, const CountedString& remitter,
                           std::uint32_t amount) {
  CreditPlan plan;
  return creditAccount(files, path, kind, payee, remitter, amount,
                       [](const CreditPlan&) { return true; }, &plan);
}

CreditSeen classifyCredit(const std::uint8_t* record, std::uint32_t total, const CreditPlan& plan) {
  // The record is the money and decides; the total is the sum the BBS keeps
  // of every account and moves whenever another account changes, so a total
  // that shows neither state is taken for such a change.
  const bool recordAfter = std::equal(plan.recordAfter.begin(), plan.recordAfter.end(), record);
  const bool recordBefore = std::equal(plan.recordBefore.begin(), plan.recordBefore.end(), record);
  if (recordAfter) return total == plan.totalBefore && plan.totalBefore != plan.totalAfter
                              ? CreditSeen::RecordOnly
                              : CreditSeen::Applied;
  if (recordBefore) return total == plan.totalAfter && plan.totalBefore != plan.totalAfter
                               ? CreditSeen::TotalOnly
                               : CreditSeen::NotApplied;
  return CreditSeen::Undecidable;
}

CreditState checkCredit(FileSystem& files, std::string_view path, const CreditPlan& plan) {
  FileHandle handle = platform::kNoFile;
  bool unusable = false;
  if (!openLocked(files, path, &handle, &unusable)) return CreditState::Failed;
  CreditState state = CreditState::Failed;
  HeaderBytes header{};
  RecordBytes record{};
  bool whole = false;
  if (readHeader(files, handle, &header, &whole) && whole &&
      readRecordAt(files, handle, plan.recordOffset, &record)) {
    HeaderBytes newHeader = header;
    putU32(newHeader.data() + LedgerHeader::kTotal, plan.totalAfter);
    switch (classifyCredit(record.data(), getU32(header.data() + LedgerHeader::kTotal), plan)) {
      case CreditSeen::Applied:
        state = CreditState::Applied;
        break;
      case CreditSeen::NotApplied:
        state = CreditState::NotApplied;
        break;
      case CreditSeen::RecordOnly:
        // Stopped between the record and the header.
        if (writeAt(files, handle, 0, newHeader.data(), newHeader.size()) && files.syncFile(handle)) {
          state = CreditState::Applied;
        }
        break;
      case CreditSeen::TotalOnly:
        // The header reached the disk and the record did not.
        if (writeAt(files, handle, plan.recordOffset, plan.recordAfter.data(),
                    plan.recordAfter.size()) &&
            files.syncFile(handle)) {
          state = CreditState::Applied;
        }
        break;
      case CreditSeen::Undecidable:
        state = CreditState::Undecidable;
        break;
    }
  }
  unlockLedger(files, handle);
  files.closeFile(handle);
  return state;
}

bool lockLedger(FileSystem& files, FileHandle handle) {
  return platform::waitForByte0(files, handle);
}

void unlockLedger(FileSystem& files, FileHandle handle) { files.unlockByte0(handle); }

}  // namespace veskoran
