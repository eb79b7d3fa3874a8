// The program's command line: without arguments a run; --help and
// --version answer on standard output; anything else is refused on
// standard error with code 2. Only the first clears.
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/version.h"
#include "support/case_name.h"

namespace veskoran {
namespace {

// Follows each set of arguments through two steps: readCommandLine turns them into a request, and
// answerCommandLine turns that into an exit code and texts for standard output and standard error.
// One parameterised test holds request and code against a table row, then checks the texts by the
// kind of request. A separate test gives the reader no argument vector.
struct ArgumentCase {
  const char* what;
  std::vector<const char*> arguments;  // after the program's name
  ProgramRequest request;
  int exitCode;
};

void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.what; }

class CommandLine : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(CommandLine, AnswersOrRuns) {
  const ArgumentCase& c = GetParam();
  // Only the count marks the end, since no null pointer follows the last argument: {"--help", "x"}
  // gives a count of 3.
  std::vector<const char*> argv = {"veskoran"};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  const ProgramRequest request = readCommandLine(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(request, c.request);
  const CommandLineAnswer answer = answerCommandLine(request);
  EXPECT_EQ(answer.exitCode, c.exitCode);
  switch (request) {
    case ProgramRequest::Run:
      EXPECT_EQ(answer.out + answer.err, "");
      break;
    case ProgramRequest::Help:
      // rfind from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(answer.out.rfind("usage: veskoran\n", 0), 0u) << answer.out;
      EXPECT_NE(answer.out.find("morva check"), std::string::npos);
      EXPECT_NE(answer.out.find("morva history"), std::string::npos);
      EXPECT_EQ(answer.err, "");
      break;
    case ProgramRequest::Version:
      EXPECT_EQ(answer.out, "veskoran " + std::string(programVersion()) + "\n");
      EXPECT_EQ(answer.err, "");
      break;
    case ProgramRequest::Usage:
      EXPECT_EQ(answer.out, "");
      EXPECT_EQ(answer.err.rfind("usage: veskoran", 0), 0u) << answer.err;
      // The first line feed must also be the last character, so a second line or a missing line
      // end fails.
      EXPECT_EQ(answer.err.find('\n'), answer.err.size() - 1) << "one short line";
      break;
  }
}

// An option counts only as the sole argument and spelled in full, so --versions and --version
// --help are both refused.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    ::testing::Values(ArgumentCase{"none", {}, ProgramRequest::Run, 0},
                      ArgumentCase{"--help", {"--help"}, ProgramRequest::Help, 0},
                      ArgumentCase{"--version", {"--version"}, ProgramRequest::Version, 0},
                      ArgumentCase{"-h", {"-h"}, ProgramRequest::Usage, 2},
                      ArgumentCase{"a DOS switch", {"/?"}, ProgramRequest::Usage, 2},
                      ArgumentCase{"an empty argument", {""}, ProgramRequest::Usage, 2},
                      ArgumentCase{"--help with more", {"--help", "x"}, ProgramRequest::Usage, 2},
                      ArgumentCase{"--version with more", {"--version", "--help"}, ProgramRequest::Usage, 2},
                      ArgumentCase{"--versions", {"--versions"}, ProgramRequest::Usage, 2},
                      ArgumentCase{"a directory", {"/srv/bbs/bank"}, ProgramRequest::Usage, 2}),
    testing::PrintedCaseName());

// With a count of 0 there is not even a program name, and the null pointer must not be read.
TEST(CommandLine, NoArgumentVectorAtAllIsARun) {
  EXPECT_EQ(readCommandLine(0, nullptr), ProgramRequest::Run);
}

}  // namespace
}  // namespace veskoran
