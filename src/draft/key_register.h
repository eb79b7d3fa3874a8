// A register of draft keys: a headerless file of 8-byte entries (bank net,
// bank node, serial low half, serial high half; little-endian), only ever
// appended to. A lookup reads the last 16384 bytes in one read. Two registers
// share this form: the central bank's duplicate register (VESKORAN.DUP) and
// every bank's settled register (VESKORAN.SET).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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
};

constexpr std::size_t kRegisterWindow = 16384;

enum class RegisterLookup : std::uint8_t { Holds, Absent, Failed };

// Whether `entry` is among the whole entries of the searched window: the
// last 16384 bytes, aligned to whole entries counted from the file's start.
// Failed when the register cannot be read: the caller must not take that
// for "absent".
[[nodiscard]] RegisterLookup lookUpRegister(platform::FileSystem& files, platform::FileHandle handle,
                                            const DupEntry& entry);
// Holds, or not; a read error counts as not held.
bool registerHolds(platform::FileSystem& files, platform::FileHandle handle, const DupEntry& entry);

// Appends `entry` at the last whole-entry boundary (over a broken tail) and
// flushes the file. False when the write or the flush failed.
[[nodiscard]] bool appendRegisterEntry(platform::FileSystem& files, platform::FileHandle handle,
                         const DupEntry& entry);

// Opens a register for reading and writing, creating it empty when missing;
// `*created` tells whether it was created, so that the caller can flush its
// directory.
platform::OpenStatus openRegister(platform::FileSystem& files, std::string_view path,
                                  platform::FileHandle* handle, bool* created);

}  // namespace veskoran
