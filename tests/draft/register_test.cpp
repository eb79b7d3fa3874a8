#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <cstring>
#include <string>

#include "draft/duplicate_register.h"
#include "draft/settled_register.h"
#include "support/builders.h"
#include "support/faulty_file_system.h"
#include "support/test_platform.h"
#include "platform/posix_file_system.h"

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

// One run's hold on the duplicate register, through the file services given.
struct DupRun {
  DupRun(platform::FileSystem& fs, testing::TestPlatform&) : files(fs) {}
  ~DupRun() { closeDuplicateRegister(files, dup); }
  RegisterLookup lookUp(const DupEntry& key) { return lookUpPassedDraft(files, dup, key); }
  bool holds(const DupEntry& key) { return lookUp(key) == RegisterLookup::Holds; }
  bool record(const DupEntry& key) { return recordPassedDraft(files, dup, key); }
  platform::FileSystem& files;
  DuplicateRegister dup;
};

// One run's hold on the settled register, and on the journal beside it.
struct SettledRun {
  platform::FileSystem& files;
  Settings settings;
  SettledRegisters settled;
  FailureNotes failures;
  platform::FileHandle journal = platform::kNoFile;
};

bool openSettledRegister(SettledRun& run) {
  return openSettledRegister(run.files, run.settings, run.settled, run.failures, "VESKORAN.JNL",
                             &run.journal);
}
void closeSettledRegister(SettledRun& run) { closeSettledRegister(run.files, run.settled, &run.journal); }
bool recordSettledDraft(SettledRun& run, const DupEntry& key) {
  return recordSettledDraft(run.files, run.settled, key);
}
bool isSettledDraft(SettledRun& run, const DupEntry& key) {
  return lookUpSettledDraft(run.files, run.settled, {}, key) == RegisterLookup::Holds;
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
  SettledRun bankRun() {
    SettledRun run{test.files, {}, {}, {}};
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

// A missing register is made, empty, at its first lookup (its directory
// flushed, so that it stays), once; the first draft is then its one entry.
TEST_F(RegisterTest, MissingRegisterIsCreatedEmptyAtItsFirstLookup) {
  {
    DupRun run(files, test);
    EXPECT_FALSE(run.holds(kKey));
    EXPECT_TRUE(testing::fileExists(test.dir.file(kDuplicateRegisterName)));
    EXPECT_EQ(readFileBytes(test.dir.file(kDuplicateRegisterName)), "");
    EXPECT_FALSE(run.holds(DupEntry{{1, 1}, 1, 0}));
  }
  EXPECT_FALSE(DupRun(files, test).holds(kKey));
  EXPECT_EQ(readFileBytes(test.dir.file(kDuplicateRegisterName)), "");
}

// A register that cannot be made answers Failed: the draft stays for a
// later run instead of passing without a record.
TEST_F(RegisterTest, MissingRegisterThatCannotBeMadeFailsTheLookup) {
  for (bool failFlush : {false, true}) {
    std::filesystem::remove(test.dir.file(kDuplicateRegisterName));
    testing::FaultyFileSystem faulty(files);
    if (failFlush) {
      faulty.failSyncDirectory = true;
    } else {
      faulty.refuseCreates = platform::OpenStatus::AccessDenied;
    }
    DupRun run(faulty, test);
    EXPECT_EQ(run.lookUp(kKey), RegisterLookup::Failed) << failFlush;
  }
}

TEST_F(RegisterTest, MissingRegisterIsCreatedWithTheOneEntry) {
  {
    DupRun run(files, test);
    EXPECT_FALSE(run.holds(kKey));
    ASSERT_TRUE(run.record(kKey));
    EXPECT_EQ(readFileBytes(test.dir.file(kDuplicateRegisterName)), entryBytes(kKey));
    EXPECT_TRUE(run.holds(kKey));
  }
  EXPECT_TRUE(DupRun(files, test).holds(kKey));
}

TEST_F(RegisterTest, KeyIsBankAndSerialOnly) {
  DupRun run(files, test);
  DraftSpec first;
  first.serial = 77;
  ASSERT_TRUE(run.record(transitKey(lineOf(first))));

  DraftSpec otherPayeeAndAmount = first;
  otherPayeeAndAmount.payee = "Wang Wu";
  otherPayeeAndAmount.amount = 12345;
  EXPECT_TRUE(run.holds(transitKey(lineOf(otherPayeeAndAmount))));

  DraftSpec otherBank = first;
  otherBank.remitterBank = {120, 34};
  EXPECT_FALSE(run.holds(transitKey(lineOf(otherBank))));
}

// The window is the last 16384 bytes of whole entries, counted from the
// start of the file; an append goes to the last whole-entry boundary. The
// window a run keeps after its own appends is the one a fresh run reads.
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
  const DupEntry firstFiller{{1, 0}, 0, 0};
  for (const auto& c : cases) {
    writeFileBytes(name, c.file);
    DupRun run(files, test);
    EXPECT_EQ(run.holds(kKey), c.found) << c.what;
    if (c.found) continue;
    ASSERT_TRUE(run.record(kKey)) << c.what;
    std::size_t whole = c.file.size() - c.file.size() % DupEntry::kSize;
    EXPECT_EQ(readFileBytes(name), c.file.substr(0, whole) + entryBytes(kKey)) << c.what;
    EXPECT_TRUE(run.holds(kKey)) << c.what;
    ASSERT_TRUE(run.record(DupEntry{{1, 9999}, 9999, 0})) << c.what;
    EXPECT_EQ(run.holds(firstFiller), DupRun(files, test).holds(firstFiller)) << c.what;
  }
}

// The size says more than the read gives (the register was cut between the
// two): the lookup cannot say "absent", since the entries it did not get may
// hold the draft.
TEST_F(RegisterTest, ReadShortOfTheRegistersSizeIsAFailureNotAbsence) {
  class CutAfterItsSize : public platform::PosixFileSystem {
   public:
    bool seekFile(platform::FileHandle handle, std::int64_t offset, platform::SeekFrom from,
                  std::uint64_t* position) override {
      const bool sought = PosixFileSystem::seekFile(handle, offset, from, position);
      if (sought && from == platform::SeekFrom::End) *position += 2 * DupEntry::kSize;
      return sought;
    }
  };
  for (std::size_t entries : {std::size_t{4}, std::size_t{3000}}) {
    SCOPED_TRACE(entries);
    writeFileBytes(test.dir.file(kDuplicateRegisterName), fillerEntries(entries));
    CutAfterItsSize cut;
    EXPECT_EQ(DupRun(cut, test).lookUp(kKey), RegisterLookup::Failed);
    EXPECT_EQ(DupRun(files, test).lookUp(kKey), RegisterLookup::Absent);
  }
}

TEST_F(RegisterTest, LookupIsOneReadOfTheWindowHoweverLargeTheRegister) {
  writeFileBytes(test.dir.file(kDuplicateRegisterName), fillerEntries(60000));
  testing::FaultyFileSystem counting(files);
  DupRun run(counting, test);
  EXPECT_FALSE(run.holds(kKey));
  EXPECT_EQ(counting.reads, 1);
  EXPECT_EQ(counting.calls[1], "read 16384@" + std::to_string(60000 * 8 - 16384));
}

// Within one run the register is opened once and its window read once: the
// run's own appends keep it current.
TEST_F(RegisterTest, ARunOpensTheRegisterOnceAndReadsItsWindowOnce) {
  writeFileBytes(test.dir.file(kDuplicateRegisterName), fillerEntries(3000));
  testing::FaultyFileSystem counting(files);
  DupRun run(counting, test);
  for (std::uint16_t serial = 1; serial <= 50; ++serial) {
    const DupEntry key{{7, 1005}, serial, 0};
    EXPECT_FALSE(run.holds(key));
    ASSERT_TRUE(run.record(key));
    EXPECT_TRUE(run.holds(key));
  }
  EXPECT_EQ(counting.opens, 1);
  EXPECT_EQ(counting.reads, 1);
  // Another program's append changes the size: the window is read again.
  const DupEntry appended{{120, 34}, 5, 0};
  std::string bytes = readFileBytes(test.dir.file(kDuplicateRegisterName)) + entryBytes(appended);
  writeFileBytes(test.dir.file(kDuplicateRegisterName), bytes);
  EXPECT_TRUE(run.holds(appended));
  EXPECT_EQ(counting.reads, 2);
}

TEST_F(RegisterTest, AppendThatCannotBeFlushedIsNotRecorded) {
  testing::FaultyFileSystem faulty(files);
  faulty.failSync = true;
  EXPECT_FALSE(DupRun(faulty, test).record(kKey));
  faulty.refuseOpens = platform::OpenStatus::Failed;
  EXPECT_FALSE(DupRun(faulty, test).record(kKey));
  // A register that cannot be read is not taken for one without the key.
  EXPECT_EQ(DupRun(faulty, test).lookUp(kKey), RegisterLookup::Failed);
}

// A register the run may only read is still searched.
TEST_F(RegisterTest, ReadOnlyRegisterIsStillSearched) {
  std::string name = test.dir.file(kDuplicateRegisterName);
  writeFileBytes(name, entryBytes(kKey));
  testing::FaultyFileSystem readOnly(files);
  readOnly.refuseWritableOpens = platform::OpenStatus::AccessDenied;
  DupRun run(readOnly, test);
  EXPECT_TRUE(run.holds(kKey));
  EXPECT_FALSE(run.record(DupEntry{{1, 2}, 3, 4}));
  EXPECT_TRUE(run.holds(kKey));
  EXPECT_EQ(readFileBytes(name), entryBytes(kKey));
}

TEST_F(RegisterTest, ExistingRegisterThatCannotBeOpenedIsNotReplaced) {
  std::string name = test.dir.file(kDuplicateRegisterName);
  writeFileBytes(name, entryBytes(kKey));
  testing::FaultyFileSystem refusing(files);
  refusing.refuseOpens = platform::OpenStatus::AccessDenied;
  EXPECT_FALSE(DupRun(refusing, test).record(kKey));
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
    SettledRun run = bankRun();
    ASSERT_TRUE(openSettledRegister(run));
    EXPECT_FALSE(isSettledDraft(run, settledKey(lineOf(refund))));
    ASSERT_TRUE(recordSettledDraft(run, settledKey(lineOf(refund))));
    closeSettledRegister(run);
    EXPECT_EQ(run.settled.settledRegister, platform::kNoFile);
  }
  SettledRun next = bankRun();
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
    SettledRun first = bankRun();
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

  SettledRun second = bankRun();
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
