// The configuration file as a whole: its name, how much of it is read, and
// the values derived from it (own address, board number).
#include <gtest/gtest.h>

#include <string>

#include "config/settings.h"
#include "support/builders.h"
#include "support/case_name.h"
#include "support/test_platform.h"

namespace veskoran {
namespace {

using testing::TestPlatform;
using testing::writeFileBytes;

struct NameCase {
  const char* programPath;
  const char* configPath;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.programPath; }

class ConfigFileName : public ::testing::TestWithParam<NameCase> {};

// The name is worked out from the path's text alone, so these cases need no files.
TEST_P(ConfigFileName, CutsTheLastEightCharacters) {
  EXPECT_EQ(configFileName(GetParam().programPath), GetParam().configPath);
}

// "/opt/bank/veskoran" has 18 characters, 22 with ".EXE"; cutting 8 leaves the 14 of
// "/opt/bank/vesk". "/opt/bank/vk.x" has its own extension and 14 characters, so 6 remain,
// "/opt/b". The dot in "bank.d" belongs to a directory and does not count as an extension.
INSTANTIATE_TEST_SUITE_P(
    Paths, ConfigFileName,
    ::testing::Values(
        // No extension: taken as if ".EXE" followed.
        NameCase{"/opt/bank/veskoran", "/opt/bank/vesk.CFG"},
        NameCase{"/opt/bank.d/veskoran", "/opt/bank.d/vesk.CFG"},
        NameCase{"C:\\BANK.D\\VESKORAN", "C:\\BANK.D\\VESK.CFG"},
        // With an extension: cut as it stands.
        NameCase{"C:\\BANK\\VESKORAN.EXE", "C:\\BANK\\VESK.CFG"},
        NameCase{"/opt/bank/veskoran.bin", "/opt/bank/vesk.CFG"},
        NameCase{"/opt/bank/vk.x", "/opt/b.CFG"},
        // Four characters leave an empty base name; fewer cut into the
        // directory; a path shorter than eight leaves only ".CFG".
        NameCase{"/opt/bank/bank", "/opt/bank/.CFG"},
        NameCase{"/opt/bank/bank.exe", "/opt/bank/.CFG"},
        NameCase{"/opt/bank/vk", "/opt/ban.CFG"},
        NameCase{"/x", ".CFG"}),
    testing::PrintedCaseName());

// `net` and `node` matter only where `usable` is true; the refused cases carry zeros as fillers.
struct AddressCase {
  const char* text;
  bool usable;
  std::uint16_t net;
  std::uint16_t node;
};

void PrintTo(const AddressCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class OwnAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(OwnAddress, IsDerivedOrRefused) {
  const AddressCase& c = GetParam();
  // Everything but the address keeps its default, so whether the derivation succeeds depends on
  // the address text.
  Settings settings = defaultSettings();
  settings.address = CountedString(c.text);
  // This has to be an ASSERT: after a wrong result the test stops here instead of comparing
  // numbers that were not derived.
  ASSERT_EQ(deriveSettings(&settings), c.usable) << c.text;
  if (c.usable) {
    EXPECT_EQ(settings.ownAddress.net, c.net) << c.text;
    EXPECT_EQ(settings.ownAddress.node, c.node) << c.text;
  }
}

// Both numbers go up to 65535. 4294967297 is 2^32 + 1 and would wrap to a valid-looking 1 in
// 32-bit arithmetic, so the range has to hold while the digits are read, not just at the end.
// Blanks are accepted after the node but not inside or before a number, and nothing else may
// follow the node, neither a point nor a domain.
INSTANTIATE_TEST_SUITE_P(
    Texts, OwnAddress,
    ::testing::Values(AddressCase{"6:1234/56", true, 1234, 56},
                      // What stands before the ":" is not examined.
                      AddressCase{"fidonet:1234/56", true, 1234, 56},
                      AddressCase{":1234/56", true, 1234, 56},
                      AddressCase{"6:1234/56   ", true, 1234, 56},
                      AddressCase{"6:0/0", true, 0, 0}, AddressCase{"6:65535/65535", true, 65535, 65535},
                      AddressCase{"", false, 0, 0}, AddressCase{"1234/56", false, 0, 0},
                      AddressCase{"6:1234", false, 0, 0}, AddressCase{"6:/56", false, 0, 0},
                      AddressCase{"6:1234/", false, 0, 0}, AddressCase{"6:1234/56.1", false, 0, 0},
                      AddressCase{"6:1234/56@fidonet", false, 0, 0},
                      AddressCase{"6:12 34/56", false, 0, 0}, AddressCase{"6:1234 /56", false, 0, 0},
                      AddressCase{"6:1234/ 56", false, 0, 0}, AddressCase{"6:65536/1", false, 0, 0},
                      AddressCase{"6:1/65536", false, 0, 0},
                      AddressCase{"6:1/4294967297", false, 0, 0},
                      AddressCase{"6:1:2/3", false, 0, 0}),
    testing::NumberedCaseName());

struct BoardCase {
  const char* text;
  bool usable;
  std::uint8_t board;
};

void PrintTo(const BoardCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class BoardNumber : public ::testing::TestWithParam<BoardCase> {};

TEST_P(BoardNumber, IsDerivedOrRefused) {
  const BoardCase& c = GetParam();
  Settings settings = defaultSettings();
  // A usable address is needed first, since deriveSettings would otherwise refuse the settings
  // whatever the board text says.
  settings.address = CountedString("6:7/1005");
  settings.hudson = CountedString(c.text);
  ASSERT_EQ(deriveSettings(&settings), c.usable) << c.text;
  if (c.usable) {
    EXPECT_EQ(settings.boardNumber, c.board) << c.text;
  }
}

// An empty text and "0" both give board 0. The highest board is 200, so 201 and 255 are refused
// although they would fit in the byte. A blank may follow the digits, but a tab before them, a
// sign or a letter makes the whole text unusable.
INSTANTIATE_TEST_SUITE_P(Texts, BoardNumber,
                         ::testing::Values(BoardCase{"", true, 0}, BoardCase{"0", true, 0},
                                           BoardCase{"12", true, 12}, BoardCase{"12 ", true, 12},
                                           BoardCase{"200", true, 200}, BoardCase{"201", false, 0},
                                           BoardCase{"255", false, 0}, BoardCase{"1a", false, 0},
                                           BoardCase{"-1", false, 0}, BoardCase{"\t1", false, 0}),
                         testing::NumberedCaseName());

// A program "veskoran" in a temporary directory, whose configuration is
// "vesk.CFG" beside it.
class LoadSettings : public ::testing::Test {
 protected:
  std::string configPath() const { return test.dir.file("vesk.CFG"); }

  TestPlatform test;
  Settings settings = defaultSettings();
};

// Covers the whole path once: the name is derived from the program's path, the lines are read, and
// the address and board number are derived from them.
TEST_F(LoadSettings, ReadsTheFileNamedAfterTheProgramAndDerivesTheValues) {
  writeFileBytes(configPath(), testing::buildConfig({{"address", "6:7/1005"}, {"hudson", "12"}}));
  ASSERT_TRUE(loadSettings(test.platform, &settings));
  EXPECT_EQ(settings.ownAddress, (NodeAddress{7, 1005}));
  EXPECT_EQ(settings.boardNumber, 12);
}

// The derived name is "vesk.CFG" while the file on disk is "VESK.cfg", so both parts differ in
// case. The address must come out as net 600, node 1.
TEST_F(LoadSettings, FindsTheFileWhateverTheCaseOfItsName) {
  writeFileBytes(test.dir.file("VESK.cfg"), testing::buildConfig({{"address", "6:600/1"}}));
  ASSERT_TRUE(loadSettings(test.platform, &settings));
  EXPECT_EQ(settings.ownAddress, CentralBankAddress);
}

// Board 0 is the value that selects the JAM base; it comes from the default, as no line sets it.
TEST_F(LoadSettings, WithoutAHudsonLineNoticesGoToTheJamBase) {
  writeFileBytes(configPath(), testing::buildConfig({{"address", "6:7/1005"}}));
  ASSERT_TRUE(loadSettings(test.platform, &settings));
  EXPECT_EQ(settings.boardNumber, 0);
}

TEST_F(LoadSettings, ReadsOnlyTheFirst4096Bytes) {
  // One long comment up to byte 4087, then a line that the limit cuts after
  // "sysop=ABC" (bytes 4087 to 4095).
  std::string text = "address=6:7/1005\r\n";
  text += ';';  // appended piece by piece: see numberedNotice in tests/support
  // 19 characters are there already and 2 are kept for the line end, so 4066 x's are added and the
  // next line starts exactly at byte 4087.
  text.append(4087 - text.size() - 2, 'x');
  text += "\r\n";
  ASSERT_EQ(text.size(), 4087u);
  text += "sysop=ABCDEFGH\r\nbankname=Late\r\n";
  writeFileBytes(configPath(), text);
  ASSERT_TRUE(loadSettings(test.platform, &settings));
  // The cut line has no line end but still counts, with the 3 characters that were read. The
  // bankname line lies wholly beyond the limit, so the default stays.
  EXPECT_EQ(settings.sysop.bytes(), "ABC");
  EXPECT_EQ(settings.bankname, defaultSettings().bankname);
}

// The value is six characters long and still accepted, whereas "2000" is refused below: surplus
// blanks do no harm, surplus digits do.
TEST_F(LoadSettings, BlanksAfterTheBoardNumberDoNotCountAsDigits) {
  writeFileBytes(configPath(), testing::buildConfig({{"address", "6:7/1005"}, {"hudson", "12    "}}));
  ASSERT_TRUE(loadSettings(test.platform, &settings));
  EXPECT_EQ(settings.boardNumber, 12);
}

// No configuration file is written here, so the marker in `sysop` must survive.
TEST_F(LoadSettings, MissingFileFailsAndChangesNothing) {
  settings.sysop = CountedString("before");
  EXPECT_FALSE(loadSettings(test.platform, &settings));
  EXPECT_EQ(settings.sysop.bytes(), "before");
}

// Each file starts with a valid sysop line and goes wrong elsewhere: no address, an address
// without a node, a board above 200, a board with too many digits. If lines were stored in the
// caller's settings as they are read, "new" would show up there. The values may reach the caller
// only once the derivation has succeeded.
TEST_F(LoadSettings, UnusableFileFailsAndChangesNothing) {
  for (const auto& lines : {testing::buildConfig({{"sysop", "new"}}),
                            testing::buildConfig({{"sysop", "new"}, {"address", "6:7"}}),
                            testing::buildConfig({{"sysop", "new"}, {"address", "6:7/1005"},
                                                  {"hudson", "201"}}),
                            // cut to its three characters it would read as board 200
                            testing::buildConfig({{"sysop", "new"}, {"address", "6:7/1005"},
                                                  {"hudson", "2000"}})}) {
    writeFileBytes(configPath(), lines);
    Settings before = defaultSettings();
    before.sysop = CountedString("before");
    // A new copy for each file, so that one case cannot affect the next.
    Settings loaded = before;
    EXPECT_FALSE(loadSettings(test.platform, &loaded)) << lines;
    EXPECT_EQ(loaded.sysop.bytes(), "before") << lines;
  }
}

}  // namespace
}  // namespace veskoran
