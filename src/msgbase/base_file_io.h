// Positioned reads and writes on the open files of a message base, and the
// means to put a file back as it was when a notice cannot be written whole.
// Every call goes through the platform's file services; every result counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>
#include <functional>
#include <array>

#include "platform/file_system.h"

namespace veskoran {

// How writing one notice into a base ended.
enum class WriteOutcome : std::uint8_t {
  Written,  // every record appended and every file flushed
  Full,     // a counter or a block number would pass its width: nothing written
  Failed,   // a read, write or flush failed: the base was put back as it was
};

// A message base as it was before a notice's first write, and the sizes the
// notice makes of its files: what a later run needs to put back a notice that
// was cut off part way. Files are indexed as the writer opens them.
struct BaseSnapshot {
  static constexpr std::size_t kMaxFiles = 5;
  std::uint8_t fileCount = 0;
  std::array<std::uint64_t, kMaxFiles> sizesBefore{};
  std::array<std::uint64_t, kMaxFiles> sizesAfter{};
  std::uint8_t startFile = 0;            // the file rewritten from offset 0
  std::vector<std::uint8_t> startBytes;  // what it held there before
};

// Called under the base lock once the notice is planned and before its first
// write; false stops the notice with nothing written.
using BeforeNotice = std::function<bool(const BaseSnapshot&)>;

// The size of an open file. False when it cannot be told.
bool fileSize(platform::FileSystem& files, platform::FileHandle handle, std::uint64_t* size);

// Reads up to `buffer.size()` bytes from `offset`; `*got` is how many came
// (fewer at the end of the file). False on an I/O error.
bool readAt(platform::FileSystem& files, platform::FileHandle handle, std::uint64_t offset,
            std::span<std::uint8_t> buffer, std::size_t* got);

// Writes all of `bytes` at `offset`. False unless all went.
bool writeAt(platform::FileSystem& files, platform::FileHandle handle, std::uint64_t offset,
             std::span<const std::uint8_t> bytes);

// Puts a file back as it was noted: writes `oldStart` (the bytes it held from
// offset 0 that were since rewritten; may be empty) and cuts it at `oldSize`.
bool restoreFile(platform::FileSystem& files, platform::FileHandle handle,
                 std::span<const std::uint8_t> oldStart, std::uint64_t oldSize);

// Flushes every file to the disk; false when any flush failed.
bool syncFiles(platform::FileSystem& files, std::span<const platform::FileHandle> handles);

// A counted string field: the length byte (at most `capacity`), the text,
// the rest of the field left as it is (zero in a fresh record).
void putCountedField(std::uint8_t* field, std::string_view text, std::size_t capacity);

inline std::span<const std::uint8_t> asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace veskoran
