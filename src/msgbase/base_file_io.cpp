#include "msgbase/base_file_io.h"

#include <algorithm>
#include <cstring>

namespace veskoran {

using platform::SeekFrom;

bool fileSize(platform::FileSystem& files, platform::FileHandle handle, std::uint64_t* size) {
  return files.seekFile(handle, 0, SeekFrom::End, size);
}

bool readAt(platform::FileSystem& files, platform::FileHandle handle, std::uint64_t offset,
            std::span<std::uint8_t> buffer, std::size_t* got) {
  *got = 0;
  if (!files.seekFile(handle, static_cast<std::int64_t>(offset), SeekFrom::Start, nullptr)) {
    return false;
  }
  while (*got < buffer.size()) {
    std::size_t part = 0;
    if (!files.readFile(handle, buffer.data() + *got, buffer.size() - *got, &part)) return false;
    if (part == 0) break;
    *got += part;
  }
  return true;
}

bool writeAt(platform::FileSystem& files, platform::FileHandle handle, std::uint64_t offset,
             std::span<const std::uint8_t> bytes) {
  return files.seekFile(handle, static_cast<std::int64_t>(offset), SeekFrom::Start, nullptr) &&
         files.writeFile(handle, bytes.data(), bytes.size());
}

bool restoreFile(platform::FileSystem& files, platform::FileHandle handle,
                 std::span<const std::uint8_t> oldStart, std::uint64_t oldSize) {
  bool restored = oldStart.empty() || writeAt(files, handle, 0, oldStart);
  return files.seekFile(handle, static_cast<std::int64_t>(oldSize), SeekFrom::Start, nullptr) &&
         files.truncateHere(handle) && restored;
}

bool syncFiles(platform::FileSystem& files, std::span<const platform::FileHandle> handles) {
  bool synced = true;
  for (platform::FileHandle handle : handles) synced = files.syncFile(handle) && synced;
  return synced;
}

void putCountedField(std::uint8_t* field, std::string_view text, std::size_t capacity) {
  std::size_t length = std::min(text.size(), capacity);
  field[0] = static_cast<std::uint8_t>(length);
  std::memcpy(field + 1, text.data(), length);
}

}  // namespace veskoran
