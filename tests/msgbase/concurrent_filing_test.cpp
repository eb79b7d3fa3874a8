// Several processes file notices into the same base at once; afterwards every
// notice is there once, the numbers run on without a gap or a repeat, and
// every offset points at its own text.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <utility>

#include "msgbase/jam_writer.h"
#include "support/hudson_reader.h"
#include "support/jam_base_reader.h"
#include "support/test_notices.h"
#include "support/test_platform.h"

namespace veskoran {
namespace {

// Both tests expect 4 * 40 = 160 notices in the base.
constexpr int kWriters = 4;
constexpr int kNoticesEach = 40;
constexpr int kNotices = kWriters * kNoticesEach;

// Starts one filer per writer, all before any is waited for; true when every
// one filed all its notices.
bool runWritersAtOnce(const std::vector<std::string>& arguments) {
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    // Each writer gets its own copy of the arguments, with its index and its notice count as the
    // last two: the hudson filer of writer 2 ends in "9", "2", "40".
    std::vector<std::string> args = arguments;
    args.push_back(std::to_string(writer));
    args.push_back(std::to_string(kNoticesEach));
    pid_t child = ::fork();
    if (child == 0) {
      // execv needs a null-terminated array of mutable pointers. They point into args, which stays
      // untouched until the child's image is replaced.
      std::vector<char*> argv{const_cast<char*>(NOTICE_FILER)};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(NOTICE_FILER, argv.data());
      ::_exit(127);
    }
    if (child < 0) return false;
    children.push_back(child);
  }
  bool allFiled = true;
  for (pid_t child : children) {
    int status = 0;
    // waitpid stands first and allFiled last, so that the short circuit never skips a wait: after
    // one failed writer the others are still reaped. A child whose execv failed ends with 127 and
    // counts as not filed.
    allFiled = ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0 && allFiled;
  }
  return allFiled;
}

// "Writer W #S" back to (W, S).
std::pair<int, int> writerAndSequence(const std::string& toName) {
  // Whatever sscanf does not match stays -1, so a garbled name yields a pair that no writer files.
  int writer = -1, sequence = -1;
  std::sscanf(toName.c_str(), "Writer %d #%d", &writer, &sequence);
  return {writer, sequence};
}

std::string expectedText(std::pair<int, int> notice) {
  return noticeText(testing::numberedNotice(notice.first, notice.second), NodeAddress{7, 1005});
}

// How often consecutive notices come from different writers: more than
// kWriters - 1 shows that the writers really ran side by side.
int writerChanges(const std::vector<std::pair<int, int>>& order) {
  int changes = 0;
  // Writers in the order 0, 0, 1, 0 give 2 changes. Four writers running strictly one after
  // another give 3.
  for (std::size_t i = 1; i < order.size(); ++i) changes += order[i].first != order[i - 1].first;
  return changes;
}

TEST(ConcurrentFilingTest, HudsonBaseTakesEveryNoticeOnceUnderTheLock) {
  testing::TempDir dir;
  const std::string base = dir.file("mb");
  std::filesystem::create_directories(base);
  testing::createEmptyHudsonBase(base);
  ASSERT_TRUE(runWritersAtOnce({"hudson", base, "9"}));

  const testing::HudsonBase b = testing::readHudsonBase(base);
  EXPECT_EQ(b.summary.highest, kNotices);
  EXPECT_EQ(b.summary.count, kNotices);
  // Boards are counted from 0 here, so the filers' argument "9" shows up at index 8.
  EXPECT_EQ(b.summary.boards[8], kNotices);
  // These sizes are asserted, not just expected, because the loop below indexes all three lists
  // with the same i.
  ASSERT_EQ(b.index.size(), static_cast<std::size_t>(kNotices));
  ASSERT_EQ(b.headers.size(), static_cast<std::size_t>(kNotices));
  ASSERT_EQ(b.toIndex.size(), static_cast<std::size_t>(kNotices));

  std::set<std::pair<int, int>> seen;
  std::vector<std::pair<int, int>> order;
  std::size_t nextBlock = 0;
  for (std::size_t i = 0; i < b.headers.size(); ++i) {
    const auto& h = b.headers[i];
    const auto notice = writerAndSequence(h.toName);
    EXPECT_EQ(h.number, i + 1);
    EXPECT_EQ(b.index[i].number, i + 1);
    EXPECT_EQ(b.toIndex[i], h.toName);
    // Texts must lie end to end: if the first takes blocks 0 and 1, the second has to start at
    // block 2. An overlap or a hole fails here.
    EXPECT_EQ(h.firstBlock, nextBlock) << "message " << i + 1;
    nextBlock = h.firstBlock + h.blockCount;
    EXPECT_EQ(b.messageText(h), expectedText(notice) + std::string(1, '\0')) << h.toName;
    EXPECT_TRUE(seen.insert(notice).second) << h.toName << " twice";
    order.push_back(notice);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kNotices));
  // After the loop nextBlock is the end of the last text, so the file may hold no blocks beyond
  // it.
  EXPECT_EQ(b.textFile.size(), nextBlock * 256);
  // Recorded, not checked: how far the writers interleave depends on the scheduler.
  RecordProperty("writer_changes", writerChanges(order));
}

TEST(ConcurrentFilingTest, JamBaseTakesEveryNoticeOnceUnderTheLock) {
  testing::TempDir dir;
  const std::string jamPath = dir.file("notices");
  testing::createEmptyJamBase(jamPath);
  ASSERT_TRUE(runWritersAtOnce({"jam", jamPath}));

  const testing::JamBase b = testing::readJamBase(jamPath);
  EXPECT_EQ(b.fixed.activeMsgs, static_cast<std::uint32_t>(kNotices));
  // The counter must have gone up by exactly one per notice; a lost update between two writers
  // would leave it lower.
  EXPECT_EQ(b.fixed.modCounter, static_cast<std::uint32_t>(kNotices));
  ASSERT_EQ(b.index.size(), static_cast<std::size_t>(kNotices));

  std::set<std::pair<int, int>> seen;
  std::vector<std::pair<int, int>> order;
  // A JAM header file opens with a fixed header of 1024 bytes, so the first message header starts
  // there; texts start at 0 in their own file.
  std::uint32_t nextHeader = 1024, nextText = 0;
  for (std::size_t i = 0; i < b.index.size(); ++i) {
    EXPECT_EQ(b.index[i].hdrOffset, nextHeader) << "entry " << i;
    const testing::JamMessage m = b.messageAt(b.index[i].hdrOffset);
    ASSERT_TRUE(m.present);
    ASSERT_EQ(m.subfields.size(), 4u);
    const std::string& toName = m.subfields[2].second;
    const auto notice = writerAndSequence(toName);
    EXPECT_EQ(m.messageNumber, i + 1);
    EXPECT_EQ(m.txtOffset, nextText) << toName;
    EXPECT_EQ(m.text, expectedText(notice)) << toName;
    // The index entry must carry the CRC of this very message's addressee, which ties index and
    // header together.
    EXPECT_EQ(b.index[i].userCrc, jamUserCrc(CountedString(toName)));
    EXPECT_TRUE(seen.insert(notice).second) << toName << " twice";
    order.push_back(notice);
    // A message header is 76 fixed bytes plus its subfields: with 100 bytes of subfields, the one
    // at 1024 is followed by the next at 1200.
    nextHeader = b.index[i].hdrOffset + 76 + m.subfieldLen;
    nextText = m.txtOffset + m.txtLen;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kNotices));
  // Both files must end right where the last message does, with no stray bytes left by any writer.
  EXPECT_EQ(b.headerFile.size(), nextHeader);
  EXPECT_EQ(b.textFile.size(), nextText);
  RecordProperty("writer_changes", writerChanges(order));
}

}  // namespace
}  // namespace veskoran
