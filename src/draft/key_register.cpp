// The entry form, bounded search and append shared by the duplicate register
// and the settled register.
#include "draft/key_register.h"

#include <cstring>
#include <vector>

#include "text/bytes.h"

namespace veskoran {
namespace {

using platform::FileHandle;
using platform::FileSystem;
using platform::SeekFrom;

// The end of the last whole entry. An interrupted append can leave a piece
// of an entry at the end; it is neither searched nor kept.
std::uint64_t wholeEntriesEnd(std::uint64_t size) { return size - size % DupEntry::kSize; }

// The window of whole entries that ends at `end`: it starts on an entry
// boundary because `end` is one and the window is a whole number of entries.
std::uint64_t windowStart(std::uint64_t end) {
  return end > kRegisterWindow ? end - kRegisterWindow : 0;
}

bool windowHolds(const RegisterWindow& window, const DupEntry& entry) {
  const auto key = entry.encode();
  for (std::size_t at = 0; at + DupEntry::kSize <= window.length; at += DupEntry::kSize) {
    if (std::memcmp(window.bytes.data() + at, key.data(), key.size()) == 0) return true;
  }
  return false;
}

// Reads the window of the file at its size now into `cache`.
bool loadWindow(FileSystem& files, FileHandle handle, std::uint64_t size, RegisterWindow* cache) {
  cache->valid = false;
  std::uint64_t end = wholeEntriesEnd(size);
  std::uint64_t start = windowStart(end);
  std::size_t got = 0;
  if (end > start && !files.readAt(handle, start, cache->bytes.data(),
                                   static_cast<std::size_t>(end - start), &got)) {
    return false;
  }
  // A crash leaves at most a piece of the last entry, and that piece is
  // left out above. A read that stops short of the size just taken (the
  // file cut by another program, a failing disk) would leave the last
  // entries unsearched, and a draft they hold would count as new.
  if (got != end - start) return false;
  cache->length = got;
  cache->fileSize = size;
  cache->valid = true;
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
  RegisterWindow window;
  return lookUpRegister(files, handle, entry, &window);
}

RegisterLookup lookUpRegister(FileSystem& files, FileHandle handle, const DupEntry& entry,
                              RegisterWindow* cache) {
  std::uint64_t size = 0;
  if (!files.seekFile(handle, 0, SeekFrom::End, &size)) return RegisterLookup::Failed;
  if (!(cache->valid && cache->fileSize == size) && !loadWindow(files, handle, size, cache)) {
    return RegisterLookup::Failed;
  }
  return windowHolds(*cache, entry) ? RegisterLookup::Holds : RegisterLookup::Absent;
}

bool appendRegisterEntry(FileSystem& files, FileHandle handle, const DupEntry& entry) {
  RegisterWindow window;
  return appendRegisterEntry(files, handle, entry, &window);
}

bool appendRegisterEntry(FileSystem& files, FileHandle handle, const DupEntry& entry,
                         RegisterWindow* cache) {
  return appendRegisterEntries(files, handle, std::span<const DupEntry>(&entry, 1), cache);
}

bool appendRegisterEntries(FileSystem& files, FileHandle handle, std::span<const DupEntry> entries,
                           RegisterWindow* cache) {
  std::uint64_t size = 0;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(entries.size() * DupEntry::kSize);
  for (const DupEntry& entry : entries) {
    const auto encoded = entry.encode();
    bytes.insert(bytes.end(), encoded.begin(), encoded.end());
  }
  if (!files.seekFile(handle, 0, SeekFrom::End, &size) ||
      !files.writeAt(handle, wholeEntriesEnd(size), bytes.data(), bytes.size())) {
    cache->valid = false;
    return false;
  }
  if (!(cache->valid && cache->fileSize == size)) {
    cache->valid = false;
    return true;
  }
  // The window as the file now is, without reading it back: the entries join
  // its end, and once the window is full its first entries leave.
  for (std::size_t at = 0; at < bytes.size(); at += DupEntry::kSize) {
    if (cache->length == kRegisterWindow) {
      std::memmove(cache->bytes.data(), cache->bytes.data() + DupEntry::kSize,
                   kRegisterWindow - DupEntry::kSize);
      cache->length -= DupEntry::kSize;
    }
    std::memcpy(cache->bytes.data() + cache->length, bytes.data() + at, DupEntry::kSize);
    cache->length += DupEntry::kSize;
  }
  cache->fileSize = wholeEntriesEnd(size) + bytes.size();
  return true;
}

platform::OpenStatus openRegister(FileSystem& files, std::string_view path, FileHandle* handle,
                                  bool* created) {
  // Only a register that is not there is created: one that exists (perhaps
  // made a moment ago by an overlapping run) is never emptied.
  *created = false;
  platform::OpenStatus status = files.openFile(path, platform::OpenMode::ReadWrite, handle);
  if (status != platform::OpenStatus::NotFound) return status;
  *created = true;
  return files.createMissingFile(path, handle);
}

}  // namespace veskoran
