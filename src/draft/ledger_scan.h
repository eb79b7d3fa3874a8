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

// Reads the records from offset 13 on and stops at the first whose name
// matches. Missing when none does (a trailing piece of a record is ignored),
// Failed when a read fails. The file position is left wherever the reading
// ended.
[[nodiscard]] RecordSearch findLedgerRecord(platform::FileSystem& files, platform::FileHandle handle,
                      const CountedString& name, FoundRecord* found);

}  // namespace veskoran
