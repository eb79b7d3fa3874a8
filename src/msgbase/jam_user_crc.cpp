/*
 * Computes the name checksum that planJamNotice stores in the index entry, one byte at a time
 * through a table built at compile time.
 */
#include <array>

#include "msgbase/jam_writer.h"

namespace veskoran {
namespace {

// The table of the reflected CRC-32 polynomial of IEEE 802.3.
constexpr std::array<std::uint32_t, 256> crcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? 0xEDB88320u ^ (value >> 1) : value >> 1;
    table[i] = value;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = crcTable();

}  // namespace

std::uint32_t jamUserCrc(const CountedString& name) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (char c : name.bytes()) {
    auto v = static_cast<std::uint8_t>(c);
    // Folding the case first gives "Bob" and "BOB" the same checksum; bytes above 0x7F are not
    // folded.
    if (v >= 'A' && v <= 'Z') v = static_cast<std::uint8_t>(v + 0x20);
    crc = kCrcTable[(crc ^ v) & 0xFF] ^ (crc >> 8);
  }
  return crc;
}

}  // namespace veskoran
