// A notice that a run began and a later run finds in the journal: each write
// is made again only where it is missing or was cut short, a later rewrite of
// the counters stays, and a place that another writer has taken since is
// left alone.
#include <gtest/gtest.h>

#include <array>

#include "msgbase/base_file_io.h"
#include "support/test_platform.h"

namespace veskoran::testing {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

TEST(NoticeRedo, MakesWhatIsMissingAndLeavesWhatOthersWrote) {
  // File 0 holds the counters, rewritten from 0; file 1 is appended to.
  NoticeWrite notice;
  notice.fileCount = 2;
  notice.sizesBefore = {4, 2};
  notice.startFile = 0;
  notice.startBytes = bytesOf("AAAA");
  notice.regions = {{0, 0, bytesOf("BBBB")}, {1, 2, bytesOf("1234")}};
  struct Case {
    const char* what;
    const char* counters;
    const char* appended;
    NoticeRedo redo;
    const char* countersAfter;
    const char* appendedAfter;
  } cases[] = {
      {"nothing reached the disk", "AAAA", "xy", NoticeRedo::Completed, "BBBB", "xy1234"},
      {"everything did", "BBBB", "xy1234", NoticeRedo::Present, "BBBB", "xy1234"},
      {"both writes cut short", "BBAA", "xy12", NoticeRedo::Completed, "BBBB", "xy1234"},
      {"the append only", "AAAA", "xy1234", NoticeRedo::Completed, "BBBB", "xy1234"},
      {"a later notice rewrote the counters", "CCCC", "xy1234", NoticeRedo::Present, "CCCC", "xy1234"},
      {"another writer appended in its place", "AAAA", "xyzzzz", NoticeRedo::Conflict, "AAAA", "xyzzzz"},
      {"the file lost more than the notice", "AAAA", "x", NoticeRedo::Conflict, "AAAA", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeFileBytes(dir.path() + "/counters", c.counters);
    writeFileBytes(dir.path() + "/appended", c.appended);
    platform::PosixFileSystem files;
    std::array<platform::FileHandle, 2> handles{};
    ASSERT_EQ(files.openFile(dir.path() + "/counters", platform::OpenMode::ReadWrite, &handles[0]),
              platform::OpenStatus::Opened);
    ASSERT_EQ(files.openFile(dir.path() + "/appended", platform::OpenMode::ReadWrite, &handles[1]),
              platform::OpenStatus::Opened);
    EXPECT_EQ(redoNoticeWrite(files, handles, notice), c.redo);
    for (platform::FileHandle handle : handles) files.closeFile(handle);
    EXPECT_EQ(readFileBytes(dir.path() + "/counters"), c.countersAfter);
    EXPECT_EQ(readFileBytes(dir.path() + "/appended"), c.appendedAfter);
  }
}

// A base made fresh by the notice: the rewrite of an empty file is made again
// only while the file is still empty or holds the rewrite's first part.
TEST(NoticeRedo, RewriteOfAnEmptyFileIsMadeOnlyOverNothingOrItsOwnFirstPart) {
  NoticeWrite notice;
  notice.fileCount = 1;
  notice.sizesBefore = {0};
  notice.regions = {{0, 0, bytesOf("BBBB")}};
  struct Case {
    const char* what;
    const char* now;
    const char* after;
  } cases[] = {{"empty", "", "BBBB"}, {"cut short", "BB", "BBBB"}, {"rewritten by another", "CCCC", "CCCC"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeFileBytes(dir.path() + "/counters", c.now);
    platform::PosixFileSystem files;
    std::array<platform::FileHandle, 1> handles{};
    ASSERT_EQ(files.openFile(dir.path() + "/counters", platform::OpenMode::ReadWrite, &handles[0]),
              platform::OpenStatus::Opened);
    EXPECT_NE(redoNoticeWrite(files, handles, notice), NoticeRedo::Failed);
    files.closeFile(handles[0]);
    EXPECT_EQ(readFileBytes(dir.path() + "/counters"), c.after);
  }
}

}  // namespace
}  // namespace veskoran::testing
