// Small forms for what the tool shows on the screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veskoran::morva {

// "0x0102": four hexadecimal digits, upper case.
std::string hex16(std::uint16_t value);

// What a draft's kind letter means, in words ("returned: altered").
const char* draftKindMeaning(std::uint8_t kind);

// `text` with spaces in front up to `width` characters.
std::string rightAligned(std::string_view text, std::size_t width);

// The columns UTF-8 text takes on a terminal: two for CJK and full-width
// characters, one for every other character.
std::size_t displayWidth(std::string_view utf8);

// `utf8` with spaces after it up to `width` columns.
std::string paddedToWidth(std::string_view utf8, std::size_t width);

}  // namespace veskoran::morva
