// The draft line: the 108-byte kludge line, beginning with 0x01 and "KSID",
// that carries a bank draft inside a netmail message. This system reads it,
// changes only its kind letter and, in a return, exchanges its two bank
// groups; it never recomputes the checksum, which covers neither.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "config/network.h"
#include "text/counted_string.h"

namespace veskoran {

// Kind letters (offset 6). Every letter other than "S" marks a returned draft.
struct DraftKind {
  static constexpr std::uint8_t kInTransit = 'S';
  static constexpr std::uint8_t kAltered = 'C';
  static constexpr std::uint8_t kBankNotRegistered = 'N';
  static constexpr std::uint8_t kNoAccount = 'R';
};

enum class DraftCheck : std::uint8_t { NoLine, BadSum, GoodSum };

// "0-9A-Za-z": a digit's value is its position; any other byte counts as 61.
extern const char DraftAlphabet[63];

struct DraftLine {
  static constexpr std::size_t kLength = 108;
  // Offsets from the 0x01 byte.
  static constexpr std::size_t kKind = 6;
  static constexpr std::size_t kPayeeName = 7;
  static constexpr std::size_t kRemitterName = 43;
  static constexpr std::size_t kNameField = 36;
  static constexpr std::size_t kPayeeBank = 79;     // net 79..81, node 82..84
  static constexpr std::size_t kRemitterBank = 85;  // net 85..87, node 88..90
  static constexpr std::size_t kBankGroup = 6;
  static constexpr std::size_t kAmount = 91;
  static constexpr std::size_t kUninterpreted = 95;
  static constexpr std::size_t kSerialLow = 99;
  static constexpr std::size_t kSerialHigh = 102;
  static constexpr std::size_t kChecksum = 105;
  static constexpr std::size_t kSumFirst = 7;  // the sum covers 7..104
  static constexpr std::size_t kSumEnd = 105;

  std::array<std::uint8_t, kLength> bytes{};

  std::uint8_t kind() const { return bytes[kKind]; }
  void setKind(std::uint8_t letter) { bytes[kKind] = letter; }
  NodeAddress payeeBank() const;
  NodeAddress remitterBank() const;
  std::uint32_t amount() const;
  std::uint16_t serialLow() const;
  std::uint16_t serialHigh() const;
  std::uint32_t serial() const;
  // The additive sum of bytes 7..104 and whether it equals the checksum field.
  std::uint16_t byteSum() const;
  bool checksumHolds() const;
};

// Finds the first line of `text` (only CR ends a line) that begins with 0x01
// and "KSID", copies its 108 bytes into `line` and tests the checksum. A line
// whose 108 bytes run past `length` counts as no line.
DraftCheck readDraftLine(const std::uint8_t* text, std::size_t length, DraftLine* line);

std::uint16_t base62Value3(const std::uint8_t* digits);
std::uint32_t base62Value4(const std::uint8_t* digits);

// The name in a 36-byte field: up to the first space followed by another
// space, or the whole field when there is none.
CountedString draftName(const std::uint8_t* field);

}  // namespace veskoran
