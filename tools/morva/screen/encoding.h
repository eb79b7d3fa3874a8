// The terminal speaks UTF-8; the bank's files hold GB2312 text and code page
// 437 frame characters. The tool converts at its edge, through iconv(3), and
// nowhere else: what the clearing program stores is never converted.
#pragma once

#include <string>
#include <string_view>

namespace veskoran::morva {

// False when `utf8` is not valid UTF-8 or holds a character that GB2312 has
// no form for; `*gb2312` is then unchanged.
bool utf8ToGb2312(std::string_view utf8, std::string* gb2312);

// For the screen: bytes that do not decode show as U+FFFD, so damaged text
// is still shown as far as it can be.
std::string gb2312ToUtf8(std::string_view bytes);
std::string cp437ToUtf8(std::string_view bytes);

}  // namespace veskoran::morva
