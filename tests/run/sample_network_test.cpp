// The sample network directory that the demonstration runs on: its
// configuration loads, and the scan hands over exactly the two messages to
// the bank, one of them a draft whose checksum holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "config/message_base_location.h"
#include "run/run_bank.h"
#include "support/current_directory.h"
#include "support/test_platform.h"

namespace veskoran {
namespace {

using namespace std::string_literals;

TEST(SampleNetwork, IsACentralBankWithOneDraftAndOneQuestionToIt) {
  testing::TestPlatform test;
  std::filesystem::copy(VESKORAN_SOURCE_DIR "/samples/network", test.dir.path(),
                        std::filesystem::copy_options::recursive);
  testing::InDirectory inside(test.dir.path());  // its paths are relative

  RunState state(test.platform);
  state.settings = defaultSettings();
  ASSERT_TRUE(loadSettings(test.platform, &state.settings));
  EXPECT_EQ(state.settings.ownAddress, CentralBankAddress);
  EXPECT_EQ(state.settings.boardNumber, 1);
  EXPECT_EQ(state.settings.bankname.bytes(), "Halvo\xD2\xF8\xD0\xD0"s);  // "Halvo银行"
  ASSERT_TRUE(locateMessageBase(test.platform, &state.messageBase));
  EXPECT_EQ(state.messageBase.path.bytes(), "msgbase");

  std::map<std::string, DraftCheck> handed;
  scanNetmail(state, [&](RunState& s) {
    DraftCheck check = readDraftLine(s.message.text.data(), s.message.textLength, &s.draft.line);
    handed[s.message.path] = check;
    if (check == DraftCheck::GoodSum) {
      EXPECT_EQ(draftName(&s.draft.line.bytes[DraftLine::kPayeeName]).bytes(), "\xD5\xC5\xC8\xFD"s);  // "张三"
      EXPECT_EQ(s.draft.line.payeeBank(), (NodeAddress{120, 34}));
      EXPECT_EQ(s.draft.line.remitterBank(), (NodeAddress{7, 1005}));
      EXPECT_EQ(s.draft.line.amount(), 800u);
    }
  });
  EXPECT_EQ(handed, (std::map<std::string, DraftCheck>{{"netmail\\1.MSG", DraftCheck::GoodSum},
                                                       {"netmail\\2.MSG", DraftCheck::NoLine}}));
}

}  // namespace
}  // namespace veskoran
