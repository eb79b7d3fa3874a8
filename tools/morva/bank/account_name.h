// The one rule for a user's name, as `morva ledger add` stores it in an
// account and `morva draft` writes it into a draft line. A draft's name
// field is read up to its first two spaces in a row, and an account matches
// only a name of the same length and bytes; so an account can be credited,
// and a remitter debited, only under a name a draft line carries whole:
// 1 to 34 bytes of GB2312, no two spaces in a row, no space at the end, and
// no control character (a CR inside the draft line would split it for every
// program that reads a message's text by its lines).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/counted_string.h"

namespace veskoran::morva {

enum class NameFault : std::uint8_t {
  None,
  NotGb2312,    // not UTF-8, or a character GB2312 has no form for
  Length,       // empty, or longer than a draft's name field leaves room for
  Spacing,      // two spaces in a row, or a space at its end
  ControlByte,  // a byte below 0x20, or 0x7F
};

// Converts a name given in UTF-8 into the GB2312 bytes the files hold and
// tells whether it follows the rule; `*name` is set only when it does.
[[nodiscard]] NameFault readUserName(std::string_view utf8, CountedString* name);

// What is wrong with the name given as `utf8`, to follow it in a message
// ("is 36 bytes in GB2312; 1 to 34 fit").
std::string nameFaultText(NameFault fault, std::string_view utf8);

}  // namespace veskoran::morva
