// The journal in its room: what the head makes of the frames behind it, and
// a batch's number taken above every number in the file whatever the clock
// says. The damage table (journal_damage_test.cpp) holds the frames' cases.
#include <gtest/gtest.h>

#include "run/journal.h"
#include "support/bank_node.h"
#include "support/builders.h"
#include "support/crash_file_system.h"
#include "support/test_platform.h"
#include "support/unfinished_batch.h"
#include "text/bytes.h"

namespace veskoran::testing {
namespace {

constexpr NodeAddress kCentral{600, 1};
constexpr NodeAddress kMemberA{7, 1005};
constexpr NodeAddress kMemberB{120, 34};

JournalRead readBytes(const std::string& bytes, JournalState* state) {
  return readJournalBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), state);
}

// A head whose CRC holds with `floor` as its number.
std::string withHead(std::string journal, std::uint64_t floor) {
  auto* head = reinterpret_cast<std::uint8_t*>(journal.data());
  putU32(head + 4, static_cast<std::uint32_t>(floor));
  putU32(head + 8, static_cast<std::uint32_t>(floor >> 32));
  putU32(head + 28, crc32(head, 28));
  return journal;
}

std::uint64_t batchOf(const std::string& frame) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame.data());
  return getU32(bytes + 8) | (std::uint64_t{getU32(bytes + 12)} << 32);
}

TEST(JournalRoom, TheHeadSaysWhichFramesAreTheBatchs) {
  UnfinishedBatch batch;
  const std::string& journal = batch.journal();
  const std::vector<std::string> frames = splitJournalFrames(journal);
  ASSERT_EQ(frames.size(), 3u);
  const std::uint64_t number = batchOf(frames[0]);
  std::string torn = journal;
  torn[20] = static_cast<char>(torn[20] ^ 1);
  struct Case {
    const char* what;
    std::string bytes;
    JournalRead read;
    std::size_t entries;
    std::uint64_t highest;  // at least
  } cases[] = {
      {"as the run left it", journal, JournalRead::Read, 3, number},
      {"the head's number the batch's", withHead(journal, number), JournalRead::Read, 3, number},
      {"the head's number above the batch's: emptied", withHead(journal, number + 1), JournalRead::Read,
       0, number},
      {"the head's number far above: the next batch's", withHead(journal, number + 9), JournalRead::Read,
       0, number + 8},
      {"the head cut short as it was written: the frames read without it", torn, JournalRead::Read, 3,
       number},
      {"the head alone", journal.substr(0, 32), JournalRead::Read, 0, 0},
      {"the head and zeros", inRoomOf(journal, ""), JournalRead::Read, 0, 0},
      {"zeros only", std::string(kJournalRoom, '\0'), JournalRead::Read, 0, 0},
      {"a head of a later version", "VJH2" + journal.substr(4), JournalRead::Foreign, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JournalState state;
    ASSERT_EQ(readBytes(c.bytes, &state), c.read);
    if (c.read != JournalRead::Read) continue;
    EXPECT_EQ(state.entries.size(), c.entries);
    EXPECT_GE(state.end.highest, c.highest);
    EXPECT_TRUE(state.end.inRoom);
    // Frames of an emptied journal go at the room's start; those of an open
    // one after its last frame.
    EXPECT_EQ(state.end.offset, c.entries == 0 ? kJournalFramesAt
                                               : kJournalFramesAt + frames[0].size() + frames[1].size() +
                                                     frames[2].size());
  }
}

// A run whose clock was set back a year finds the frame of a later batch in
// the room: its own batch must not take a number below it, or its frames
// would read as stale and a settlement killed part way would be made twice.
// Killed at every call of the run after the first, the next run ends with
// the draft credited once.
TEST(JournalRoom, AClockSetBackNeverTakesTheNumberOfStaleFrames) {
  FixedClock now(testMoment());
  FixedClock setBack(makeMoment(2002, 3, 5, 9, 7, 0));
  long long expected = -1;
  long calls = 0;
  for (long crashAt = 0; crashAt == 0 || crashAt <= calls; ++crashAt) {
    SCOPED_TRACE("killed at call " + std::to_string(crashAt));
    TempDir root;
    BankNode bank(root.path(), "b", kMemberB, {{"Zhang San", 10}});
    bank.deliverForwardedDraft("Zhang San", 1, kCentral, kMemberA);
    {
      platform::PosixFileSystem posix;
      CrashFileSystem files(posix);
      ASSERT_EQ(bank.runInProcess(files, now), 0);
    }
    const std::vector<std::string> stale = splitJournalFrames(readFileBytes(bank.bankDir() + kJournalName));
    ASSERT_EQ(stale.size(), 1u);
    bank.deliverForwardedDraft("Zhang San", 2, kCentral, kMemberA);
    {
      platform::PosixFileSystem posix;
      CrashFileSystem files(posix);
      files.crashAt(crashAt);
      const int code = bank.runInProcess(files, setBack);
      if (crashAt == 0) {
        ASSERT_EQ(code, 0);
        calls = files.mutatingCalls();
        expected = bank.balance("Zhang San");
        continue;
      }
    }
    const std::string journal = readFileBytes(bank.bankDir() + kJournalName);
    for (const std::string& frame : splitJournalFrames(journal)) {
      if (frame != stale[0]) {
        EXPECT_GT(batchOf(frame), batchOf(stale[0]));
      }
    }
    platform::PosixFileSystem posix;
    CrashFileSystem files(posix);
    ASSERT_EQ(bank.runInProcess(files, setBack), 0);
    EXPECT_EQ(bank.balance("Zhang San"), expected);
    EXPECT_TRUE(bank.netmailFiles().empty());
  }
  EXPECT_GT(expected, 10);
}

}  // namespace
}  // namespace veskoran::testing
