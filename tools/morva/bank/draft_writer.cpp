/*
 * Builds a draft line field by field at fixed offsets, and tests whether a name survives such a
 * field. Both go through putName, so the test sees the same padding and cutting as an issued line.
 * Limits are applied by clamping rather than reported, so callers check names and amounts
 * beforehand.
 */
#include "bank/draft_writer.h"

#include <algorithm>
#include <cstring>

namespace veskoran::morva {
namespace {

constexpr std::uint8_t kKludgeMark = 0x01;
constexpr char kDraftTag[] = "KSID ";  // with the space at offset 5
constexpr std::size_t kDraftTagLength = 5;
constexpr char kUninterpretedField[] = "0000";
constexpr std::uint8_t kSpace = ' ';
constexpr unsigned kBase = 62;

// Fills from the last digit backwards, padding with the alphabet's first character; what does not
// fit is dropped from the top. In three digits 65535 gives the alphabet positions 17, 3, 1, so a
// 16-bit number fits.
void putBase62(std::uint8_t* out, std::size_t digits, std::uint32_t value) {
  for (std::size_t i = digits; i > 0; --i) {
    out[i - 1] = static_cast<std::uint8_t>(DraftAlphabet[value % kBase]);
    value /= kBase;
  }
}

void putName(DraftLine* line, std::size_t offset, const CountedString& name) {
  std::fill_n(&line->bytes[offset], DraftLine::kNameField, kSpace);
  // A longer name is cut at 34 bytes, so two of the 36 spaces remain to end it.
  std::memcpy(&line->bytes[offset], name.data(), std::min<std::size_t>(name.length(), kLongestDraftName));
}

void putBank(DraftLine* line, std::size_t offset, NodeAddress bank) {
  putBase62(&line->bytes[offset], 3, bank.net);
  putBase62(&line->bytes[offset + 3], 3, bank.node);
}

}  // namespace

bool readsBackAsDraftName(const CountedString& name) {
  if (name.empty() || name.length() > kLongestDraftName) return false;
  DraftLine probe;
  putName(&probe, DraftLine::kPayeeName, name);
  return draftName(&probe.bytes[DraftLine::kPayeeName]) == name;
}

DraftLine issueDraftLine(const DraftFields& fields) {
  DraftLine line;
  line.bytes[0] = kKludgeMark;
  std::memcpy(&line.bytes[1], kDraftTag, kDraftTagLength);
  line.setKind(DraftKind::kInTransit);
  putName(&line, DraftLine::kPayeeName, fields.payee);
  putName(&line, DraftLine::kRemitterName, fields.remitter);
  putBank(&line, DraftLine::kPayeeBank, fields.payeeBank);
  putBank(&line, DraftLine::kRemitterBank, fields.remitterBank);
  putBase62(&line.bytes[DraftLine::kAmount], 4, std::min(fields.amount, kLargestAmount));
  std::memcpy(&line.bytes[DraftLine::kUninterpreted], kUninterpretedField, 4);
  // The serial is split into 16-bit halves: 0x00012345 puts 0x2345 here and 1 in the high field.
  putBase62(&line.bytes[DraftLine::kSerialLow], 3, fields.serial & 0xFFFFu);
  putBase62(&line.bytes[DraftLine::kSerialHigh], 3, fields.serial >> 16);
  // Comes last, because the sum must be taken once the other fields are in place.
  putBase62(&line.bytes[DraftLine::kChecksum], 3, line.byteSum());
  return line;
}

}  // namespace veskoran::morva
