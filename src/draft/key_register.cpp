// The entry form, bounded search and append shared by the duplicate register
// and the settled register.
#include "draft/key_register.h"

#include <cstring>

#include "text/bytes.h"

namespace veskoran {
namespace {

using platform::FileHandle;
using platform::FileSystem;
using platform::SeekFrom;

// The end of the last whole entry. An interrupted append can leave a piece
// of an entry at the end; it is neither searched nor kept.
bool wholeEntriesEnd(FileSystem& files, FileHandle handle, std::uint64_t* end) {
  std::uint64_t size = 0;
  if (!files.seekFile(handle, 0, SeekFrom::End, &size)) return false;
  *end = size - size % DupEntry::kSize;
  return true;
}

}  // namespace

std::array<std::uint8_t, DupEntry::kSize> DupEntry::encode() const {
  std::array<std::uint8_t, kSize> bytes{};
  putU16(bytes.data() + 0, bank.net);
  putU16(bytes.data() + 2, bank.node);
  putU16(bytes.data() + 4, serialLow);
  putU16(bytes.data() + 6, serialHigh);
  return bytes;
}

bool registerHolds(FileSystem& files, FileHandle handle, const DupEntry& entry) {
  return lookUpRegister(files, handle, entry) == RegisterLookup::Holds;
}

RegisterLookup lookUpRegister(FileSystem& files, FileHandle handle, const DupEntry& entry) {
  std::uint64_t end = 0;
  if (!wholeEntriesEnd(files, handle, &end)) return RegisterLookup::Failed;
  // The window starts on an entry boundary because `end` is one and the
  // window is a whole number of entries.
  std::uint64_t start = end > kRegisterWindow ? end - kRegisterWindow : 0;
  if (!files.seekFile(handle, static_cast<std::int64_t>(start), SeekFrom::Start, nullptr)) {
    return RegisterLookup::Failed;
  }
  std::uint8_t window[kRegisterWindow];
  std::size_t got = 0;
  if (!files.readFile(handle, window, static_cast<std::size_t>(end - start), &got)) {
    return RegisterLookup::Failed;
  }
  const auto key = entry.encode();
  for (std::size_t at = 0; at + DupEntry::kSize <= got; at += DupEntry::kSize) {
    if (std::memcmp(window + at, key.data(), key.size()) == 0) return RegisterLookup::Holds;
  }
  return RegisterLookup::Absent;
}

bool appendRegisterEntry(FileSystem& files, FileHandle handle, const DupEntry& entry) {
  std::uint64_t end = 0;
  if (!wholeEntriesEnd(files, handle, &end)) return false;
  if (!files.seekFile(handle, static_cast<std::int64_t>(end), SeekFrom::Start, nullptr)) return false;
  const auto bytes = entry.encode();
  return files.writeFile(handle, bytes.data(), bytes.size()) && files.syncFile(handle);
}

platform::OpenStatus openRegister(FileSystem& files, std::string_view path, FileHandle* handle,
                                  bool* created) {
  // Only a register that is not there is created: one that exists (perhaps
  // made a moment ago by an overlapping run) is never emptied.
  *created = false;
  platform::OpenStatus status = files.openFile(path, platform::OpenMode::ReadWrite, handle);
  if (status != platform::OpenStatus::NotFound) return status;
  *created = true;
  return files.openOrCreateFile(path, handle);
}

}  // namespace veskoran
