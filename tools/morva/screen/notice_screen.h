// A notice's text as the terminal shows it. The tables are drawn in code
// page 437 frame bytes among GB2312 text, and GB2312 lead bytes overlap the
// frame bytes, so nothing is guessed byte by byte: a line made only of blanks
// and frame bytes is code page 437; a table row has its frame at the fixed
// row positions and GB2312 between; every other line is GB2312.
#pragma once

#include <string>
#include <string_view>

namespace veskoran::morva {

// Lines end at CR (a LF right after it belongs to the line end) and come out
// ending in "\n"; a kludge line's leading 0x01 shows as "^A".
std::string noticeTextForScreen(std::string_view text);

}  // namespace veskoran::morva
