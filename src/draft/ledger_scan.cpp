#include "draft/ledger_scan.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace veskoran {

RecordSearch findLedgerRecord(platform::FileSystem& files, platform::FileHandle handle,
                      const CountedString& name, FoundRecord* found) {
  using platform::SeekFrom;
  std::uint64_t size = 0;
  if (!files.seekFile(handle, 0, SeekFrom::End, &size) ||
      !files.seekFile(handle, LedgerHeader::kSize, SeekFrom::Start, nullptr)) {
    return RecordSearch::Failed;
  }

  // A small file needs no megabyte buffer; one that grows meanwhile is still
  // read to its end, a block at a time.
  std::uint64_t recordsNow = size > LedgerHeader::kSize ? (size - LedgerHeader::kSize) / LedgerRecord::kSize : 0;
  std::size_t blockRecords = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(recordsNow + 1, 1, kLedgerBlockRecords));
  std::vector<std::uint8_t> block(blockRecords * LedgerRecord::kSize);

  std::uint64_t blockOffset = LedgerHeader::kSize;  // file offset of block[0]
  std::size_t filled = 0;
  for (;;) {
    std::size_t got = 0;
    if (!files.readFile(handle, block.data() + filled, block.size() - filled, &got)) {
      return RecordSearch::Failed;
    }
    if (got == 0) return RecordSearch::Missing;  // the end: a trailing piece is no record
    filled += got;
    std::size_t whole = filled / LedgerRecord::kSize;
    for (std::size_t i = 0; i < whole; ++i) {
      const std::uint8_t* record = block.data() + i * LedgerRecord::kSize;
      if (recordNameMatches(record, name)) {
        found->offset = blockOffset + i * LedgerRecord::kSize;
        std::memcpy(found->bytes.data(), record, LedgerRecord::kSize);
        return RecordSearch::Found;
      }
    }
    // A short read may end inside a record: keep its piece for the next read.
    std::size_t used = whole * LedgerRecord::kSize;
    std::memmove(block.data(), block.data() + used, filled - used);
    filled -= used;
    blockOffset += used;
  }
}

}  // namespace veskoran
