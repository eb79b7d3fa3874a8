// Finding an account's record in the open account file. The records are read
// in large blocks of whole records, so that a bank of 100,000 accounts costs a
// few reads per lookup instead of one read per record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "draft/ledger.h"

namespace veskoran {

// Records per block read: about 1 MiB of whole records.
constexpr std::size_t kLedgerBlockRecords = 20971;

struct FoundRecord {
  std::uint64_t offset = 0;  // from the start of the file
  std::array<std::uint8_t, LedgerRecord::kSize> bytes{};
};

enum class RecordSearch : std::uint8_t { Found, Missing, Failed };

using LedgerHeaderBytes = std::array<std::uint8_t, LedgerHeader::kSize>;

// Reads the file from offset 0 in blocks of whole records, as far as its
// size when the search starts (the caller holds the lock, or looks without
// one and takes what it finds), and stops at the first record whose name
// matches; the first block carries the header, which goes to `header` when
// given (`*wholeHeader` false when the file is shorter). Missing when no
// record matches (a trailing piece of a record is ignored), Failed when a
// read fails.
[[nodiscard]] RecordSearch findLedgerRecord(platform::FileSystem& files, platform::FileHandle handle,
                                            const CountedString& name, FoundRecord* found,
                                            LedgerHeaderBytes* header = nullptr,
                                            bool* wholeHeader = nullptr);

}  // namespace veskoran
