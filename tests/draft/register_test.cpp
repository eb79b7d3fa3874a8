#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "draft/duplicate_register.h"
#include "draft/settled_register.h"
#include "support/builders.h"
#include "support/faulty_file_system.h"
#include "support/test_platform.h"

namespace veskoran {
namespace {

using testing::DraftSpec;
using testing::readFileBytes;
using testing::writeFileBytes;

DraftLine lineOf(const DraftSpec& draft) {
  DraftLine line;
  std::string bytes = testing::buildDraftLine(draft);
  std::memcpy(line.bytes.data(), bytes.data(), DraftLine::kLength);
  return line;
}

std::string entryBytes(const DupEntry& entry) {
  auto bytes = entry.encode();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// `count` entries, none equal to the keys the tests look for (bank 1/i).
std::string fillerEntries(std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) {
    auto n = static_cast<std::uint16_t>(i);
    bytes += entryBytes(DupEntry{{1, n}, n, 0});
  }
  return bytes;
}

const DupEntry kKey{{7, 1005}, 1, 2};

bool isDuplicateDraft(platform::FileSystem& files, const DupEntry& key) {
  return lookUpPassedDraft(files, key) == RegisterLookup::Holds;
}

bool isSettledDraft(RunState& run, const DupEntry& key) {
  return lookUpSettledDraft(run, key) == RegisterLookup::Holds;
}

// The registers are bare names in the current directory: each test runs in
// its own temporary directory.
class RegisterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(::chdir(test.dir.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(::chdir(previous_), 0); }

  // A run whose bank directory is bank/ in the test's directory.
  RunState bankRun() {
    RunState run(test.platform);
    run.settings.bankpath = CountedString(test.dir.makeDir("bank"));
    return run;
  }

  testing::TestPlatform test;
  platform::FileSystem& files = test.files;

 private:
  char previous_[PATH_MAX] = {};
};

TEST_F(RegisterTest, EntryIsBankNetNodeThenSerialHalvesLittleEndian) {
  DraftSpec draft;
  draft.remitterBank = {7, 1005};
  draft.payeeBank = {120, 34};
  draft.serial = 2u * 65536u + 1u;  // high half "002", low half "001"
  std::string expected("\x07\x00\xED\x03\x01\x00\x02\x00", 8);
  EXPECT_EQ(entryBytes(transitKey(lineOf(draft))), expected);
  EXPECT_EQ(entryBytes(settledKey(lineOf(draft))), expected);
}

TEST_F(RegisterTest, SettledKeyNamesTheBankThatIssuedTheDraft) {
  // A returned draft has its groups exchanged: the issuing bank is now the
  // payee group.
  for (char kind : {'R', 'N', 'C'}) {
    DraftSpec draft;
    draft.kind = kind;
    draft.payeeBank = {7, 1005};
    draft.remitterBank = {120, 34};
    draft.serial = 9;
    EXPECT_EQ(settledKey(lineOf(draft)).bank, (NodeAddress{7, 1005})) << kind;
  }
}

TEST_F(RegisterTest, MissingRegisterIsCreatedWithTheOneEntry) {
  EXPECT_FALSE(isDuplicateDraft(files, kKey));
  ASSERT_TRUE(recordPassedDraft(files, kKey));
  EXPECT_EQ(readFileBytes(test.dir.file(kDuplicateRegisterName)), entryBytes(kKey));
  EXPECT_TRUE(isDuplicateDraft(files, kKey));
}

TEST_F(RegisterTest, KeyIsBankAndSerialOnly) {
  DraftSpec first;
  first.serial = 77;
  ASSERT_TRUE(recordPassedDraft(files, transitKey(lineOf(first))));

  DraftSpec otherPayeeAndAmount = first;
  otherPayeeAndAmount.payee = "Wang Wu";
  otherPayeeAndAmount.amount = 12345;
  EXPECT_TRUE(isDuplicateDraft(files, transitKey(lineOf(otherPayeeAndAmount))));

  DraftSpec otherBank = first;
  otherBank.remitterBank = {120, 34};
  EXPECT_FALSE(isDuplicateDraft(files, transitKey(lineOf(otherBank))));
}

// The window is the last 16384 bytes of whole entries, counted from the
// start of the file; an append goes to the last whole-entry boundary.
TEST_F(RegisterTest, SearchWindowAndAppendPoint) {
  struct Case {
    const char* what;
    std::string file;
    bool found;
  } cases[] = {
      {"16384 bytes, key first: all searched", entryBytes(kKey) + fillerEntries(2047), true},
      {"16392 bytes, key only first: outside", entryBytes(kKey) + fillerEntries(2048), false},
      {"16392 bytes, key second: first of the window",
       fillerEntries(1) + entryBytes(kKey) + fillerEntries(2047), true},
      {"16384 bytes and a 3-byte tail, key first", entryBytes(kKey) + fillerEntries(2047) + "abc",
       true},
      {"2049 entries and a 5-byte tail, key last", fillerEntries(2048) + entryBytes(kKey) + "abcde",
       true},
      {"10 entries and a 5-byte tail, no key", fillerEntries(10) + "abcde", false},
      {"a 5-byte piece only", "abcde", false},
  };
  std::string name = test.dir.file(kDuplicateRegisterName);
  for (const auto& c : cases) {
    writeFileBytes(name, c.file);
    EXPECT_EQ(isDuplicateDraft(files, kKey), c.found) << c.what;
    if (c.found) continue;
    ASSERT_TRUE(recordPassedDraft(files, kKey)) << c.what;
    std::size_t whole = c.file.size() - c.file.size() % DupEntry::kSize;
    EXPECT_EQ(readFileBytes(name), c.file.substr(0, whole) + entryBytes(kKey)) << c.what;
    EXPECT_TRUE(isDuplicateDraft(files, kKey)) << c.what;
  }
}

TEST_F(RegisterTest, LookupIsOneReadOfTheWindowHoweverLargeTheRegister) {
  writeFileBytes(test.dir.file(kDuplicateRegisterName), fillerEntries(60000));
  testing::FaultyFileSystem counting(files);
  EXPECT_FALSE(isDuplicateDraft(counting, kKey));
  EXPECT_EQ(counting.reads, 1);
  EXPECT_EQ(counting.calls[1], "read 16384@" + std::to_string(60000 * 8 - 16384));
}

TEST_F(RegisterTest, AppendThatCannotBeFlushedIsNotRecorded) {
  testing::FaultyFileSystem faulty(files);
  faulty.failSync = true;
  EXPECT_FALSE(recordPassedDraft(faulty, kKey));
  faulty.refuseOpens = platform::OpenStatus::Failed;
  EXPECT_FALSE(recordPassedDraft(faulty, kKey));
  // A register that cannot be read is not taken for one without the key.
  EXPECT_EQ(lookUpPassedDraft(faulty, kKey), RegisterLookup::Failed);
}

TEST_F(RegisterTest, ExistingRegisterThatCannotBeOpenedIsNotReplaced) {
  std::string name = test.dir.file(kDuplicateRegisterName);
  writeFileBytes(name, entryBytes(kKey));
  testing::FaultyFileSystem refusing(files);
  refusing.refuseOpens = platform::OpenStatus::AccessDenied;
  EXPECT_FALSE(recordPassedDraft(refusing, kKey));
  EXPECT_EQ(refusing.calls, (std::vector<std::string>{"open"}));
  EXPECT_EQ(readFileBytes(name), entryBytes(kKey));
}

TEST_F(RegisterTest, SettledRegisterKeepsItsEntriesAcrossRuns) {
  DraftSpec refund;  // a draft of 7/1005, serial 9, returned by 120/34
  refund.kind = 'R';
  refund.payeeBank = {7, 1005};
  refund.remitterBank = {120, 34};
  refund.serial = 9;
  DraftSpec laterFromReturningBank;  // 120/34's own draft with the same serial
  laterFromReturningBank.remitterBank = {120, 34};
  laterFromReturningBank.payeeBank = {7, 1005};
  laterFromReturningBank.serial = 9;

  {
    RunState run = bankRun();
    ASSERT_TRUE(openSettledRegister(run));
    EXPECT_FALSE(isSettledDraft(run, settledKey(lineOf(refund))));
    ASSERT_TRUE(recordSettledDraft(run, settledKey(lineOf(refund))));
    closeSettledRegister(run);
    EXPECT_EQ(run.settledRegister, platform::kNoFile);
  }
  RunState next = bankRun();
  ASSERT_TRUE(openSettledRegister(next));
  EXPECT_TRUE(isSettledDraft(next, settledKey(lineOf(refund))));
  EXPECT_FALSE(isSettledDraft(next, settledKey(lineOf(laterFromReturningBank))));
  closeSettledRegister(next);
  EXPECT_EQ(readFileBytes(test.dir.file(std::string("bank/") + kSettledRegisterName)),
            entryBytes(DupEntry{{7, 1005}, 9, 0}));
}

// Two overlapping runs: the second one's open waits until the first closes,
// and then sees what the first recorded.
TEST_F(RegisterTest, SecondRunWaitsForTheFirstToCloseTheSettledRegister) {
  int held[2];
  int closing[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(closing), 0);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RunState first = bankRun();
    if (!openSettledRegister(first)) ::_exit(2);
    if (::write(held[1], "H", 1) != 1) ::_exit(3);
    ::usleep(300 * 1000);  // a moment, so the other run is waiting
    if (!recordSettledDraft(first, kKey)) ::_exit(4);
    if (::write(closing[1], "C", 1) != 1) ::_exit(3);
    closeSettledRegister(first);
    ::_exit(0);
  }
  ::close(held[1]);
  ::close(closing[1]);
  char signal = 0;
  ASSERT_EQ(::read(held[0], &signal, 1), 1);

  RunState second = bankRun();
  ASSERT_TRUE(openSettledRegister(second));
  // The first run wrote "C" just before it closed: it is there if we waited.
  ::fcntl(closing[0], F_SETFL, O_NONBLOCK);
  EXPECT_EQ(::read(closing[0], &signal, 1), 1);
  EXPECT_TRUE(isSettledDraft(second, kKey));
  closeSettledRegister(second);

  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(held[0]);
  ::close(closing[0]);
}

}  // namespace
}  // namespace veskoran
