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
#include "support/test_notices.h"
#include "support/test_platform.h"

namespace veskoran {
namespace {

const std::string kReaderDirectory = std::string(VESKORAN_SOURCE_DIR) + "/tests/msgbase/jam_reader";

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out += digits[static_cast<std::uint8_t>(c) >> 4];
    out += digits[static_cast<std::uint8_t>(c) & 15];
  }
  return out;
}

// The value of `key` in one flat line of JSON: a string's text (hex or
// digits here, so nothing is escaped) or a number's digits.
std::string field(const std::string& line, const std::string& key) {
  const std::string tag = "\"" + key + "\":";
  std::size_t at = line.find(tag);
  if (at == std::string::npos) return "<missing " + key + ">";
  at += tag.size();
  if (line[at] == '"') return line.substr(at + 1, line.find('"', at + 1) - at - 1);
  return line.substr(at, line.find_first_of(",}", at) - at);
}

// Runs the reader on `jamPath`; its lines, or nothing when it failed.
std::vector<std::string> readThroughPackage(const testing::TempDir& dir,
                                            const std::string& jamPath) {
  const char* path = std::getenv("PATH");
  const std::string out = dir.file("reader.out");
  const std::string command = "node " + kReaderDirectory + "/read_jam.js " + jamPath + " > " + out;
  int code =
      testing::runProgram("/bin/sh", {"-c", command},
                          {std::string("PATH=") + (path ? path : "/usr/bin:/bin")}, dir.path());
  if (code != 0) return {};
  std::vector<std::string> lines;
  std::istringstream in(testing::readFileBytes(out));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(JamReaderTest, IndependentReaderSeesEveryFieldOfEveryNotice) {
  ASSERT_TRUE(testing::fileExists(kReaderDirectory + "/node_modules/fidonet-jam"))
      << "run: npm ci --prefix tests/msgbase/jam_reader";

  testing::TempDir dir;
  platform::PosixFileSystem files;
  testing::FixedClock clock(testing::testMoment());
  platform::Platform platform{files, clock, {}, dir.file("veskoran")};
  RunState state(platform);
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

  const std::vector<std::string> lines = readThroughPackage(dir, jamPath);
  ASSERT_EQ(lines.size(), notices.size() + 1) << "the reader failed or saw another count";
  EXPECT_EQ(field(lines[0], "signature"), "4a414d00");
  EXPECT_EQ(field(lines[0], "activeMsgs"), "3");
  EXPECT_EQ(field(lines[0], "modCounter"), "3");
  EXPECT_EQ(field(lines[0], "baseMsgNum"), "1");

  for (std::size_t i = 0; i < notices.size(); ++i) {
    const std::string& line = lines[i + 1];
    const Notice& notice = notices[i];
    SCOPED_TRACE(line);
    EXPECT_EQ(field(line, "sender"), hex(notice.fromName.bytes()));
    EXPECT_EQ(field(line, "receiver"), hex(notice.toName.bytes()));
    EXPECT_EQ(field(line, "subject"), hex(testing::kNoticeSubject));
    EXPECT_EQ(field(line, "origin"), hex("6:7/1005"));
    EXPECT_EQ(field(line, "date"), "2003-03-05 09:07:00");
    EXPECT_EQ(field(line, "text"), hex(noticeText(notice, NodeAddress{7, 1005})));
    const std::string crc = std::to_string(jamUserCrc(notice.toName));
    EXPECT_EQ(field(line, "indexCrc"), crc);
    EXPECT_EQ(field(line, "receiverCrc"), crc);
    EXPECT_EQ(field(line, "messageNumber"), std::to_string(i + 1));
    EXPECT_EQ(field(line, "numberByIndex"), std::to_string(i + 1));
  }
}

}  // namespace
}  // namespace veskoran
