// Positioned reads and writes on the open files of a message base, and the
// means to put a file back as it was when a notice cannot be written whole.
// Every call goes through the platform's file services; every result counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>
#include <array>

#include "platform/file_system.h"

namespace veskoran {

// How planning one notice into a base ended.
enum class NoticePlan : std::uint8_t {
  Planned,  // every write is worked out; nothing is written yet
  Full,     // a counter or a block number would pass its width
  Failed,   // a read of the base failed
};

// One write of a notice: `bytes` at `offset` of the base's file `file`
// (indexed as the writer opens the files).
struct RegionWrite {
  std::uint8_t file = 0;
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

// A notice worked out under the base's lock, before its first write: every
// byte it puts into the base and where, and what the base held there
// before. The settlement journal keeps it, so that a later run can tell which
// of the writes reached the disk and make the rest, byte for byte.
struct NoticeWrite {
  static constexpr std::size_t kMaxFiles = 5;
  std::uint8_t fileCount = 0;
  std::array<std::uint64_t, kMaxFiles> sizesBefore{};
  std::uint8_t startFile = 0;            // the file rewritten from offset 0
  std::vector<std::uint8_t> startBytes;  // what it held there before (at most the rewrite's length)
  std::vector<RegionWrite> regions;      // in the order they are made: the rewrite first
};

// Makes every write of `notice`, in order; not flushed. False at the first
// that fails.
[[nodiscard]] bool applyNoticeWrite(platform::FileSystem& files,
                                    std::span<const platform::FileHandle> handles,
                                    const NoticeWrite& notice);

// Puts every file back as it was before `notice` (after a write failed).
bool undoNoticeWrite(platform::FileSystem& files, std::span<const platform::FileHandle> handles,
                     const NoticeWrite& notice);

// What a run that finds `notice` unfinished makes of it.
enum class NoticeRedo : std::uint8_t {
  Present,    // every write is on the disk
  Completed,  // the writes that were missing, or cut short, are made now
  Conflict,   // another writer's bytes stand where the notice goes: nothing written
  Failed,     // a read or a write failed
};

// Looks at each write of `notice` in the base as it is now: the rewrite at
// offset 0 is made again only where the file still holds what it held
// before (a later notice's or another writer's rewrite is left alone); an
// appended write is made where the file ends at its offset or inside it with
// its own first bytes. Anything else is a conflict, and then nothing is
// written. Not flushed.
[[nodiscard]] NoticeRedo redoNoticeWrite(platform::FileSystem& files,
                                         std::span<const platform::FileHandle> handles,
                                         const NoticeWrite& notice);

// The size of an open file. False when it cannot be told.
bool fileSize(platform::FileSystem& files, platform::FileHandle handle, std::uint64_t* size);

// Reads up to `buffer.size()` bytes from `offset`; `*got` is how many came
// (fewer at the end of the file). False on an I/O error.
bool readAt(platform::FileSystem& files, platform::FileHandle handle, std::uint64_t offset,
            std::span<std::uint8_t> buffer, std::size_t* got);

// Writes all of `bytes` at `offset`. False unless all went.
bool writeAt(platform::FileSystem& files, platform::FileHandle handle, std::uint64_t offset,
             std::span<const std::uint8_t> bytes);

// Flushes every file to the disk; false when any flush failed.
bool syncFiles(platform::FileSystem& files, std::span<const platform::FileHandle> handles);

// A counted string field: the length byte (at most `capacity`), the text,
// the rest of the field left as it is (zero in a fresh record).
void putCountedField(std::uint8_t* field, std::string_view text, std::size_t capacity);

inline std::span<const std::uint8_t> asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace veskoran
