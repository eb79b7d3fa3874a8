// Three banks cleared end to end by the built program: the central bank
// 6:600/1 and the members 6:7/1005 and 6:120/34, with a stand-in mailer that
// carries each rewritten message to the node it is addressed to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/posix_file_system.h"
#include "support/bank_node.h"
#include "support/hudson_reader.h"
#include "support/jam_package_reader.h"
#include "support/builders.h"
#include "support/captured_run.h"
#include "support/case_name.h"
#include "support/test_platform.h"

namespace veskoran::testing {
namespace {

constexpr NodeAddress kCentral{600, 1};
constexpr NodeAddress kMemberA{7, 1005};
constexpr NodeAddress kMemberB{120, 34};

std::string draftFrom(NodeAddress remitterBank, NodeAddress payeeBank, const std::string& payee,
                      std::uint32_t amount, std::uint32_t serial) {
  DraftSpec draft;
  draft.payee = payee;
  draft.remitter = "Li Si";
  draft.payeeBank = payeeBank;
  draft.remitterBank = remitterBank;
  draft.amount = amount;
  draft.serial = serial;
  MessageSpec message;
  message.origin = remitterBank;
  message.destination = kCentral;
  return buildDraftMessage(message, draft);
}

// The log's lines after the run headers, in the order written.
std::vector<std::string> logLines(const std::string& log) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find("\r\n", start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    if (!line.empty() && line.rfind("--- ", 0) != 0) lines.push_back(line);
    start = end + 2;
  }
  return lines;
}

class Network : public ::testing::Test {
 protected:
  Network()
      : central(root.path(), "central", kCentral, {{"Wang Wu", 10}}),
        memberA(root.path(), "a", kMemberA, {{"Li Si", 1000}}),
        memberB(root.path(), "b", kMemberB, {{"Zhang San", 50}}) {}

  // Runs every bank once, then the mailer, until nothing moves.
  void clear() {
    for (int round = 0; round < 10; ++round) {
      for (BankNode* node : nodes) ASSERT_EQ(node->runProgram(), 0);
      if (deliverMail(nodes) == 0) return;
    }
    FAIL() << "messages still moving after 10 rounds";
  }

  TempDir root;
  BankNode central, memberA, memberB;
  std::vector<BankNode*> nodes{&central, &memberA, &memberB};
};

// "银行汇票通知单", the subject of every notice.
const char kNoticeSubject[] = "\xD2\xF8\xD0\xD0\xBB\xE3\xC6\xB1\xCD\xA8\xD6\xAA\xB5\xA5";
// "银行汇票收据" and "银行汇票退回", the titles of a receipt and a return notice.
const char kReceiptTitle[] = "\xD2\xF8\xD0\xD0\xBB\xE3\xC6\xB1\xCA\xD5\xBE\xDD";
const char kReturnTitle[] = "\xD2\xF8\xD0\xD0\xBB\xE3\xC6\xB1\xCD\xCB\xBB\xD8";

TEST_F(Network, DraftIsForwardedAndSettledAndUnknownPayeeIsRefunded) {
  memberA.useJamBase();  // A's users read JAM, B's a Hudson board
  memberA.deliver("1.MSG", draftFrom(kMemberA, kMemberB, "Zhang San", 800, 1));
  memberA.deliver("2.MSG", draftFrom(kMemberA, kMemberB, "Nobody", 100, 2));
  memberA.deliver("3.MSG", draftFrom(kMemberA, kMemberB, "Zhang San", 800, 1));  // again
  clear();

  EXPECT_EQ(memberB.balance("Zhang San"), 50 + 792);
  EXPECT_EQ(memberA.balance("Li Si"), 1000 + 99);  // the refund of the draft to nobody
  for (BankNode* node : nodes) EXPECT_TRUE(node->netmailFiles().empty()) << node->directory();

  std::vector<std::string> lines = logLines(readFileBytes(central.logFile()));
  std::vector<std::string> expected = {
      // 转  款:Zhang San(6:120/34)<-Li Si(6:7/1005) 800镑
      "\xD7\xAA  \xBF\xEE:Zhang San(6:120/34)<-Li Si(6:7/1005) 800\xB0\xF7",
      "\xD7\xAA  \xBF\xEE:Nobody(6:120/34)<-Li Si(6:7/1005) 100\xB0\xF7",
      // 重复删: the second copy of serial 1
      "\xD6\xD8\xB8\xB4\xC9\xBE:Zhang San(6:120/34)<-Li Si(6:7/1005) 800\xB0\xF7",
      // the return, logged as it arrived: its bank groups exchanged
      "\xD7\xAA  \xBF\xEE:Nobody(6:7/1005)<-Li Si(6:120/34) 100\xB0\xF7",
  };
  std::vector<std::string> sortedLines = lines, sortedExpected = expected;
  std::sort(sortedLines.begin(), sortedLines.end());
  std::sort(sortedExpected.begin(), sortedExpected.end());
  EXPECT_EQ(sortedLines, sortedExpected);
  // The return reaches the central bank in a later run than the forwards.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines.back(), expected.back());
  EXPECT_FALSE(fileExists(memberA.logFile()));
  EXPECT_FALSE(fileExists(memberB.logFile()));

  // The payee's receipt, on B's Hudson board.
  HudsonBase hudson = readHudsonBase(memberB.messageBaseDir());
  ASSERT_EQ(hudson.headers.size(), 1u);
  const HudsonHeaderRecord& receipt = hudson.headers[0];
  EXPECT_EQ(receipt.toName, "Zhang San");
  EXPECT_EQ(receipt.fromName, "b");
  EXPECT_EQ(receipt.subject, kNoticeSubject);
  std::string receiptText = hudson.messageText(receipt);
  EXPECT_NE(receiptText.find(kReceiptTitle), std::string::npos);
  EXPECT_NE(receiptText.find("792 "), std::string::npos);  // the sum credited
  EXPECT_TRUE(readHudsonBase(central.messageBaseDir()).headers.empty());

  // The remitter's return notice, in A's JAM base, as an independent JAM
  // reader sees it.
  std::vector<std::string> jam = readJamThroughPackage(root, memberA.jamPath());
  ASSERT_EQ(jam.size(), 2u) << "the fixed header and one notice";
  EXPECT_EQ(jsonField(jam[1], "receiver"), hexBytes("Li Si"));
  EXPECT_EQ(jsonField(jam[1], "sender"), hexBytes("a"));
  EXPECT_EQ(jsonField(jam[1], "subject"), hexBytes(kNoticeSubject));
  std::string returnText = jsonField(jam[1], "text");
  EXPECT_NE(returnText.find(hexBytes(kReturnTitle)), std::string::npos);
  EXPECT_NE(returnText.find(hexBytes(" 99 ")), std::string::npos);  // the refund
}

TEST_F(Network, RunHeaderIsWrittenEvenWithNothingToDo) {
  ASSERT_EQ(central.runProgram(), 0);
  std::string log = readFileBytes(central.logFile());
  ASSERT_EQ(log.size(), 27u);
  EXPECT_EQ(log.substr(0, 6), "\r\n--- ");
  EXPECT_EQ(log.substr(25), "\r\n");
}

// An account file the bank cannot use is the bank's fault: the draft waits,
// as it arrived, until the sysop mends the file, and the run says so by its
// exit code. A payee who has no account still gets the draft sent back.
TEST_F(Network, UnusableLedgerLeavesTheDraftUntilTheLedgerIsMended) {
  writeFileBytes(memberB.ledgerFile(), buildLedger({{"Zhang San", 50}}, 50, 0x0103));
  const std::string draft = draftFrom(kMemberA, kMemberB, "Zhang San", 800, 5);
  memberA.deliver("1.MSG", draft);
  ASSERT_EQ(deliverMail(nodes), 1);
  ASSERT_EQ(central.runProgram(), 0);
  ASSERT_EQ(deliverMail(nodes), 1);
  const std::vector<std::string> waiting = memberB.netmailFiles();
  ASSERT_EQ(waiting.size(), 1u);
  const std::string arrived = readFileBytes(memberB.netmailDir() + waiting[0]);

  EXPECT_EQ(memberB.runProgram(), 4);
  EXPECT_EQ(readFileBytes(memberB.netmailDir() + waiting[0]), arrived);
  EXPECT_EQ(memberB.balance("Zhang San"), 50);

  writeFileBytes(memberB.ledgerFile(), buildLedger({{"Zhang San", 50}}, 50));
  clear();
  EXPECT_EQ(memberB.balance("Zhang San"), 50 + 792);
  EXPECT_EQ(memberA.balance("Li Si"), 1000);  // nothing came back
}

// A file system that refuses every delete, as a read-only share would.
class NoDeleteFileSystem : public platform::PosixFileSystem {
 public:
  bool deleteFile(std::string_view) override { return false; }
};

TEST_F(Network, MessageThatCannotBeDeletedIsNotCreditedTwice) {
  for (BankNode* bank : {&memberB, &central}) {
    NodeAddress own = bank->address();
    MessageSpec message;
    message.origin = kCentral;
    message.destination = own;
    DraftSpec spec;
    spec.payee = own == kCentral ? "Wang Wu" : "Zhang San";
    spec.payeeBank = own;
    spec.serial = 9;
    bank->deliver("1.MSG", buildDraftMessage(message, spec));
    long long before = bank->balance(spec.payee);

    // Settled, but the message stays: a change that failed, so not exit code 0.
    NoDeleteFileSystem stuck;
    ASSERT_EQ(bank->runInProcess(stuck), 4);
    EXPECT_EQ(bank->balance(spec.payee), before + 792);
    ASSERT_EQ(bank->netmailFiles().size(), 1u);

    platform::PosixFileSystem files;
    ASSERT_EQ(bank->runInProcess(files), 0);
    EXPECT_EQ(bank->balance(spec.payee), before + 792) << bank->directory();
    EXPECT_TRUE(bank->netmailFiles().empty());
  }
}

// A forward that could not be written is neither logged nor recorded, so the
// next run passes it on instead of dropping it as a duplicate.
class ReadOnlyNetmailFileSystem : public platform::PosixFileSystem {
 public:
  platform::OpenStatus openFile(std::string_view path, platform::OpenMode mode,
                                platform::FileHandle* handle) override {
    if (mode != platform::OpenMode::Read && path.find("/netmail/") != std::string_view::npos) {
      return platform::OpenStatus::AccessDenied;
    }
    return PosixFileSystem::openFile(path, mode, handle);
  }
  bool mayWriteListed(std::string_view path) override {
    return path.find("/netmail/") == std::string_view::npos && PosixFileSystem::mayWriteListed(path);
  }
};

TEST_F(Network, ForwardThatCannotBeWrittenIsTriedAgain) {
  std::string draft = draftFrom(kMemberA, kMemberB, "Zhang San", 800, 3);
  central.deliver("1.MSG", draft);
  ReadOnlyNetmailFileSystem failing;
  ASSERT_EQ(central.runInProcess(failing), 4);
  EXPECT_EQ(readFileBytes(central.netmailDir() + "1.MSG"), draft);
  EXPECT_TRUE(logLines(readFileBytes(central.logFile())).empty());

  platform::PosixFileSystem files;
  ASSERT_EQ(central.runInProcess(files), 0);
  std::string forwarded = readFileBytes(central.netmailDir() + "1.MSG");
  ASSERT_EQ(forwarded.size(), 347u);
  EXPECT_EQ(messageWord(forwarded, 174), kMemberB.net);
  ASSERT_EQ(logLines(readFileBytes(central.logFile())).size(), 1u);
}

// Another program holding byte 0 of the account file (as the BBS's own tools
// do, with a classic fcntl lock) makes the credit wait until it lets go.
TEST_F(Network, CreditWaitsForTheLedgerLockOfAnotherProgram) {
  MessageSpec message;
  message.origin = kCentral;
  message.destination = kMemberB;
  DraftSpec spec;
  spec.payeeBank = kMemberB;
  memberB.deliver("1.MSG", buildDraftMessage(message, spec));
  std::string ledgerBefore = readFileBytes(memberB.ledgerFile());

  int fd = ::open(memberB.ledgerFile().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    char byte = ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);  // the lock goes with the process
  }
  char locked = 0;
  ASSERT_EQ(::read(ready[0], &locked, 1), 1);
  ASSERT_EQ(locked, 'y');

  pid_t run = memberB.startProgram();
  // While the lock is held the run cannot finish, and the ledger is untouched.
  ::usleep(300000);
  int status = 0;
  EXPECT_EQ(::waitpid(run, &status, WNOHANG), 0) << "the run did not wait for the lock";
  EXPECT_EQ(readFileBytes(memberB.ledgerFile()), ledgerBefore);

  char go = 'g';
  ASSERT_EQ(::write(release[1], &go, 1), 1);
  ::waitpid(holder, nullptr, 0);
  ASSERT_EQ(::waitpid(run, &status, 0), run);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(memberB.balance("Zhang San"), 50 + 792);
  ::close(fd);
}

// Two overlapping runs of one bank (a mailer event while a scheduled run is
// busy), the second started in the bank's directory or, as cron does, in
// another: it waits for the first's lock in the bank directory, then finds
// nothing left to handle.
TEST_F(Network, SecondRunWaitsForTheFirstAndHandlesNothingTwice) {
  std::uint32_t serial = 0;
  for (const std::string& startedIn : {memberB.directory(), root.path()}) {
    SCOPED_TRACE("second run started in " + startedIn);
    MessageSpec message;
    message.origin = kCentral;
    message.destination = kMemberB;
    DraftSpec spec;
    spec.payeeBank = kMemberB;
    spec.serial = ++serial;
    memberB.deliver("1.MSG", buildDraftMessage(message, spec));
    const long long before = memberB.balance("Zhang San");

    // This process stands in for a run that is still busy: it holds the
    // register the way a run does, through the platform's byte-0 lock.
    platform::PosixFileSystem files;
    platform::FileHandle busy;
    ASSERT_EQ(files.openOrCreateFile(memberB.bankDir() + "VESKORAN.SET", &busy),
              platform::OpenStatus::Opened);
    ASSERT_EQ(files.tryLockByte0(busy), platform::LockStatus::Granted);

    pid_t second = testing::startProgram(memberB.directory() + "/veskoran", {},
                                         {"RA=" + memberB.directory(), "TZ=UTC"}, startedIn);
    ::usleep(300000);
    int status = 0;
    EXPECT_EQ(::waitpid(second, &status, WNOHANG), 0) << "the second run did not wait";
    EXPECT_EQ(memberB.netmailFiles().size(), 1u);
    EXPECT_EQ(memberB.balance("Zhang San"), before);

    files.unlockByte0(busy);
    files.closeFile(busy);
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(memberB.balance("Zhang San"), before + 792);
    EXPECT_TRUE(memberB.netmailFiles().empty());
  }
}

// Whether some process waits for a lock on the file at `path`, as the
// kernel's table of locks shows it; polled for at most about 30 seconds.
bool lockIsAwaited(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  std::string inode = ":" + std::to_string(info.st_ino) + " ";
  for (int poll = 0; poll < 3000; ++poll) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
    }
    ::usleep(10000);
  }
  return false;
}

// Two overlapping central runs: the first is busy settling (the account file
// is held by another program) when the second starts. Each run's header and
// lines stay in the log; neither writes over the other's.
TEST_F(Network, OverlappingCentralRunsKeepEveryLogLine) {
  central.deliver("1.MSG", draftFrom(kMemberA, kCentral, "Wang Wu", 800, 4));
  platform::PosixFileSystem files;
  platform::FileHandle ledger;
  ASSERT_EQ(files.openFile(central.ledgerFile(), platform::OpenMode::ReadWrite, &ledger),
            platform::OpenStatus::Opened);
  ASSERT_EQ(files.tryLockByte0(ledger), platform::LockStatus::Granted);

  pid_t first = central.startProgram();
  ASSERT_TRUE(lockIsAwaited(central.ledgerFile()));
  pid_t second = central.startProgram();
  ASSERT_TRUE(lockIsAwaited(central.bankDir() + "VESKORAN.SET"));
  files.unlockByte0(ledger);
  files.closeFile(ledger);
  for (pid_t run : {first, second}) {
    int status = 0;
    ASSERT_EQ(::waitpid(run, &status, 0), run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(central.balance("Wang Wu"), 10 + 792);

  // The first run's header and line, then the second run's header.
  // 收  款:Wang Wu(6:600/1)<-Li Si(6:7/1005) 800镑
  const std::string line = "\xCA\xD5  \xBF\xEE:Wang Wu(6:600/1)<-Li Si(6:7/1005) 800\xB0\xF7\r\n";
  std::string log = readFileBytes(central.logFile());
  ASSERT_EQ(log.size(), 27 + line.size() + 27) << log;
  EXPECT_EQ(log.substr(0, 6), "\r\n--- ");
  EXPECT_EQ(log.substr(27, line.size()), line);
  EXPECT_EQ(log.substr(27 + line.size(), 6), "\r\n--- ");
}

// Every path setting spelt in another case than the disk has it (as systems
// moved from DOS have them) clears as one spelt alike: forwards, returns,
// settlements, notices in a JAM base and a file taken in. The calls that do
// not look a name up again (the access check and the rename before a
// forward or a return) must find the listed message too.
enum class Spelling { Upper, Capitalized, Alternating };

struct SpeltSetting {
  const char* key;
  const char* onDisk;  // relative to the bank's directory, lower case
  Spelling spelling;
};

void PrintTo(const SpeltSetting& c, std::ostream* out) {
  const char* forms[] = {"upper", "capitalized", "alternating"};
  *out << c.key << " " << forms[static_cast<int>(c.spelling)];
}

// The path in the spelling, "\" separating where the spelling is not
// capitalized, so that DOS separators are taken too.
std::string spell(const std::string& path, Spelling spelling) {
  std::string written;
  bool first = true;
  for (char c : path) {
    if (c == '/') {
      written += spelling == Spelling::Capitalized ? '/' : '\\';
      first = true;
      continue;
    }
    const bool upper = spelling == Spelling::Upper || (spelling == Spelling::Capitalized && first) ||
                       (spelling == Spelling::Alternating && written.size() % 2 == 1);
    written += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    first = false;
  }
  return written;
}

class SpeltNetwork : public Network, public ::testing::WithParamInterface<SpeltSetting> {};

TEST_P(SpeltNetwork, ClearsAsASettingSpeltAsTheDisk) {
  const SpeltSetting& setting = GetParam();
  memberA.useJamBase();
  std::filesystem::create_directories(memberB.directory() + "/in");
  memberB.useSecfile(memberB.directory() + "/in/");
  for (BankNode* node : nodes) {
    node->spellSettingAs(setting.key, spell(setting.onDisk, setting.spelling));
  }
  memberA.deliver("1.MSG", draftFrom(kMemberA, kMemberB, "Zhang San", 800, 1));
  memberA.deliver("2.msg", draftFrom(kMemberA, kMemberB, "Nobody", 100, 2));
  memberA.deliver("3.MSG", draftFrom(kMemberA, {9, 9}, "Zhang San", 50, 3));  // bank unknown
  writeFileBytes(memberB.directory() + "/in/RATES.ZIP", "rates");
  MessageSpec attach;
  attach.origin = kCentral;
  attach.destination = kMemberB;
  attach.attribute = 0x0191;  // Private, FileAttached, KillSent, Local
  attach.subject = "RATES.ZIP";
  memberB.deliver("4.MSG", buildMessage(attach));
  clear();

  EXPECT_EQ(memberB.balance("Zhang San"), 50 + 792);
  EXPECT_EQ(memberA.balance("Li Si"), 1000 + 99 + 49);  // refunds: no account, no bank
  for (BankNode* node : nodes) EXPECT_TRUE(node->netmailFiles().empty()) << node->directory();
  EXPECT_EQ(logLines(readFileBytes(central.logFile())).size(), 4u);  // 2 forwards, 无行退, the return
  EXPECT_EQ(readJamThroughPackage(root, memberA.jamPath()).size(), 3u) << "header and two returns";
  EXPECT_EQ(readFileBytes(memberB.bankDir() + "RATES.ZIP"), "rates");
  EXPECT_FALSE(fileExists(memberB.directory() + "/in/RATES.ZIP"));
}

INSTANTIATE_TEST_SUITE_P(
    PathSettings, SpeltNetwork,
    ::testing::ValuesIn([] {
      std::vector<SpeltSetting> cases;
      for (Spelling spelling : {Spelling::Upper, Spelling::Capitalized, Spelling::Alternating}) {
        for (const auto& [key, onDisk] : {std::pair{"netmail", "netmail/"}, std::pair{"bankpath", "bank/"},
                                          std::pair{"secfile", "in/"}, std::pair{"jampath", "jam/notices"}}) {
          cases.push_back({key, onDisk, spelling});
        }
      }
      return cases;
    }()),
    testing::PrintedCaseName());


// The built program run as an unprivileged user (the test runs as root, who
// may write anywhere) in the bank's directory; its exit code.
int runUnprivileged(const BankNode& bank) {
  const std::vector<std::string> environment = {"RA=" + bank.directory(), "TZ=UTC"};
  if (::geteuid() != 0) return runProgram(bank.directory() + "/veskoran", {}, environment, bank.directory());
  return runProgram("/usr/bin/setpriv",
                    {"--reuid=65534", "--regid=65534", "--clear-groups", bank.directory() + "/veskoran"},
                    environment, bank.directory());
}

std::string morvaHistory(const BankNode& bank) {
  const std::string morva = (std::filesystem::path(VESKORAN_BINARY).parent_path() / "morva").string();
  return runCaptured(morva, {"history", bank.bankDir()}, {}, bank.directory()).out;
}

// A netmail directory the run may not write: nothing in it is deleted or
// rewritten, so nothing is logged or recorded as deleted, forwarded or
// returned, in that run or the next; each failure is named, and the runs
// end with exit code 4. Once it may be written, the drafts go their way.
TEST_F(Network, NetmailDirectoryThatCannotBeWrittenIsReportedAsItIs) {
  central.deliver("1.MSG", draftFrom(kMemberA, kMemberB, "Zhang San", 800, 1));   // to forward
  central.deliver("2.MSG", draftFrom(kMemberA, kCentral, "Wang Wu", 200, 2));     // to settle here
  std::filesystem::permissions(root.path(), std::filesystem::perms::all);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::all);
  }
  std::filesystem::permissions(central.netmailDir(), std::filesystem::perms::owner_all |
                                                         std::filesystem::perms::group_read |
                                                         std::filesystem::perms::group_exec |
                                                         std::filesystem::perms::others_read |
                                                         std::filesystem::perms::others_exec);
  const std::string forwardName = "1.MSG";
  const std::string forward = readFileBytes(central.netmailDir() + forwardName);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_EQ(runUnprivileged(central), 4);
    EXPECT_EQ(central.netmailFiles().size(), 2u);
    EXPECT_EQ(readFileBytes(central.netmailDir() + forwardName), forward);
    EXPECT_EQ(central.balance("Wang Wu"), 10 + 198);  // credited once
    // Only the settlement, which was made, is in the log: nothing forwarded,
    // nothing deleted as a duplicate.
    EXPECT_EQ(logLines(readFileBytes(central.logFile())),
              std::vector<std::string>{"\xCA\xD5  \xBF\xEE:Wang Wu(6:600/1)<-Li Si(6:7/1005) 200\xB0\xF7"});
  }
  const std::string shown = morvaHistory(central);
  EXPECT_NE(shown.find("failed: create " + central.netmailDir() + "VESKORAN.RWT: Permission denied"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("failed: delete " + central.netmailDir() + "2.MSG: Permission denied"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("settled: 198 credited to Wang Wu, notice filed; the message could not be deleted"),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("forwarded"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("a duplicate: deleted"), std::string::npos) << shown;

  std::filesystem::permissions(central.netmailDir(), std::filesystem::perms::all);
  ASSERT_EQ(runUnprivileged(central), 0);
  EXPECT_EQ(central.balance("Wang Wu"), 10 + 198);
  EXPECT_EQ(central.netmailFiles().size(), 1u);
  EXPECT_EQ(readFileBytes(central.netmailDir() + forwardName).size(), 347u);
}

}  // namespace
}  // namespace veskoran::testing
