// What `morva draft` and `morva ledger add` refuse so that no money is lost
// between them: a serial the remitter's bank issued a debited draft under
// before, and a name a draft cannot carry. Black box, through build/morva.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "draft/key_register.h"
#include "support/builders.h"
#include "tools/morva_fixture.h"

namespace veskoran::testing {
namespace {

std::vector<std::string> draft(const std::string& target, const std::map<std::string, std::string>& changes) {
  std::map<std::string, std::string> options = {{"payee", kZhangSanUtf8}, {"payee-bank", "120/34"},
                                                {"remitter", kLiSiUtf8},  {"remitter-bank", "7/1005"},
                                                {"amount", "100"},        {"serial", "5"}};
  for (const auto& [name, value] : changes) options[name] = value;
  std::vector<std::string> arguments = {"draft", target};
  for (const auto& [name, value] : options) {
    arguments.push_back("--" + name);
    arguments.push_back(value);
  }
  return arguments;
}

std::string key(NodeAddress bank, std::uint32_t serial) {
  auto bytes = DupEntry{bank, static_cast<std::uint16_t>(serial & 0xFFFF),
                        static_cast<std::uint16_t>(serial >> 16)}
                   .encode();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class MorvaSerialTest : public MorvaTest {
 protected:
  void SetUp() override {
    dir.makeDir("bank");
    dir.makeDir("net");
    write("bank/BANKINFO.BBS", buildLedger({{kLiSi, 1000}}, 1000));
  }
  CapturedRun debit(const std::string& target, const std::map<std::string, std::string>& changes = {}) {
    std::map<std::string, std::string> all = changes;
    all["debit"] = "bank/BANKINFO.BBS";
    return morva(draft(target, all));
  }
};

TEST_F(MorvaSerialTest, SerialIsRecordedBeforeTheDebitAndRefusedTheSecondTime) {
  CapturedRun first = debit("net");
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(read("bank/BANKINFO.BBS"), buildLedger({{kLiSi, 900}}, 900));
  EXPECT_EQ(read("bank/VESKORAN.ISS"), key({7, 1005}, 5));

  // The same serial again: refused, with nothing debited and nothing written.
  Snapshot before = snapshot();
  CapturedRun second = debit("net", {{"amount", "50"}});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_NE(second.err.find("--serial 5: the bank 6:7/1005 issued a draft under it before "
                            "(bank/VESKORAN.ISS); the central bank would drop this one as a duplicate"),
            std::string::npos)
      << second.err;
  EXPECT_NE(second.err.find("Nothing was debited"), std::string::npos) << second.err;
  EXPECT_EQ(snapshot(), before);
}

TEST_F(MorvaSerialTest, KeyIsTheRemittersBankAndTheWholeSerial) {
  ASSERT_EQ(debit("net", {{"serial", "65541"}}).exitCode, 0);  // high half 1, low half 5
  // Serial 5 shares the low half only; another bank may use 65541 too.
  CapturedRun low = debit("net", {{"serial", "5"}});
  EXPECT_EQ(low.exitCode, 0) << low.err;
  CapturedRun otherBank = debit("net", {{"serial", "65541"}, {"remitter-bank", "120/34"}});
  EXPECT_EQ(otherBank.exitCode, 0) << otherBank.err;
  EXPECT_EQ(read("bank/VESKORAN.ISS"), key({7, 1005}, 65541) + key({7, 1005}, 5) + key({120, 34}, 65541));
  EXPECT_EQ(debit("net", {{"serial", "65541"}}).exitCode, 1);
  EXPECT_EQ(debit("net", {{"serial", "4294967295"}}).exitCode, 0);
  EXPECT_EQ(debit("net", {{"serial", "4294967295"}}).exitCode, 1);
  EXPECT_EQ(read("bank/BANKINFO.BBS"), buildLedger({{kLiSi, 600}}, 600));
}

TEST_F(MorvaSerialTest, RefusedDebitKeepsTheSerialFreeAndADraftWithoutDebitIsNotRecorded) {
  // Refused before the serial is looked at: the serial stays free.
  EXPECT_EQ(debit("net", {{"amount", "1001"}}).exitCode, 1);
  EXPECT_FALSE(fileExists(path("bank/VESKORAN.ISS")));
  // A draft without a debit moves no money from this bank: a resend of a
  // draft (the demonstration's duplicate) is written, and records nothing.
  ASSERT_EQ(morva(draft("net", {})).exitCode, 0);
  EXPECT_FALSE(fileExists(path("bank/VESKORAN.ISS")));
  ASSERT_EQ(debit("net").exitCode, 0);
  ASSERT_EQ(morva(draft("net", {})).exitCode, 0);
  EXPECT_EQ(read("bank/VESKORAN.ISS"), key({7, 1005}, 5));
  EXPECT_EQ(read("bank/BANKINFO.BBS"), buildLedger({{kLiSi, 900}}, 900));
}

TEST_F(MorvaSerialTest, RecordCutShortHoldsNoSerialAndTheNextIsWrittenAfterItsLastWholeEntry) {
  write("bank/VESKORAN.ISS", key({7, 1005}, 9) + key({7, 1005}, 5).substr(0, 3));
  ASSERT_EQ(debit("net").exitCode, 0);
  EXPECT_EQ(read("bank/VESKORAN.ISS"), key({7, 1005}, 9) + key({7, 1005}, 5));
  EXPECT_EQ(debit("net", {{"serial", "9"}}).exitCode, 1);
}

TEST_F(MorvaSerialTest, RecordThatCannotBeReadRefusesTheDraft) {
  dir.makeDir("bank/VESKORAN.ISS");
  Snapshot before = snapshot();
  CapturedRun run = debit("net");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("bank/VESKORAN.ISS: cannot be opened"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("so nothing was debited"), std::string::npos) << run.err;
  EXPECT_EQ(snapshot(), before);
}

// --- one rule for names ---------------------------------------------------

struct NameCase {
  const char* label;
  std::string name;     // as given, UTF-8
  const char* refusal;  // what both commands say after the quoted name, or null
};

void PrintTo(const NameCase& entry, std::ostream* os) { *os << entry.label; }

class MorvaNameRuleTest : public MorvaTest, public ::testing::WithParamInterface<NameCase> {};

// `ledger add` takes exactly the names a draft carries: each name is taken
// by both commands or refused by both with the same words.
TEST_P(MorvaNameRuleTest, LedgerAddAndDraftTakeTheSameNames) {
  const NameCase& c = GetParam();
  write("BANKINFO.BBS", buildLedger({}, 0));
  dir.makeDir("net");
  CapturedRun add = morva({"ledger", "add", "BANKINFO.BBS", c.name, "1000"});
  CapturedRun payee = morva(draft("net", {{"payee", c.name}}));
  CapturedRun remitter = morva(draft("net", {{"remitter", c.name}, {"serial", "6"}}));
  if (c.refusal == nullptr) {
    EXPECT_EQ(add.exitCode, 0) << add.err;
    EXPECT_EQ(payee.exitCode, 0) << payee.err;
    EXPECT_EQ(remitter.exitCode, 0) << remitter.err;
    // The account the tool made is the one a draft from that remitter debits.
    CapturedRun debited = morva(draft("net", {{"remitter", c.name}, {"serial", "7"}, {"debit", "BANKINFO.BBS"}}));
    EXPECT_EQ(debited.exitCode, 0) << debited.err;
    return;
  }
  const std::string quoted = "\"" + c.name + "\" " + c.refusal;
  EXPECT_EQ(add.exitCode, 1);
  EXPECT_NE(add.err.find("ledger add: account name " + quoted), std::string::npos) << add.err;
  EXPECT_EQ(payee.exitCode, 1);
  EXPECT_NE(payee.err.find("draft: --payee " + quoted), std::string::npos) << payee.err;
  EXPECT_EQ(remitter.exitCode, 1);
  EXPECT_NE(remitter.err.find("draft: --remitter " + quoted), std::string::npos) << remitter.err;
  EXPECT_EQ(read("BANKINFO.BBS"), buildLedger({}, 0));
  EXPECT_TRUE(listDirectory(path("net")).empty());
}

constexpr char kTwoSpaces[] =
    "would not read back from a draft line (two spaces in a row, or a space at its end)";

INSTANTIATE_TEST_SUITE_P(
    Names, MorvaNameRuleTest,
    ::testing::Values(NameCase{"Latin", "Li Si", nullptr}, NameCase{"Chinese", kLiSiUtf8, nullptr},
                      NameCase{"LeadingSpace", " Li", nullptr},
                      NameCase{"Longest", std::string(34, 'n'), nullptr},
                      // 17 characters of two bytes each
                      NameCase{"LongestChinese", [] {
                                 std::string name;
                                 for (int i = 0; i < 17; ++i) name += "\xE6\x9D\x8E";  // 李
                                 return name;
                               }(),
                               nullptr},
                      NameCase{"OneByteTooLong", std::string(35, 'n'), "is 35 bytes in GB2312; 1 to 34 fit"},
                      NameCase{"Empty", "", "is 0 bytes in GB2312; 1 to 34 fit"},
                      NameCase{"TwoSpacesInside", "Li  Si", kTwoSpaces},
                      NameCase{"SpaceAtTheEnd", "Li ", kTwoSpaces},
                      NameCase{"Tab", "Li\tSi", "holds a control character"},
                      NameCase{"CarriageReturn", "Li\rSi", "holds a control character"},
                      NameCase{"NotInGb2312", "\xF0\x9F\x98\x80", "cannot be written in GB2312"}),
    caseLabel<NameCase>);

}  // namespace
}  // namespace veskoran::testing
