// What the run makes of the operations below: a log line that cannot be
// written stops the run, and a member bank keeps no log.
#include "run/run_operations.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/builders.h"
#include "support/faulty_file_system.h"
#include "support/test_platform.h"

namespace veskoran {
namespace {

using testing::buildDraftLine;
using testing::DraftSpec;
using testing::FaultyFileSystem;
using testing::readFileBytes;

// The log is a bare name in the current directory: each test runs inside its
// own temporary directory.
class RunLogTest : public ::testing::Test {
 protected:
  RunLogTest() {
    char* cwd = ::getcwd(nullptr, 0);
    previousDirectory = cwd;
    std::free(cwd);
    if (::chdir(tp.dir.path().c_str()) != 0) ADD_FAILURE() << "cannot enter " << tp.dir.path();
    state.role = Role::Central;
  }
  ~RunLogTest() override {
    closeLog(state);
    if (::chdir(previousDirectory.c_str()) != 0) ADD_FAILURE() << "cannot go back";
  }

  void useDraft(const DraftSpec& spec) {
    std::string line = buildDraftLine(spec);
    std::memcpy(state.draft.line.bytes.data(), line.data(), DraftLine::kLength);
  }

  std::string previousDirectory;
  testing::TestPlatform tp;
  FaultyFileSystem faulty{tp.files};
  platform::Platform platform{faulty, tp.clock, {}, tp.platform.programPath};
  RunState state{platform};
};

TEST_F(RunLogTest, MemberRoleWritesNothing) {
  state.role = Role::Member;
  ASSERT_EQ(tp.files.createFile(tp.dir.file("OTHER.LOG"), &state.centralLog.logFile),
            platform::OpenStatus::Opened);
  useDraft(DraftSpec{});
  buildLogLine(state);
  for (StatusLabel label : {StatusLabel::Received, StatusLabel::NoAccount, StatusLabel::Forwarded}) {
    writeLogEntry(state, logEntry(state, label));
  }
  EXPECT_EQ(faulty.writes(), 0);
  EXPECT_EQ(readFileBytes(tp.dir.file("OTHER.LOG")), "");
  EXPECT_FALSE(testing::fileExists(tp.dir.file(kCentralLogName)));
  EXPECT_FALSE(state.halted);
}

// A line whose write fails stops the run; the journal holds it for the next
// run. So does a log that could not be opened.
TEST_F(RunLogTest, FailedWriteStopsTheRun) {
  ASSERT_TRUE(openLogForAppend(state));
  useDraft(DraftSpec{});
  buildLogLine(state);
  faulty.failWriteNumber = faulty.writes() + 1;
  state.halted = false;
  EXPECT_FALSE(writeLogEntry(state, logEntry(state, StatusLabel::Received)));
  EXPECT_TRUE(state.halted);
  ASSERT_EQ(state.failures.notes.size(), 1u);
  EXPECT_EQ(state.failures.notes[0].step, FailedStep::Write);
  EXPECT_EQ(state.failures.notes[0].file, kCentralLogName);

  closeLog(state);
  state.halted = false;
  faulty.refuseOpens = platform::OpenStatus::AccessDenied;
  EXPECT_FALSE(openLogForAppend(state));
  writeLogEntry(state, logEntry(state, StatusLabel::Received));
  EXPECT_TRUE(state.halted);
}

}  // namespace
}  // namespace veskoran
