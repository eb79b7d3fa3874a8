/*
 * Checks account lookup and crediting on a ledger file made of a 13-byte header and 50-byte
 * records. Most tests build the file's bytes in a temporary directory, run one lookup or credit
 * through a file system object, then read the file back and compare balances, total, check bytes
 * or the whole content. A wrapping file system stands in where a test needs to count calls, record
 * their order or make one fail. The last test forks a second process to compete for the lock.
 */
#include "draft/ledger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/builders.h"
#include "support/faulty_file_system.h"
#include "support/test_platform.h"
#include "text/bytes.h"

namespace veskoran {
namespace {

using testing::AccountSpec;
using testing::buildLedger;
using testing::readFileBytes;
using testing::writeFileBytes;

// 张三 in GB2312.
const std::string kGbName = "\xD5\xC5\xC8\xFD";

// The pointer goes into the string's own buffer, so it must not outlive the string. A temporary
// such as contents() is fine within a single expression, because it lives to the end of that
// expression.
const std::uint8_t* bytesOf(const std::string& file) {
  return reinterpret_cast<const std::uint8_t*>(file.data());
}

// With a 13-byte header and 50-byte records, index 1 begins at 13 + 50 = 63. The index is not
// checked against the file's size.
const std::uint8_t* recordOf(const std::string& file, std::size_t index) {
  return bytesOf(file) + LedgerHeader::kSize + index * LedgerRecord::kSize;
}

std::uint32_t balanceOf(const std::string& file, std::size_t index) {
  return getU32(recordOf(file, index) + LedgerRecord::kBalance);
}

std::uint32_t totalOf(const std::string& file) { return getU32(bytesOf(file) + LedgerHeader::kTotal); }

// Recomputes the check byte from the record as stored, so it catches a balance that was changed
// without its check byte.
bool checkByteHolds(const std::string& file, std::size_t index) {
  return recordOf(file, index)[LedgerRecord::kCheckByte] == recordCheckByte(recordOf(file, index));
}

class LedgerTest : public ::testing::Test {
 protected:
  void write(const std::string& bytes) { writeFileBytes(path, bytes); }
  std::string contents() const { return readFileBytes(path); }
  // Calls go straight to the real file system unless `through` names a wrapper that counts,
  // records or fails them.
  CreditResult credit(std::uint8_t kind, const std::string& payee, const std::string& remitter,
                      std::uint32_t amount, platform::FileSystem* through = nullptr) {
    return creditAccount(through ? *through : files, path, kind, CountedString(payee),
                         CountedString(remitter), amount);
  }

  // Must stay declared before `path`: members are initialised in declaration order, and `path` is
  // built from this directory.
  testing::TempDir dir;
  platform::PosixFileSystem files;
  std::string path = ledgerPath(dir.path() + "/");
};

// The sum is 2 + 65 + 66 + 498 = 631, and 631 % 256 = 119. Had either of the uncovered bytes been
// added, the result would differ.
TEST(LedgerRecordTest, CheckByteCoversLengthNameAndTheTwelveBytesFrom36) {
  std::uint8_t record[LedgerRecord::kSize] = {};
  record[0] = 2;
  record[1] = 'A';
  record[2] = 'B';
  record[3] = 0xEE;  // after the name: not covered
  for (std::size_t i = 36; i < 48; ++i) record[i] = static_cast<std::uint8_t>(i);  // 36+...+47 = 498
  record[49] = 0x77;                                                                // not covered
  EXPECT_EQ(recordCheckByte(record), (2 + 'A' + 'B' + 498) % 256);
}

// 199 gives 197.01, so 197; a 1 is consumed entirely by the fee. The largest amount shows that the
// product with 99 must not wrap at 32 bits.
TEST(LedgerRecordTest, NetOfFeeIsNinetyNinePercentRoundedDown) {
  const std::uint32_t cases[][2] = {{100, 99}, {50, 49}, {199, 197}, {1, 0}, {0, 0},
                                    {4063231, 4022598}, {4294967295u, 4252017622u}};
  for (const auto& c : cases) EXPECT_EQ(netOfFee(c[0]), c[1]) << c[0];
}

TEST_F(LedgerTest, FindAccountMatchesTheCountedNameExactly) {
  std::string twoRecords = buildLedger({{"Li Si"}, {"Zhang San"}});
  std::string afterName = buildLedger({{"Zhang San"}});
  // Offset 13 is the record's length byte and the nine letters of the name follow it, so this is
  // the first byte past the name.
  afterName[LedgerHeader::kSize + 1 + 9] = 'X';  // bytes after the name are not compared
  struct Case {
    const char* what;
    std::string file;
    std::string name;
    bool found;
  } cases[] = {
      {"second record", twoRecords, "Zhang San", true},
      {"first word of a two-word name", buildLedger({{"Zhang"}}), "Zhang San", false},
      {"two-word name of a one-word record", buildLedger({{"Zhang San"}}), "Zhang", false},
      {"case differs", buildLedger({{"zhang san"}}), "Zhang San", false},
      {"GB2312 bytes", buildLedger({{"Li Si"}, {kGbName}}), kGbName, true},
      {"bytes after the name", afterName, "Zhang San", true},
      {"format word not read", buildLedger({{"Zhang San"}}, 0, 0x0103), "Zhang San", true},
      {"empty file", "", "Zhang San", false},
      {"header only", buildLedger({}), "Zhang San", false},
      {"trailing piece", buildLedger({{"Li Si"}}) + buildLedger({{"Zhang San"}}).substr(13, 49),
       "Zhang San", false},
  };
  // The trailing piece is 49 bytes of a 50-byte record: the whole name is there, but an incomplete
  // record does not count. A foreign format word does not stop a lookup, although it does stop a
  // credit.
  for (const auto& c : cases) {
    write(c.file);
    EXPECT_EQ(findAccount(files, path, CountedString(c.name)), c.found) << c.what;
  }
}

TEST_F(LedgerTest, FindAccountWithoutAFileFindsNobody) {
  EXPECT_FALSE(findAccount(files, path, CountedString("Zhang San")));
}

// The first name sits in the very last record and the second is absent, so both searches have to
// go through the whole file.
TEST_F(LedgerTest, LargeFileIsSearchedToItsLastRecordInFewReads) {
  std::vector<AccountSpec> accounts;
  for (int i = 0; i < 50000; ++i) accounts.push_back({"user" + std::to_string(i)});
  write(buildLedger(accounts));
  testing::FaultyFileSystem counting(files);
  EXPECT_TRUE(findAccount(counting, path, CountedString("user49999")));
  EXPECT_FALSE(findAccount(counting, path, CountedString("user50000")));
  // 2.5 MB in blocks of about 1 MiB: at most four reads each (the last sees
  // the end), where one read per record would be 50,000.
  EXPECT_LE(counting.reads, 8);
}

TEST_F(LedgerTest, CreditAddsNinetyNinePercentToBalanceAndTotalAndCarriesTheRest) {
  std::string original = buildLedger({{"Li Si", 7}, {"AB", 0}}, 1000);
  // Gives the header bytes 6 to 12 recognisable values, so a credit that rewrote the header with
  // blanks there would show up in the comparison.
  for (std::size_t i = 6; i < 13; ++i) original[i] = static_cast<char>(0xA0 + i);
  std::size_t ab = LedgerHeader::kSize + LedgerRecord::kSize;
  for (std::size_t i = 0; i < 4; ++i) {
    original[ab + 36 + i] = static_cast<char>(1 + i);  // carried, covered: sum 10
    original[ab + 44 + i] = 0;
  }
  // The record's last byte lies outside the check sum and has to survive the rewrite unchanged.
  original[ab + 49] = '\x5A';
  write(original);

  ASSERT_EQ(credit('S', "AB", "Li Si", 199), CreditResult::Credited);

  std::string expected = original;
  // 99 percent of 199 is 197 after rounding down, so the total goes from 1000 to 1197. The fee of
  // 2 is added nowhere.
  putU32(reinterpret_cast<std::uint8_t*>(expected.data()) + LedgerHeader::kTotal, 1197);
  putU32(reinterpret_cast<std::uint8_t*>(expected.data()) + ab + LedgerRecord::kBalance, 197);
  // Only the lowest balance byte is nonzero, so the balance adds 197 to the sum: 2 + 65 + 66 + 10
  // + 197 = 340, stored as 84.
  expected[ab + LedgerRecord::kCheckByte] = static_cast<char>((2 + 'A' + 'B' + 10 + 197) % 256);
  EXPECT_EQ(contents(), expected);
}

// A batch holds the file open from one credit to the next: each credit
// reads it afresh under its own lock, so it sees what another program wrote
// in between, and one that replaced the file gets the credit in the new file.
TEST_F(LedgerTest, HeldFileSeesAnotherProgramsWritesAndIsOpenedAgainOnceReplaced) {
  write(buildLedger({{"Li Si", 0}, {"AB", 0}}, 1000));
  HeldLedger held;
  auto creditHeld = [&](const std::string& payee) {
    CreditPlan plan;
    // The callback receives the plan and returns true, letting the credit go ahead. Passing `held`
    // is what keeps the file open for the next call.
    return creditAccount(files, path, 'S', CountedString(payee), CountedString("Li Si"), 100,
                         [](const CreditPlan&) { return true; }, &plan, LedgerLock::Wait, &held);
  };
  ASSERT_EQ(creditHeld("AB"), CreditResult::Credited);
  ASSERT_NE(held.handle, platform::kNoFile);
  EXPECT_EQ(balanceOf(contents(), 1), 99u);
  EXPECT_EQ(totalOf(contents()), 1099u);

  // Another program credits Li Si 5 and moves the total by as much.
  std::string changed = contents();
  // Changes the file behind the held handle. A credit working from remembered values would write a
  // total of 1198 instead of 1203 and lose these 5.
  putU32(reinterpret_cast<std::uint8_t*>(changed.data()) + LedgerHeader::kSize + LedgerRecord::kBalance, 5);
  putU32(reinterpret_cast<std::uint8_t*>(changed.data()) + LedgerHeader::kTotal, 1104);
  write(changed);  // in place: the same file
  ASSERT_EQ(creditHeld("AB"), CreditResult::Credited);
  EXPECT_EQ(balanceOf(contents(), 1), 198u);
  EXPECT_EQ(balanceOf(contents(), 0), 5u);
  EXPECT_EQ(totalOf(contents()), 1203u);

  // Replaced: a new file renamed over the old one.
  const std::string fresh = dir.path() + "/NEW.BBS";
  writeFileBytes(fresh, buildLedger({{"AB", 1}}, 1));
  // After the rename the held handle still refers to the old file, which no longer has a name. A
  // credit written through it would vanish, so the path must be opened again.
  ASSERT_EQ(std::rename(fresh.c_str(), path.c_str()), 0);
  ASSERT_EQ(creditHeld("AB"), CreditResult::Credited);
  // AB is record 0 in the new file and starts at 1, so 1 + 99 = 100 can only come from reading
  // that file.
  EXPECT_EQ(balanceOf(contents(), 0), 100u) << "the credit went into the replaced file";
  EXPECT_EQ(totalOf(contents()), 100u);
  EXPECT_TRUE(flushLedger(files, path, &held));
  // Whoever holds the ledger must release it; this closes the batch and resets the handle to
  // kNoFile.
  releaseLedger(files, &held);
  EXPECT_EQ(held.handle, platform::kNoFile);
}

// S credits the payee, while R and N credit the remitter. In either case one record gains 99 and
// the total goes from 1500 to 1599.
TEST_F(LedgerTest, KindChoosesTheAccount) {
  struct Case {
    char kind;
    std::uint32_t payee;
    std::uint32_t remitter;
  } cases[] = {{'S', 1099, 500}, {'R', 1000, 599}, {'N', 1000, 599}};
  for (const auto& c : cases) {
    write(buildLedger({{"Zhang San", 1000}, {"Li Si", 500}}, 1500));
    ASSERT_EQ(credit(c.kind, "Zhang San", "Li Si", 100), CreditResult::Credited) << c.kind;
    std::string after = contents();
    EXPECT_EQ(balanceOf(after, 0), c.payee) << c.kind;
    EXPECT_EQ(balanceOf(after, 1), c.remitter) << c.kind;
    EXPECT_EQ(totalOf(after), 1599u) << c.kind;
    EXPECT_TRUE(checkByteHolds(after, 0) && checkByteHolds(after, 1)) << c.kind;
  }
}

TEST_F(LedgerTest, OnlyTheFirstOfTwoRecordsWithTheSameNameIsCredited) {
  write(buildLedger({{"Li Si", 1}, {"Zhang San", 10}, {"Zhang San", 20}}));
  ASSERT_EQ(credit('S', "Zhang San", "Li Si", 100), CreditResult::Credited);
  std::string after = contents();
  EXPECT_EQ(balanceOf(after, 1), 109u);
  EXPECT_EQ(balanceOf(after, 2), 20u);
}

// The limit is the largest 32-bit value: a balance 99 below it takes a net credit of 99 exactly.
// One unit more is refused in CreditNotAppliedLeavesTheFileByteIdentical.
TEST_F(LedgerTest, BalanceMayReachTheLimitExactly) {
  write(buildLedger({{"Zhang San", 4294967295u - 99}}, 4294967295u - 99));
  ASSERT_EQ(credit('S', "Zhang San", "Li Si", 100), CreditResult::Credited);
  EXPECT_EQ(balanceOf(contents(), 0), 4294967295u);
  EXPECT_EQ(totalOf(contents()), 4294967295u);
}

// The file holds a usable ledger, so zero opens shows that the kind is decided before any file
// access.
TEST_F(LedgerTest, KindCDoesNotOpenTheFile) {
  write(buildLedger({{"Li Si", 500}}));
  testing::FaultyFileSystem watching(files);
  EXPECT_EQ(credit('C', "Zhang San", "Li Si", 100, &watching), CreditResult::NothingToCredit);
  EXPECT_EQ(watching.opens, 0);
}

// A ledger the bank cannot use is told apart from an account that is not
// there: the first is the bank's fault and must not send drafts back.
TEST_F(LedgerTest, CreditNotAppliedLeavesTheFileByteIdentical) {
  std::string header = buildLedger({}, 5);
  constexpr CreditResult kUnusable = CreditResult::LedgerUnusable;
  constexpr CreditResult kNoAccount = CreditResult::NoAccount;
  struct Case {
    const char* what;
    std::string file;
    CreditResult result;
  } cases[] = {
      {"format word 0x0103", buildLedger({{"Zhang San", 10}}, 10, 0x0103), kUnusable},
      {"no matching record", buildLedger({{"Zhang", 10}, {"zhang san", 10}}, 20), kNoAccount},
      {"empty file", "", kUnusable},
      {"shorter than the header", header.substr(0, 12), kUnusable},
      {"header only", header, kNoAccount},
      {"name only in a trailing piece", header + buildLedger({{"Zhang San"}}).substr(13, 49),
       kNoAccount},
      {"balance would pass the limit", buildLedger({{"Zhang San", 4294967295u - 98}}, 0), kNoAccount},
      {"total would pass the limit", buildLedger({{"Zhang San", 0}}, 4294967295u - 98), kNoAccount},
  };
  // In the two limit cases 99 is added to a value only 98 below the limit. Balance and total are
  // tried separately because either alone must block the credit, and the refusal has to come
  // before the first write.
  for (const auto& c : cases) {
    write(c.file);
    EXPECT_EQ(credit('S', "Zhang San", "Li Si", 100), c.result) << c.what;
    EXPECT_EQ(contents(), c.file) << c.what;
  }
}

// A missing ledger must not be created by the credit: an empty new file would hide the fact that
// the real one is gone.
TEST_F(LedgerTest, CreditWithoutAFileNeitherAppliesNorCreatesOne) {
  EXPECT_EQ(credit('S', "Zhang San", "Li Si", 100), CreditResult::LedgerUnusable);
  EXPECT_FALSE(testing::fileExists(path));
}

TEST_F(LedgerTest, CreditOnAFileThatCannotBeOpenedForWritingIsNotApplied) {
  std::string original = buildLedger({{"Zhang San", 10}}, 10);
  write(original);
  testing::FaultyFileSystem refusing(files);
  refusing.refuseOpens = platform::OpenStatus::AccessDenied;
  EXPECT_EQ(credit('S', "Zhang San", "Li Si", 100, &refusing), CreditResult::LedgerUnusable);
  EXPECT_EQ(contents(), original);
}

// The record is written first and the header second. When the header write fails, the record
// already carries the new balance, so it has to be restored or balance and total would disagree.
TEST_F(LedgerTest, FailedWritePutsBackWhatWasThere) {
  std::string original = buildLedger({{"Li Si", 3}, {"Zhang San", 10}}, 13);
  struct Case {
    const char* what;
    int failWrite;
  } cases[] = {{"record write", 1}, {"header write", 2}};
  for (const auto& c : cases) {
    write(original);
    testing::FaultyFileSystem faulty(files);
    faulty.failWriteNumber = c.failWrite;
    // Put back, but still Failed: only the journal may say what the file holds.
    EXPECT_EQ(credit('S', "Zhang San", "Li Si", 100, &faulty), CreditResult::Failed) << c.what;
    EXPECT_EQ(contents(), original) << c.what;
  }
}

// The credit itself is not flushed (a settlement's journal entry is, and its
// batch flushes the file once); the credit without a journal flushes after.
TEST_F(LedgerTest, CreditReadsAndWritesUnderTheLockAndIsFlushedAfterIt) {
  write(buildLedger({{"Li Si", 3}, {"Zhang San", 10}}, 13));
  testing::FaultyFileSystem watching(files);
  ASSERT_EQ(credit('S', "Zhang San", "Li Si", 100, &watching), CreditResult::Credited);

  std::vector<std::string> order;
  for (const auto& call : watching.calls) {
    // Later reads are skipped, so the expected order does not depend on how many reads it takes to
    // reach the end of the file.
    if (call.rfind("read", 0) == 0) {
      // One read from 0 holds the header and the records.
      if (call.size() > 2 && call.substr(call.size() - 2) == "@0") order.push_back("read header");
      continue;
    }
    order.push_back(call);
  }
  // Zhang San is record 1, hence 50 bytes at 63, and the 13-byte header follows. Both writes fall
  // between lock and unlock, while the sync uses a second open, so other programs are not kept
  // waiting for the disk.
  EXPECT_EQ(order, (std::vector<std::string>{"open", "lock", "read header", "write 50@63",
                                             "write 13@0", "unlock", "close", "open", "sync",
                                             "close"}));
}

// Missing lock support is not treated as a failure: the credit goes ahead unlocked.
TEST_F(LedgerTest, CreditProceedsWhenTheFileSystemHasNoLocking) {
  write(buildLedger({{"Zhang San", 10}}, 10));
  testing::FaultyFileSystem unlocking(files);
  unlocking.noLocking = true;
  EXPECT_EQ(credit('S', "Zhang San", "Li Si", 100, &unlocking), CreditResult::Credited);
  EXPECT_EQ(balanceOf(contents(), 0), 109u);
}

// A BBS tool in another process holds a classic fcntl lock on byte 0 and
// changes the file under it. The credit must wait for the release and then
// see the tool's change: both end up in the file.
TEST_F(LedgerTest, CreditWaitsForAClassicLockHeldByAnotherProgram) {
  write(buildLedger({{"Zhang San", 1000}, {"Li Si", 500}}, 1500));
  // Both pipes run from child to parent: the first reports that the lock is held, the second that
  // it is about to be released.
  int locked[2];
  int releasing[2];
  ASSERT_EQ(::pipe(locked), 0);
  ASSERT_EQ(::pipe(releasing), 0);

  // A separate process is needed because classic fcntl locks belong to a process and never
  // conflict within it.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports errors by exit code and leaves with _exit, so it neither continues the test
  // run nor runs the fixture's destructors, which belong to the parent.
  if (child == 0) {
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) ::_exit(2);
    if (::write(locked[1], "L", 1) != 1) ::_exit(3);
    ::usleep(300 * 1000);  // a moment, so the parent is waiting when we change the file

    std::uint8_t header[LedgerHeader::kSize];
    std::uint8_t record[LedgerRecord::kSize];
    off_t liSi = LedgerHeader::kSize + LedgerRecord::kSize;
    // Read after the pause and written back before the unlock. A credit that read the header or
    // records before getting the lock would overwrite these 40 with old values.
    if (::pread(fd, header, sizeof header, 0) != sizeof header) ::_exit(4);
    if (::pread(fd, record, sizeof record, liSi) != sizeof record) ::_exit(4);
    putU32(header + LedgerHeader::kTotal, getU32(header + LedgerHeader::kTotal) + 40);
    putU32(record + LedgerRecord::kBalance, getU32(record + LedgerRecord::kBalance) + 40);
    // The check byte covers the balance, so it has to be computed after the balance is changed.
    record[LedgerRecord::kCheckByte] = recordCheckByte(record);
    if (::pwrite(fd, record, sizeof record, liSi) != sizeof record) ::_exit(5);
    if (::pwrite(fd, header, sizeof header, 0) != sizeof header) ::_exit(5);

    // Sent while the lock is still held, so a parent that got the lock afterwards is certain to
    // find it.
    if (::write(releasing[1], "R", 1) != 1) ::_exit(3);
    lock.l_type = F_UNLCK;
    ::fcntl(fd, F_SETLK, &lock);
    ::_exit(0);
  }
  ::close(locked[1]);
  ::close(releasing[1]);
  char signal = 0;
  // With the parent's write ends closed, this returns 0 instead of blocking forever if the child
  // exits before it gets the lock.
  ASSERT_EQ(::read(locked[0], &signal, 1), 1);

  EXPECT_EQ(credit('S', "Zhang San", "Li Si", 100), CreditResult::Credited);

  // The child wrote "R" just before it unlocked: it is there if we waited.
  ::fcntl(releasing[0], F_SETFL, O_NONBLOCK);
  // Without O_NONBLOCK this read would itself wait for the child and hide a credit that had not
  // waited.
  EXPECT_EQ(::read(releasing[0], &signal, 1), 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(locked[0]);
  ::close(releasing[0]);

  std::string after = contents();
  // Both changes have to add up: 1000 + 99 for the payee, 500 + 40 for Li Si, and 1500 + 40 + 99 =
  // 1639 for the total.
  EXPECT_EQ(balanceOf(after, 0), 1099u);
  EXPECT_EQ(balanceOf(after, 1), 540u);
  EXPECT_EQ(totalOf(after), 1639u);
  EXPECT_TRUE(checkByteHolds(after, 0) && checkByteHolds(after, 1));
}

}  // namespace
}  // namespace veskoran
