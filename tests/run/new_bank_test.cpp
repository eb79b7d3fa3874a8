// The first run of a new bank: the settled register, the journal and the
// history are made, and one flush of the bank directory makes them all stay,
// before anything is written into them that a later run relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "draft/key_register.h"
#include "draft/settled_register.h"
#include "run/history.h"
#include "run/journal.h"
#include "support/bank_node.h"
#include "support/builders.h"
#include "support/crash_file_system.h"
#include "support/test_platform.h"

namespace veskoran::testing {
namespace {

constexpr NodeAddress kCentral{600, 1};
constexpr NodeAddress kMemberA{7, 1005};
constexpr NodeAddress kMemberB{120, 34};

// A member bank with one draft for its user, as the central bank forwarded it.
BankNode memberWithDraft(const TempDir& root) {
  BankNode bank(root.path(), "b", kMemberB, {{"Zhang San", 0}});
  DraftSpec spec;
  spec.payee = "Zhang San";
  spec.payeeBank = kMemberB;
  spec.remitterBank = kMemberA;
  spec.amount = 100;
  spec.serial = 5;
  MessageSpec message;
  message.origin = kCentral;
  message.destination = kMemberB;
  bank.deliver("1.MSG", buildDraftMessage(message, spec));
  return bank;
}

bool isBankDirectoryFlush(const std::string& call) {
  return call.rfind("sync directory ", 0) == 0 && call.find("/b/bank") != std::string::npos;
}

// Where in the run's mutating calls the one flush of the bank directory is
// (counted from 1, as crashAt counts), after a clean first run of the bank.
long bankDirectoryFlushOfAFirstRun() {
  TempDir root;
  BankNode bank = memberWithDraft(root);
  platform::PosixFileSystem posix;
  CrashFileSystem files(posix);
  EXPECT_EQ(bank.runInProcess(files), 0);
  const std::vector<std::string>& calls = files.mutatingLog();
  const auto flush = std::find_if(calls.begin(), calls.end(), isBankDirectoryFlush);
  return flush == calls.end() ? 0 : static_cast<long>(flush - calls.begin()) + 1;
}

// One flush of the bank directory, after the three files are made and
// before the history's first record and the journal's first entry.
TEST(NewBank, OneFlushOfTheBankDirectoryComesAfterItsFilesAreMadeAndBeforeTheyAreWritten) {
  TempDir root;
  BankNode bank = memberWithDraft(root);
  platform::PosixFileSystem posix;
  CrashFileSystem files(posix);
  ASSERT_EQ(bank.runInProcess(files), 0);
  EXPECT_EQ(bank.balance("Zhang San"), 99);

  const std::vector<std::string>& calls = files.mutatingLog();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), isBankDirectoryFlush), 1);
  const auto flush = std::find_if(calls.begin(), calls.end(), isBankDirectoryFlush);
  ASSERT_NE(flush, calls.end());
  for (const std::string name : {kSettledRegisterName, kJournalName, kHistoryName}) {
    SCOPED_TRACE(name);
    const auto made = std::find_if(calls.begin(), calls.end(), [&](const std::string& call) {
      return call.rfind("open or create ", 0) == 0 && call.find(name) != std::string::npos;
    });
    ASSERT_NE(made, calls.end());
    EXPECT_LT(made, flush);
    const auto written = std::find_if(calls.begin(), calls.end(), [&](const std::string& call) {
      return call.rfind("write ", 0) == 0 && call.find(name) != std::string::npos;
    });
    ASSERT_NE(written, calls.end());
    EXPECT_GT(written, flush);
  }
}

// A first run killed after it made the bank's files but before their flush
// leaves them on the disk but not made to stay; the run after it makes none
// of them. It must flush the bank directory all the same: after a power cut
// that follows it, what it settled is still in the register and the history,
// so neither the message (its delete was not flushed) nor a second copy of
// the draft is credited again.
TEST(NewBank, RunAfterAFirstRunKilledBeforeTheFlushMakesTheBankFilesStay) {
  const long flushAt = bankDirectoryFlushOfAFirstRun();
  ASSERT_GT(flushAt, 0);
  TempDir root;
  BankNode bank = memberWithDraft(root);
  const std::string copy = readFileBytes(bank.netmailDir() + "1.MSG");
  platform::PosixFileSystem posix;
  CrashFileSystem files(posix);
  files.crashAt(flushAt);
  bank.runInProcess(files);
  ASSERT_TRUE(files.crashed());
  ASSERT_TRUE(fileExists(bank.bankDir() + kSettledRegisterName));
  ASSERT_TRUE(fileExists(bank.bankDir() + kHistoryName));
  files.restartAfterKill();

  ASSERT_EQ(bank.runInProcess(files), 0);
  EXPECT_EQ(bank.balance("Zhang San"), 99);
  files.powerCut(bank.directory());

  EXPECT_EQ(bank.balance("Zhang San"), 99);
  EXPECT_EQ(readFileBytes(bank.bankDir() + kSettledRegisterName).size(), DupEntry::kSize);
  EXPECT_TRUE(fileExists(bank.bankDir() + kHistoryName));
  bank.deliver("2.MSG", copy);
  platform::PosixFileSystem healthy;
  EXPECT_EQ(bank.runInProcess(healthy), 0);
  EXPECT_EQ(bank.balance("Zhang San"), 99) << "the draft was credited again";
  EXPECT_TRUE(bank.netmailFiles().empty());
}

}  // namespace
}  // namespace veskoran::testing
