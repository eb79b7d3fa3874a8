/*
 * Keeps a register of issued draft serials in a file beside the ledger, as fixed-size entries
 * appended one after another. lookUpIssuedSerial scans it for an entry, and recordIssuedSerial
 * appends one and flushes it to disk. Recording does not look for a duplicate, so a caller that
 * needs a serial to be unused has to look it up first.
 */
#include "bank/issued_serials.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/system_error.h"

namespace veskoran::morva {
namespace {

// Whole entries per read: the file grows by one entry a draft, and is read
// through in pieces of this size, whatever its length.
constexpr std::size_t kEntriesPerRead = 8192;

std::string systemCause(const platform::FileSystem& files) {
  return platform::systemErrorText(files.lastError());
}

// Keeps the trailing slash, so the file name can be appended directly; a path without a slash
// gives an empty string, and the register then lies in the current directory.
std::string directoryOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

const char kIssuedSerialsName[] = "VESKORAN.ISS";

std::string issuedSerialsPath(std::string_view ledgerPath) {
  return directoryOf(std::string(ledgerPath)) + kIssuedSerialsName;
}

SerialUse lookUpIssuedSerial(platform::FileSystem& files, const std::string& path, const DupEntry& key,
                             std::string* problem) {
  platform::FileHandle handle = platform::kNoFile;
  switch (files.openFile(path, platform::OpenMode::Read, &handle)) {
    case platform::OpenStatus::Opened:
      break;
    case platform::OpenStatus::NotFound:
      return SerialUse::Fresh;
    // Just a missing file means that nothing was issued yet. Other failures leave open whether the
    // serial was used, so they must not come out as Fresh.
    default:
      *problem = "cannot be opened (" + systemCause(files) + ")";
      return SerialUse::Failed;
  }
  const std::array<std::uint8_t, DupEntry::kSize> wanted = key.encode();
  std::vector<std::uint8_t> piece(kEntriesPerRead * DupEntry::kSize);
  SerialUse use = SerialUse::Fresh;
  for (std::uint64_t offset = 0;;) {
    std::size_t got = 0;
    if (!files.readAt(handle, offset, piece.data(), piece.size(), &got)) {
      *problem = "cannot be read (" + systemCause(files) + ")";
      use = SerialUse::Failed;
      break;
    }
    // A piece of an entry at the end (an append cut short) holds no serial.
    const std::size_t whole = got - got % DupEntry::kSize;
    // The step is a whole entry, so bytes that happen to match across two neighbouring entries are
    // not taken for a hit.
    for (std::size_t at = 0; at < whole; at += DupEntry::kSize) {
      if (std::memcmp(&piece[at], wanted.data(), wanted.size()) == 0) use = SerialUse::Used;
    }
    // A read shorter than the buffer is the end of the file. A full one moves the offset by 8192
    // entries, which keeps the next piece aligned; if the file ends exactly there, the next read
    // gets 0 bytes and the loop stops.
    if (use == SerialUse::Used || got < piece.size()) break;
    offset += got;
  }
  files.closeFile(handle);
  return use;
}

bool recordIssuedSerial(platform::FileSystem& files, const std::string& path, const DupEntry& key,
                        std::string* problem) {
  platform::FileHandle handle = platform::kNoFile;
  bool created = false;
  if (openRegister(files, path, &handle, &created) != platform::OpenStatus::Opened) {
    *problem = "cannot be opened for writing (" + systemCause(files) + ")";
    return false;
  }
  bool recorded = appendRegisterEntry(files, handle, key);
  // The error text is built right after the failing call, before closeFile makes another system
  // call.
  if (!recorded) {
    *problem = "cannot be written (" + systemCause(files) + ")";
  } else if (!files.syncFile(handle)) {
    *problem = "cannot be flushed (" + systemCause(files) + ")";
    recorded = false;
  }
  files.closeFile(handle);
  // A newly created file also needs its directory flushed, or a crash could lose the name along
  // with the entry. On failure here the result is false although the entry is already in the file,
  // so a later lookup can find that serial used.
  if (recorded && created && !files.syncDirectory(directoryOf(path))) {
    *problem = "its directory cannot be flushed (" + systemCause(files) + ")";
    recorded = false;
  }
  return recorded;
}

}  // namespace veskoran::morva
