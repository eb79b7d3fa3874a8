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
  return files.readAt(handle, offset, buffer.data(), buffer.size(), got);
}

bool writeAt(platform::FileSystem& files, platform::FileHandle handle, std::uint64_t offset,
             std::span<const std::uint8_t> bytes) {
  return files.writeAt(handle, offset, bytes.data(), bytes.size());
}

bool restoreFile(platform::FileSystem& files, platform::FileHandle handle,
                 std::span<const std::uint8_t> oldStart, std::uint64_t oldSize) {
  bool restored = oldStart.empty() || writeAt(files, handle, 0, oldStart);
  return files.truncateAt(handle, oldSize) && restored;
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
