/*
 * Builds fixed-form text for the screen. The two padding functions measure differently:
 * rightAligned counts bytes, which suits ASCII such as numbers, while paddedToWidth counts
 * terminal columns through displayWidth.
 */
#include "screen/screen_forms.h"

#include "draft/draft_line.h"

namespace veskoran::morva {

std::string hex16(std::uint16_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  // Takes the digits from the highest four bits down, so leading zeros are kept.
  for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
  return text;
}

const char* draftKindMeaning(std::uint8_t kind) {
  switch (kind) {
    case DraftKind::kInTransit:
      return "in transit to the payee";
    case DraftKind::kAltered:
      return "returned: altered";
    case DraftKind::kBankNotRegistered:
      return "returned: a bank is not registered";
    case DraftKind::kNoAccount:
      return "returned: the payee has no account";
    default:
      return "unknown";
  }
}

std::string rightAligned(std::string_view text, std::size_t width) {
  std::string aligned;
  if (text.size() < width) aligned.assign(width - text.size(), ' ');
  aligned += text;
  return aligned;
}

std::size_t displayWidth(std::string_view utf8) {
  constexpr std::uint32_t kFirstWide = 0x2E80;  // CJK radicals; everything wide in GB2312 is above
  std::size_t width = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Keeps the payload bits of the lead byte: five, four or three of them for a sequence of two,
    // three or four bytes. E4 B8 AD gives 4, then 0x138, then 0x4E2D, which takes two columns.
    std::uint32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    width += code >= kFirstWide ? 2 : 1;
    i += length;
  }
  return width;
}

std::string paddedToWidth(std::string_view utf8, std::size_t width) {
  std::string padded(utf8);
  std::size_t used = displayWidth(utf8);
  // Text already too wide is returned uncut.
  if (used < width) padded.append(width - used, ' ');
  return padded;
}

}  // namespace veskoran::morva
