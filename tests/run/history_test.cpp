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

namespace veskoran::testing {
namespace {

CapturedRun morvaHistory(const std::vector<std::string>& arguments, const std::string& where) {
  std::vector<std::string> words{"history"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return runCaptured(kMorva, words, {}, where);
}

TEST_F(History, ADirectoryThatIsNoBankIsRefused) {
  const std::string plain = root.makeDir("plain");
  const struct {
    std::string directory;
    const char* says;
  } cases[] = {
      {plain, "not a bank directory"},
      {root.path() + "/missing", "no such directory"},
      {memberB.ledgerFile(), "a file, not a bank directory"},
  };
  for (const auto& c : cases) {
    const CapturedRun shown = morvaHistory({c.directory}, root.path());
    EXPECT_EQ(shown.exitCode, 1) << c.directory;
    EXPECT_NE(shown.err.find(c.says), std::string::npos) << shown.err;
    EXPECT_EQ(shown.out, "") << c.directory;
  }
  // A bank that has not run yet, and one whose history holds nothing.
  EXPECT_EQ(morvaHistory({memberB.bankDir()}, root.path()).out, "No history: the bank has not run yet.\n");
  writeFileBytes(memberB.bankDir() + kHistoryName, "");
  const CapturedRun empty = morvaHistory({memberB.bankDir()}, root.path());
  EXPECT_EQ(empty.exitCode, 0);
  EXPECT_EQ(empty.out, "The history is empty: no run has recorded anything yet.\n");
}

// One line per event, each with its run's start, so that grep finds a
// draft's whole story; --tail and --since cut it.
TEST_F(History, OneLinePerEventWithTailAndSince) {
  central.deliver("1.MSG", draftFor("Zhang San", 7));
  clear();
  const CapturedRun all = morvaHistory({central.bankDir()}, root.path());
  ASSERT_EQ(all.exitCode, 0) << all.err;
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = all.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(all.out.substr(at, end - at));
  }
  ASSERT_GE(lines.size(), 3u);
  // Each line begins with the start time of its run ("YYYY-MM-DD HH:MM:SS");
  // the runs of one clearing may start in different seconds, never earlier
  // than the one before.
  const std::string start = lines[0].substr(0, 19);
  std::string runStart = start;
  bool forwarded = false;
  for (const std::string& line : lines) {
    ASSERT_GE(line.size(), 21u) << line;
    EXPECT_EQ(line.substr(19, 2), "  ") << line;
    EXPECT_GE(line.substr(0, 19), runStart) << line;
    runStart = line.substr(0, 19);
    forwarded = forwarded || line.compare(21, 28, "1.MSG: forwarded to 6:120/34") == 0;
  }
  EXPECT_TRUE(forwarded) << all.out;

  const CapturedRun tail = morvaHistory({central.bankDir(), "--tail", "2"}, root.path());
  EXPECT_EQ(tail.out, lines[lines.size() - 2] + "\n" + lines.back() + "\n");
  EXPECT_EQ(morvaHistory({central.bankDir(), "--since", start.substr(0, 10)}, root.path()).out, all.out);
  EXPECT_EQ(morvaHistory({central.bankDir(), "--since", start}, root.path()).out, all.out);
  EXPECT_EQ(morvaHistory({central.bankDir(), "--since", "2099-01-01"}, root.path()).out,
            "No run started since then.\n");
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"--tail", "0"}, {"--tail", "x"}, {"--since", "yesterday"},
        {"--since", "2024-13-01"}}) {
    std::vector<std::string> arguments{central.bankDir()};
    arguments.insert(arguments.end(), wrong.begin(), wrong.end());
    EXPECT_EQ(morvaHistory(arguments, root.path()).exitCode, 2) << wrong[0] << " " << wrong[1];
  }
}

// A record cut short at the end is reported, not shown as garbage, and the
// next run cuts it away before its own records; bytes no run writes are
// reported with where they lie, and never cut.
TEST_F(History, ACutRecordIsReportedAndCutAwayByTheNextRun) {
  ASSERT_EQ(memberB.runProgram(), 0);
  const std::string path = memberB.bankDir() + kHistoryName;
  const std::string whole = readFileBytes(path);
  const std::string fragment = whole.substr(0, 5);  // the start of a run-start record
  writeFileBytes(path, whole + fragment);

  CapturedRun shown = morvaHistory({memberB.bankDir()}, root.path());
  EXPECT_EQ(shown.exitCode, 1);
  EXPECT_NE(shown.err.find("the last record is cut short (5 bytes at offset " + std::to_string(whole.size())),
            std::string::npos)
      << shown.err;
  EXPECT_NE(shown.out.find("run ended with exit code 0"), std::string::npos) << shown.out;

  ASSERT_EQ(memberB.runProgram(), 0);
  const std::string after = readFileBytes(path);
  EXPECT_EQ(after.substr(0, whole.size()), whole);
  const HistoryRead read = readHistory(std::vector<std::uint8_t>(after.begin(), after.end()));
  EXPECT_FALSE(read.tornTail);
  EXPECT_FALSE(read.damaged);
  EXPECT_EQ(read.wholeEnd, after.size());
  EXPECT_EQ(read.entries.size(), 4u);  // two runs, each its start and its end
  shown = morvaHistory({memberB.bankDir()}, root.path());
  EXPECT_EQ(shown.exitCode, 0) << shown.err;

  // The same far past the piece the run walks the lengths in: records of
  // many runs, one of them across each piece's end.
  std::string many;
  while (many.size() < 300 * 1024) many += after;
  writeFileBytes(path, many + fragment);
  ASSERT_EQ(memberB.runProgram(), 0);
  const std::string grown = readFileBytes(path);
  EXPECT_EQ(grown.substr(0, many.size()), many);
  const HistoryRead grownRead = readHistory(std::vector<std::uint8_t>(grown.begin(), grown.end()));
  EXPECT_FALSE(grownRead.tornTail);
  EXPECT_EQ(grownRead.wholeEnd, grown.size());
  writeFileBytes(path, after);

  const std::string damaged = after + std::string(6, '\0');
  writeFileBytes(path, damaged);
  shown = morvaHistory({memberB.bankDir()}, root.path());
  EXPECT_EQ(shown.exitCode, 1);
  EXPECT_NE(shown.err.find("damaged: 6 bytes at offset " + std::to_string(after.size())), std::string::npos)
      << shown.err;
  ASSERT_EQ(memberB.runProgram(), 0);
  EXPECT_EQ(readFileBytes(path).substr(0, damaged.size()), damaged) << "damage is never cut";
}

}  // namespace
}  // namespace veskoran::testing
