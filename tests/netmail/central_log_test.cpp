#include "netmail/central_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "support/builders.h"
#include "support/faulty_file_system.h"
#include "support/legacy_text.h"
#include "support/test_platform.h"

namespace veskoran {
namespace {

using testing::buildDraftLine;
using testing::DraftSpec;
using testing::FaultyFileSystem;
using testing::legacyText;
using testing::readFileBytes;
using testing::writeFileBytes;

const std::string kRunHeader = "\r\n--- 05 Mar 03  09:07:00\r\n";

// The log is a bare name in the current directory: each test runs inside its
// own temporary directory.
class CentralLogTest : public ::testing::Test {
 protected:
  CentralLogTest() {
    char* cwd = ::getcwd(nullptr, 0);
    previousDirectory = cwd;
    std::free(cwd);
    if (::chdir(tp.dir.path().c_str()) != 0) ADD_FAILURE() << "cannot enter " << tp.dir.path();
  }
  ~CentralLogTest() override {
    closeLog();
    if (::chdir(previousDirectory.c_str()) != 0) ADD_FAILURE() << "cannot go back";
  }

  void useDraft(const DraftSpec& spec) {
    std::string line = buildDraftLine(spec);
    std::memcpy(draftLine.bytes.data(), line.data(), DraftLine::kLength);
  }

  bool openLog() { return veskoran::openLog(faulty, tp.clock, centralLog, failures); }
  void closeLog() { static_cast<void>(veskoran::closeLog(faulty, centralLog, failures)); }
  void buildLogLine() { veskoran::buildLogLine(centralLog, draftLine); }
  bool writeLogLine(StatusLabel label) { return veskoran::writeLogLine(faulty, centralLog, failures, label); }

  std::string log() const { return readFileBytes(tp.dir.file(kCentralLogName)); }

  std::string previousDirectory;
  testing::TestPlatform tp;
  FaultyFileSystem faulty{tp.files};
  CentralLog centralLog;
  DraftLine draftLine;
  FailureNotes failures;
};

TEST(StatusLabelTest, LabelsAreTheirSevenGb2312Bytes) {
  const struct {
    StatusLabel label;
    const char* bytes;
    const char* text;
  } cases[] = {
      {StatusLabel::Received, "\xCA\xD5\x20\x20\xBF\xEE\x3A", "收  款:"},
      {StatusLabel::Altered, "\xCD\xBF\xB8\xC4\xCD\xCB\x3A", "涂改退:"},
      {StatusLabel::Duplicate, "\xD6\xD8\xB8\xB4\xC9\xBE\x3A", "重复删:"},
      {StatusLabel::BankNotRegistered, "\xCE\xDE\xD0\xD0\xCD\xCB\x3A", "无行退:"},
      {StatusLabel::NoAccount, "\xCE\xDE\x49\x44\xCD\xCB\x3A", "无ID退:"},
      {StatusLabel::Forwarded, "\xD7\xAA\x20\x20\xBF\xEE\x3A", "转  款:"},
  };
  for (const auto& c : cases) {
    std::string label(reinterpret_cast<const char*>(statusLabelBytes(c.label)), kStatusLabelLength);
    EXPECT_EQ(label, c.bytes) << c.text;
    EXPECT_EQ(label, legacyText(c.text)) << c.text;
  }
}

TEST_F(CentralLogTest, LineIsLaidOutFromTheDraftAsItStands) {
  DraftSpec example;
  example.payee = legacyText("张三");
  example.remitter = legacyText("李四");
  DraftSpec zeros;
  zeros.payeeBank = {0, 0};
  zeros.remitterBank = {0, 0};
  zeros.amount = 0;
  DraftSpec widest;
  widest.payee = std::string(34, 'P');
  widest.remitter = std::string(34, 'R');
  widest.payeeBank = {65535, 65535};
  widest.remitterBank = {65535, 65535};
  widest.amount = 4063231;
  DraftSpec spaced;
  spaced.payee = "Wang Xiao Ming";
  spaced.remitter = "Li  Si Junior";  // ends at the two spaces
  spaced.correctChecksum = false;       // an altered draft is logged as it stands
  const std::string sign = legacyText("镑");
  const struct {
    DraftSpec spec;
    std::string line;
  } cases[] = {
      {example, legacyText("张三") + "(6:120/34)<-" + legacyText("李四") + "(6:7/1005) 800" + sign + "\r\n"},
      {zeros, "Zhang San(6:0/0)<-Li Si(6:0/0) 0" + sign + "\r\n"},
      {widest, std::string(34, 'P') + "(6:65535/65535)<-" + std::string(34, 'R') +
                   "(6:65535/65535) 4063231" + sign + "\r\n"},
      {spaced, "Wang Xiao Ming(6:120/34)<-Li(6:7/1005) 800" + sign + "\r\n"},
  };
  for (const auto& c : cases) {
    useDraft(c.spec);
    buildLogLine();
    EXPECT_EQ(centralLog.logLine, c.line);
  }
  // The longest line there can be, with its label.
  EXPECT_EQ(kStatusLabelLength + cases[2].line.size(), 119u);
}

TEST_F(CentralLogTest, RunsAppendHeadersAndLabelledLines) {
  ASSERT_TRUE(openLog());
  ASSERT_NE(centralLog.logFile, platform::kNoFile);
  EXPECT_EQ(log(), kRunHeader);  // a new log begins with an empty line

  DraftSpec example;
  example.payee = legacyText("张三");
  example.remitter = legacyText("李四");
  useDraft(example);
  buildLogLine();
  int writesBefore = faulty.writes();
  EXPECT_TRUE(writeLogLine(StatusLabel::Forwarded));
  EXPECT_EQ(faulty.writes(), writesBefore + 1);  // label and line in one write
  closeLog();

  tp.clock.set(testing::makeMoment(2003, 12, 31, 23, 59, 58));
  ASSERT_TRUE(openLog());
  EXPECT_TRUE(writeLogLine(StatusLabel::Duplicate));
  closeLog();

  std::string line = legacyText("张三") + "(6:120/34)<-" + legacyText("李四") + "(6:7/1005) 800" +
                     legacyText("镑") + "\r\n";
  EXPECT_EQ(log(), kRunHeader + legacyText("转  款:") + line + "\r\n--- 31 Dec 03  23:59:58\r\n" +
                       legacyText("重复删:") + line);
}

// A log the run cannot append to stops the run (its lines could not be made
// durable), and what it holds is kept.
TEST_F(CentralLogTest, LogThatCannotBeOpenedStopsTheRunWithoutEmptyingIt) {
  const std::string earlier = "\r\n--- 04 Mar 03  09:07:00\r\n";
  const struct {
    const char* what;
    std::optional<platform::OpenStatus> refuseOpens;
    bool failSeeks;
  } cases[] = {
      {"open refused", platform::OpenStatus::AccessDenied, false},
      {"open failed", platform::OpenStatus::Failed, false},
      {"end not found", std::nullopt, true},
  };
  useDraft(DraftSpec{});
  buildLogLine();
  for (const auto& c : cases) {
    writeFileBytes(tp.dir.file(kCentralLogName), earlier);
    faulty.calls.clear();
    faulty.refuseOpens = c.refuseOpens;
    faulty.failSeeks = c.failSeeks;

    EXPECT_FALSE(openLog()) << c.what;
    const bool written = writeLogLine(StatusLabel::Received);

    EXPECT_FALSE(written) << c.what;  // the run stops
    faulty.refuseOpens.reset();
    faulty.failSeeks = false;
    EXPECT_EQ(centralLog.logFile, platform::kNoFile) << c.what;
    EXPECT_EQ(std::count(faulty.calls.begin(), faulty.calls.end(), "create"), 0) << c.what;
    EXPECT_EQ(log(), earlier) << c.what;
  }
}

TEST_F(CentralLogTest, DirectoryInTheLogsPlaceMeansNoLog) {
  ASSERT_EQ(::mkdir(tp.dir.file(kCentralLogName).c_str(), 0755), 0);
  EXPECT_FALSE(openLog());
  EXPECT_EQ(centralLog.logFile, platform::kNoFile);
  EXPECT_FALSE(writeLogLine(StatusLabel::Received));  // must not write anywhere
  EXPECT_EQ(testing::listDirectory(tp.dir.path()), std::vector<std::string>{kCentralLogName});
}

// A power cut can leave the start of one write at the log's end: it is cut
// back to the last whole line before the run header goes in. Text after the
// last line end that is longer than any write the run makes is not such a
// fragment and stays.
TEST_F(CentralLogTest, FragmentAtTheEndIsCutBackBeforeTheHeader) {
  const std::string earlier = "\r\n--- 04 Mar 03  09:07:00\r\n" + legacyText("转  款:") + "A(6:1/1)<-B(6:2/2) 5" +
                              legacyText("镑") + "\r\n";
  const std::string foreign(200, 'x');
  const struct {
    const char* what;
    std::string before;
    std::string kept;
  } cases[] = {
      {"whole lines", earlier, earlier},
      {"a line cut short", earlier + legacyText("收  款:") + "Zhang", earlier},
      {"a line cut between CR and LF", earlier + legacyText("收  款:") + "Z(6:1/1)<-L(6:2/2) 5\r", earlier},
      {"a header cut short", earlier + "\r\n--- 05 M", earlier + "\r\n"},
      {"the first header's CR alone", "\r", ""},
      {"text no run writes", earlier + foreign, earlier + foreign},
  };
  for (const auto& c : cases) {
    writeFileBytes(tp.dir.file(kCentralLogName), c.before);
    ASSERT_TRUE(openLog()) << c.what;
    closeLog();
    EXPECT_EQ(log(), c.kept + kRunHeader) << c.what;
  }
}

// The close flushes what was written since the last flush, and only that:
// the log is not flushed twice for the same lines.
TEST_F(CentralLogTest, CloseFlushesOnlyWhatChangedSinceTheLastFlush) {
  auto syncs = [&] { return std::count(faulty.calls.begin(), faulty.calls.end(), "sync"); };
  ASSERT_TRUE(openLog());
  useDraft(DraftSpec{});
  buildLogLine();
  ASSERT_TRUE(writeLogLine(StatusLabel::Forwarded));
  ASSERT_TRUE(flushLog(faulty, centralLog));
  EXPECT_EQ(syncs(), 1);
  closeLog();
  EXPECT_EQ(syncs(), 1) << "flushed again with nothing written since";

  ASSERT_TRUE(openLog());
  ASSERT_TRUE(flushLog(faulty, centralLog));
  ASSERT_TRUE(writeLogLine(StatusLabel::Received));
  closeLog();
  EXPECT_EQ(syncs(), 3) << "a line written after the last flush was not flushed at the close";
}

// A line whose write fails leaves no part of it and stops the run; the
// journal holds it for the next run.
TEST_F(CentralLogTest, FailedWriteStopsTheRunAndLeavesWholeLines) {
  ASSERT_TRUE(openLog());
  useDraft(DraftSpec{});
  buildLogLine();
  faulty.failWriteNumber = faulty.writes() + 1;
  EXPECT_FALSE(writeLogEntry(faulty, centralLog, failures, logEntry(centralLog, StatusLabel::Received)));
  EXPECT_TRUE(writeLogLine(StatusLabel::Forwarded));
  closeLog();
  EXPECT_EQ(log(), kRunHeader + logEntry(centralLog, StatusLabel::Forwarded));
}

}  // namespace
}  // namespace veskoran
