#include "netmail/intake.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/faulty_file_system.h"
#include "support/test_platform.h"

namespace veskoran {
namespace {

using testing::FaultyFileSystem;
using testing::fileExists;
using testing::listDirectory;
using testing::readFileBytes;
using testing::writeFileBytes;
using Names = std::vector<std::string>;

// Bytes of every value, so that nothing in the copy may treat them as text.
std::string fileContent(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return content;
}

// The drive-form paths of the settings and subjects land in a temporary
// directory that stands for the root: C:\BANK\ is <dir>/BANK/. The current
// directory is that directory too, for bare names with an empty secfile.
class IntakeTest : public ::testing::Test {
 protected:
  IntakeTest() {
    char* cwd = ::getcwd(nullptr, 0);
    previousDirectory = cwd;
    std::free(cwd);
    if (::chdir(dir.path().c_str()) != 0) ADD_FAILURE() << "cannot enter " << dir.path();
    dir.makeDir("BANK");
    dir.makeDir("FILES/IN");
    dir.makeDir("INBOUND");
    state.settings = defaultSettings();
    state.settings.bankpath = CountedString("C:\\BANK\\");
    state.settings.secfile = CountedString("D:\\FILES\\");
  }
  ~IntakeTest() override {
    if (::chdir(previousDirectory.c_str()) != 0) ADD_FAILURE() << "cannot go back";
  }

  void setSubject(const std::string& subject) {
    std::uint8_t* field = &state.header.bytes[NetmailHeader::kSubject];
    std::memset(field, 0, NetmailHeader::kSubjectField);
    std::memcpy(field, subject.data(), subject.size());
  }

  std::string bank(const std::string& name) const { return dir.file("BANK/" + name); }
  Names bankNames() const { return listDirectory(dir.file("BANK")); }

  std::string previousDirectory;
  testing::TempDir dir;
  platform::PosixFileSystem files{dir.path()};
  FaultyFileSystem faulty{files};
  testing::FixedClock clock{testing::testMoment()};
  platform::Platform platform{faulty, clock, {}, dir.file("veskoran")};
  RunState state{platform};
};

TEST_F(IntakeTest, NamedFileIsMovedIntoTheBankDirectoryUnderItsLastName) {
  const struct {
    const char* subject;
    const char* secfile;
    const char* source;  // under the root
    const char* target;
  } cases[] = {
      {"C:\\INBOUND\\RATES.ZIP", "D:\\FILES\\", "INBOUND/RATES.ZIP", "RATES.ZIP"},
      {"/INBOUND/RATES.ZIP", "D:\\FILES\\", "INBOUND/RATES.ZIP", "RATES.ZIP"},
      {"RATES.ZIP", "D:\\FILES\\", "FILES/RATES.ZIP", "RATES.ZIP"},
      {"IN\\RATES.ZIP", "D:\\FILES\\", "FILES/IN/RATES.ZIP", "RATES.ZIP"},
      {"RATES.ZIP", "", "RATES.ZIP", "RATES.ZIP"},  // the current directory
      {"ABCDEFGHIJKLMNOP", "D:\\FILES\\", "FILES/ABCDEFGHIJKLM", "ABCDEFGHIJKLM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    state.settings.secfile = CountedString(c.secfile);
    std::string content = fileContent(1000);
    writeFileBytes(dir.file(c.source), content);
    setSubject(c.subject);

    EXPECT_TRUE(takeInAttachedFile(state));

    EXPECT_EQ(bankNames(), Names{c.target});
    EXPECT_EQ(readFileBytes(bank(c.target)), content);
    EXPECT_FALSE(fileExists(dir.file(c.source)));
    EXPECT_EQ(listDirectory(dir.file("FILES/IN")), Names{});  // nothing below the bank either
    ::unlink(bank(c.target).c_str());
  }
}

TEST_F(IntakeTest, FileIsTakenWholeWhateverItsSize) {
  for (std::size_t size : {std::size_t{0}, std::size_t{61440}, std::size_t{61440 * 2 + 17}}) {
    std::string content = fileContent(size);
    writeFileBytes(dir.file("FILES/RATES.ZIP"), content);
    setSubject("RATES.ZIP");
    EXPECT_TRUE(takeInAttachedFile(state)) << size;
    EXPECT_EQ(readFileBytes(bank("RATES.ZIP")), content) << size;
    EXPECT_FALSE(fileExists(dir.file("FILES/RATES.ZIP"))) << size;
  }
}

TEST_F(IntakeTest, ExistingFileOfTheSameNameIsReplaced) {
  writeFileBytes(bank("RATES.ZIP"), "old rates");
  writeFileBytes(bank("BANKINFO.BBS"), "accounts");
  writeFileBytes(dir.file("INBOUND/RATES.ZIP"), "new rates");
  setSubject("C:\\INBOUND\\RATES.ZIP");

  EXPECT_TRUE(takeInAttachedFile(state));

  EXPECT_EQ(bankNames(), (Names{"BANKINFO.BBS", "RATES.ZIP"}));
  EXPECT_EQ(readFileBytes(bank("RATES.ZIP")), "new rates");
  EXPECT_EQ(readFileBytes(bank("BANKINFO.BBS")), "accounts");
}

// Nothing usable at the subject's path, or no usable name in it: nothing is
// read, created or deleted.
TEST_F(IntakeTest, SubjectWithoutARegularFileChangesNothing) {
  ASSERT_EQ(::mkfifo(dir.file("FILES/PIPE.ZIP").c_str(), 0644), 0);
  writeFileBytes(dir.file("FILES/RATES.ZIP"), "rates");
  writeFileBytes(bank("RATES.ZIP"), "old rates");
  const char* subjects[] = {
      "MISSING.ZIP",          // no such file
      "PIPE.ZIP",             // a FIFO: refused without waiting for a writer
      "IN",                   // a directory
      "C:\\INBOUND\\",        // no name after the last separator
      "C:\\FILES\\.",         // "." and ".." are no file names
      "IN\\..",
      "",
  };
  for (const char* subject : subjects) {
    SCOPED_TRACE(subject);
    setSubject(subject);
    ::alarm(10);  // a FIFO open that blocks ends the test instead of hanging it
    EXPECT_FALSE(takeInAttachedFile(state));
    ::alarm(0);
    EXPECT_EQ(bankNames(), Names{"RATES.ZIP"});
    EXPECT_EQ(readFileBytes(bank("RATES.ZIP")), "old rates");
    EXPECT_EQ(faulty.deletes, Names{});
  }
  EXPECT_EQ(listDirectory(dir.file("FILES")), (Names{"IN", "PIPE.ZIP", "RATES.ZIP"}));
}

// The source goes only once its copy is in place; any failure before that
// keeps it and leaves the bank directory as it was.
TEST_F(IntakeTest, FailedCopyKeepsTheSourceAndTheOldTarget) {
  enum class Fault { Create, Read, Write, Sync, Rename };
  const struct {
    Fault fault;
    const char* what;
  } cases[] = {
      {Fault::Create, "copy not created"},   {Fault::Read, "source unreadable"},
      {Fault::Write, "write failed half-way"}, {Fault::Sync, "flush failed"},
      {Fault::Rename, "rename failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string content = fileContent(70000);
    writeFileBytes(dir.file("FILES/RATES.ZIP"), content);
    writeFileBytes(bank("RATES.ZIP"), "old rates");
    setSubject("RATES.ZIP");
    if (c.fault == Fault::Create) faulty.refuseCreates = platform::OpenStatus::AccessDenied;
    faulty.failReads = c.fault == Fault::Read;
    if (c.fault == Fault::Write) faulty.failWriteNumber = faulty.writes() + 2;
    faulty.failSync = c.fault == Fault::Sync;
    faulty.failRename = c.fault == Fault::Rename;

    EXPECT_FALSE(takeInAttachedFile(state));

    faulty.refuseCreates.reset();
    faulty.failReads = false;
    faulty.failWriteNumber = 0;
    faulty.failSync = false;
    faulty.failRename = false;
    EXPECT_EQ(readFileBytes(dir.file("FILES/RATES.ZIP")), content);
    EXPECT_EQ(bankNames(), Names{"RATES.ZIP"});  // no copy left behind
    EXPECT_EQ(readFileBytes(bank("RATES.ZIP")), "old rates");
  }
}

// secfile naming the bank directory, however it is spelled: the file is
// already where it belongs and must not be deleted.
TEST_F(IntakeTest, FileAlreadyInTheBankDirectoryIsLeftAlone) {
  const struct {
    const char* subject;
    const char* secfile;
  } cases[] = {
      {"RATES.ZIP", "C:\\BANK\\"},
      {"RATES.ZIP", "d:\\bank\\"},
      {"C:\\BANK\\RATES.ZIP", "D:\\FILES\\"},
      {"/BANK/rates.zip", "D:\\FILES\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    state.settings.secfile = CountedString(c.secfile);
    writeFileBytes(bank("RATES.ZIP"), "rates");
    setSubject(c.subject);

    EXPECT_TRUE(takeInAttachedFile(state));

    EXPECT_EQ(bankNames(), Names{"RATES.ZIP"});
    EXPECT_EQ(readFileBytes(bank("RATES.ZIP")), "rates");
  }
  EXPECT_EQ(faulty.deletes, Names{});
}

}  // namespace
}  // namespace veskoran
