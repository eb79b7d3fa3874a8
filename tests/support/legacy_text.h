// Readable text in tests turned into the system's bytes with the C library's
// iconv: Chinese to GB2312, box drawing characters to code page 437, ASCII as
// it stands. Lets a test write "║  汇款金额  │" instead of byte escapes, so
// that the system's embedded bytes are checked against an independent
// encoder.
#pragma once

#include <string>
#include <string_view>

namespace veskoran::testing {

// Converts UTF-8 text one character at a time: U+2500..U+257F to code page
// 437, everything else to GB2312. Throws when a character has no encoding.
std::string legacyText(std::string_view utf8);

}  // namespace veskoran::testing
