// Making a scratch file anew: whatever a stopped run left under its name is
// removed only when the create finds the name taken, and a removal or a
// create that fails is answered with its step and error.
#include "platform/scratch_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/posix_file_system.h"
#include "support/faulty_file_system.h"
#include "support/test_platform.h"

namespace veskoran {
namespace {

using testing::listDirectory;
using testing::readFileBytes;
using testing::writeFileBytes;
using Names = std::vector<std::string>;

// Runs createScratchAnew over a table whose rows pair what already stands at the scratch name with
// an injected fault. For each row the loop builds a fresh directory, puts the leftover in place,
// wraps the real file system in one that can refuse creates or fail deletes, and makes the call.
// The result, the failed step, the error, the deletes tried and the names on disk are then held
// against the row. A victim file beside the directory shows whether a link was followed.
enum class Stands : std::uint8_t { Nothing, File, Link, Directory, OtherCase };
enum class Fault : std::uint8_t { None, CreateRefused, DeleteFails };

TEST(ScratchFile, LeftoverIsRemovedOnlyWhenItTakesTheName) {
  const struct {
    const char* what;
    Stands stands;
    // With veskoran.rwt standing, AsWritten creates VESKORAN.RWT beside it, while AnyCase counts
    // the name as taken and fails with EEXIST. The two rows that show this need a directory that
    // tells case apart.
    ScratchName name;
    Fault fault;
    bool created;
    FailedStep step;  // when not created
    int error;
    Names after;  // the directory's names, the victim apart
  } cases[] = {
      {"free name", Stands::Nothing, ScratchName::AsWritten, Fault::None, true, {}, 0, {"VESKORAN.RWT"}},
      {"copy left", Stands::File, ScratchName::AsWritten, Fault::None, true, {}, 0, {"VESKORAN.RWT"}},
      {"copy left, any case", Stands::File, ScratchName::AnyCase, Fault::None, true, {}, 0, {"VESKORAN.RWT"}},
      {"link left", Stands::Link, ScratchName::AsWritten, Fault::None, true, {}, 0, {"VESKORAN.RWT"}},
      {"link left, any case", Stands::Link, ScratchName::AnyCase, Fault::None, true, {}, 0, {"VESKORAN.RWT"}},
      // Not a file of the program's: nothing is removed below it.
      {"directory", Stands::Directory, ScratchName::AsWritten, Fault::None, false, FailedStep::Delete, EISDIR,
       {"VESKORAN.RWT"}},
      // The name as written is free; a name of other case is left alone.
      {"other case", Stands::OtherCase, ScratchName::AsWritten, Fault::None, true, {}, 0,
       {"VESKORAN.RWT", "veskoran.rwt"}},
      {"other case, any case", Stands::OtherCase, ScratchName::AnyCase, Fault::None, false, FailedStep::Create,
       EEXIST, {"veskoran.rwt"}},
      // Only a name taken leads to a removal.
      {"create refused", Stands::File, ScratchName::AsWritten, Fault::CreateRefused, false, FailedStep::Create,
       EACCES, {"VESKORAN.RWT"}},
      {"removal fails", Stands::File, ScratchName::AsWritten, Fault::DeleteFails, false, FailedStep::Delete, EIO,
       {"VESKORAN.RWT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string directory = dir.makeDir("mail");
    const std::string path = directory + "VESKORAN.RWT";
    writeFileBytes(dir.file("victim"), "untouched");
    switch (c.stands) {
      case Stands::Nothing:
        break;
      case Stands::File:
        writeFileBytes(path, "half a copy");
        break;
      case Stands::Link:
        // The link names the victim, so a create that wrote through it would turn "untouched" into
        // "new".
        ASSERT_EQ(::symlink(dir.file("victim").c_str(), path.c_str()), 0);
        break;
      case Stands::Directory:
        dir.makeDir("mail/VESKORAN.RWT");
        break;
      case Stands::OtherCase:
        writeFileBytes(directory + "veskoran.rwt", "another's");
        break;
    }
    platform::PosixFileSystem real;
    testing::FaultyFileSystem files{real};
    if (c.fault == Fault::CreateRefused) {
      // This refusal is not a name taken, so the row expects the step Create with EACCES, no
      // delete tried and the half copy left whole.
      files.refuseCreates = platform::OpenStatus::AccessDenied;
      files.injectedError = EACCES;
    }
    files.failDeletes = c.fault == Fault::DeleteFails;

    platform::FileHandle handle = platform::kNoFile;
    // No failing row expects Open, so a call that fails without setting the step is caught.
    FailedStep failed = FailedStep::Open;
    const bool created = createScratchAnew(files, path, c.name, &handle, &failed);

    ASSERT_EQ(created, c.created);
    if (created) {
      ASSERT_TRUE(files.writeFile(handle, "new", 3));
      files.closeFile(handle);
      struct stat info;
      // lstat looks at the name itself; stat would follow a leftover link and report a regular
      // file.
      ASSERT_EQ(::lstat(path.c_str(), &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(readFileBytes(path), "new");
    } else {
      EXPECT_EQ(handle, platform::kNoFile);
      EXPECT_EQ(failed, c.step);
      EXPECT_EQ(files.lastError(), c.error);
      if (c.stands == Stands::File) {
        EXPECT_EQ(readFileBytes(path), "half a copy");
      }
    }
    // A delete counts as tried even when it fails or does not help: the directory row and the
    // "other case, any case" row both expect one, though nothing is gone afterwards.
    EXPECT_EQ(files.deletes.empty(), c.stands == Stands::Nothing || c.fault == Fault::CreateRefused ||
                                         (c.stands == Stands::OtherCase && c.name == ScratchName::AsWritten));
    EXPECT_EQ(listDirectory(directory), c.after);
    if (c.stands == Stands::OtherCase) {
      EXPECT_EQ(readFileBytes(directory + "veskoran.rwt"), "another's");
    }
    EXPECT_EQ(readFileBytes(dir.file("victim")), "untouched");
  }
}

}  // namespace
}  // namespace veskoran
