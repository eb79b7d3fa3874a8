// A register of draft keys: a headerless file of 8-byte entries (bank net,
// bank node, serial low half, serial high half; little-endian), only ever
// appended to. A lookup reads the last 16384 bytes in one read. Two registers
// share this form: the central bank's duplicate register (VESKORAN.DUP) and
// every bank's settled register (VESKORAN.SET).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "config/network.h"
#include "platform/file_system.h"

namespace veskoran {

struct DupEntry {
  static constexpr std::size_t kSize = 8;
  NodeAddress bank;
  std::uint16_t serialLow = 0;
  std::uint16_t serialHigh = 0;

  std::array<std::uint8_t, kSize> encode() const;
  bool operator==(const DupEntry& other) const {
    return bank == other.bank && serialLow == other.serialLow && serialHigh == other.serialHigh;
  }
};

constexpr std::size_t kRegisterWindow = 16384;

enum class RegisterLookup : std::uint8_t { Holds, Absent, Failed };

// The searched window of one open register as last read, so that a run that
// looks up one draft after another reads it once instead of once per draft.
// It is used while the file's size is the one it was read at (one lseek per
// lookup tells); an append through appendRegisterEntry keeps it current
// without reading it back. Only a change that leaves the size as it was
// (entries rewritten in place) would go unseen, and registers are only ever
// appended to.
struct RegisterWindow {
  bool valid = false;
  std::uint64_t fileSize = 0;  // the size the window belongs to
  std::size_t length = 0;      // bytes of whole entries in `bytes`
  std::array<std::uint8_t, kRegisterWindow> bytes{};
};

// Whether `entry` is among the whole entries of the searched window: the
// last 16384 bytes, aligned to whole entries counted from the file's start,
// read in one positioned read; with `cache`, only when the file's size has
// changed since it was last read. Failed when the register cannot be read:
// the caller must not take that for "absent".
[[nodiscard]] RegisterLookup lookUpRegister(platform::FileSystem& files, platform::FileHandle handle,
                                            const DupEntry& entry);
[[nodiscard]] RegisterLookup lookUpRegister(platform::FileSystem& files, platform::FileHandle handle,
                                            const DupEntry& entry, RegisterWindow* cache);
// Holds, or not; a read error counts as not held.
bool registerHolds(platform::FileSystem& files, platform::FileHandle handle, const DupEntry& entry);

// Appends `entry` at the last whole-entry boundary (over a broken tail); not
// flushed. False when the write failed (`cache` is then dropped, and read
// afresh by the next lookup).
[[nodiscard]] bool appendRegisterEntry(platform::FileSystem& files, platform::FileHandle handle,
                         const DupEntry& entry);
// Appends every entry in one write, as appendRegisterEntry appends one.
[[nodiscard]] bool appendRegisterEntries(platform::FileSystem& files, platform::FileHandle handle,
                                         std::span<const DupEntry> entries, RegisterWindow* cache);
[[nodiscard]] bool appendRegisterEntry(platform::FileSystem& files, platform::FileHandle handle,
                                       const DupEntry& entry, RegisterWindow* cache);

// Opens a register for reading and writing, creating it empty when missing;
// `*created` tells whether it was created, so that the caller can flush its
// directory.
platform::OpenStatus openRegister(platform::FileSystem& files, std::string_view path,
                                  platform::FileHandle* handle, bool* created);

}  // namespace veskoran
