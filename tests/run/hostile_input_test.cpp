// Hostile and damaged input, run through the built program in a member bank:
// file attaches that try to reach the bank's own files or files elsewhere,
// links and special files where the intake looks, bank files that are one
// file, and a message base file that stays refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/posix_file_system.h"
#include "run/history.h"
#include "support/bank_node.h"
#include "support/builders.h"
#include "support/fifo_watch.h"
#include "support/hudson_reader.h"
#include "support/scripted_file_system.h"
#include "support/test_notices.h"
#include "support/test_platform.h"

namespace veskoran::testing {
namespace {

constexpr NodeAddress kCentral{600, 1};
constexpr NodeAddress kMember{7, 1005};
constexpr int kRunSeconds = 20;  // a run that takes longer waits for something that never comes

// Every entry under a directory, by relative path, as it is on the disk
// without following links: a file's bytes, a link's target, or its kind. The
// run history grows with every run; what it records is checked apart.
std::map<std::string, std::string> snapshot(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename() == kHistoryName) continue;
    // Lexically: relative() would resolve a link and name its target instead.
    const std::string relative = entry.path().lexically_relative(root).string();
    const fs::file_status status = entry.symlink_status();
    if (fs::is_symlink(status)) {
      entries[relative] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (fs::is_regular_file(status)) {
      // The program's own file is large and never changes.
      entries[relative] = entry.path().filename() == "veskoran" ? "<program>"
                                                                : readFileBytes(entry.path().string());
    } else {
      entries[relative] = fs::is_directory(status) ? "<directory>" : "<special>";
    }
  }
  return entries;
}

// The outcomes the run history holds for bank messages, oldest first.
std::vector<MessageOutcome> historyOutcomes(const BankNode& node) {
  const std::string bytes = readFileBytes(node.bankDir() + kHistoryName);
  std::vector<MessageOutcome> outcomes;
  for (const HistoryEntry& entry :
       decodeHistory(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))) {
    if (entry.type == HistoryRecord::Message) outcomes.push_back(entry.outcome);
  }
  return outcomes;
}

// What the run history holds for the last bank message it saw.
std::optional<OutcomeKind> lastOutcome(const BankNode& node) {
  const std::vector<MessageOutcome> outcomes = historyOutcomes(node);
  if (outcomes.empty()) return std::nullopt;
  return outcomes.back().kind;
}

// "C:\..." for an absolute POSIX path: the drive form a subject carries.
std::string driveForm(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return "C:" + path;
}

// A member bank whose secfile is its inbound, beside a directory that is not
// the bank's. Paths relative to the root: m/ (the bank), m/in/ (secfile),
// m/bank/ (bankpath), out/.
class HostileAttach : public ::testing::Test {
 public:
  HostileAttach() : node(root.path(), "m", kMember, {{"Zhang San", 100}}) {
    std::filesystem::create_directories(in());
    std::filesystem::create_directories(root.file("out"));
    node.useSecfile(in());
    writeFileBytes(node.directory() + "/SECRET.TXT", "not the bank's");
    writeFileBytes(root.file("out/RATES.ZIP"), "rates elsewhere");
  }

  std::string in() const { return node.directory() + "/in/"; }

  // Delivers a file attach from the central bank with this subject and runs
  // the built program; true when it ended normally, in time.
  bool runAttach(const std::string& subject) {
    MessageSpec message;
    message.origin = kCentral;
    message.destination = kMember;
    message.attribute = 0x0191;  // Private, FileAttached, KillSent, Local
    message.subject = subject;
    node.deliver("2.msg", buildMessage(message));
    return waitForProgramWithin(node.startProgram(), kRunSeconds) == 0;
  }

  TempDir root;
  BankNode node;
};

struct AttachCase {
  const char* what;
  std::function<std::string(const HostileAttach&)> subject;
  // Puts what the row needs on the disk; paths under the root.
  std::function<void(const HostileAttach&)> arrange;
  const char* source;  // the attached file, under the root, when it is taken in
  const char* target;  // its name in the bank directory; nullptr: refused
};

std::function<std::string(const HostileAttach&)> bare(const char* subject) {
  return [subject](const HostileAttach&) { return std::string(subject); };
}

std::function<void(const HostileAttach&)> file(const char* path, std::string bytes) {
  return [path, bytes](const HostileAttach& t) { writeFileBytes(t.root.file(path), bytes); };
}

std::function<void(const HostileAttach&)> link(const char* path, const char* to) {
  return [path, to](const HostileAttach& t) {
    ASSERT_EQ(::symlink(t.root.file(to).c_str(), t.root.file(path).c_str()), 0);
  };
}

std::function<void(const HostileAttach&)> both(std::function<void(const HostileAttach&)> a,
                                               std::function<void(const HostileAttach&)> b) {
  return [a, b](const HostileAttach& t) {
    a(t);
    b(t);
  };
}

const std::string kRates = "Morva rates\r\n";

// A bank's own file by every name the system keeps, in any case: refused.
AttachCase ownFile(const char* name) {
  return {name, bare(name), [name](const HostileAttach& t) { writeFileBytes(t.in() + name, "hostile"); },
          nullptr, nullptr};
}

const AttachCase kAttaches[] = {
    {"bare name", bare("RATES.ZIP"), file("m/in/RATES.ZIP", kRates), "m/in/RATES.ZIP", "RATES.ZIP"},
    {"full path in secfile",
     [](const HostileAttach& t) { return driveForm(t.in() + "RATES.ZIP"); },
     file("m/in/RATES.ZIP", kRates), "m/in/RATES.ZIP", "RATES.ZIP"},
    {"full path in secfile, spelled in other case",
     [](const HostileAttach& t) { return t.node.directory() + "/IN/rates.zip"; },
     file("m/in/RATES.ZIP", kRates), "m/in/RATES.ZIP", "rates.zip"},
    {"file over 61440 bytes", bare("BIG.ZIP"), file("m/in/BIG.ZIP", std::string(100000, '\xA5')),
     "m/in/BIG.ZIP", "BIG.ZIP"},
    {"empty file", bare("EMPTY.ZIP"), file("m/in/EMPTY.ZIP", ""), "m/in/EMPTY.ZIP", "EMPTY.ZIP"},
    {"link of the target's name in the bank directory", bare("RATES.ZIP"),
     both(file("m/in/RATES.ZIP", kRates), link("m/bank/RATES.ZIP", "m/SECRET.TXT")),
     "m/in/RATES.ZIP", "RATES.ZIP"},
    {"full path outside secfile",
     [](const HostileAttach& t) { return driveForm(t.root.file("out/RATES.ZIP")); }, nullptr,
     nullptr, nullptr},
    {"full path to the account file",
     [](const HostileAttach& t) { return driveForm(t.node.ledgerFile()); }, nullptr, nullptr,
     nullptr},
    {"full path to the program's configuration",
     [](const HostileAttach& t) { return t.node.directory() + "/vesk.CFG"; }, nullptr, nullptr,
     nullptr},
    {"..\\ out of secfile", bare("..\\SECRET.TXT"), nullptr, nullptr, nullptr},
    {"../ out of secfile", bare("../SECRET.TXT"), nullptr, nullptr, nullptr},
    {"full path through secfile and ..",
     [](const HostileAttach& t) { return driveForm(t.in() + "..\\SECRET.TXT"); }, nullptr, nullptr,
     nullptr},
    {"link as source", bare("LINK.TXT"), link("m/in/LINK.TXT", "m/SECRET.TXT"), nullptr, nullptr},
    {"directory as source", bare("SUB.ZIP"),
     [](const HostileAttach& t) { std::filesystem::create_directories(t.in() + "SUB.ZIP"); },
     nullptr, nullptr},
    {"missing file", bare("MISSING.ZIP"), nullptr, nullptr, nullptr},
    ownFile("BANKINFO.BBS"),
    ownFile("bankinfo.bbs"),
    ownFile("VESKORAN.SET"),
    ownFile("Veskoran.Dup"),
    ownFile("VESKORAN.LOG"),
    ownFile("VESKORAN.JNL"),
    ownFile("veskoran.tmp"),
    ownFile("VESKORAN.HIS"),
};

class HostileAttachTable : public HostileAttach,
                           public ::testing::WithParamInterface<AttachCase> {};

void PrintTo(const AttachCase& c, std::ostream* out) { *out << c.what; }

// Taken in: the file is in the bank directory under its name and gone from
// where it was. Refused: the source stays. Either way the message is deleted
// and no other file changed.
TEST_P(HostileAttachTable, TakesInOrRefusesAndChangesNothingElse) {
  const AttachCase& c = GetParam();
  ASSERT_EQ(node.runProgram(), 0);  // the settled register exists from here on
  if (c.arrange) c.arrange(*this);
  auto expected = snapshot(root.path());

  ASSERT_TRUE(runAttach(c.subject(*this)));

  EXPECT_EQ(node.netmailFiles(), std::vector<std::string>{});
  if (c.target != nullptr) {
    expected["m/bank/" + std::string(c.target)] = expected.at(c.source);
    expected.erase(c.source);
  }
  EXPECT_EQ(snapshot(root.path()), expected);
  // The sysop sees the refusal in the run history, with its reason.
  EXPECT_EQ(lastOutcome(node), c.target != nullptr ? OutcomeKind::TakenIn : OutcomeKind::AttachRefused);
  if (c.target == nullptr) {
    const IntakeResult reason = historyOutcomes(node).back().intake;
    EXPECT_TRUE(reason == IntakeResult::NoName || reason == IntakeResult::BankFile ||
                reason == IntakeResult::NoSource)
        << static_cast<int>(reason);
  }
}

INSTANTIATE_TEST_SUITE_P(Subjects, HostileAttachTable, ::testing::ValuesIn(kAttaches));

// A link where the copy is made is what a killed run leaves: the next
// intake removes it (the link, not what it names) and takes the file in.
TEST_F(HostileAttach, LinkWhereTheCopyIsMadeIsRemovedNotFollowed) {
  ASSERT_EQ(node.runProgram(), 0);
  writeFileBytes(in() + "RATES.ZIP", kRates);
  ASSERT_EQ(::symlink((node.directory() + "/SECRET.TXT").c_str(),
                      (node.bankDir() + "VESKORAN.TMP").c_str()),
            0);
  auto expected = snapshot(root.path());

  ASSERT_TRUE(runAttach("RATES.ZIP"));

  expected.erase("m/bank/VESKORAN.TMP");
  expected.erase("m/in/RATES.ZIP");
  expected["m/bank/RATES.ZIP"] = kRates;
  EXPECT_EQ(snapshot(root.path()), expected);
}

// A secfile directory that is not there is the machine's fault, not the
// message's: the attach waits, the history names the directory and the
// system's error, the draft beside it is settled all the same, and the run
// ends with exit code 4. Once the directory is back the file is taken in.
TEST_F(HostileAttach, MissingSecfileLeavesTheAttachForALaterRun) {
  ASSERT_EQ(node.runProgram(), 0);
  std::filesystem::remove_all(in());
  MessageSpec attach;
  attach.origin = kCentral;
  attach.destination = kMember;
  attach.attribute = 0x0191;  // Private, FileAttached, KillSent, Local
  attach.subject = "RATES.ZIP";
  node.deliver("2.msg", buildMessage(attach));
  DraftSpec draft;
  draft.payee = "Zhang San";
  draft.remitter = "Li Si";
  draft.payeeBank = kMember;
  draft.remitterBank = NodeAddress{120, 34};
  draft.amount = 200;
  draft.serial = 5;
  MessageSpec carrier;
  carrier.origin = kCentral;
  carrier.destination = kMember;
  node.deliver("3.msg", buildDraftMessage(carrier, draft));

  EXPECT_EQ(waitForProgramWithin(node.startProgram(), kRunSeconds), 4);

  EXPECT_EQ(node.netmailFiles(), std::vector<std::string>{"2.msg"});
  EXPECT_EQ(node.balance("Zhang San"), 100 + 198);
  std::vector<MessageOutcome> outcomes = historyOutcomes(node);
  auto left = std::find_if(outcomes.begin(), outcomes.end(), [](const MessageOutcome& outcome) {
    return outcome.kind == OutcomeKind::NotHandled;
  });
  ASSERT_NE(left, outcomes.end());
  EXPECT_EQ(left->intake, IntakeResult::SourceUnreadable);
  EXPECT_EQ(left->intakeFile, in());
  EXPECT_EQ(left->intakeError, ENOENT);

  std::filesystem::create_directories(in());
  writeFileBytes(in() + "RATES.ZIP", kRates);
  EXPECT_EQ(waitForProgramWithin(node.startProgram(), kRunSeconds), 0);
  EXPECT_EQ(node.netmailFiles(), std::vector<std::string>{});
  EXPECT_EQ(readFileBytes(node.bankDir() + "RATES.ZIP"), kRates);
  EXPECT_FALSE(std::filesystem::exists(in() + "RATES.ZIP"));
  EXPECT_EQ(lastOutcome(node), OutcomeKind::TakenIn);
}

// A FIFO is never opened: its writer, waiting for a reader, still waits.
TEST_F(HostileAttach, FifoIsNeverOpened) {
  ASSERT_EQ(node.runProgram(), 0);
  FifoWatch fifo(in() + "PIPE.ZIP");
  ASSERT_TRUE(fifo.waiting());
  const auto expected = snapshot(root.path());

  ASSERT_TRUE(runAttach("PIPE.ZIP"));

  EXPECT_FALSE(fifo.wasOpened());
  EXPECT_EQ(snapshot(root.path()), expected);
}

// A device in secfile (made here as a copy of /dev/null, which needs root):
// refused from a look at it, so it is neither taken in nor deleted.
TEST_F(HostileAttach, DeviceIsNeverTakenIn) {
  ASSERT_EQ(node.runProgram(), 0);
  if (::mknod((in() + "DEVICE.ZIP").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device here (needs root)";
  }
  const auto expected = snapshot(root.path());

  ASSERT_TRUE(runAttach("DEVICE.ZIP"));

  EXPECT_EQ(snapshot(root.path()), expected);
}

// Files the run writes that are one file: the run stops before it locks or
// writes anything but the settled register, instead of waiting for its own
// lock for ever or writing one file over another.
struct SharedCase {
  const char* what;
  NodeAddress bank;
  const char* path;  // made a link of `to`, both under the bank's directory
  const char* to;
  bool hardLink;
};

class SharedFiles : public ::testing::TestWithParam<SharedCase> {};

void PrintTo(const SharedCase& c, std::ostream* out) { *out << c.what; }

TEST_P(SharedFiles, StopTheRunBeforeAnythingIsTouched) {
  const SharedCase& c = GetParam();
  TempDir root;
  BankNode bank(root.path(), "b", c.bank, {{"Zhang San", 100}});
  // The register and the journal beside it, as an earlier run leaves them.
  writeFileBytes(bank.bankDir() + "VESKORAN.SET", "");
  writeFileBytes(bank.bankDir() + "VESKORAN.JNL", "");
  const std::string path = bank.directory() + "/" + c.path;
  const std::string to = bank.directory() + "/" + c.to;
  std::filesystem::remove(path);
  ASSERT_EQ(c.hardLink ? ::link(to.c_str(), path.c_str()) : ::symlink(to.c_str(), path.c_str()), 0);
  // A draft that would be settled here: a credit, a notice and a register entry.
  DraftSpec draft;
  draft.payeeBank = c.bank;
  draft.remitterBank = c.bank == kCentral ? kMember : NodeAddress{120, 34};
  MessageSpec message;
  message.origin = c.bank == kCentral ? kMember : kCentral;
  message.destination = c.bank;
  bank.deliver("2.msg", buildDraftMessage(message, draft));
  const auto before = snapshot(root.path());

  EXPECT_EQ(waitForProgramWithin(bank.startProgram(), kRunSeconds), 4);

  EXPECT_EQ(snapshot(root.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Links, SharedFiles,
    ::testing::Values(
        SharedCase{"account file linked to the settled register", kMember, "bank/BANKINFO.BBS",
                   "bank/VESKORAN.SET", false},
        SharedCase{"settled register a hard link of the account file", kMember,
                   "bank/VESKORAN.SET", "bank/BANKINFO.BBS", true},
        SharedCase{"journal a hard link of the account file", kMember, "bank/VESKORAN.JNL",
                   "bank/BANKINFO.BBS", true},
        SharedCase{"message header file linked to the settled register", kMember,
                   "msgbase/MSGHDR.BBS", "bank/VESKORAN.SET", false},
        SharedCase{"message text file linked to the account file", kMember, "msgbase/MSGTXT.BBS",
                   "bank/BANKINFO.BBS", false},
        SharedCase{"two message base files one file", kMember, "msgbase/MSGINFO.BBS",
                   "msgbase/MSGIDX.BBS", true},
        SharedCase{"central log linked to the settled register", kCentral, "VESKORAN.LOG",
                   "bank/VESKORAN.SET", false},
        SharedCase{"duplicate register linked to the account file", kCentral, "VESKORAN.DUP",
                   "bank/BANKINFO.BBS", false}));

// A Hudson file that stays refused: the run waits for it once, then settles
// every other draft without a wait; the notices it could not file are kept,
// the run ends with exit code 4, and the next run files each of them once.
TEST(RefusedMessageBase, CostsOneWaitPerRunAndEveryDraftIsSettled) {
  TempDir root;
  BankNode bank(root.path(), "b", kMember, {{"Zhang San", 100}});
  constexpr int kDrafts = 10;
  for (int i = 1; i <= kDrafts; ++i) {
    DraftSpec draft;
    draft.payeeBank = kMember;
    draft.remitterBank = {120, 34};
    draft.amount = 200;
    draft.serial = static_cast<std::uint32_t>(i);
    MessageSpec message;
    message.origin = kCentral;
    message.destination = kMember;
    bank.deliver(std::to_string(i + 1) + ".msg", buildDraftMessage(message, draft));
  }
  platform::PosixFileSystem real;
  ScriptedFileSystem files(real);
  files.denyOpens("MSGHDR.BBS", 1000000);
  PauseCountingClock clock;

  ASSERT_EQ(bank.runInProcess(files, clock), 4);

  EXPECT_EQ(bank.netmailFiles(), std::vector<std::string>{});
  EXPECT_EQ(bank.balance("Zhang San"), 100 + kDrafts * 198);
  EXPECT_LE(clock.pausedMilliseconds, 2500u);
  EXPECT_EQ(readFileBytes(bank.messageBaseDir() + "/MSGHDR.BBS"), "");
  // The history shows every draft settled and none of its notices filed.
  const std::vector<MessageOutcome> outcomes = historyOutcomes(bank);
  ASSERT_EQ(outcomes.size(), std::size_t{kDrafts});
  for (const MessageOutcome& outcome : outcomes) {
    EXPECT_EQ(outcome.kind, OutcomeKind::Settled);
    EXPECT_FALSE(outcome.noticeFiled);
  }
  ASSERT_TRUE(std::filesystem::exists(bank.bankDir() + "VESKORAN.NTC"));

  // The base is free again: the kept notices are filed, once, and the run
  // after that files nothing more.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(bank.runInProcess(real), 0) << run;
    const HudsonBase base = readHudsonBase(bank.messageBaseDir());
    ASSERT_EQ(base.headers.size(), std::size_t{kDrafts}) << run;
    for (const auto& header : base.headers) EXPECT_EQ(header.toName, "Zhang San");
    EXPECT_FALSE(std::filesystem::exists(bank.bankDir() + "VESKORAN.NTC"));
  }
}

}  // namespace
}  // namespace veskoran::testing
