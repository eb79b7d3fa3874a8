// Notices kept for a later run are filed exactly once, whatever stops the
// runs that keep them and file them. A member bank settles two drafts while
// another program keeps its Hudson base refused (the notices are kept in
// VESKORAN.NTC), then runs with the base free (they are filed). The run is
// killed, or the power cut, at every mutating call of those two runs; then
// it runs once more with the base refused and twice with it free, and the
// base must hold each notice once, the accounts each credit once, and
// nothing may be left kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "platform/posix_file_system.h"
#include "support/bank_node.h"
#include "support/builders.h"
#include "support/crash_file_system.h"
#include "support/hudson_reader.h"
#include "support/scripted_file_system.h"
#include "support/test_notices.h"

namespace veskoran::testing {
namespace {

constexpr NodeAddress kCentral{600, 1};
constexpr NodeAddress kMember{7, 1005};
constexpr std::uint32_t kAmounts[] = {200, 300};

struct Bank {
  TempDir root;
  BankNode node{root.path(), "m", kMember, {{"Zhang San", 100}}, false};
  Bank() {
    std::uint32_t serial = 0;
    for (std::uint32_t amount : kAmounts) {
      DraftSpec draft;
      draft.payeeBank = kMember;
      draft.remitterBank = {120, 34};
      draft.amount = amount;
      draft.serial = ++serial;
      MessageSpec message;
      message.origin = kCentral;
      message.destination = kMember;
      node.deliver(std::to_string(serial) + ".msg", buildDraftMessage(message, draft));
    }
  }
  // A run while another program keeps MSGHDR.BBS refused.
  int runRefused(platform::FileSystem& files) {
    ScriptedFileSystem refusing(files);
    refusing.denyOpens("MSGHDR.BBS", 1000000);
    PauseCountingClock clock;
    return node.runInProcess(refusing, clock);
  }
  int runFree(platform::FileSystem& files) {
    PauseCountingClock clock;
    return node.runInProcess(files, clock);
  }
};

enum class Stop { Kill, PowerCut };

// What does not hold once the bank has run on after the fault.
std::vector<std::string> runCase(long n, Stop stop) {
  Bank bank;
  platform::PosixFileSystem posix;
  CrashFileSystem files(posix);
  files.crashAt(n);
  bank.runRefused(files);
  if (!files.crashed()) {
    files.checkpoint();
    bank.runFree(files);
  }
  if (files.crashed() && stop == Stop::PowerCut) files.powerCut(bank.node.directory());
  files.revive();
  bank.runRefused(files);
  bank.runFree(files);
  bank.runFree(files);

  std::vector<std::string> failures;
  const HudsonBase base = readHudsonBase(bank.node.messageBaseDir());
  for (std::uint32_t amount : kAmounts) {
    const std::string credited = std::to_string(amount - amount / 100) + " ";
    int found = 0;
    for (const auto& header : base.headers) {
      found += base.messageText(header).find(credited) != std::string::npos ? 1 : 0;
    }
    if (found != 1) {
      failures.push_back("the notice of " + std::to_string(amount) + " is in the base " +
                         std::to_string(found) + " times");
    }
  }
  if (base.headers.size() != std::size(kAmounts)) {
    failures.push_back("the base holds " + std::to_string(base.headers.size()) + " notices");
  }
  const long long balance = bank.node.balance("Zhang San");
  if (balance != 100 + 198 + 297) failures.push_back("balance " + std::to_string(balance));
  if (std::filesystem::exists(bank.node.bankDir() + "VESKORAN.NTC")) {
    failures.push_back("notices still kept");
  }
  if (!bank.node.netmailFiles().empty()) failures.push_back("drafts left in the netmail directory");
  return failures;
}

long mutatingCalls() {
  Bank bank;
  platform::PosixFileSystem posix;
  CrashFileSystem files(posix);
  EXPECT_EQ(bank.runRefused(files), 4);
  EXPECT_TRUE(std::filesystem::exists(bank.node.bankDir() + "VESKORAN.NTC"));
  EXPECT_EQ(bank.runFree(files), 0);
  if (std::getenv("VESKORAN_SWEEP_LOG") != nullptr) {
    for (std::size_t i = 0; i < files.mutatingLog().size(); ++i) {
      std::cout << "N=" << i + 1 << " " << files.mutatingLog()[i] << "\n";
    }
  }
  return files.mutatingCalls();
}

class KeptNotices : public ::testing::TestWithParam<Stop> {};

TEST_P(KeptNotices, AreFiledOnceWhereverTheRunsStop) {
  const long total = mutatingCalls();
  ASSERT_GT(total, 0);
  long failed = 0;
  for (long n = 1; n <= total; ++n) {
    const std::vector<std::string> failures = runCase(n, GetParam());
    if (failures.empty()) continue;
    ++failed;
    std::cout << "N=" << n << "\n";
    for (const std::string& failure : failures) std::cout << "    " << failure << "\n";
  }
  EXPECT_EQ(failed, 0) << failed << " of " << total << " cases (details above)";
}

INSTANTIATE_TEST_SUITE_P(Stops, KeptNotices, ::testing::Values(Stop::Kill, Stop::PowerCut),
                         [](const auto& param) {
                           return std::string(param.param == Stop::Kill ? "Kill" : "PowerCut");
                         });

}  // namespace
}  // namespace veskoran::testing
