// DOS-era paths on a POSIX file system: separators, drives, and names found
// without regard to case.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/path_mapping.h"
#include "platform/posix_file_system.h"
#include "platform/system_error.h"
#include "support/case_name.h"
#include "support/test_platform.h"

namespace veskoran::platform {
namespace {

using testing::fileExists;
using testing::listDirectory;
using testing::readFileBytes;
using testing::TempDir;
using testing::writeFileBytes;

struct MappingCase {
  const char* root;
  const char* path;
  const char* mapped;
};

void PrintTo(const MappingCase& c, std::ostream* out) { *out << c.root << " + " << c.path; }

class ToPosixPath : public ::testing::TestWithParam<MappingCase> {};

TEST_P(ToPosixPath, MapsSeparatorsAndDrives) {
  EXPECT_EQ(toPosixPath(GetParam().root, GetParam().path), GetParam().mapped);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ToPosixPath,
    ::testing::Values(MappingCase{"/", "C:\\IM\\MAIL\\", "/IM/MAIL/"},
                      MappingCase{"/", "c:/im/mail/", "/im/mail/"},
                      MappingCase{"/srv/bank", "C:\\IM\\MAIL\\", "/srv/bank/IM/MAIL/"},
                      MappingCase{"/srv/bank/", "F:\\RA\\BANK\\BANKINFO.BBS", "/srv/bank/RA/BANK/BANKINFO.BBS"},
                      MappingCase{"/", "/var/spool/ftn/netmail/", "/var/spool/ftn/netmail/"},
                      MappingCase{"/srv/bank", "/var/spool/", "/srv/bank/var/spool/"},
                      MappingCase{"/", "\\RA\\CONFIG.RA", "/RA/CONFIG.RA"},
                      MappingCase{"/", "C:\\IM/MAIL\\00000001.MSG", "/IM/MAIL/00000001.MSG"},
                      MappingCase{"/", "C:\\RA\\\\CONFIG.RA", "/RA//CONFIG.RA"},
                      // Relative paths stay relative to the current directory.
                      MappingCase{"/srv/bank", "netmail\\", "netmail/"},
                      MappingCase{"/srv/bank", "VESKORAN.LOG", "VESKORAN.LOG"},
                      // A drive without a separator after it is no root.
                      MappingCase{"/srv/bank", "C:NAME", "C:NAME"}),
    testing::PrintedCaseName());

// A file system whose root is a temporary directory, so that "C:\" names it.
class CaseInsensitiveLookup : public ::testing::Test {
 protected:
  TempDir root;
  PosixFileSystem files{root.path()};
};

TEST_F(CaseInsensitiveLookup, FindsALowerCaseFileFromAnUpperCasePath) {
  writeFileBytes(root.makeDir("im/mail") + "a.msg", "lower");
  EXPECT_EQ(files.resolve("C:\\IM\\MAIL\\A.MSG"), root.file("im/mail/a.msg"));
  FileHandle handle;
  ASSERT_EQ(files.openFile("C:\\IM\\MAIL\\A.MSG", OpenMode::Read, &handle), OpenStatus::Opened);
  char bytes[8];
  std::size_t got = 0;
  EXPECT_TRUE(files.readFile(handle, bytes, sizeof bytes, &got));
  EXPECT_EQ(std::string(bytes, got), "lower");
  files.closeFile(handle);
}

TEST_F(CaseInsensitiveLookup, PrefersTheNameAsWrittenWhereItExists) {
  const std::string directory = root.makeDir("mail");
  writeFileBytes(directory + "A.MSG", "upper");
  writeFileBytes(directory + "a.msg", "lower");
  EXPECT_EQ(files.resolve("C:\\MAIL\\A.MSG"), root.file("mail/A.MSG"));
  EXPECT_EQ(files.resolve("C:\\MAIL\\a.msg"), root.file("mail/a.msg"));
}

TEST_F(CaseInsensitiveLookup, ACreatedFileGetsTheNameAsWritten) {
  root.makeDir("ra/bank");
  FileHandle handle;
  ASSERT_EQ(files.createFile("C:\\RA\\BANK\\VESKORAN.DUP", &handle), OpenStatus::Opened);
  ASSERT_TRUE(files.writeFile(handle, "new", 3));
  files.closeFile(handle);
  // The existing directories are found as they are; the new name is kept.
  EXPECT_EQ(listDirectory(root.file("ra/bank")), std::vector<std::string>{"VESKORAN.DUP"});
  EXPECT_EQ(readFileBytes(root.file("ra/bank/VESKORAN.DUP")), "new");
}

TEST_F(CaseInsensitiveLookup, CreatingOverAnExistingNameOfOtherCaseReplacesThatFile) {
  writeFileBytes(root.file("veskoran.log"), "old contents");
  FileHandle handle;
  ASSERT_EQ(files.createFile("\\VESKORAN.LOG", &handle), OpenStatus::Opened);
  files.closeFile(handle);
  EXPECT_EQ(listDirectory(root.path()), std::vector<std::string>{"veskoran.log"});
  EXPECT_EQ(readFileBytes(root.file("veskoran.log")), "");
}

TEST_F(CaseInsensitiveLookup, AMissingDirectoryIsNotFoundAndNothingIsCreated) {
  FileHandle handle;
  EXPECT_EQ(files.openFile("C:\\NOWHERE\\A.MSG", OpenMode::Read, &handle), OpenStatus::NotFound);
  EXPECT_EQ(files.createFile("C:\\NOWHERE\\A.MSG", &handle), OpenStatus::NotFound);
  EXPECT_FALSE(fileExists(root.file("NOWHERE")));
}

// The name as written is tried first; where it is missing, every operation
// still finds the name of other case: delete, rename, the directory visit,
// the flush of a directory, and a create that goes into the existing
// directory of other case with the name as written.
TEST_F(CaseInsensitiveLookup, EveryOperationFindsTheNameOfOtherCase) {
  const std::string mail = root.makeDir("im/mail");
  writeFileBytes(mail + "a.msg", "a");
  writeFileBytes(mail + "b.msg", "b");
  EXPECT_EQ(files.findFiles("C:\\IM\\MAIL\\*.MSG").size(), 2u);
  FileHandle handle;
  ASSERT_EQ(files.openListedFile("C:\\IM\\MAIL\\A.MSG", &handle), OpenStatus::Opened);
  files.closeFile(handle);
  EXPECT_TRUE(files.syncDirectory("C:\\IM\\MAIL\\"));
  EXPECT_TRUE(files.sameFile("C:\\IM\\MAIL\\A.MSG", "/im/mail/a.msg"));
  EXPECT_TRUE(files.deleteFile("C:\\IM\\MAIL\\B.MSG"));
  EXPECT_TRUE(files.renameFile("C:\\IM\\MAIL\\A.MSG", "C:\\IM\\MAIL\\C.MSG"));
  ASSERT_EQ(files.openOrCreateFile("C:\\IM\\MAIL\\D.MSG", &handle), OpenStatus::Opened);
  files.closeFile(handle);
  EXPECT_EQ(listDirectory(root.path()), std::vector<std::string>{"im"});
  EXPECT_EQ(listDirectory(mail), (std::vector<std::string>{"C.MSG", "D.MSG"}));
  // An existing file of other case is opened, not made a second time.
  writeFileBytes(mail + "e.msg", "kept");
  ASSERT_EQ(files.openOrCreateFile("C:\\IM\\MAIL\\E.MSG", &handle), OpenStatus::Opened);
  files.closeFile(handle);
  EXPECT_EQ(listDirectory(mail), (std::vector<std::string>{"C.MSG", "D.MSG", "e.msg"}));
  EXPECT_EQ(readFileBytes(mail + "e.msg"), "kept");
}

// A directory named in the settings is spelt once as it stands: the names
// a scan builds on it are then found as written by the calls that do not
// look a name up again (the access check and the rename onto a listed name).
TEST_F(CaseInsensitiveLookup, ADirectoryIsRespeltAsItStandsKeepingItsForm) {
  root.makeDir("IM/Mail");
  struct Respelling {
    const char* written;
    const char* respelt;
  };
  for (const Respelling& c : {Respelling{"C:\\im\\mail\\", "C:\\IM\\Mail\\"},
                              Respelling{"\\IM\\MAIL", "\\IM\\Mail"},
                              Respelling{"c:/Im/mAIL/", "c:/IM/Mail/"},
                              Respelling{"C:\\IM\\Mail\\", "C:\\IM\\Mail\\"},
                              // What is found nowhere stays as written.
                              Respelling{"C:\\im\\post\\in\\", "C:\\IM\\post\\in\\"}}) {
    EXPECT_EQ(files.resolveDirectoryName(c.written), c.respelt) << c.written;
  }
  const std::string mail = root.file("IM/Mail/");
  writeFileBytes(mail + "A.MSG", "a");
  writeFileBytes(mail + "B.MSG", "b");
  const std::string directory = files.resolveDirectoryName("C:\\im\\mail\\");
  EXPECT_TRUE(files.mayWriteListed(directory + "A.MSG"));
  EXPECT_TRUE(files.renameOverListed(directory + "B.MSG", directory + "A.MSG"));
  EXPECT_EQ(listDirectory(mail), std::vector<std::string>{"A.MSG"});
  EXPECT_EQ(readFileBytes(mail + "A.MSG"), "b");
}

// A failed call leaves the system's error for the report that names it.
TEST_F(CaseInsensitiveLookup, AFailedCallLeavesItsErrorBehind) {
  FileHandle handle;
  EXPECT_EQ(files.lastError(), 0);
  EXPECT_EQ(files.openFile("C:\\NOWHERE\\A.MSG", OpenMode::Read, &handle), OpenStatus::NotFound);
  EXPECT_EQ(files.lastError(), ENOENT);
  EXPECT_EQ(systemErrorText(files.lastError()), "No such file or directory");
  root.makeDir("dir");
  EXPECT_EQ(files.openFile("C:\\dir", OpenMode::Read, &handle), OpenStatus::Failed);
  EXPECT_EQ(files.lastError(), kNotRegularFile);
  EXPECT_EQ(systemErrorText(files.lastError()), "not a regular file");
  EXPECT_FALSE(files.deleteFile("C:\\dir\\none"));
  EXPECT_EQ(files.lastError(), ENOENT);
}

// A scratch file goes into the directory as it exists, under its name as
// written, whatever names of other case the directory holds.
TEST_F(CaseInsensitiveLookup, AScratchFileKeepsItsNameAsWritten) {
  const std::string mail = root.makeDir("im/mail");
  writeFileBytes(mail + "veskoran.rwt", "left over");
  FileHandle handle;
  ASSERT_EQ(files.createScratchFile("C:\\IM\\MAIL\\VESKORAN.RWT", &handle), OpenStatus::Opened);
  files.closeFile(handle);
  EXPECT_EQ(listDirectory(mail), (std::vector<std::string>{"VESKORAN.RWT", "veskoran.rwt"}));
  EXPECT_EQ(readFileBytes(mail + "veskoran.rwt"), "left over");
  EXPECT_EQ(listDirectory(root.path()), std::vector<std::string>{"im"});
}

TEST(Wildcard, MatchesWithoutRegardToCase) {
  EXPECT_TRUE(matchesWildcard("*.MSG", "1.msg"));
  EXPECT_TRUE(matchesWildcard("*.MSG", "00000001.MSG"));
  EXPECT_TRUE(matchesWildcard("*.MSG", ".MSG"));
  EXPECT_TRUE(matchesWildcard("?.msg", "A.MSG"));
  EXPECT_TRUE(matchesWildcard("*", "anything"));
  // A "*" in a name is an ordinary character; the pattern's "*" still
  // matches it.
  EXPECT_TRUE(matchesWildcard("*.MSG", "*1.msg"));
  EXPECT_FALSE(matchesWildcard("*.MSG", "1.msg.bak"));
  EXPECT_FALSE(matchesWildcard("*.MSG", "1.MS"));
  EXPECT_FALSE(matchesWildcard("*.MSG", "1MSG"));
  EXPECT_FALSE(matchesWildcard("?.MSG", "12.MSG"));
}

}  // namespace
}  // namespace veskoran::platform
