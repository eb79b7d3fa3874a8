// Where the Hudson message base lies: the field at offset 995 of the
// CONFIG.RA that the environment variable RA points to.
#include <gtest/gtest.h>

#include <string>

#include "config/message_base_location.h"
#include "support/builders.h"
#include "support/case_name.h"
#include "support/current_directory.h"
#include "support/test_platform.h"

namespace veskoran {
namespace {

using namespace std::string_literals;
using testing::buildConfigRa;
using testing::InDirectory;
using testing::TempDir;
using testing::TestPlatform;
using testing::writeFileBytes;

// Each test gets its own platform and directory. `base` keeps its value between calls of locate()
// within one test, and located() only reads what the last successful call left there.
class LocateMessageBase : public ::testing::Test {
 protected:
  // Writes a CONFIG.RA naming `path` into `directory` (with its "/").
  static void placeConfigRa(const std::string& directory, const std::string& path) {
    writeFileBytes(directory + "CONFIG.RA", buildConfigRa(path));
  }

  bool locate() { return locateMessageBase(test.platform, &base); }
  std::string located() const { return std::string(base.path.bytes()); }

  TestPlatform test;
  MessageBasePath base;
};

TEST_F(LocateMessageBase, TakesTheCountedFieldAtOffset995) {
  // The path has 9 characters, so its text fills bytes 996 to 1004 and the filler runs from 1005
  // to 1091, the field's last byte. A lookup that took the whole field instead of the counted
  // length would return the X's too.
  std::string bytes = buildConfigRa("C:\\RA\\MSG");
  // Whatever fills the rest of the 97 bytes is not part of the path.
  for (std::size_t i = 996 + 9; i < 1092; ++i) bytes[i] = 'X';
  const std::string directory = test.dir.makeDir("ra");
  writeFileBytes(directory + "CONFIG.RA", bytes);
  // RA stands second here, so the lookup has to go past an unrelated entry, and its value has no
  // separator at the end.
  test.platform.environment = {"PATH=/bin", "RA=" + test.dir.file("ra")};
  ASSERT_TRUE(locate());
  EXPECT_EQ(located(), "C:\\RA\\MSG");
}

TEST_F(LocateMessageBase, ValueWithATrailingSeparatorStillFindsTheFile) {
  const std::string directory = test.dir.makeDir("ra");
  placeConfigRa(directory, "MSG");
  test.platform.environment = {"RA=" + directory};  // ends with "/"
  ASSERT_TRUE(locate());
  EXPECT_EQ(located(), "MSG");
}

TEST_F(LocateMessageBase, DosFormValueMapsUnderTheRootAndIgnoresCase) {
  TempDir root;
  writeFileBytes(root.makeDir("ra") + "config.ra", buildConfigRa("C:\\RA\\MSGBASE"));
  // This file system is rooted at the temporary directory, so "C:\RA" has to be found as "ra"
  // below it, although both names on disk are in lower case.
  platform::PosixFileSystem files(root.path());
  platform::Platform dos{files, test.clock, {"RA=C:\\RA"}, test.dir.file("veskoran")};
  ASSERT_TRUE(locateMessageBase(dos, &base));
  EXPECT_EQ(located(), "C:\\RA\\MSGBASE");
  dos.environment = {"RA=C:\\RA\\"};
  EXPECT_TRUE(locateMessageBase(dos, &base));
}

TEST_F(LocateMessageBase, WithoutRaTheCurrentDirectoryIsUsed) {
  placeConfigRa(test.dir.path() + "/", "CURRENT");
  // The two files name different paths, so the result tells which of them was read. This one must
  // stay unread although three similar variables point to its directory.
  placeConfigRa(test.dir.makeDir("ra"), "FROM_RA");
  // The working directory has to change before the first lookup and stay changed for both.
  InDirectory inside(test.dir.path());
  // Neither a lower-case name nor a longer one counts as RA.
  test.platform.environment = {"ra=" + test.dir.file("ra"), "RAX=" + test.dir.file("ra"),
                               "XRA=" + test.dir.file("ra")};
  ASSERT_TRUE(locate());
  EXPECT_EQ(located(), "CURRENT");
  test.platform.environment.clear();
  ASSERT_TRUE(locate());
  EXPECT_EQ(located(), "CURRENT");
}

TEST_F(LocateMessageBase, TheFirstRaEntryWins) {
  placeConfigRa(test.dir.makeDir("a"), "FIRST");
  placeConfigRa(test.dir.makeDir("b"), "SECOND");
  test.platform.environment = {"RA=" + test.dir.file("a"), "RA=" + test.dir.file("b")};
  ASSERT_TRUE(locate());
  EXPECT_EQ(located(), "FIRST");
}

// 96 is the most the field can hold: one length byte and 96 characters make its 97 bytes. A length
// of 97 is refused in the failure cases below.
TEST_F(LocateMessageBase, TakesALengthOf96) {
  const std::string longest(96, 'P');
  placeConfigRa(test.dir.path() + "/", longest);
  test.platform.environment = {"RA=" + test.dir.path()};
  ASSERT_TRUE(locate());
  EXPECT_EQ(located(), longest);
}

struct FailureCase {
  const char* what;
  std::string bytes;  // CONFIG.RA as written; empty for none
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.what; }

class LocateMessageBaseFailure : public LocateMessageBase,
                                 public ::testing::WithParamInterface<FailureCase> {};

// The path is preset to a marker, so a lookup that stores something before it fails is caught by
// the last check.
TEST_P(LocateMessageBaseFailure, LeavesThePathAlone) {
  const FailureCase& c = GetParam();
  if (!c.bytes.empty()) writeFileBytes(test.dir.file("CONFIG.RA"), c.bytes);
  test.platform.environment = {"RA=" + test.dir.path()};
  base.path = CountedString("unchanged");
  EXPECT_FALSE(locate()) << c.what;
  EXPECT_EQ(located(), "unchanged") << c.what;
}

// Only the length byte is replaced and the file keeps its full size, so a refusal can come from
// the length alone.
std::string withLengthByte(std::uint8_t length) {
  std::string bytes = buildConfigRa("MSG");
  bytes[995] = static_cast<char>(length);
  return bytes;
}

// The field ends at byte 1091, so a file of 1091 bytes lacks just its last byte. It is refused
// although "MSG" lies wholly inside it: the entire field must be there, not only the counted part.
// With 995 bytes even the length byte is gone.
std::string cutShort(std::size_t size) {
  std::string bytes = buildConfigRa("MSG");
  bytes.resize(size);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Files, LocateMessageBaseFailure,
    ::testing::Values(FailureCase{"no CONFIG.RA", ""},
                      FailureCase{"length byte 97", withLengthByte(97)},
                      FailureCase{"length byte 255", withLengthByte(255)},
                      FailureCase{"1091 bytes", cutShort(1091)},
                      FailureCase{"field begins past the end", cutShort(995)},
                      FailureCase{"a 100-byte file", std::string(100, '\0')}),
    testing::PrintedCaseName());

// A usable file lies in the current directory, yet the lookup must fail: that directory stands in
// for a missing RA, not for an RA that leads nowhere.
TEST_F(LocateMessageBase, RaNamingADirectoryWithoutTheFileFails) {
  placeConfigRa(test.dir.path() + "/", "CURRENT");
  InDirectory inside(test.dir.path());
  test.platform.environment = {"RA=" + test.dir.makeDir("empty")};
  EXPECT_FALSE(locate());
}

// The RA value may have at most 244 characters, so that the separator,
// "CONFIG.RA" and the end mark fit in 255 bytes.
TEST_F(LocateMessageBase, RaValueOfMoreThan244CharactersFails) {
  // Both directories really exist and hold a CONFIG.RA, so length is the only difference between
  // success at 244 and failure at 245.
  for (std::size_t length : {244u, 245u}) {
    std::string relative = "d";  // appended piece by piece: see numberedNotice in tests/support
    relative += std::to_string(length);
    while (test.dir.file(relative).size() + 9 + 2 <= length) relative += "/abcdefgh";
    relative += '/';
    relative.append(length - test.dir.file(relative).size(), 'e');
    ASSERT_EQ(test.dir.file(relative).size(), length);
    placeConfigRa(test.dir.makeDir(relative), "DEEP");
    test.platform.environment = {"RA=" + test.dir.file(relative)};
    EXPECT_EQ(locate(), length == 244) << length;
  }
}

}  // namespace
}  // namespace veskoran
