/*
 * Checks what noticeText puts around a body: a PID line before it, a tearline and an origin line
 * after it, with node addresses from 0/0 to 65535/65535.
 */
#include <gtest/gtest.h>

#include "msgbase/notice.h"
#include "support/test_notices.h"

namespace veskoran {
namespace {

TEST(NoticeTextTest, PidLineBodyTearlineAndOriginWithTheOwnAddress) {
  struct Case {
    NodeAddress own;
    const char* origin;
  };
  // High bytes must come through unchanged; 5 + 973 bytes make 978, the size of a receipt.
  const std::string body = std::string("\xC9\xCD\xBB\r\n", 5) + std::string(973, '\xB3');
  for (Case c : {Case{{7, 1005}, " * Origin: Bank of Morva  <Morva 6:7/1005>\r\n"},
                 Case{{600, 1}, " * Origin: Bank of Morva  <Morva 6:600/1>\r\n"},
                 Case{{0, 0}, " * Origin: Bank of Morva  <Morva 6:0/0>\r\n"},
                 Case{{65535, 65535}, " * Origin: Bank of Morva  <Morva 6:65535/65535>\r\n"}}) {
    const std::string text = noticeText(testing::makeNotice("Zhang San", body), c.own);
    EXPECT_EQ(text,
              std::string("\x01PID: TOLV 1.0\r\n") + body + "--- LORVANE v1.0\r\n" + c.origin);
  }
}

}  // namespace
}  // namespace veskoran
