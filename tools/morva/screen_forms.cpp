/*
 * Formats a 16-bit value in hexadecimal and pads text on the left.
 */
#include "morva/screen_forms.h"

namespace veskoran::morva {

std::string hex16(std::uint16_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
  return text;
}

std::string rightAligned(std::string_view text, std::size_t width) {
  std::string aligned;
  // Text of full width or more stays uncut, and the unsigned subtraction cannot wrap.
  if (text.size() < width) aligned.assign(width - text.size(), ' ');
  aligned += text;
  return aligned;
}

}  // namespace veskoran::morva
