// The notice text as both message base writers file it.
#include <cstdint>
#include <string>
#include <string_view>

#include "msgbase/notice.h"
#include "text/forms.h"

namespace veskoran {
namespace {

// 0x01 "PID: TOLV 1.0" CR LF: the kludge line naming the program that wrote
// the notice.
constexpr std::string_view kPidLine{"\x01PID: TOLV 1.0\r\n", 16};
// "--- LORVANE v1.0" CR LF
constexpr std::string_view kTearline{"--- LORVANE v1.0\r\n"};
// " * Origin: Bank of Morva  <Morva 6:", then net "/" node ">" CR LF.
constexpr std::string_view kOriginStart{" * Origin: Bank of Morva  <Morva 6:"};
constexpr std::string_view kOriginEnd{">\r\n"};

void appendDecimal16(std::string* text, std::uint16_t value) {
  std::uint8_t digits[5];
  std::uint8_t* end = putDecimal16(digits, value);
  text->append(reinterpret_cast<const char*>(digits), static_cast<std::size_t>(end - digits));
}

}  // namespace

std::string noticeText(const Notice& notice, NodeAddress ownAddress) {
  std::string text;
  text.reserve(kPidLine.size() + notice.body.size() + kTearline.size() + kOriginStart.size() + 16);
  text.append(kPidLine);
  text.append(notice.body);
  text.append(kTearline);
  text.append(kOriginStart);
  appendDecimal16(&text, ownAddress.net);
  text.push_back('/');
  appendDecimal16(&text, ownAddress.node);
  text.append(kOriginEnd);
  return text;
}

}  // namespace veskoran
