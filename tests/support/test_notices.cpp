#include "support/test_notices.h"

namespace veskoran::testing {

const char kNoticeSubject[] = "\xD2\xF8\xD0\xD0\xBB\xE3\xC6\xB1\xCD\xA8\xD6\xAA\xB5\xA5";
const char kTestBankName[] = "Halvo\xD2\xF8\xD0\xD0";

Notice makeNotice(const std::string& toName, const std::string& body, const std::string& fromName) {
  Notice notice;
  notice.toName = CountedString(toName);
  notice.fromName = CountedString(fromName);
  notice.subject = CountedString(kNoticeSubject);
  notice.body = body;
  return notice;
}

Notice numberedNotice(int writer, int sequence) {
  // Built by appending. `"W" + std::to_string(...)`, a one-character literal
  // put in front of a temporary, is taken by GCC 12 at -O3 (the Release
  // build) for an overlapping copy of exabytes (-Wrestrict, GCC bug 105329).
  std::string tag = "W";
  tag += std::to_string(writer) + "#" + std::to_string(sequence) + " ";
  std::size_t length = sequence % 2 == 0 ? kReceiptLength : kReturnNoticeLength;
  std::string body;
  while (body.size() < length) body += tag;
  body.resize(length);
  return makeNotice("Writer " + std::to_string(writer) + " #" + std::to_string(sequence), body);
}

void useHudsonBase(TestMessageBase* state, const std::string& directory, std::uint8_t board) {
  state->settings.address = CountedString("6:7/1005");
  state->settings.ownAddress = NodeAddress{7, 1005};
  state->settings.boardNumber = board;
  state->messageBase.path = CountedString(directory);
}

void useJamBase(TestMessageBase* state, const std::string& jamPath) {
  state->settings.address = CountedString("6:7/1005");
  state->settings.ownAddress = NodeAddress{7, 1005};
  state->settings.boardNumber = 0;
  state->settings.jampath = CountedString(jamPath);
}

}  // namespace veskoran::testing
