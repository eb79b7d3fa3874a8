/*
 * Finds the draft line in a message's text, copies it out and decodes its fields from base-62
 * digits at fixed offsets. readDraftLine fills the bytes, and the accessors decode them again at
 * each call, so a changed byte shows at once and no decoded value can go stale.
 */
#include "draft/draft_line.h"

#include <cstring>

namespace veskoran {
namespace {

constexpr std::uint8_t kKludgeMark = 0x01;
constexpr char kDraftTag[] = "KSID";
constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kSpace = 0x20;

unsigned digitValue(std::uint8_t digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'Z') return digit - 'A' + 10;
  if (digit >= 'a' && digit <= 'z') return digit - 'a' + 36;
  return 61;  // outside the alphabet: counts as "z"
}

bool startsDraftLine(const std::uint8_t* at, std::size_t remaining) {
  return remaining >= 5 && at[0] == kKludgeMark && std::memcmp(at + 1, kDraftTag, 4) == 0;
}

}  // namespace

const char DraftAlphabet[63] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Three digits reach 238327, past 16 bits, so the value wraps: "H31" is 17*3844 + 3*62 + 1 =
// 65535, and "H32" gives 0.
std::uint16_t base62Value3(const std::uint8_t* digits) {
  unsigned value = digitValue(digits[0]) * 3844 + digitValue(digits[1]) * 62 + digitValue(digits[2]);
  return static_cast<std::uint16_t>(value);  // modulo 65536
}

// The first three digits are already reduced modulo 65536 when the fourth joins, so "H320" gives 0
// and the largest result is 65535*62 + 61 = 4063231.
std::uint32_t base62Value4(const std::uint8_t* digits) {
  return static_cast<std::uint32_t>(base62Value3(digits)) * 62 + digitValue(digits[3]);
}

CountedString draftName(const std::uint8_t* field) {
  std::size_t length = 0;
  // Stopping at length 35 keeps the look at the following byte inside the field. A field that
  // opens with two spaces gives an empty name.
  while (length + 1 < DraftLine::kNameField &&
         !(field[length] == kSpace && field[length + 1] == kSpace)) {
    ++length;
  }
  // No two spaces in a row: the name ends with its own field.
  if (length + 1 == DraftLine::kNameField) length = DraftLine::kNameField;
  return CountedString(std::string_view(reinterpret_cast<const char*>(field), length));
}

NodeAddress DraftLine::payeeBank() const {
  return {base62Value3(&bytes[kPayeeBank]), base62Value3(&bytes[kPayeeBank + 3])};
}

NodeAddress DraftLine::remitterBank() const {
  return {base62Value3(&bytes[kRemitterBank]), base62Value3(&bytes[kRemitterBank + 3])};
}

std::uint32_t DraftLine::amount() const { return base62Value4(&bytes[kAmount]); }
std::uint16_t DraftLine::serialLow() const { return base62Value3(&bytes[kSerialLow]); }
std::uint16_t DraftLine::serialHigh() const { return base62Value3(&bytes[kSerialHigh]); }

std::uint32_t DraftLine::serial() const {
  return static_cast<std::uint32_t>(serialHigh()) * 65536u + serialLow();
}

// At most 98*255 = 24990, so the sum never wraps. The kind letter lies outside it, and exchanging
// the bank groups only reorders bytes it adds.
std::uint16_t DraftLine::byteSum() const {
  std::uint16_t sum = 0;
  for (std::size_t i = kSumFirst; i < kSumEnd; ++i) sum = static_cast<std::uint16_t>(sum + bytes[i]);
  return sum;
}

bool DraftLine::checksumHolds() const { return byteSum() == base62Value3(&bytes[kChecksum]); }

DraftCheck readDraftLine(const std::uint8_t* text, std::size_t length, DraftLine* line) {
  std::size_t lineStart = 0;
  while (lineStart < length) {
    if (startsDraftLine(text + lineStart, length - lineStart)) {
      // No later line could fit either, since even less text remains there.
      if (length - lineStart < DraftLine::kLength) return DraftCheck::NoLine;
      std::memcpy(line->bytes.data(), text + lineStart, DraftLine::kLength);
      // The bytes are already copied when the sum fails, so BadSum still leaves a readable line;
      // NoLine leaves `line` untouched.
      return line->checksumHolds() ? DraftCheck::GoodSum : DraftCheck::BadSum;
    }
    const void* cr = std::memchr(text + lineStart, kCarriageReturn, length - lineStart);
    if (cr == nullptr) break;
    lineStart = static_cast<std::size_t>(static_cast<const std::uint8_t*>(cr) - text) + 1;
  }
  return DraftCheck::NoLine;
}

}  // namespace veskoran
