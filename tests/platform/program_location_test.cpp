// Finding the program's path for its configuration: the path the caller
// ran, found as a shell finds it, when that is a link to the running
// program; the kernel's name for the running file otherwise.
#include "platform/program_location.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/case_name.h"

namespace veskoran::platform {
namespace {

// A machine of a few paths: which are links, which are executable files,
// and which lead to the running program (/usr/sbin/veskoran).
class FakeLookup final : public ProgramLookup {
 public:
  std::string runningProgram() override { return running; }
  std::string currentDirectory() override { return here; }
  // Paths are looked up as exact strings, so the code under test must clean them first:
  // "/srv//bbs/./bank/veskoran" is in no set until it becomes "/srv/bbs/bank/veskoran".
  bool isSymbolicLink(const std::string& path) override { return links.count(path) != 0; }
  bool isExecutableFile(const std::string& path) override {
    // Noted before the answer is worked out, so misses are listed along with the hit.
    asked.push_back(path);
    return executables.count(path) != 0;
  }
  bool isRunningProgram(const std::string& path) override { return leadsToRunning.count(path) != 0; }

  // A test clears this to play a kernel that cannot name the running file.
  std::string running = "/usr/sbin/veskoran";
  std::string here = "/srv/bbs/bank";
  std::set<std::string> links = {"/srv/bbs/bank/veskoran", "/srv/bbs/bank/other/veskoran",
                                 "/usr/local/bin/veskoran", "/srv/bbs/decoy/veskoran"};
  // The copy is executable but is neither a link nor leads to the running program, while the decoy
  // is a link that leads elsewhere. Each thus fails a different condition for believing the
  // caller's name.
  std::set<std::string> executables = {"/srv/bbs/bank/veskoran", "/srv/bbs/bank/other/veskoran",
                                       "/usr/local/bin/veskoran", "/usr/sbin/veskoran",
                                       "/srv/bbs/decoy/veskoran", "/srv/bbs/copy/veskoran"};
  // The decoy is a link to some other program.
  std::set<std::string> leadsToRunning = {"/srv/bbs/bank/veskoran", "/srv/bbs/bank/other/veskoran",
                                          "/usr/local/bin/veskoran", "/usr/sbin/veskoran"};
  // Holds only the questions about executability, in order; the link and running-program checks
  // leave no trace here.
  std::vector<std::string> asked;
};

// One way of starting the program. invokedAs may be null, as when there is no argv[0], and
// environment holds "NAME=value" strings.
struct LocateCase {
  const char* what;
  const char* invokedAs;
  std::vector<std::string> environment;
  std::string expected;
};

void PrintTo(const LocateCase& c, std::ostream* out) { *out << c.what; }

class LocateProgram : public ::testing::TestWithParam<LocateCase> {};

// Each case gets its own lookup, so only the invocation and the environment vary between cases.
TEST_P(LocateProgram, FindsTheConfigurationsPlace) {
  FakeLookup lookup;
  EXPECT_EQ(locateProgram(lookup, GetParam().invokedAs, GetParam().environment), GetParam().expected);
}

// HOME stands before PATH, so the search has to pass over other variables. Of the directories,
// /usr/local/bin comes first and holds the link, ahead of the program itself in /usr/sbin.
const std::vector<std::string> kPath = {"HOME=/root", "PATH=/usr/local/bin:/usr/sbin:/usr/bin"};

// With "PATH=/nowhere::/usr/sbin" the first entry has no such file, and the empty one means the
// current directory, giving /srv/bbs/bank/veskoran before /usr/sbin is reached. With
// "PATH=/usr/sbin:/usr/local/bin" the first hit is no link, so the kernel's name is given and the
// later link is not used.
INSTANTIATE_TEST_SUITE_P(
    Invocations, LocateProgram,
    ::testing::Values(
        LocateCase{"a link run by its full path", "/srv/bbs/bank/veskoran", kPath, "/srv/bbs/bank/veskoran"},
        LocateCase{"a link run from its directory", "./veskoran", kPath, "/srv/bbs/bank/veskoran"},
        LocateCase{"a link below the current directory", "other/veskoran", {},
                   "/srv/bbs/bank/other/veskoran"},
        LocateCase{"doubled separators and dot components", "/srv//bbs/./bank/veskoran", kPath,
                   "/srv/bbs/bank/veskoran"},
        LocateCase{"a bare name found first in PATH, a link", "veskoran", kPath, "/usr/local/bin/veskoran"},
        LocateCase{"a bare name found in the current directory through PATH", "veskoran",
                   {"PATH=/nowhere::/usr/sbin"}, "/srv/bbs/bank/veskoran"},
        LocateCase{"a bare name found through a . entry of PATH", "veskoran", {"PATH=.:/usr/sbin"},
                   "/srv/bbs/bank/veskoran"},
        LocateCase{"a bare name whose first PATH hit is the program itself", "veskoran",
                   {"PATH=/usr/sbin:/usr/local/bin"}, "/usr/sbin/veskoran"},
        LocateCase{"the installed program run directly", "/usr/sbin/veskoran", kPath, "/usr/sbin/veskoran"},
        LocateCase{"a copy, not a link: the kernel's name", "/srv/bbs/copy/veskoran", kPath,
                   "/usr/sbin/veskoran"},
        LocateCase{"a link to another program: the caller's name is not believed",
                   "/srv/bbs/decoy/veskoran", kPath, "/usr/sbin/veskoran"},
        LocateCase{"a bare name without PATH", "veskoran", {"HOME=/root"}, "/usr/sbin/veskoran"},
        LocateCase{"a bare name found nowhere in PATH", "veskoran", {"PATH=/nowhere:/empty"},
                   "/usr/sbin/veskoran"},
        LocateCase{"PATH= is not path= nor MYPATH=", "veskoran",
                   {"path=/srv/bbs/bank", "MYPATH=/srv/bbs/bank"}, "/usr/sbin/veskoran"},
        LocateCase{"an empty name", "", kPath, "/usr/sbin/veskoran"},
        LocateCase{"a name with a backslash", "..\\bank\\veskoran", kPath, "/usr/sbin/veskoran"},
        LocateCase{"no name at all (argc 0)", nullptr, kPath, "/usr/sbin/veskoran"}),
    testing::PrintedCaseName());

// The record proves the order: /a misses, the relative entry is joined to the current directory
// and misses, and /usr/local/bin hits. /usr/sbin also holds an executable but is never asked
// about.
TEST(InvokedPath, SearchesPathInOrderAndStopsAtTheFirstHit) {
  FakeLookup lookup;
  EXPECT_EQ(invokedPath(lookup, "veskoran", {"PATH=/a:relative/dir:/usr/local/bin:/usr/sbin"}),
            "/usr/local/bin/veskoran");
  EXPECT_EQ(lookup.asked, (std::vector<std::string>{"/a/veskoran", "/srv/bbs/bank/relative/dir/veskoran",
                                                    "/usr/local/bin/veskoran"}));
}

// An empty result means no path could be told. Without a current directory a relative name cannot
// be completed, but an absolute one needs none and still comes back.
TEST(InvokedPath, RefusesWhatNoShellWouldRun) {
  FakeLookup lookup;
  EXPECT_EQ(invokedPath(lookup, std::string(4096, 'a'), kPath), "");
  lookup.here.clear();  // the current directory cannot be told
  EXPECT_EQ(invokedPath(lookup, "./veskoran", kPath), "");
  EXPECT_EQ(invokedPath(lookup, "/srv/bbs/bank/veskoran", kPath), "/srv/bbs/bank/veskoran");
}

// With no kernel name to fall back on, even the copy, which is otherwise refused for not being a
// link, is answered as the caller wrote it. A relative name is still made absolute first.
TEST(LocateProgram, GivesTheCallersNameWhenTheKernelCannotTell) {
  FakeLookup lookup;
  lookup.running.clear();
  EXPECT_EQ(locateProgram(lookup, "/srv/bbs/copy/veskoran", kPath), "/srv/bbs/copy/veskoran");
  EXPECT_EQ(locateProgram(lookup, "./veskoran", kPath), "/srv/bbs/bank/veskoran");
}

}  // namespace
}  // namespace veskoran::platform
