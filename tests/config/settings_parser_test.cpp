// The configuration parser: how "key = value" lines become settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/settings.h"
#include "support/case_name.h"

namespace veskoran {
namespace {

using namespace std::string_literals;

// Feeds configuration text to applySettingsText and compares the bytes of the resulting fields.
// parsed() lays the text over a fresh defaultSettings(), so a field the text does not set shows
// its built-in value, and several cases rely on that to prove that a line was ignored. The single
// tests cover a whole file, the findings list and the defaults; the table kValueCases then drives
// SettingsValue, with one text and one field per row. parsed() passes no findings list, which
// makes its result the reference for the test that does.
Settings parsed(const std::string& text) {
  Settings settings = defaultSettings();
  applySettingsText(text, &settings);
  return settings;
}

TEST(SettingsParser, CrLfFileWithCommentsBlankLinesAndCapitalsSetsEveryNamedSetting) {
  // Mixes what a hand-edited file may hold: blanks before a key or a comment, keys in any case,
  // and blanks, a tab or nothing around the "=". The tab in "NetMail\t" is the eighth character of
  // the key and must count as a blank, since "netmail2" with another eighth character matches
  // nothing.
  const std::string text =
      "; configuration of the bank\r\n"
      "\r\n"
      "  SYSOP  =  Wang Wu\r\n"
      "ADDRESS = 6:7/1005\r\n"
      "\r\n"
      "   ; a comment after blanks\r\n"
      "NetMail\t= C:\\FD\\MAIL\\\r\n"
      "BANKPATH=D:\\BANK\\\r\n"
      "Hudson = 12\r\n";
  Settings settings = parsed(text);
  const Settings defaults = defaultSettings();
  EXPECT_EQ(settings.sysop.bytes(), "Wang Wu");
  EXPECT_EQ(settings.address.bytes(), "6:7/1005");
  // The closing backslash belongs to the value, while the CR LF after it does not.
  EXPECT_EQ(settings.netmail.bytes(), "C:\\FD\\MAIL\\");
  EXPECT_EQ(settings.bankpath.bytes(), "D:\\BANK\\");
  EXPECT_EQ(settings.hudson.bytes(), "12");
  // Not named: the defaults stay.
  EXPECT_EQ(settings.bankname, defaults.bankname);
  EXPECT_EQ(settings.currency, defaults.currency);
  EXPECT_EQ(settings.jampath, defaults.jampath);
  EXPECT_EQ(settings.secfile, defaults.secfile);
}

// The sysop's tool is told of each key the parser did not know and each
// value it cut; the settings come out the same as without being told.
TEST(SettingsParser, NamesUnknownKeysAndCutValuesWithoutChangingTheSettings) {
  // 54 bytes long, so a cut at 50 loses the final "tes/".
  const std::string longPath = "/srv/a-directory-name-long-enough-to-pass-fifty-bytes/";
  // Five of these seven lines must give a finding, in the order of the text. "East Lake Savings"
  // has 17 bytes for a capacity of 12 and is cut. The line without "=" is passed over silently,
  // and the address fits, so neither is reported.
  const std::string text =
      "bankpth=/srv/bank/\r\n"
      "bank path = /srv/bank/\r\n"
      "netmail=" +
      longPath +
      "\r\n"
      "bankname=East Lake Savings\r\n"
      "no equals sign\r\n"
      "netmail2=x\r\n"
      "address=6:7/1005\r\n";
  std::vector<SettingsFinding> findings;
  Settings told = defaultSettings();
  applySettingsText(text, &told, &findings);
  const Settings quiet = parsed(text);
  // Goes through the keyword table by member pointer, so a keyword added there is compared here
  // without a change to this test.
  for (const SettingKeyword& keyword : settingKeywords()) {
    EXPECT_EQ((told.*keyword.value).bytes(), (quiet.*keyword.value).bytes()) << keyword.name;
  }
  EXPECT_EQ(told.netmail.bytes(), longPath.substr(0, kDirectoryInUse));

  using Kind = SettingsFinding::Kind;
  // Must be an ASSERT: the lines below index findings[0] to findings[4], and a shorter list would
  // be read past its end.
  ASSERT_EQ(findings.size(), 5u);
  EXPECT_EQ(findings[0].kind, Kind::UnknownKey);
  EXPECT_EQ(findings[0].key, "bankpth");
  EXPECT_EQ(findings[0].value, "/srv/bank/");
  EXPECT_EQ(findings[1].kind, Kind::UnknownKey);
  EXPECT_EQ(findings[1].key, "bank path ");  // blanks before the "=" belong to the key
  EXPECT_EQ(findings[2].kind, Kind::ValueCut);
  EXPECT_EQ(findings[2].key, "netmail");
  // The finding carries the value as written, all 54 bytes, and not the 50 that were stored, so
  // the user can be shown what was lost.
  EXPECT_EQ(findings[2].value, longPath);
  EXPECT_EQ(findings[2].capacity, kDirectoryInUse);
  EXPECT_EQ(findings[3].kind, Kind::ValueCut);
  EXPECT_EQ(findings[3].capacity, kBankNameCapacity);
  // Matched on its first eight characters: "netmail2" is no keyword.
  EXPECT_EQ(findings[4].kind, Kind::UnknownKey);
  EXPECT_EQ(findings[4].key, "netmail2");
}

TEST(SettingsParser, DefaultsAreTheBuiltInValues) {
  const Settings settings = defaultSettings();
  EXPECT_EQ(settings.netmail.bytes(), "C:\\IM\\MAIL\\");
  EXPECT_EQ(settings.bankpath.bytes(), "F:\\RA\\BANK\\");
  // Nine bytes, five letters and two double-byte characters, so the default itself fits the bank
  // name's capacity of 12.
  EXPECT_EQ(settings.bankname.bytes(), "Halvo\xD2\xF8\xD0\xD0"s);  // "Halvo银行"
  EXPECT_EQ(settings.currency.bytes(), "Halvo");
  EXPECT_TRUE(settings.address.empty());
  EXPECT_TRUE(settings.hudson.empty());
  EXPECT_TRUE(settings.jampath.empty());
  EXPECT_TRUE(settings.secfile.empty());
}

// One row of the table. A text whose effect on two fields matters appears in two rows, because a
// row looks at one field.
struct ValueCase {
  const char* what;
  // A std::string, because some texts hold a NUL: those rows need the s suffix, as a plain literal
  // would be converted only up to its first NUL and the rest of the text would go untested.
  std::string text;
  // A pointer to member, so that one test body can check whichever field the row names.
  CountedString Settings::*setting;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ValueCase. It makes a failure show the description instead of the object's raw bytes.
void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.what; }

class SettingsValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(SettingsValue, GivesTheExpectedBytes) {
  const ValueCase& c = GetParam();
  Settings settings = parsed(c.text);
  EXPECT_EQ(std::string((settings.*c.setting).bytes()), c.expected) << c.what;
}

// Has to stand above kValueCases: objects in one source file are initialized in the order of their
// definitions, and the rows copy this string while the table is being built.
const std::string kDefaultBankName = "Halvo\xD2\xF8\xD0\xD0"s;

// The first byte after "=" and any spaces is taken as it is, even a tab or another "="; after that
// a tab becomes a space and an "=" starts the value over. So "a==b" drops "a", takes the second
// "=" as a first byte and gives "=b". Values end at CR or LF, but comments only at CR. ^Z ends the
// whole text anywhere; NUL does so too, except inside a value, where it ends that value alone. The
// literal "\x1A" is split from "bankname" because the hex escape would otherwise swallow "ba".
const ValueCase kValueCases[] = {
    {"spaces after = are passed over", "netmail=   C:\\MAIL\\\r\n", &Settings::netmail,
     "C:\\MAIL\\"},
    {"trailing spaces are kept", "bankname=Halvo  \r\n", &Settings::bankname, "Halvo  "},
    {"a tab after = is the first character", "sysop=\tWang\r\n", &Settings::sysop, "\tWang"},
    {"a later tab counts as a space", "sysop=Wang\tWu\r\n", &Settings::sysop, "Wang Wu"},
    {"a ; after the value belongs to it", "sysop=Wang ; Wu\r\n", &Settings::sysop, "Wang ; Wu"},
    {"k=a==b gives =b", "sysop=a==b\r\n", &Settings::sysop, "=b"},
    {"k = a= b gives b", "sysop = a= b\r\n", &Settings::sysop, "b"},
    {"the value is what follows the last =", "sysop=a=b=c\r\n", &Settings::sysop, "c"},
    {"last line without a line end", "currency=Yuan\r\nsysop=Wang", &Settings::sysop, "Wang"},
    {"a line ending in LF alone", "sysop=Wang\nbankname=B\n", &Settings::bankname, "B"},
    {"a keyword given twice takes the last", "sysop=A\r\nsysop=B\r\n", &Settings::sysop, "B"},
    {"a key longer than eight matches its first eight", "BankPathXYZ=D:\\B\\\r\n",
     &Settings::bankpath, "D:\\B\\"},
    {"a key that is a keyword's prefix matches nothing", "bank=X\r\n", &Settings::bankname,
     kDefaultBankName},
    {"only spaces after = make the setting empty", "bankname=   \r\n", &Settings::bankname, ""},
    {"= at the end of the text makes it empty", "bankname=", &Settings::bankname, ""},
    {"a line without = is ignored", "bankname Morva\r\nsysop=A\r\n", &Settings::bankname,
     kDefaultBankName},
    {"the line after one without = still counts", "bankname Morva\r\nsysop=A\r\n",
     &Settings::sysop, "A"},
    {"LF-only: a comment hides the lines up to the next CR",
     "sysop=A\n;note\nbankname=B\ncurrency=C\rhudson=5\n", &Settings::bankname,
     kDefaultBankName},
    {"LF-only: the line after that CR counts",
     "sysop=A\n;note\nbankname=B\ncurrency=C\rhudson=5\n", &Settings::hudson, "5"},
    {"LF-only: a comment without any CR hides the rest", "sysop=A\n;note\nbankname=B\n",
     &Settings::bankname, kDefaultBankName},
    {"^Z ends the text", "sysop=A\r\n\x1A" "bankname=B\r\n", &Settings::bankname,
     kDefaultBankName},
    {"^Z inside a value ends it and the text", "sysop=Wa\x1Ang\r\nbankname=B\r\n",
     &Settings::sysop, "Wa"},
    {"^Z inside a value: nothing after it counts", "sysop=Wa\x1Ang\r\nbankname=B\r\n",
     &Settings::bankname, kDefaultBankName},
    {"^Z inside a comment ends the text", "; note\x1A\r\nbankname=B\r\n", &Settings::bankname,
     kDefaultBankName},
    {"NUL inside a value ends the value", "sysop=Wa\0ng\r\nbankname=B\r\n"s, &Settings::sysop,
     "Wa"},
    {"NUL inside a value: the next line counts", "sysop=Wa\0ng\r\nbankname=B\r\n"s,
     &Settings::bankname, "B"},
    {"NUL between lines ends the text", "sysop=A\r\n\0bankname=B\r\n"s, &Settings::bankname,
     kDefaultBankName},
    {"NUL inside a comment ends the text", "; note\0\r\nbankname=B\r\n"s, &Settings::bankname,
     kDefaultBankName},
    {"GB2312 bytes pass unchanged", "bankname=\xC4\xA6\xB6\xFB\r\n", &Settings::bankname,
     "\xC4\xA6\xB6\xFB"},
    // Cut to the capacity or to the length in use.
    {"sysop cut to 35", "sysop=" + std::string(40, 'S') + "\r\n", &Settings::sysop,
     std::string(35, 'S')},
    {"address cut to 19", "address=" + std::string(25, '6') + "\r\n", &Settings::address,
     std::string(19, '6')},
    {"bankname cut to 12", "bankname=" + std::string(20, 'B') + "\r\n", &Settings::bankname,
     std::string(12, 'B')},
    {"currency cut to 12", "currency=" + std::string(13, 'C') + "\r\n", &Settings::currency,
     std::string(12, 'C')},
    {"hudson cut to 3", "hudson=1234\r\n", &Settings::hudson, "123"},
    {"netmail cut to the 50 in use", "netmail=" + std::string(60, 'N') + "\r\n",
     &Settings::netmail, std::string(50, 'N')},
    {"bankpath cut to the 50 in use", "bankpath=" + std::string(51, 'P') + "\r\n",
     &Settings::bankpath, std::string(50, 'P')},
    {"secfile cut to the 50 in use", "secfile=" + std::string(63, 'F') + "\r\n",
     &Settings::secfile, std::string(50, 'F')},
    {"jampath cut to the 58 in use", "jampath=" + std::string(70, 'J') + "\r\n",
     &Settings::jampath, std::string(58, 'J')},
    {"a cut value does not spill into the next setting",
     "bankname=" + std::string(20, 'B') + "\r\n", &Settings::currency, "Halvo"},
};

// Each row runs as a test of its own, so one failing row does not keep the others from running.
INSTANTIATE_TEST_SUITE_P(Lines, SettingsValue, ::testing::ValuesIn(kValueCases), testing::NumberedCaseName());

}  // namespace
}  // namespace veskoran
