// The tool around the clearing program: accounts made and drafts issued by
// morva, cleared by three runs of veskoran with morva's stand-in mailer
// between them, and the outcome read back through morva.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bank_node.h"
#include "tools/morva_fixture.h"

namespace veskoran::testing {
namespace {

// Three banks in one temporary directory, a central one and two members. A test opens accounts,
// issues drafts at member A and calls clear(), which alternates bank runs and mail until nothing
// moves; only then are balances, notices and logs final.
class MorvaRoundTripTest : public MorvaTest {
 protected:
  // Gives a bank an account file made by the tool.
  void openAccounts(const BankNode& bank, const std::vector<std::pair<std::string, std::string>>& accounts) {
    // Takes away any account file already there, so that the runs work on one made entirely by
    // morva.
    std::filesystem::remove(bank.ledgerFile());
    ASSERT_EQ(morva({"ledger", "create", bank.ledgerFile()}).exitCode, 0);
    for (const auto& [name, balance] : accounts) {
      ASSERT_EQ(morva({"ledger", "add", bank.ledgerFile(), name, balance}).exitCode, 0);
    }
  }

  // Puts the draft into member A's netmail directory and debits 李四 with the full amount at once,
  // so his account must exist and cover it before the call. Serials differ so that the second
  // draft is not taken for a duplicate.
  void issue(const std::string& payee, const std::string& amount, const std::string& serial) {
    CapturedRun run = morva({"draft", memberA.netmailDir(), "--payee", payee, "--payee-bank", "120/34",
                             "--remitter", kLiSiUtf8, "--remitter-bank", "7/1005", "--amount", amount,
                             "--serial", serial, "--debit", memberA.ledgerFile()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }

  // Runs every bank, then the mailer, until no message moves.
  void clear() {
    // The limit turns messages that circulate endlessly into a failure instead of a hang.
    for (int round = 0; round < 10; ++round) {
      for (BankNode* node : {&central, &memberA, &memberB}) ASSERT_EQ(node->runProgram(), 0);
      CapturedRun mail = morva({"mailer", "600/1=" + central.netmailDir(), "7/1005=" + memberA.netmailDir(),
                                "120/34=" + memberB.netmailDir()});
      ASSERT_EQ(mail.exitCode, 0) << mail.err;
      // Checked after all three banks have run in this round, so whatever they wrote has already
      // been offered to the mailer.
      if (mail.out == "moved 0\n") return;
    }
    FAIL() << "messages still moving after 10 rounds";
  }

  // The addresses must match those given to the mailer in clear() and to the draft command in
  // issue(). All three start without accounts.
  BankNode central{dir.path(), "central", {600, 1}, {}};
  BankNode memberA{dir.path(), "a", {7, 1005}, {}};
  BankNode memberB{dir.path(), "b", {120, 34}, {}};
};

TEST_F(MorvaRoundTripTest, DraftsIssuedByTheToolAreSettledAndRefunded) {
  openAccounts(memberA, {{kLiSiUtf8, "1000"}});
  openAccounts(memberB, {{kZhangSanUtf8, "50"}});
  issue(kZhangSanUtf8, "800", "1");
  issue(kWangWuUtf8, "100", "2");  // no account at the payee's bank
  clear();

  EXPECT_EQ(morva({"ledger", "list", memberA.ledgerFile()}).out,
            memberA.ledgerFile() + ": format word 0x0102, total 199\n   balance  check  name\n" +
                "       199  ok     " + kLiSiUtf8 + "\n1 account\n");  // 1000 - 800 - 100 + 99
  // Of the 800 debited at member A, 792 arrive: a fee of 8, one per cent, is taken. The refund of
  // 100 likewise comes back as 99.
  EXPECT_EQ(morva({"ledger", "list", memberB.ledgerFile()}).out,
            memberB.ledgerFile() + ": format word 0x0102, total 842\n   balance  check  name\n" +
                "       842  ok     " + kZhangSanUtf8 + "\n1 account\n");  // 50 + 792

  // Exactly one notice at member B, since the draft for 王五 was not paid there; its return notice
  // is looked for at member A.
  std::string receipts = morva({"notices", "hudson", memberB.messageBaseDir()}).out;
  EXPECT_NE(receipts.find(std::string("     1      1  ")), std::string::npos) << receipts;
  EXPECT_NE(receipts.find(kZhangSanUtf8), std::string::npos) << receipts;
  EXPECT_NE(receipts.find("1 message\n"), std::string::npos) << receipts;
  std::string returns = morva({"notices", "hudson", memberA.messageBaseDir(), "--show", "1"}).out;
  EXPECT_NE(returns.find(
                "\xE9\x93\xB6\xE8\xA1\x8C\xE6\xB1\x87\xE7\xA5\xA8\xE9\x80\x80\xE5\x9B\x9E"),  // 银行汇票退回
            std::string::npos)
      << returns;

  // The central bank logs the transfer with the full 800, not the 792 credited.
  std::string log = morva({"log", central.logFile()}).out;
  EXPECT_NE(log.find("\xE8\xBD\xAC  \xE6\xAC\xBE:" + std::string(kZhangSanUtf8) + "(6:120/34)<-" + kLiSiUtf8 +
                     "(6:7/1005) 800\xE9\x95\x91\n"),  // 转  款:张三(6:120/34)<-李四(6:7/1005) 800镑
            std::string::npos)
      << log;
  // Empty netmail directories show that each draft was finished and none was left lying at a bank.
  for (const BankNode* node : {&central, &memberA, &memberB}) {
    EXPECT_TRUE(node->netmailFiles().empty()) << node->directory();
  }
}

}  // namespace
}  // namespace veskoran::testing
