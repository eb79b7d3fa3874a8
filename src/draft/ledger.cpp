// Lookup and credit in the account file, and the byte-0 lock under which a
// credit reads, changes and writes it.
#include "draft/ledger.h"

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

// Steps under the lock: read the header, find the record, add, write the
// record and then the header, flush. A write or flush that fails puts back
// what was there, so that "not applied" always means an unchanged file.
CreditResult applyCredit(FileSystem& files, FileHandle handle, const CountedString& name,
                         std::uint32_t credit) {
  HeaderBytes header{};
  std::size_t got = 0;
  if (!files.readFile(handle, header.data(), header.size(), &got) || got < header.size()) {
    return CreditResult::NotApplied;
  }
  if (getU16(header.data() + LedgerHeader::kFormatWord) != LedgerHeader::kFormat) {
    return CreditResult::NotApplied;
  }
  FoundRecord found;
  if (!findLedgerRecord(files, handle, name, &found)) return CreditResult::NotApplied;

  constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t balance = std::uint64_t{getU32(found.bytes.data() + LedgerRecord::kBalance)} + credit;
  std::uint64_t total = std::uint64_t{getU32(header.data() + LedgerHeader::kTotal)} + credit;
  if (balance > kLimit || total > kLimit) return CreditResult::NotApplied;

  RecordBytes record = found.bytes;
  putU32(record.data() + LedgerRecord::kBalance, static_cast<std::uint32_t>(balance));
  record[LedgerRecord::kCheckByte] = recordCheckByte(record.data());
  HeaderBytes newHeader = header;
  putU32(newHeader.data() + LedgerHeader::kTotal, static_cast<std::uint32_t>(total));

  if (writeAt(files, handle, found.offset, record.data(), record.size()) &&
      writeAt(files, handle, 0, newHeader.data(), newHeader.size()) && files.syncFile(handle)) {
    return CreditResult::Credited;
  }
  writeAt(files, handle, found.offset, found.bytes.data(), found.bytes.size());
  writeAt(files, handle, 0, header.data(), header.size());
  files.syncFile(handle);
  return CreditResult::NotApplied;
}

}  // namespace

bool findAccount(FileSystem& files, std::string_view path, const CountedString& name) {
  FileHandle handle = platform::kNoFile;
  if (files.openFile(path, platform::OpenMode::Read, &handle) != platform::OpenStatus::Opened) {
    return false;
  }
  FoundRecord found;
  bool exists = findLedgerRecord(files, handle, name, &found);
  files.closeFile(handle);
  return exists;
}

CreditResult creditAccount(FileSystem& files, std::string_view path, std::uint8_t kind,
                           const CountedString& payee, const CountedString& remitter,
                           std::uint32_t amount) {
  if (kind == DraftKind::kAltered) return CreditResult::NothingToCredit;
  const CountedString& name = kind == DraftKind::kInTransit ? payee : remitter;

  FileHandle handle = platform::kNoFile;
  if (files.openFile(path, platform::OpenMode::ReadWrite, &handle) != platform::OpenStatus::Opened) {
    return CreditResult::NotApplied;
  }
  CreditResult result = CreditResult::NotApplied;
  if (files.seekFile(handle, 0, SeekFrom::Start, nullptr) && lockLedger(files, handle)) {
    result = applyCredit(files, handle, name, netOfFee(amount));
    unlockLedger(files, handle);
  }
  files.closeFile(handle);
  return result;
}

bool lockLedger(FileSystem& files, FileHandle handle) {
  return platform::waitForByte0(files, handle);
}

void unlockLedger(FileSystem& files, FileHandle handle) { files.unlockByte0(handle); }

}  // namespace veskoran
