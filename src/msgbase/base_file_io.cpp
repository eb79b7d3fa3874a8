/*
 * Reads, writes and flushes message base files, and applies, undoes or repeats the group of writes
 * that makes up one notice. A NoticeWrite carries the regions to write, the file sizes from before
 * and the old start of one file; `handles` must be in the order its file indexes use.
 * applyNoticeWrite and undoNoticeWrite work without looking at the disk. redoNoticeWrite is for
 * when it is unknown how far the writes got: regionNeed compares each region with the disk first.
 * Only syncFiles asks for a flush.
 */
#include "msgbase/base_file_io.h"

#include <algorithm>
#include <cstring>

namespace veskoran {

using platform::SeekFrom;

bool fileSize(platform::FileSystem& files, platform::FileHandle handle, std::uint64_t* size) {
  // The size is where a seek to the end lands, so the handle's position moves with it.
  return files.seekFile(handle, 0, SeekFrom::End, size);
}

bool readAt(platform::FileSystem& files, platform::FileHandle handle, std::uint64_t offset,
            std::span<std::uint8_t> buffer, std::size_t* got) {
  return files.readAt(handle, offset, buffer.data(), buffer.size(), got);
}

bool writeAt(platform::FileSystem& files, platform::FileHandle handle, std::uint64_t offset,
             std::span<const std::uint8_t> bytes) {
  return files.writeAt(handle, offset, bytes.data(), bytes.size());
}

namespace {

bool sameBytes(const std::vector<std::uint8_t>& disk, std::size_t got,
               const std::vector<std::uint8_t>& expected, std::size_t length) {
  // `got` is tested first: bytes beyond it are only the buffer's initial zeros and must not count
  // as a match.
  return got >= length && std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(length),
                                     disk.begin());
}

// What one write of a notice needs now: nothing, all or its tail from `from`.
enum class RegionNeed : std::uint8_t { Nothing, From, Conflict, Failed };

// `size` is the file's size as the writes judged before this one leave it.
RegionNeed regionNeed(platform::FileSystem& files, platform::FileHandle handle,
                      const NoticeWrite& notice, const RegionWrite& region, std::uint64_t size,
                      std::uint64_t* from) {
  const std::size_t length = region.bytes.size();
  std::vector<std::uint8_t> disk(length);
  std::size_t got = 0;
  if (!readAt(files, handle, region.offset, disk, &got)) return RegionNeed::Failed;
  if (sameBytes(disk, got, region.bytes, length)) return RegionNeed::Nothing;
  *from = region.offset;
  if (region.file == notice.startFile && region.offset == 0) {
    // The rewrite is made again where the file still holds what it held
    // before, or that with a first part of the rewrite over it (a write cut
    // short); a later rewrite (a later notice's, another writer's) stays.
    const std::vector<std::uint8_t>& before = notice.startBytes;
    // Counts how much of the rewrite is on disk. With "AAAA" before and "BBBB" to write, a disk of
    // "BBAA" gives 2, and `cut` becomes "BB" plus "AA": a match, so the rewrite is made again.
    // "BBCA" does not match and is left alone.
    std::size_t ours = 0;
    while (ours < got && disk[ours] == region.bytes[ours]) ++ours;
    std::vector<std::uint8_t> cut(region.bytes.begin(), region.bytes.begin() + static_cast<std::ptrdiff_t>(ours));
    // A full match has already returned, so `ours` is below `length` and the range copied here
    // cannot run backwards.
    if (before.size() > ours) {
      cut.insert(cut.end(), before.begin() + static_cast<std::ptrdiff_t>(ours),
                 before.begin() + static_cast<std::ptrdiff_t>(std::min(before.size(), length)));
    }
    // A read shorter than the region counts only if the file ends there: 3 bytes from a 3-byte
    // file will do, 3 from a 10-byte file will not.
    const bool asBefore = got == cut.size() && sameBytes(disk, got, cut, cut.size()) &&
                          (got == length || size == got);
    return asBefore ? RegionNeed::From : RegionNeed::Nothing;
  }
  // An append: the file ends at its offset, or inside it after its own bytes.
  if (size < region.offset || size >= region.offset + length) return RegionNeed::Conflict;
  // For 40 bytes at offset 100 and a file of 125, the first 25 must be ours and writing resumes at
  // 125. A size of 90 would leave a gap, and at 140 or more the space is filled with other bytes;
  // both were refused above.
  const std::size_t kept = static_cast<std::size_t>(size - region.offset);
  if (!sameBytes(disk, got, region.bytes, kept)) return RegionNeed::Conflict;
  *from = size;
  return RegionNeed::From;
}

}  // namespace

bool applyNoticeWrite(platform::FileSystem& files, std::span<const platform::FileHandle> handles,
                      const NoticeWrite& notice) {
  // Stops at the first failure with the earlier regions already written; undoNoticeWrite or
  // redoNoticeWrite has to deal with them.
  for (const RegionWrite& region : notice.regions) {
    if (!writeAt(files, handles[region.file], region.offset, region.bytes)) return false;
  }
  return true;
}

bool undoNoticeWrite(platform::FileSystem& files, std::span<const platform::FileHandle> handles,
                     const NoticeWrite& notice) {
  bool restored = true;
  for (std::size_t i = 0; i < notice.fileCount; ++i) {
    if (i == notice.startFile && !notice.startBytes.empty()) {
      // The write stands before `&& restored`, here and in the truncation, so that one failure
      // does not keep the other files from being restored.
      restored = writeAt(files, handles[i], 0, notice.startBytes) && restored;
    }
    restored = files.truncateAt(handles[i], notice.sizesBefore[i]) && restored;
  }
  return restored;
}

NoticeRedo redoNoticeWrite(platform::FileSystem& files,
                           std::span<const platform::FileHandle> handles,
                           const NoticeWrite& notice) {
  // Every write is judged before any is made, so that a conflict leaves the
  // base as it is.
  std::vector<std::uint64_t> from(notice.regions.size());
  std::vector<bool> needed(notice.regions.size(), false);
  std::array<std::uint64_t, NoticeWrite::kMaxFiles> sizes{};
  for (std::size_t i = 0; i < notice.fileCount && i < handles.size(); ++i) {
    if (!fileSize(files, handles[i], &sizes[i])) return NoticeRedo::Failed;
  }
  bool any = false;
  for (std::size_t i = 0; i < notice.regions.size(); ++i) {
    const RegionWrite& region = notice.regions[i];
    if (region.file >= notice.fileCount || region.file >= handles.size()) return NoticeRedo::Failed;
    std::uint64_t& size = sizes[region.file];
    switch (regionNeed(files, handles[region.file], notice, region, size, &from[i])) {
      case RegionNeed::Nothing:
        break;
      case RegionNeed::From:
        needed[i] = any = true;
        // Later regions are judged as if this one were written. With a file of 100 bytes, a region
        // at 100 of length 40 and another at 140, the second would otherwise seem to leave a gap
        // and conflict.
        size = std::max<std::uint64_t>(size, region.offset + region.bytes.size());
        break;
      case RegionNeed::Conflict:
        return NoticeRedo::Conflict;
      case RegionNeed::Failed:
        return NoticeRedo::Failed;
    }
  }
  if (!any) return NoticeRedo::Present;
  for (std::size_t i = 0; i < notice.regions.size(); ++i) {
    if (!needed[i]) continue;
    const RegionWrite& region = notice.regions[i];
    // Zero for a rewrite, which is written whole; for an append, the bytes already on disk.
    const std::size_t skip = static_cast<std::size_t>(from[i] - region.offset);
    if (!writeAt(files, handles[region.file], from[i],
                 std::span<const std::uint8_t>(region.bytes).subspan(skip))) {
      // Some regions may be written by now; another redo finds those in place and writes only the
      // rest.
      return NoticeRedo::Failed;
    }
  }
  return NoticeRedo::Completed;
}

bool syncFiles(platform::FileSystem& files, std::span<const platform::FileHandle> handles) {
  bool synced = true;
  // syncFile comes first in the expression, so each handle is flushed even after one has failed.
  for (platform::FileHandle handle : handles) synced = files.syncFile(handle) && synced;
  return synced;
}

void putCountedField(std::uint8_t* field, std::string_view text, std::size_t capacity) {
  // The field needs `capacity` + 1 bytes, and `capacity` may be at most 255 to fit the count byte.
  // Longer text is cut: 40 characters with a capacity of 35 store a count of 35. Bytes after the
  // text keep their old values.
  std::size_t length = std::min(text.size(), capacity);
  field[0] = static_cast<std::uint8_t>(length);
  std::memcpy(field + 1, text.data(), length);
}

}  // namespace veskoran
