// morva journal as the sysop uses it: a batch whose credits the files cannot
// decide, shown with the figures each was judged on and what each decision
// would leave, decided several at a time, and read back as decided; and a
// directory that is not a bank.
#include <gtest/gtest.h>

#include "draft/ledger.h"
#include "support/builders.h"
#include "support/unfinished_batch.h"
#include "text/bytes.h"
#include "tools/morva_fixture.h"

namespace veskoran::testing {
namespace {

class UndecidedBatch : public ::testing::Test {
 protected:
  // The BBS changed every account of the batch after the run was killed:
  // Zhang San's balance lies between the figures before and after its
  // credit (10, 109), Li Si's above them (20, 218), Wang Wu's below (30, 327).
  UndecidedBatch() {
    const std::string ledger = readFileBytes(batch.bank().ledgerFile());
    total = getU32(reinterpret_cast<const std::uint8_t*>(ledger.data()) + LedgerHeader::kTotal);
    writeFileBytes(batch.bank().ledgerFile(),
                   buildLedger({{"Zhang San", 50}, {"Li Si", 500}, {"Wang Wu", 5}}, total));
  }
  CapturedRun morva(const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {"journal", batch.bank().bankDir()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return runCaptured(kMorva, words, {}, batch.bank().directory());
  }
  static void expectHas(const CapturedRun& run, const std::string& text) {
    EXPECT_NE(run.out.find(text), std::string::npos) << "no \"" << text << "\" in:\n" << run.out << run.err;
  }

  UnfinishedBatch batch;
  std::uint32_t total = 0;
};

TEST_F(UndecidedBatch, EachCreditShowsItsFiguresAndWhatEachDecisionLeaves) {
  ASSERT_EQ(batch.run(), 4);
  const CapturedRun shown = morva({});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  expectHas(shown, "3 credits wait for a decision");
  const std::string t = std::to_string(total);
  expectHas(shown, "figures:  balance 10 before the credit, 109 after it, amount 99, found 50");
  expectHas(shown, "resolve:  --resolve applied leaves the balance at 50 (total " + t +
                       "); --resolve not-applied makes it 149 (total " + std::to_string(total + 99) + ")");
  expectHas(shown, "figures:  balance 20 before the credit, 218 after it, amount 198, found 500");
  expectHas(shown, "figures:  balance 30 before the credit, 327 after it, amount 297, found 5");
}

// One command decides every credit of a group or all of them; a decided
// credit reads what was decided, and the next run makes it so.
TEST_F(UndecidedBatch, DecisionsTakeAGroupOrAllAndReadAsDecided) {
  const CapturedRun above = morva({"--resolve", "applied", "--entries", "above"});
  ASSERT_EQ(above.exitCode, 0) << above.err;
  expectHas(above, "Entry 2 (Li Si, credit 198): decided by the sysop: the credit is in the account "
                   "(--resolve applied); the next run leaves the balance at 500");
  expectHas(above, "2 credits still wait for a decision");
  EXPECT_EQ(above.out.find("Entry 1"), std::string::npos) << above.out;

  const CapturedRun shown = morva({});
  expectHas(shown, "account:  Li Si, credit 198");
  expectHas(shown, "ledger:   decided by the sysop: the credit is in the account");
  EXPECT_EQ(shown.out.find("credit 0"), std::string::npos) << shown.out;
  expectHas(shown, "2 credits wait for a decision");

  const CapturedRun rest = morva({"--resolve", "not-applied", "--entries", "all"});
  ASSERT_EQ(rest.exitCode, 0) << rest.err;
  expectHas(rest, "Entry 1 (Zhang San, credit 99): decided by the sysop: the credit is not in the "
                  "account (--resolve not-applied); the next run takes the balance from 50 to 149");
  expectHas(rest, "Entry 3 (Wang Wu, credit 297): decided by the sysop: the credit is not in the "
                  "account (--resolve not-applied); the next run takes the balance from 5 to 302");
  EXPECT_EQ(rest.out.find("still wait"), std::string::npos) << rest.out;
  const CapturedRun none = morva({"--resolve", "applied", "--entries", "all"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.err.find("no credit waits for a decision"), std::string::npos) << none.err;

  ASSERT_EQ(batch.run(), 0);
  EXPECT_EQ(batch.money(), (std::vector<long long>{149, 500, 302, total + 99 + 297}));
  EXPECT_TRUE(batch.bank().netmailFiles().empty());
  EXPECT_EQ(batch.notices(), 3u);
}

TEST_F(UndecidedBatch, EntriesNamedByNumberAndTheFirstAloneAsBefore) {
  const CapturedRun numbered = morva({"--resolve", "applied", "--entries", "3"});
  ASSERT_EQ(numbered.exitCode, 0) << numbered.err;
  expectHas(numbered, "Entry 3 (Wang Wu, credit 297)");
  EXPECT_EQ(numbered.out.find("Entry 1"), std::string::npos) << numbered.out;
  // Without --entries: the first credit waiting, as the form without it did.
  const CapturedRun first = morva({"--resolve", "not-applied"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  expectHas(first, "Entry 1 (Zhang San, credit 99)");
  expectHas(first, "1 credit still waits");
  EXPECT_EQ(morva({"--resolve", "applied", "--entries", "0"}).exitCode, 2);
  EXPECT_EQ(morva({"--entries", "all"}).exitCode, 2);
}

TEST(MorvaJournal, ADirectoryThatIsNotABankIsNamedAndRefused) {
  TempDir dir;
  writeFileBytes(dir.file("plain"), "x");
  dir.makeDir("empty");
  struct Case {
    std::string directory, says;
  } cases[] = {
      {dir.file("missing"), dir.file("missing") + ": no such directory"},
      {dir.file("empty"), dir.file("empty") + ": not a bank directory"},
      {dir.file("plain"), dir.file("plain") + ": a file, not a bank directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"journal", c.directory},
          std::vector<std::string>{"journal", c.directory, "--resolve", "applied"}}) {
      const CapturedRun run = runCaptured(kMorva, words, {}, dir.path());
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
      EXPECT_EQ(run.out, "");
    }
  }
  // A bank that has not settled anything yet is a bank.
  dir.makeDir("bank");
  writeFileBytes(dir.file("bank/BANKINFO.BBS"), buildLedger({}));
  const CapturedRun fresh = runCaptured(kMorva, {"journal", dir.file("bank")}, {}, dir.path());
  EXPECT_EQ(fresh.exitCode, 0) << fresh.err;
  EXPECT_NE(fresh.out.find("No journal"), std::string::npos) << fresh.out;
}

}  // namespace
}  // namespace veskoran::testing
