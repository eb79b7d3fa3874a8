// A central bank whose VESKORAN.LOG is a symbolic link: the run writes no
// file through a link, so every step that would write a line is refused the
// same way, recovery included, until a plain file stands there. Black-box:
// the built program and morva.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "run/journal.h"
#include "support/bank_node.h"
#include "support/builders.h"
#include "support/captured_run.h"
#include "support/crash_file_system.h"
#include "support/legacy_text.h"
#include "support/test_platform.h"
#include "support/unfinished_batch.h"

namespace veskoran::testing {
namespace {

constexpr NodeAddress kCentral{600, 1};
constexpr NodeAddress kMember{7, 1005};
const std::string kMorva = (std::filesystem::path(VESKORAN_BINARY).parent_path() / "morva").string();
const std::string kEarlierLog = "\r\n--- 04 Mar 03  09:07:00\r\n";

// A draft of 200 from Li Si at 7/1005 for Qian Qi, a user of the central bank.
std::string draftForCentral() {
  DraftSpec draft;
  draft.payee = "Qian Qi";
  draft.remitter = "Li Si";
  draft.payeeBank = kCentral;
  draft.remitterBank = kMember;
  draft.amount = 200;
  draft.serial = 5;
  MessageSpec message;
  message.origin = kMember;
  message.destination = kCentral;
  return buildDraftMessage(message, draft);
}

// "收  款:Qian Qi(6:600/1)<-Li Si(6:7/1005) 198..." as the log holds it.
const std::string kReceivedLine = legacyText("收  款:") + "Qian Qi(6:600/1)<-Li Si(6:7/1005) 200" +
                                  legacyText("镑") + "\r\n";

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class LinkedLog : public ::testing::Test {
 protected:
  LinkedLog() : central(root.path(), "c", kCentral, {{"Qian Qi", 50}}) {
    central.deliver("1.MSG", draftForCentral());
  }

  // The log's place taken by a link to `target`.
  void linkLog(const std::string& target) {
    std::filesystem::remove(central.logFile());
    std::filesystem::create_symlink(target, central.logFile());
  }

  // The link replaced by the file it led to, as the sysop mends it.
  void mendLog(const std::string& target) {
    std::filesystem::remove(central.logFile());
    if (std::filesystem::exists(target)) std::filesystem::rename(target, central.logFile());
  }

  CapturedRun morva(const std::vector<std::string>& arguments) {
    return runCaptured(kMorva, arguments, {"RA=" + central.directory()}, central.directory());
  }

  TempDir root;
  BankNode central;
};

TEST_F(LinkedLog, IsRefusedWithItsReasonAndNothingIsHandledUntilAPlainFileStandsThere) {
  const std::string target = root.path() + "/elsewhere.log";
  const struct {
    const char* what;
    bool targetExists;
  } cases[] = {{"a link to a log elsewhere", true}, {"a dangling link", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(target);
    if (c.targetExists) writeFileBytes(target, kEarlierLog);
    linkLog(target);

    const CapturedRun check = morva({"check", central.directory()});
    EXPECT_EQ(check.exitCode, 1) << check.out;
    EXPECT_NE(check.out.find("VESKORAN.LOG cannot be appended to: a symbolic link"), std::string::npos)
        << check.out;

    const CapturedRun plan = morva({"plan", central.directory()});
    EXPECT_NE(plan.out.find("the run would end with exit code 4"), std::string::npos) << plan.out;
    EXPECT_EQ(plan.out.find("would be created: " + central.logFile()), std::string::npos) << plan.out;

    for (int run = 0; run < 2; ++run) {
      EXPECT_EQ(central.runProgram(), 4);
      EXPECT_EQ(central.netmailFiles(), std::vector<std::string>{"1.MSG"});
      EXPECT_EQ(central.balance("Qian Qi"), 50);
      EXPECT_TRUE(std::filesystem::is_symlink(central.logFile()));
      EXPECT_EQ(fileExists(target), c.targetExists);
      if (c.targetExists) {
        EXPECT_EQ(readFileBytes(target), kEarlierLog);
      }
    }
  }

  mendLog(target);  // the dangling case: nothing there, the run creates it
  const CapturedRun mended = morva({"check", central.directory()});
  EXPECT_EQ(mended.out.find("VESKORAN.LOG"), std::string::npos) << mended.out;
  EXPECT_EQ(central.runProgram(), 0);
  EXPECT_EQ(central.balance("Qian Qi"), 50 + 198);
  EXPECT_TRUE(central.netmailFiles().empty());
  EXPECT_EQ(occurrences(readFileBytes(central.logFile()), kReceivedLine), 1u);
}

// Killed between the credit and the message's deletion, then the log is a
// link: recovery refuses it as every other step does, the journal says so,
// and once it is mended the next run completes the settlement once.
TEST_F(LinkedLog, RecoveryRefusesItTooAndCompletesOnceMended) {
  // Where the deletion comes, found on a twin of the bank.
  long deletion = 0;
  {
    TempDir twinRoot;
    BankNode twin(twinRoot.path(), "c", kCentral, {{"Qian Qi", 50}}, false);
    twin.deliver("1.MSG", draftForCentral());
    platform::PosixFileSystem posix;
    CrashFileSystem files(posix);
    ASSERT_EQ(twin.runInProcess(files), 0);
    for (std::size_t i = 0; i < files.mutatingLog().size() && deletion == 0; ++i) {
      const std::string& call = files.mutatingLog()[i];
      if (call.rfind("delete ", 0) == 0 && call.find("1.MSG") != std::string::npos) {
        deletion = static_cast<long>(i) + 1;
      }
    }
    ASSERT_GT(deletion, 0);
  }
  {
    platform::PosixFileSystem posix;
    CrashFileSystem files(posix);
    files.crashAt(deletion);
    central.runInProcess(files);
    ASSERT_TRUE(files.crashed());
  }
  ASSERT_EQ(central.balance("Qian Qi"), 50 + 198);
  ASSERT_EQ(central.netmailFiles(), std::vector<std::string>{"1.MSG"});
  ASSERT_FALSE(journalReadsEmpty(central.bankDir() + kJournalName));

  const std::string target = root.path() + "/elsewhere.log";
  std::filesystem::rename(central.logFile(), target);
  const std::string logBefore = readFileBytes(target);
  linkLog(target);
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(central.runProgram(), 4);
    EXPECT_EQ(central.balance("Qian Qi"), 50 + 198);
    EXPECT_EQ(central.netmailFiles(), std::vector<std::string>{"1.MSG"});
    EXPECT_FALSE(journalReadsEmpty(central.bankDir() + kJournalName));
    EXPECT_EQ(readFileBytes(target), logBefore);
  }
  const CapturedRun journal = morva({"journal", central.bankDir()});
  EXPECT_EQ(journal.exitCode, 0) << journal.err;
  EXPECT_NE(journal.out.find("VESKORAN.LOG here cannot be appended to: a symbolic link"), std::string::npos)
      << journal.out;
  EXPECT_NE(journal.out.find("exit code 4"), std::string::npos) << journal.out;

  mendLog(target);
  EXPECT_EQ(central.runProgram(), 0);
  EXPECT_EQ(central.balance("Qian Qi"), 50 + 198);
  EXPECT_TRUE(central.netmailFiles().empty());
  EXPECT_TRUE(journalReadsEmpty(central.bankDir() + kJournalName));
  EXPECT_EQ(occurrences(readFileBytes(central.logFile()), kReceivedLine), 1u);
  EXPECT_EQ(central.runProgram(), 0);
  EXPECT_EQ(occurrences(readFileBytes(central.logFile()), kReceivedLine), 1u);

  const CapturedRun history = morva({"history", central.bankDir()});
  EXPECT_EQ(history.exitCode, 0) << history.err;
  EXPECT_NE(history.out.find("1.MSG: completed from the journal: settled: 198 credited to Qian Qi"),
            std::string::npos)
      << history.out;
}

}  // namespace
}  // namespace veskoran::testing
