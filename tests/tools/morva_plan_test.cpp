// morva plan against the real run: over the same banks, every message the
// run then handles is named by the plan with the outcome the run produced,
// and the plan itself leaves every file and directory as it found them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "draft/draft_line.h"
#include "draft/settled_register.h"
#include "platform/posix_file_system.h"
#include "run/message_outcome.h"
#include "support/bank_node.h"
#include "support/builders.h"
#include "support/captured_run.h"
#include "support/test_platform.h"
#include "tools/morva_fixture.h"

namespace veskoran::testing {
namespace {

constexpr NodeAddress kCentral{600, 1};
constexpr NodeAddress kMemberA{7, 1005};
constexpr NodeAddress kMemberB{120, 34};
constexpr NodeAddress kUnregistered{9, 9};

std::string addressText(NodeAddress address) {
  return "6:" + std::to_string(address.net) + "/" + std::to_string(address.node);
}

DraftSpec draft(char kind, NodeAddress payeeBank, NodeAddress remitterBank, std::uint32_t serial,
                const std::string& payee = "Zhang San", const std::string& remitter = "Li Si",
                bool goodSum = true) {
  DraftSpec spec;
  spec.kind = kind;
  spec.payee = payee;
  spec.remitter = remitter;
  spec.payeeBank = payeeBank;
  spec.remitterBank = remitterBank;
  spec.amount = 200;
  spec.serial = serial;
  spec.correctChecksum = goodSum;
  return spec;
}

std::string messageTo(NodeAddress bank, NodeAddress origin, const DraftSpec& spec,
                      std::uint16_t attribute = 0x0101, const std::string& subject = "") {
  MessageSpec message;
  message.origin = origin;
  message.destination = bank;
  message.attribute = attribute;
  message.subject = subject;
  return buildDraftMessage(message, spec);
}

// Every file and directory below `root`: bytes, modification and change
// times (a directory's change with every file made, renamed or deleted in it).
using FullSnapshot = std::map<std::string, std::string>;
FullSnapshot snapshotWithTimes(const std::string& root) {
  FullSnapshot all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat info {};
    EXPECT_EQ(::lstat(entry.path().c_str(), &info), 0);
    std::ostringstream state;
    state << info.st_size << ' ' << info.st_mtim.tv_sec << '.' << info.st_mtim.tv_nsec << ' '
          << info.st_ctim.tv_sec << '.' << info.st_ctim.tv_nsec << ' ';
    if (entry.is_regular_file()) state << readFileBytes(entry.path().string());
    all[entry.path().string()] = state.str();
  }
  return all;
}

// What the plan must say of an outcome, after the message's name and what
// it is: the words the run's history shows for it.
std::string expectedOutcome(const MessageOutcome& outcome) {
  switch (outcome.kind) {
    case OutcomeKind::LeftAlone:
      return "no draft line: left for the sysop";
    case OutcomeKind::Settled:
      return "settled: " + std::to_string(outcome.credited) + " credited to " +
             std::string(outcome.account.bytes());
    case OutcomeKind::AlreadySettled:
      return "settled by an earlier run: deleted";
    case OutcomeKind::Forwarded:
      return "forwarded to " + addressText(outcome.sentTo);
    case OutcomeKind::Returned:
      return "returned to " + addressText(outcome.sentTo) + " with kind " +
             static_cast<char>(outcome.returnKind);
    case OutcomeKind::Duplicate:
      return "a duplicate: deleted";
    case OutcomeKind::Voided:
      return "voided: deleted";
    case OutcomeKind::TakenIn:
      return "file attach: taken into the bank directory";
    case OutcomeKind::AttachRefused:
      return "file attach: refused";
    case OutcomeKind::NotHandled:
      return "not handled";
    case OutcomeKind::Unfinished:
      return "begun and journaled";
  }
  return "?";
}

std::map<std::string, std::string> planLines(const std::string& out) {
  std::map<std::string, std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::size_t colon = line.find(": ");
    if (colon != std::string::npos && line.find(".MSG") < colon) lines[line.substr(0, colon)] = line;
  }
  return lines;
}

class PlanAgainstRun : public ::testing::Test {
 protected:
  PlanAgainstRun()
      : central(root.path(), "central", kCentral, {{"Zhang San", 1000}, {"Li Si", 500}}),
        member(root.path(), "member", kMemberB, {{"Zhang San", 1000}, {"Li Si", 500}}) {
    // The central bank: each of its outcomes once.
    central.deliver("1.MSG", messageTo(kCentral, kMemberA, draft('S', kMemberB, kMemberA, 1)));
    central.deliver("2.MSG", messageTo(kCentral, kMemberA, draft('S', kMemberB, kMemberA, 1)));  // again
    central.deliver("3.MSG", messageTo(kCentral, kMemberA,
                                       draft('S', kMemberB, kMemberA, 2, "Zhang San", "Li Si", false)));
    central.deliver("4.MSG", messageTo(kCentral, kMemberA, draft('S', kMemberB, kUnregistered, 3)));
    central.deliver("5.MSG", messageTo(kCentral, kMemberA, draft('S', kCentral, kMemberA, 4)));
    central.deliver("6.MSG", messageTo(kCentral, kMemberA, draft('S', kCentral, kMemberA, 5, "Nobody")));
    MessageSpec letter;
    letter.origin = kMemberA;
    letter.destination = kCentral;
    letter.text = std::string("Hello, bank.\r") + '\0';
    central.deliver("7.MSG", buildMessage(letter));

    // The member: settled, returned, taken in, refused, voided, forwarded,
    // already settled and one whose refund cannot be applied.
    member.deliver("1.MSG", messageTo(kMemberB, kCentral, draft('S', kMemberB, kMemberA, 11)));
    member.deliver("2.MSG", messageTo(kMemberB, kCentral, draft('S', kMemberB, kMemberA, 12, "Nobody")));
    member.deliver("3.MSG",
                   messageTo(kMemberB, kCentral, draft('S', kMemberB, kMemberA, 13), 0x0111, "RATES.ZIP"));
    member.deliver("4.MSG",
                   messageTo(kMemberB, kCentral, draft('S', kMemberB, kMemberA, 14), 0x0111, "NONE.ZIP"));
    member.deliver("5.MSG", messageTo(kMemberB, kCentral,
                                      draft('C', kMemberB, kMemberA, 15, "Zhang San", "Li Si", false)));
    member.deliver("6.MSG", messageTo(kMemberB, kCentral,
                                      draft('R', kMemberA, kMemberB, 16, "Zhang San", "Li Si", false)));
    member.deliver("7.MSG", messageTo(kMemberB, kCentral, draft('S', kMemberB, kMemberA, 17)));
    member.deliver("8.MSG",
                   messageTo(kMemberB, kCentral, draft('R', kMemberB, kMemberA, 18, "Zhang San", "Nobody")));
    writeFileBytes(member.directory() + "/RATES.ZIP", "rates");
    // Serial 17 was credited by an earlier run whose deletion failed.
    DraftLine line;
    std::string bytes = buildDraftLine(draft('S', kMemberB, kMemberA, 17));
    EXPECT_NE(readDraftLine(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &line),
              DraftCheck::NoLine);
    auto entry = settledKey(line).encode();
    writeFileBytes(member.bankDir() + kSettledRegisterName, std::string(entry.begin(), entry.end()));
  }

  // Runs the plan, then the run itself over the same files, and compares
  // message by message. Gives the outcomes the run produced.
  std::vector<OutcomeKind> planThenRun(const BankNode& bank) {
    const FullSnapshot before = snapshotWithTimes(root.path());
    CapturedRun plan =
        runCaptured(kMorva, {"plan", bank.directory()}, {"RA=" + bank.directory()}, root.path());
    EXPECT_EQ(plan.exitCode, 0) << plan.out << plan.err;
    EXPECT_EQ(snapshotWithTimes(root.path()), before) << "the plan changed a file";
    const std::map<std::string, std::string> planned = planLines(plan.out);

    std::vector<OutcomeKind> kinds;
    std::size_t handled = 0;
    platform::PosixFileSystem files;
    auto recorded = [&](RunState& state) {
      const std::string name = state.message.path.substr(state.message.path.find_last_of('/') + 1);
      dispatchDraft(state);
      ++handled;
      kinds.push_back(state.outcome.kind);
      auto line = planned.find(name);
      if (line == planned.end()) {
        ADD_FAILURE() << "the plan does not name " << name << "\n" << plan.out;
        return;
      }
      EXPECT_NE(line->second.find(": " + expectedOutcome(state.outcome)), std::string::npos) << line->second;
      EXPECT_EQ(line->second.find("; the notice to ") != std::string::npos, state.outcome.noticeFiled)
          << line->second;
    };
    EXPECT_EQ(bank.runInProcess(files, recorded), 0);
    EXPECT_EQ(handled, planned.size()) << plan.out;
    return kinds;
  }

  TempDir root;
  BankNode central, member;
};

TEST_F(PlanAgainstRun, NamesForEveryMessageTheOutcomeTheRunThenProduces) {
  std::vector<OutcomeKind> kinds = planThenRun(central);
  std::vector<OutcomeKind> memberKinds = planThenRun(member);
  kinds.insert(kinds.end(), memberKinds.begin(), memberKinds.end());
  const std::set<OutcomeKind> reached(kinds.begin(), kinds.end());
  EXPECT_EQ(reached.size(), 10u) << "not every outcome was reached";
  EXPECT_EQ(central.balance("Zhang San"), 1000 + 198);  // the real run did credit
  EXPECT_TRUE(fileExists(member.bankDir() + "RATES.ZIP"));
}

TEST_F(PlanAgainstRun, SeesItsOwnWritesAsTheRunDoes) {
  // A second plan over the unchanged files says the same: nothing carried
  // over from the first, which kept every write in memory.
  CapturedRun first =
      runCaptured(kMorva, {"plan", central.directory()}, {"RA=" + central.directory()}, root.path());
  CapturedRun second =
      runCaptured(kMorva, {"plan", central.directory()}, {"RA=" + central.directory()}, root.path());
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out, second.out);
  // Within one plan the first copy of serial 1 is recorded as passed on, so
  // the second is a duplicate: the plan read back what it had written.
  std::map<std::string, std::string> lines = planLines(first.out);
  std::size_t duplicates = 0;
  for (const auto& [name, line] : lines) duplicates += line.find(": a duplicate") != std::string::npos;
  EXPECT_EQ(duplicates, 1u) << first.out;
  EXPECT_NE(first.out.find("would be written: " + central.ledgerFile()), std::string::npos) << first.out;
}

// An attach whose secfile directory is not there waits for a later run: the
// plan says so of the attach, with the directory and the system's error.
TEST_F(PlanAgainstRun, NamesAnAttachLeftForALaterRunWithItsCause) {
  TempDir alone;
  BankNode bank(alone.path(), "member", kMemberB, {{"Zhang San", 1000}});
  bank.useSecfile(bank.directory() + "/nowhere/");
  bank.deliver("3.MSG", messageTo(kMemberB, kCentral, draft('S', kMemberB, kMemberA, 13), 0x0111, "RATES.ZIP"));

  CapturedRun plan = runCaptured(kMorva, {"plan", bank.directory()}, {"RA=" + bank.directory()}, alone.path());
  EXPECT_NE(plan.out.find("3.MSG: attach of RATES.ZIP: not handled: file attach left as it arrived for a "
                          "later run (the file in secfile could not be read: " +
                          bank.directory() + "/nowhere/: No such file or directory)"),
            std::string::npos)
      << plan.out << plan.err;
}

}  // namespace
}  // namespace veskoran::testing
