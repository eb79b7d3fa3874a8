// Notices and message base settings for the message base tests, and for the
// notice filer that several processes run at once.
#pragma once

#include <cstdint>
#include <string>

#include "config/message_base_location.h"
#include "config/settings.h"
#include "msgbase/message_base_files.h"
#include "msgbase/notice.h"
#include "platform/platform.h"
#include "support/test_platform.h"

namespace veskoran::testing {

// "银行汇票通知单": GB2312, 14 bytes.
extern const char kNoticeSubject[];
// "Halvo银行": the default bank name, GB2312.
extern const char kTestBankName[];

Notice makeNotice(const std::string& toName, const std::string& body,
                  const std::string& fromName = kTestBankName);

// Notice `sequence` of writer `writer`: to "Writer W #S", with a body of 978
// or 1027 bytes that names both numbers, so that every notice's text is its
// own.
Notice numberedNotice(int writer, int sequence);

// A message base to file notices into: what a MessageBase refers to, kept
// here, and taken as a MessageBase wherever an operation asks for one.
struct TestMessageBase {
  explicit TestMessageBase(platform::Platform& p) : platform(p) {}
  platform::Platform& platform;
  Settings settings;
  MessageBasePath messageBase;
  MessageBaseFiles heldBase;
  bool messageBaseUnavailable = false;

  operator MessageBase() { return {platform, settings, messageBase, heldBase, messageBaseUnavailable}; }
};

// Settings for filing: own address "6:7/1005", notices on `board` of the
// Hudson base in `directory`, or (board 0) in the JAM base at `jamPath`.
void useHudsonBase(TestMessageBase* state, const std::string& directory, std::uint8_t board);
void useJamBase(TestMessageBase* state, const std::string& jamPath);

// A fixed clock whose pauses pass at once and are added up.
class PauseCountingClock : public FixedClock {
 public:
  PauseCountingClock() : FixedClock(testMoment()) {}
  void pause(std::uint32_t milliseconds) override {
    ++pauses;
    pausedMilliseconds += milliseconds;
  }
  int pauses = 0;
  std::uint64_t pausedMilliseconds = 0;
};

}  // namespace veskoran::testing
