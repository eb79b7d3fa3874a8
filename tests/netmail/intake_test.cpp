#include "netmail/intake.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/faulty_file_system.h"
#include "support/fifo_watch.h"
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
  // What the intake takes (the settings, the message's header, the failure
  // notes) and what it says of a file it left.
  struct Intake {
    Settings settings;
    NetmailHeader header;
    FailureNotes failures;
    IntakeFailure failure;
  } state;

  IntakeResult takeIn(platform::FileSystem& fs, Intake& intake) {
    return takeInAttachedFile(fs, intake.settings, intake.header, intake.failures, &intake.failure);
  }
};

TEST_F(IntakeTest, NamedFileIsMovedIntoTheBankDirectoryUnderItsLastName) {
  const struct {
    const char* subject;
    const char* secfile;
    const char* source;  // under the root
    const char* target;
  } cases[] = {
      // A full path only from secfile itself, however either is spelled.
      {"C:\\INBOUND\\RATES.ZIP", "D:\\INBOUND\\", "INBOUND/RATES.ZIP", "RATES.ZIP"},
      {"/INBOUND/RATES.ZIP", "d:/inbound/", "INBOUND/RATES.ZIP", "RATES.ZIP"},
      {"C:\\FILES\\IN\\RATES.ZIP", "/FILES/IN/", "FILES/IN/RATES.ZIP", "RATES.ZIP"},
      {"C:\\RATES.ZIP", "", "RATES.ZIP", "RATES.ZIP"},  // the current directory is the root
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

    EXPECT_EQ(takeIn(faulty, state), IntakeResult::TakenIn);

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
    EXPECT_EQ(takeIn(faulty, state), IntakeResult::TakenIn) << size;
    EXPECT_EQ(readFileBytes(bank("RATES.ZIP")), content) << size;
    EXPECT_FALSE(fileExists(dir.file("FILES/RATES.ZIP"))) << size;
  }
}

TEST_F(IntakeTest, ExistingFileOfTheSameNameIsReplaced) {
  writeFileBytes(bank("RATES.ZIP"), "old rates");
  writeFileBytes(bank("BANKINFO.BBS"), "accounts");
  writeFileBytes(dir.file("FILES/RATES.ZIP"), "new rates");
  setSubject("C:\\FILES\\RATES.ZIP");

  EXPECT_EQ(takeIn(faulty, state), IntakeResult::TakenIn);

  EXPECT_EQ(bankNames(), (Names{"BANKINFO.BBS", "RATES.ZIP"}));
  EXPECT_EQ(readFileBytes(bank("RATES.ZIP")), "new rates");
  EXPECT_EQ(readFileBytes(bank("BANKINFO.BBS")), "accounts");
}

// Subjects a hostile sender may write, or that name nothing usable: the
// intake refuses them without opening anything it should not, and nothing
// is read, created or deleted; the source stays where it is.
TEST_F(IntakeTest, RefusedSubjectChangesNothing) {
  testing::FifoWatch fifo(dir.file("FILES/PIPE.ZIP"));
  ASSERT_TRUE(fifo.waiting());
  writeFileBytes(dir.file("FILES/RATES.ZIP"), "rates");
  writeFileBytes(dir.file("INBOUND/RATES.ZIP"), "rates elsewhere");
  writeFileBytes(dir.file("secret"), "not the bank's");
  ASSERT_EQ(::symlink(dir.file("secret").c_str(), dir.file("FILES/LINK.ZIP").c_str()), 0);
  for (const char* name : {"BANKINFO.BBS", "bankinfo.bbs", "VESKORAN.SET", "veskoran.dup",
                           "VesKoran.Log", "VESKORAN.JNL", "VESKORAN.TMP", "VESKORAN.HIS"}) {
    writeFileBytes(dir.file("FILES/") + name, "attached");
  }
  writeFileBytes(bank("BANKINFO.BBS"), "accounts");
  writeFileBytes(bank("VESKORAN.SET"), "settled");
  const struct {
    const char* subject;
    IntakeResult result;
  } cases[] = {
      {"MISSING.ZIP", IntakeResult::NoSource},
      {"PIPE.ZIP", IntakeResult::NoSource},  // never opened, so no writer is woken
      {"IN", IntakeResult::NoSource},        // a directory
      {"LINK.ZIP", IntakeResult::NoSource},  // a symbolic link is not followed
      {"C:\\INBOUND\\RATES.ZIP", IntakeResult::NoSource},  // a full path outside secfile
      {"/INBOUND/RATES.ZIP", IntakeResult::NoSource},
      {"C:\\secret", IntakeResult::NoSource},
      {"..\\secret", IntakeResult::NoSource},  // ".." in either separator
      {"../secret", IntakeResult::NoSource},
      {"IN\\..\\RATES.ZIP", IntakeResult::NoSource},
      {"C:\\FILES\\..\\secret", IntakeResult::NoSource},
      {"BANKINFO.BBS", IntakeResult::BankFile},  // the bank's own files, in any case
      {"bankinfo.bbs", IntakeResult::BankFile},
      {"C:\\FILES\\VESKORAN.SET", IntakeResult::BankFile},
      {"veskoran.dup", IntakeResult::BankFile},
      {"VesKoran.Log", IntakeResult::BankFile},
      {"VESKORAN.JNL", IntakeResult::BankFile},
      {"VESKORAN.TMP", IntakeResult::BankFile},  // the intake's own copy
      {"VESKORAN.HIS", IntakeResult::BankFile},
      {"C:\\INBOUND\\", IntakeResult::NoName},  // no name after the last separator
      {"C:\\FILES\\.", IntakeResult::NoName},   // "." and ".." are no file names
      {"IN\\..", IntakeResult::NoName},
      {"", IntakeResult::NoName},
  };
  const Names secfileNames = listDirectory(dir.file("FILES"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    setSubject(c.subject);
    ::alarm(10);  // a FIFO open that blocks ends the test instead of hanging it
    EXPECT_EQ(takeIn(faulty, state), c.result);
    ::alarm(0);
    EXPECT_EQ(bankNames(), (Names{"BANKINFO.BBS", "VESKORAN.SET"}));
    EXPECT_EQ(readFileBytes(bank("BANKINFO.BBS")), "accounts");
    EXPECT_EQ(readFileBytes(bank("VESKORAN.SET")), "settled");
    EXPECT_EQ(faulty.deletes, Names{});
  }
  EXPECT_EQ(listDirectory(dir.file("FILES")), secfileNames);
  EXPECT_EQ(readFileBytes(dir.file("INBOUND/RATES.ZIP")), "rates elsewhere");
  EXPECT_EQ(readFileBytes(dir.file("secret")), "not the bank's");
  EXPECT_FALSE(fifo.wasOpened());
}

// A device in secfile is refused from a look at it: never opened, never
// read, never deleted. The file system's root is the real one here.
TEST_F(IntakeTest, DeviceIsNeverOpened) {
  platform::PosixFileSystem real;
  FaultyFileSystem watched{real};
  Intake deviceState;
  deviceState.settings = state.settings;
  deviceState.settings.bankpath = CountedString(dir.file("BANK/"));
  deviceState.settings.secfile = CountedString("/dev/");
  for (const char* subject : {"null", "zero", "/dev/null", "C:\\dev\\zero"}) {
    SCOPED_TRACE(subject);
    std::memcpy(&deviceState.header.bytes[NetmailHeader::kSubject], subject,
                std::strlen(subject) + 1);
    EXPECT_EQ(takeIn(watched, deviceState), IntakeResult::NoSource);
  }
  EXPECT_EQ(watched.reads, 0);
  EXPECT_EQ(watched.deletes, Names{});
  EXPECT_EQ(bankNames(), Names{});
}

// Links in the bank directory are never written through: a link where the
// copy is made is a leftover the intake removes (the link, not what it
// names), and a link of the target's name is replaced, not followed.
TEST_F(IntakeTest, LinksInTheBankDirectoryAreNotFollowed) {
  writeFileBytes(dir.file("victim"), "untouched");
  ASSERT_EQ(::symlink(dir.file("victim").c_str(), bank("VESKORAN.TMP").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("victim").c_str(), bank("RATES.ZIP").c_str()), 0);
  writeFileBytes(dir.file("FILES/RATES.ZIP"), "rates");
  setSubject("RATES.ZIP");

  EXPECT_EQ(takeIn(faulty, state), IntakeResult::TakenIn);

  EXPECT_EQ(bankNames(), Names{"RATES.ZIP"});
  struct stat info;
  ASSERT_EQ(::lstat(bank("RATES.ZIP").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(readFileBytes(bank("RATES.ZIP")), "rates");
  EXPECT_EQ(readFileBytes(dir.file("victim")), "untouched");
}

// A copy a killed intake left that cannot be removed keeps this copy out:
// the source stays, and the failed removal is named.
TEST_F(IntakeTest, LeftoverThatCannotBeRemovedLeavesTheSource) {
  writeFileBytes(bank("VESKORAN.TMP"), "half a copy");
  writeFileBytes(dir.file("FILES/RATES.ZIP"), "rates");
  setSubject("RATES.ZIP");
  faulty.failDeletes = true;

  EXPECT_EQ(takeIn(faulty, state), IntakeResult::NotCopied);

  EXPECT_EQ(readFileBytes(dir.file("FILES/RATES.ZIP")), "rates");
  EXPECT_EQ(bankNames(), Names{"VESKORAN.TMP"});
  EXPECT_EQ(readFileBytes(bank("VESKORAN.TMP")), "half a copy");
  EXPECT_EQ(state.failure.file, "C:\\BANK\\VESKORAN.TMP");
  EXPECT_EQ(state.failure.error, EIO);
  ASSERT_EQ(state.failures.notes.size(), 1u);
  EXPECT_EQ(state.failures.notes[0].step, FailedStep::Delete);
}

// The source goes only once its copy is in place; any failure before that
// keeps it and leaves the bank directory as it was. The failed call's file
// and error go with the outcome, for the history.
TEST_F(IntakeTest, FailedCopyKeepsTheSourceAndTheOldTarget) {
  enum class Fault { Create, Read, Write, Sync, Rename };
  const struct {
    Fault fault;
    const char* what;
    IntakeResult result;
    const char* failedFile;  // as the outcome names it
  } cases[] = {
      {Fault::Create, "copy not created", IntakeResult::NotCopied, "C:\\BANK\\VESKORAN.TMP"},
      // The source's disk, not the bank's: its own answer.
      {Fault::Read, "source unreadable", IntakeResult::SourceUnreadable, "D:\\FILES\\RATES.ZIP"},
      {Fault::Write, "write failed half-way", IntakeResult::NotCopied, "C:\\BANK\\VESKORAN.TMP"},
      {Fault::Sync, "flush failed", IntakeResult::NotCopied, "C:\\BANK\\VESKORAN.TMP"},
      {Fault::Rename, "rename failed", IntakeResult::NotCopied, "C:\\BANK\\RATES.ZIP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string content = fileContent(70000);
    writeFileBytes(dir.file("FILES/RATES.ZIP"), content);
    writeFileBytes(bank("RATES.ZIP"), "old rates");
    setSubject("RATES.ZIP");
    state.failure = IntakeFailure{};
    if (c.fault == Fault::Create) faulty.refuseCreates = platform::OpenStatus::AccessDenied;
    faulty.failReads = c.fault == Fault::Read;
    if (c.fault == Fault::Write) faulty.failWriteNumber = faulty.writes() + 2;
    faulty.failSync = c.fault == Fault::Sync;
    faulty.failRename = c.fault == Fault::Rename;
    faulty.injectedError = EIO;

    EXPECT_EQ(takeIn(faulty, state), c.result);

    faulty.refuseCreates.reset();
    faulty.failReads = false;
    faulty.failWriteNumber = 0;
    faulty.failSync = false;
    faulty.failRename = false;
    faulty.injectedError = 0;
    EXPECT_EQ(readFileBytes(dir.file("FILES/RATES.ZIP")), content);
    EXPECT_EQ(bankNames(), Names{"RATES.ZIP"});  // no copy left behind
    EXPECT_EQ(readFileBytes(bank("RATES.ZIP")), "old rates");
    EXPECT_EQ(state.failure.file, c.failedFile);
    EXPECT_EQ(state.failure.error, EIO);
  }
}

// Only "no such file" in a secfile directory that is there lets a message
// go without its file. A source that cannot be looked at for another reason
// (a failing disk, no permission, secfile itself missing) is the machine's
// fault: nothing is read, created or deleted, and the outcome names the file
// and the error, so that the message waits for a run that can.
TEST_F(IntakeTest, SourceThatCannotBeLookedAtIsNotTakenForMissing) {
  writeFileBytes(dir.file("FILES/RATES.ZIP"), "rates");
  const struct {
    const char* what;
    const char* subject;
    const char* secfile;
    std::optional<platform::OpenStatus> open;  // the injected answer to the open
    int error;
    const char* failedFile;  // as the outcome names it
  } cases[] = {
      {"I/O error", "RATES.ZIP", "D:\\FILES\\", platform::OpenStatus::Failed, EIO,
       "D:\\FILES\\RATES.ZIP"},
      {"permission", "RATES.ZIP", "D:\\FILES\\", platform::OpenStatus::AccessDenied, EACCES,
       "D:\\FILES\\RATES.ZIP"},
      {"replaced while looked at", "C:\\FILES\\RATES.ZIP", "D:\\FILES\\", platform::OpenStatus::Failed,
       ESTALE, "C:\\FILES\\RATES.ZIP"},
      {"secfile missing, bare name", "RATES.ZIP", "D:\\NOWHERE\\", std::nullopt, ENOENT,
       "D:\\NOWHERE\\"},
      {"secfile missing, below it", "IN\\RATES.ZIP", "D:\\NOWHERE\\", std::nullopt, ENOENT,
       "D:\\NOWHERE\\"},
      {"secfile missing, full path", "C:\\NOWHERE\\RATES.ZIP", "D:\\NOWHERE\\", std::nullopt,
       ENOENT, "D:\\NOWHERE\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state.settings.secfile = CountedString(c.secfile);
    state.failure = IntakeFailure{};
    setSubject(c.subject);
    faulty.refuseOpens = c.open;
    faulty.injectedError = c.open ? c.error : 0;

    EXPECT_EQ(takeIn(faulty, state), IntakeResult::SourceUnreadable);

    faulty.refuseOpens.reset();
    faulty.injectedError = 0;
    EXPECT_EQ(state.failure.file, c.failedFile);
    EXPECT_EQ(state.failure.error, c.error);
    EXPECT_EQ(bankNames(), Names{});
    EXPECT_EQ(readFileBytes(dir.file("FILES/RATES.ZIP")), "rates");
    EXPECT_EQ(faulty.deletes, Names{});
  }
  // Missing from a secfile that is there: the file's own absence.
  state.settings.secfile = CountedString("D:\\FILES\\");
  setSubject("OTHER.ZIP");
  EXPECT_EQ(takeIn(faulty, state), IntakeResult::NoSource);
}

// The copy lasts only once the bank directory is flushed, the source's
// deletion only once its own directory is: until both, the message must
// stay (the source then either stays or is gone for good), so that no
// second copy outlives a power cut in secfile with no message naming it.
TEST_F(IntakeTest, SourceGoesOnlyAfterTheCopyLastsAndItsDeletionLastsBeforeTheMessageGoes) {
  const struct {
    const char* what;
    int failDirectorySync;  // which directory flush fails (the bank's is the first)
    bool failDelete;
    IntakeResult result;
    bool sourceStays;
    const char* failedFile;
  } cases[] = {
      {"bank directory not flushed", 1, false, IntakeResult::NotCopied, true, "C:\\BANK\\"},
      {"source not deleted", 0, true, IntakeResult::SourceKept, true, "D:\\FILES\\IN\\RATES.ZIP"},
      {"secfile not flushed", 2, false, IntakeResult::SourceKept, false, "D:\\FILES\\IN\\"},
      {"every step done", 0, false, IntakeResult::TakenIn, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFileBytes(dir.file("FILES/IN/RATES.ZIP"), "rates");
    setSubject("IN\\RATES.ZIP");
    state.failure = IntakeFailure{};
    faulty.calls.clear();
    faulty.deletes.clear();
    faulty.failSyncDirectoryNumber =
        c.failDirectorySync == 0 ? 0 : faulty.directorySyncs() + c.failDirectorySync;
    faulty.failDeletes = c.failDelete;
    faulty.injectedError = c.result == IntakeResult::TakenIn ? 0 : EIO;

    EXPECT_EQ(takeIn(faulty, state), c.result);

    EXPECT_EQ(readFileBytes(bank("RATES.ZIP")), "rates");
    EXPECT_EQ(fileExists(dir.file("FILES/IN/RATES.ZIP")), c.sourceStays);
    EXPECT_EQ(state.failure.file, c.failedFile);
    // Both directories are flushed, the source's after its deletion.
    if (c.result == IntakeResult::TakenIn) {
      EXPECT_EQ(std::count(faulty.calls.begin(), faulty.calls.end(), "sync directory"), 2);
      EXPECT_EQ(faulty.deletes, Names{"D:\\FILES\\IN\\RATES.ZIP"});
    }
    ::unlink(bank("RATES.ZIP").c_str());
    ::unlink(dir.file("FILES/IN/RATES.ZIP").c_str());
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
      {"C:\\BANK\\RATES.ZIP", "D:\\BANK\\"},
      {"/BANK/rates.zip", "/bank/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    state.settings.secfile = CountedString(c.secfile);
    writeFileBytes(bank("RATES.ZIP"), "rates");
    setSubject(c.subject);

    EXPECT_EQ(takeIn(faulty, state), IntakeResult::TakenIn);

    EXPECT_EQ(bankNames(), Names{"RATES.ZIP"});
    EXPECT_EQ(readFileBytes(bank("RATES.ZIP")), "rates");
  }
  EXPECT_EQ(faulty.deletes, Names{});
}

}  // namespace
}  // namespace veskoran
