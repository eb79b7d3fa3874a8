// A JAM base written by the system, read back through the fidonet-jam npm
// package (installed into tests/msgbase/jam_reader by test.sh): each
// notice's sender, addressee, subject, date, text and index CRC as that
// reader sees them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "msgbase/jam_writer.h"
#include "msgbase/message_base.h"
#include "platform/posix_file_system.h"
#include "support/jam_package_reader.h"
#include "support/test_notices.h"
#include "support/test_platform.h"

namespace veskoran {
namespace {

using testing::hexBytes;
using testing::jsonField;

TEST(JamReaderTest, IndependentReaderSeesEveryFieldOfEveryNotice) {
  ASSERT_TRUE(testing::fileExists(std::string(VESKORAN_SOURCE_DIR) +
                                  "/tests/msgbase/jam_reader/node_modules/fidonet-jam"))
      << "run: npm ci --prefix tests/msgbase/jam_reader";

  testing::TempDir dir;
  platform::PosixFileSystem files;
  testing::FixedClock clock(testing::testMoment());
  platform::Platform platform{files, clock, {}, dir.file("veskoran")};
  testing::TestMessageBase state(platform);
  // The reader names the files in lower case; the system finds them so.
  const std::string jamPath = dir.file("notices");
  for (const char* extension : {".jhr", ".jdt", ".jdx"})
    testing::writeFileBytes(jamPath + extension, "");
  testing::useJamBase(&state, jamPath);

  std::string frame;
  for (int i = 0; i < 978; ++i) frame += static_cast<char>(0x80 + i % 128);
  const std::vector<Notice> notices = {
      // "张三 Zhang" from "Halvo银行", a body of every byte from 0x80 up
      testing::makeNotice("\xD5\xC5\xC8\xFD Zhang", frame),
      // "王小明" from "中央银行"
      testing::makeNotice("\xCD\xF5\xD0\xA1\xC3\xF7", std::string(1027, '\xCD'),
                          "\xD6\xD0\xD1\xEB\xD2\xF8\xD0\xD0"),
      testing::makeNotice("LI Si", "\r\n\xC9\xCD\xBB\r\n"),
  };
  for (const Notice& notice : notices) ASSERT_TRUE(fileNotice(state, notice));

  const std::vector<std::string> lines = testing::readJamThroughPackage(dir, jamPath);
  ASSERT_EQ(lines.size(), notices.size() + 1) << "the reader failed or saw another count";
  EXPECT_EQ(jsonField(lines[0], "signature"), "4a414d00");
  EXPECT_EQ(jsonField(lines[0], "activeMsgs"), "3");
  EXPECT_EQ(jsonField(lines[0], "modCounter"), "3");
  EXPECT_EQ(jsonField(lines[0], "baseMsgNum"), "1");

  for (std::size_t i = 0; i < notices.size(); ++i) {
    const std::string& line = lines[i + 1];
    const Notice& notice = notices[i];
    SCOPED_TRACE(line);
    EXPECT_EQ(jsonField(line, "sender"), hexBytes(notice.fromName.bytes()));
    EXPECT_EQ(jsonField(line, "receiver"), hexBytes(notice.toName.bytes()));
    EXPECT_EQ(jsonField(line, "subject"), hexBytes(testing::kNoticeSubject));
    EXPECT_EQ(jsonField(line, "origin"), hexBytes("6:7/1005"));
    EXPECT_EQ(jsonField(line, "date"), "2003-03-05 09:07:00");
    EXPECT_EQ(jsonField(line, "text"), hexBytes(noticeText(notice, NodeAddress{7, 1005})));
    const std::string crc = std::to_string(jamUserCrc(notice.toName));
    EXPECT_EQ(jsonField(line, "indexCrc"), crc);
    EXPECT_EQ(jsonField(line, "receiverCrc"), crc);
    EXPECT_EQ(jsonField(line, "messageNumber"), std::to_string(i + 1));
    EXPECT_EQ(jsonField(line, "numberByIndex"), std::to_string(i + 1));
  }
}

}  // namespace
}  // namespace veskoran
