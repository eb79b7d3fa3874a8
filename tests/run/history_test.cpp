// Every bank's run history, as the sysop reads it with morva history: a
// draft cleared across three banks, seen from each of them, and the history
// kept bounded.
#include <gtest/gtest.h>

#include <filesystem>

#include "run/history.h"
#include "run/version.h"
#include "support/bank_node.h"
#include "support/builders.h"
#include "support/captured_run.h"
#include "support/test_platform.h"

namespace veskoran::testing {
namespace {

constexpr NodeAddress kCentral{600, 1};
constexpr NodeAddress kMemberA{7, 1005};
constexpr NodeAddress kMemberB{120, 34};
const std::string kMorva = (std::filesystem::path(VESKORAN_BINARY).parent_path() / "morva").string();

std::string draftFor(const std::string& payee, std::uint32_t serial) {
  DraftSpec draft;
  draft.payee = payee;
  draft.remitter = "Li Si";
  draft.payeeBank = kMemberB;
  draft.remitterBank = kMemberA;
  draft.amount = 800;
  draft.serial = serial;
  MessageSpec message;
  message.origin = kMemberA;
  message.destination = kCentral;
  return buildDraftMessage(message, draft);
}

class History : public ::testing::Test {
 protected:
  History()
      : central(root.path(), "central", kCentral, {}),
        memberA(root.path(), "a", kMemberA, {{"Li Si", 1000}}),
        memberB(root.path(), "b", kMemberB, {{"Zhang San", 50}}) {}

  void clear() {
    for (int round = 0; round < 10; ++round) {
      for (BankNode* node : nodes) ASSERT_EQ(node->runProgram(), 0);
      if (deliverMail(nodes) == 0) return;
    }
    FAIL() << "messages still moving";
  }

  std::string history(const BankNode& bank) {
    CapturedRun shown = runCaptured(kMorva, {"history", bank.bankDir()}, {}, root.path());
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    return shown.out;
  }

  TempDir root;
  BankNode central, memberA, memberB;
  std::vector<BankNode*> nodes{&central, &memberA, &memberB};
};

TEST_F(History, EachBankSeesWhatItsRunsDid) {
  central.deliver("1.MSG", draftFor("Zhang San", 7));
  central.deliver("2.MSG", draftFor("Nobody", 8));
  clear();

  const std::string atCentral = history(central);
  EXPECT_NE(atCentral.find("run started (central bank), veskoran " + std::string(programVersion()) + "\n"),
            std::string::npos)
      << atCentral;
  EXPECT_NE(atCentral.find("forwarded to 6:120/34  [kind S, issued by 6:7/1005 serial 7, 800]"),
            std::string::npos)
      << atCentral;

  const std::string atPayeeBank = history(memberB);
  EXPECT_NE(atPayeeBank.find("settled: 792 credited to Zhang San, notice filed"), std::string::npos)
      << atPayeeBank;
  EXPECT_NE(atPayeeBank.find("returned to 6:600/1 with kind R"), std::string::npos) << atPayeeBank;
  EXPECT_NE(atPayeeBank.find("run ended with exit code 0"), std::string::npos) << atPayeeBank;

  const std::string atRemitterBank = history(memberA);
  EXPECT_NE(atRemitterBank.find("settled: 792 credited to Li Si, notice filed  [kind R, issued by 6:7/1005 serial 8"),
            std::string::npos)
      << atRemitterBank;
}

// What could not be done is named with its file and the system's words; a
// notice that found no base is kept, and the history says when it is filed.
TEST_F(History, NamesEachFailureAndFollowsAKeptNotice) {
  DraftSpec draft;
  draft.payee = "Zhang San";
  draft.payeeBank = kMemberB;
  draft.remitterBank = kMemberA;
  draft.amount = 800;
  draft.serial = 3;
  MessageSpec message;
  message.origin = kCentral;
  message.destination = kMemberB;
  memberB.deliver("1.MSG", buildDraftMessage(message, draft));
  const std::string header = memberB.messageBaseDir() + "/MSGHDR.BBS";
  std::filesystem::remove(header);
  ASSERT_EQ(memberB.runProgram(), 4);
  std::string shown = history(memberB);
  EXPECT_NE(shown.find("failed: open " + memberB.messageBaseDir() + ": No such file or directory"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("settled: 792 credited to Zhang San, no notice filed"), std::string::npos) << shown;
  EXPECT_NE(shown.find("notice for Zhang San: could not be filed, kept in VESKORAN.NTC"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("run ended with exit code 4"), std::string::npos) << shown;

  writeFileBytes(header, "");
  ASSERT_EQ(memberB.runProgram(), 0);
  shown = history(memberB);
  EXPECT_NE(shown.find("notice for Zhang San: filed now, from the notices kept in VESKORAN.NTC"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.rfind("run ended with exit code 0"), std::string::npos) << shown;

  // A run that cannot find CONFIG.RA still says so, and how it ended.
  std::filesystem::remove(memberB.directory() + "/CONFIG.RA");
  ASSERT_EQ(memberB.runProgram(), 1);
  shown = history(memberB);
  EXPECT_NE(shown.find("CONFIG.RA: No such file or directory"), std::string::npos) << shown;
  EXPECT_NE(shown.find("run ended with exit code 1"), std::string::npos) << shown;
}

TEST_F(History, GrownHistoryIsRotatedAtTheStartOfARun) {
  const std::string full(kHistoryRotateSize, '\0');
  writeFileBytes(memberB.bankDir() + kHistoryName, full);
  ASSERT_EQ(memberB.runProgram(), 0);
  EXPECT_EQ(readFileBytes(memberB.bankDir() + kOlderHistoryName), full);
  EXPECT_LT(readFileBytes(memberB.bankDir() + kHistoryName).size(), 64u);
  ASSERT_EQ(memberB.runProgram(), 0);
  EXPECT_EQ(readFileBytes(memberB.bankDir() + kOlderHistoryName), full) << "rotated again too soon";
}

TEST(HistoryRecords, RunStartsOfEveryBuildAreRead) {
  // A run's start as builds before the version wrote it (time, role), then
  // one with the version, then a record of a later build with more fields.
  const std::vector<std::uint8_t> bytes = {
      6, 0, 1, 0x10, 0x20, 0x30, 0x40, 1,                        // earlier build, central
      11, 0, 1, 0x11, 0x20, 0x30, 0x40, 0, 4, '0', '.', '2', '1',  // with its version
      11, 0, 1, 0x12, 0x20, 0x30, 0x40, 0, 3, '0', '.', '3', 9,  // more fields after it
      2, 0, 4, 3};                                             // its end, code 3
  const std::vector<HistoryEntry> entries = decodeHistory(bytes);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].time, 0x40302010u);
  EXPECT_TRUE(entries[0].central);
  EXPECT_EQ(entries[0].version, "");
  EXPECT_EQ(entries[1].time, 0x40302011u);
  EXPECT_FALSE(entries[1].central);
  EXPECT_EQ(entries[1].version, "0.21");
  EXPECT_EQ(entries[2].version, "0.3");
  EXPECT_EQ(entries[3].type, HistoryRecord::RunEnd);
  EXPECT_EQ(entries[3].exitCode, 3);
}

}  // namespace
}  // namespace veskoran::testing
