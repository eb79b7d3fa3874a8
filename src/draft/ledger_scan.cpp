#include "draft/ledger_scan.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace veskoran {

RecordSearch findLedgerRecord(platform::FileSystem& files, platform::FileHandle handle,
                              const CountedString& name, FoundRecord* found,
                              LedgerHeaderBytes* header, bool* wholeHeader) {
  std::uint64_t size = 0;
  if (!files.seekFile(handle, 0, platform::SeekFrom::End, &size)) return RecordSearch::Failed;
  const std::uint64_t records =
      size > LedgerHeader::kSize ? (size - LedgerHeader::kSize) / LedgerRecord::kSize : 0;
  // A small file needs no megabyte buffer. The buffer is kept from one
  // search to the next: a credit in a bank of 100,000 accounts would
  // otherwise spend a third of its time getting a fresh megabyte zeroed.
  // Only the bytes a read brings back are looked at.
  const std::size_t blockRecords =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(records, 1, kLedgerBlockRecords));
  thread_local std::vector<std::uint8_t> kept;
  const std::size_t blockSize = LedgerHeader::kSize + blockRecords * LedgerRecord::kSize;
  if (kept.size() < blockSize) kept.resize(blockSize);
  std::uint8_t* const block = kept.data();

  // The first block starts at 0 with the header; the others at a record.
  std::uint64_t offset = 0;
  std::uint64_t next = 0;  // the first record not yet looked at
  while (next < records || offset == 0) {
    const std::size_t skip = offset == 0 ? LedgerHeader::kSize : 0;
    const std::uint64_t want = std::min<std::uint64_t>(records - next, blockRecords);
    std::size_t got = 0;
    if (!files.readAt(handle, offset, block,
                      skip + want * LedgerRecord::kSize, &got)) {
      return RecordSearch::Failed;
    }
    if (offset == 0) {
      if (header != nullptr) {
        header->fill(0);
        std::memcpy(header->data(), block, std::min(got, header->size()));
      }
      if (wholeHeader != nullptr) *wholeHeader = got >= LedgerHeader::kSize;
      if (got < LedgerHeader::kSize) return RecordSearch::Missing;
    }
    const std::size_t whole = (got - skip) / LedgerRecord::kSize;
    for (std::size_t i = 0; i < whole; ++i) {
      const std::uint8_t* record = block + skip + i * LedgerRecord::kSize;
      if (recordNameMatches(record, name)) {
        found->offset = offset + skip + i * LedgerRecord::kSize;
        std::memcpy(found->bytes.data(), record, LedgerRecord::kSize);
        return RecordSearch::Found;
      }
    }
    if (whole < want) return RecordSearch::Missing;  // the file ended sooner
    next += whole;
    offset = LedgerHeader::kSize + next * LedgerRecord::kSize;
    if (want == 0) break;
  }
  return RecordSearch::Missing;
}

}  // namespace veskoran
