// The built program, copied into a temporary directory with its
// configuration beside it, a CONFIG.RA and a netmail directory: its exit
// codes, and what it leaves alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "run/history.h"
#include "run/version.h"
#include "support/builders.h"
#include "support/captured_run.h"
#include "support/case_name.h"
#include "support/test_platform.h"

namespace veskoran {
namespace {

using namespace std::string_literals;
using testing::buildConfig;
using testing::buildConfigRa;
using testing::buildMessage;
using testing::MessageSpec;
using testing::runProgram;
using testing::TempDir;
using testing::writeFileBytes;




using ConfigLines = std::vector<std::pair<std::string, std::string>>;

// Every file under a directory with its bytes, by relative path.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string relative = std::filesystem::relative(entry.path(), root).string();
    files[relative] = entry.is_regular_file() ? testing::readFileBytes(entry.path().string()) : "<dir>";
  }
  return files;
}

class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(VESKORAN_BINARY, program);
  }

  // The configuration beside the program, with the netmail and bank
  // directories of this test unless the lines name others.
  void configure(ConfigLines lines) {
    lines.insert(lines.begin(), {"netmail", netmail});
    lines.insert(lines.begin(), {"bankpath", bank});
    writeFileBytes(dir.file("vesk.CFG"), buildConfig(lines));
  }

  int run(const std::vector<std::string>& environment) {
    return runProgram(program, {}, environment, dir.path());
  }

  TempDir dir;
  const std::string program = dir.file("veskoran");
  const std::string netmail = dir.makeDir("netmail");
  const std::string bank = dir.makeDir("bank");
  const std::string raDirectory = dir.makeDir("ra");
  const std::string raEntry = "RA=" + dir.file("ra");
};

enum class RaFile { InRa, InCurrent, None, Short };
enum class RaValue { Set, Unset, Elsewhere };

struct ExitCase {
  const char* what;
  std::optional<ConfigLines> config;  // none: no configuration file
  RaFile raFile;
  RaValue raValue;
  int exitCode;
  bool writesNothing;
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.what; }

class ProgramExit : public ProgramRun, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ProgramExit, EndsWithItsCode) {
  const ExitCase& c = GetParam();
  if (c.config) configure(*c.config);
  const std::string raBytes = c.raFile == RaFile::Short ? buildConfigRa("MSG").substr(0, 1091)
                                                        : buildConfigRa("MSG");
  if (c.raFile == RaFile::InRa || c.raFile == RaFile::Short) writeFileBytes(raDirectory + "CONFIG.RA", raBytes);
  if (c.raFile == RaFile::InCurrent) writeFileBytes(dir.file("CONFIG.RA"), raBytes);
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
  if (c.raValue == RaValue::Set) environment.push_back(raEntry);
  if (c.raValue == RaValue::Elsewhere) environment.push_back("RA=" + dir.makeDir("elsewhere"));
  writeFileBytes(netmail + "1.MSG", buildMessage({}));

  const auto before = snapshot(dir.path());
  EXPECT_EQ(run(environment), c.exitCode) << c.what;
  // A run that knows its bank directory records there how it ended and why;
  // one that ends 1 or 2 writes nothing else.
  auto after = snapshot(dir.path());
  const std::string history = "bank/VESKORAN.HIS";
  if (c.config && c.exitCode != 0) {
    ASSERT_EQ(after.count(history), 1u) << c.what;
    const std::string bytes = after[history];
    const std::vector<HistoryEntry> entries =
        decodeHistory(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_GE(entries.size(), 3u) << c.what;
    EXPECT_EQ(entries.front().type, HistoryRecord::RunStart) << c.what;
    EXPECT_EQ(entries.back().type, HistoryRecord::RunEnd) << c.what;
    EXPECT_EQ(entries.back().exitCode, c.exitCode) << c.what;
    const HistoryEntry& cause = entries[entries.size() - 2];
    ASSERT_EQ(cause.type, HistoryRecord::Failure) << c.what;
    EXPECT_FALSE(cause.failure.file.empty()) << c.what;
  }
  if (c.writesNothing) {
    after.erase(history);
    EXPECT_EQ(after, before) << c.what;
  }
}

const ConfigLines kMember = {{"address", "6:7/1005"}, {"hudson", "12"}};
const ConfigLines kCentral = {{"address", "6:600/1"}, {"hudson", "12"}};
const ConfigLines kJamMember = {{"address", "6:7/1005"}, {"jampath", "MSGBASE\\BANK"}};

INSTANTIATE_TEST_SUITE_P(
    Runs, ProgramExit,
    ::testing::Values(
        ExitCase{"member run", kMember, RaFile::InRa, RaValue::Set, 0, false},
        ExitCase{"central run", kCentral, RaFile::InRa, RaValue::Set, 0, false},
        ExitCase{"JAM setup", kJamMember, RaFile::InRa, RaValue::Set, 0, false},
        ExitCase{"board 200", ConfigLines{{"address", "6:7/1005"}, {"hudson", "200"}}, RaFile::InRa,
                 RaValue::Set, 0, false},
        ExitCase{"RA unset, CONFIG.RA in the current directory", kMember, RaFile::InCurrent,
                 RaValue::Unset, 0, false},
        // The configuration cannot be had: code 2 before any other file.
        ExitCase{"no configuration file", std::nullopt, RaFile::InRa, RaValue::Set, 2, true},
        ExitCase{"no address", ConfigLines{{"hudson", "12"}}, RaFile::InRa, RaValue::Set, 2, true},
        ExitCase{"address without node", ConfigLines{{"address", "6:7"}}, RaFile::InRa, RaValue::Set, 2,
                 true},
        ExitCase{"address with a point", ConfigLines{{"address", "6:7/1005.1"}}, RaFile::InRa,
                 RaValue::Set, 2, true},
        ExitCase{"net above 65535", ConfigLines{{"address", "6:65536/1"}}, RaFile::InRa, RaValue::Set,
                 2, true},
        ExitCase{"hudson 201", ConfigLines{{"address", "6:7/1005"}, {"hudson", "201"}}, RaFile::InRa,
                 RaValue::Set, 2, true},
        ExitCase{"hudson not digits", ConfigLines{{"address", "6:7/1005"}, {"hudson", "x1"}},
                 RaFile::InRa, RaValue::Set, 2, true},
        ExitCase{"unusable central configuration and no CONFIG.RA",
                 ConfigLines{{"address", "6:600/1"}, {"hudson", "999"}}, RaFile::None, RaValue::Set,
                 2, true},
        // CONFIG.RA cannot be had: code 1.
        ExitCase{"member without CONFIG.RA", kMember, RaFile::None, RaValue::Set, 1, true},
        ExitCase{"member without CONFIG.RA or RA", kMember, RaFile::None, RaValue::Unset, 1, true},
        ExitCase{"JAM member without CONFIG.RA", kJamMember, RaFile::None, RaValue::Set, 1, true},
        ExitCase{"central without CONFIG.RA", kCentral, RaFile::None, RaValue::Set, 1, false},
        ExitCase{"RA pointing elsewhere", kMember, RaFile::InCurrent, RaValue::Elsewhere, 1, true},
        ExitCase{"CONFIG.RA of 1091 bytes", kMember, RaFile::Short, RaValue::Set, 1, true}),
    testing::PrintedCaseName());

TEST_F(ProgramRun, LeavesMessagesThatAreNotDraftsToThisBankAsTheyAre) {
  configure(kMember);
  writeFileBytes(raDirectory + "CONFIG.RA", buildConfigRa("MSG"));
  MessageSpec otherNode;
  otherNode.destination = {120, 34};
  MessageSpec person;
  person.toName = "Wang Wu";
  person.destination = {7, 1005};
  MessageSpec question;  // to the bank, but with no draft line
  question.destination = {7, 1005};
  question.text = "How do I open an account?\r"s + '\0';
  for (const auto& [name, spec] : {std::pair{"1.MSG", otherNode}, std::pair{"2.msg", person},
                                   std::pair{"3.MSG", question}}) {
    writeFileBytes(netmail + name, buildMessage(spec));
  }
  writeFileBytes(netmail + "4.MSG", "short");
  const auto before = snapshot(netmail);
  EXPECT_EQ(run({raEntry}), 0);
  EXPECT_EQ(snapshot(netmail), before);
}

TEST_F(ProgramRun, AMissingNetmailDirectoryEndsNormally) {
  writeFileBytes(dir.file("vesk.CFG"), buildConfig({{"address", "6:7/1005"},
                                                    {"netmail", dir.file("gone/")},
                                                    {"bankpath", bank}}));
  writeFileBytes(raDirectory + "CONFIG.RA", buildConfigRa("MSG"));
  EXPECT_EQ(run({raEntry}), 0);
}

// With any argument the program clears nothing: a bank whose run would
// settle, write its registers and history is left byte for byte.
struct ArgumentsCase {
  const char* what;
  std::vector<std::string> arguments;
  int exitCode;
  bool answersOnStandardOutput;
};

void PrintTo(const ArgumentsCase& c, std::ostream* out) { *out << c.what; }

class ProgramArguments : public ProgramRun, public ::testing::WithParamInterface<ArgumentsCase> {};

TEST_P(ProgramArguments, ClearNothing) {
  const ArgumentsCase& c = GetParam();
  configure(kMember);
  writeFileBytes(raDirectory + "CONFIG.RA", buildConfigRa("MSG"));
  writeFileBytes(netmail + "1.MSG", buildMessage({}));
  const auto before = snapshot(dir.path());
  const testing::CapturedRun run = testing::runCaptured(program, c.arguments, {raEntry}, dir.path());
  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_EQ(run.out.empty(), !c.answersOnStandardOutput) << run.out;
  EXPECT_EQ(run.err.empty(), c.answersOnStandardOutput) << run.err;
  EXPECT_EQ(snapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ProgramArguments,
    ::testing::Values(ArgumentsCase{"help", {"--help"}, 0, true},
                      ArgumentsCase{"version", {"--version"}, 0, true},
                      ArgumentsCase{"unknown option", {"--run"}, 2, false},
                      ArgumentsCase{"a directory", {"."}, 2, false},
                      ArgumentsCase{"help and more", {"--help", "--version"}, 2, false}),
    testing::PrintedCaseName());

TEST_F(ProgramRun, VersionIsTheBuildsOwn) {
  const testing::CapturedRun run = testing::runCaptured(program, {"--version"}, {}, dir.path());
  EXPECT_EQ(run.out, "veskoran " + std::string(programVersion()) + "\n");
}

// A bank directory that holds a link to the installed program: the run
// reads the configuration beside the link, however the caller named it.
class LinkedProgram : public ProgramRun {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(installedDirectory);
    std::filesystem::copy_file(VESKORAN_BINARY, installed);
    std::filesystem::create_symlink(installed, program);
    configure(kMember);
    writeFileBytes(raDirectory + "CONFIG.RA", buildConfigRa("MSG"));
  }

  // Runs `command` with bash in `directory`, as a mail event does (bash
  // for its `exec -a`, which starts a program under another name).
  int shell(const std::string& command, const std::string& directory, const std::string& path) {
    return runProgram("/bin/bash", {"-c", command}, {raEntry, "PATH=" + path}, directory);
  }

  bool ran() const { return std::filesystem::exists(bank + "VESKORAN.HIS"); }

  const std::string installedDirectory = dir.file("usr/sbin");
  const std::string installed = dir.file("usr/sbin/veskoran");
};

TEST_F(LinkedProgram, ReadsTheConfigurationBesideTheLinkByEveryName) {
  for (const std::string& command : {"./veskoran"s, dir.path() + "/veskoran", "veskoran"s}) {
    std::filesystem::remove(bank + "VESKORAN.HIS");
    // A bare name is found in PATH; the bank directory is its second entry.
    EXPECT_EQ(shell(command, dir.path(), "/nowhere:" + dir.path() + ":/usr/bin:/bin"), 0) << command;
    EXPECT_TRUE(ran()) << command;
  }
  // From a directory below, by a relative path.
  const std::string below = dir.makeDir("below");
  EXPECT_EQ(shell("cd " + below + " && ../veskoran", below, "/usr/bin:/bin"), 0);
}

TEST_F(LinkedProgram, TheInstalledProgramItselfReadsItsOwnPlace) {
  // Run directly, the installed program reads the configuration beside it,
  // which is not there.
  EXPECT_EQ(shell(installed, dir.path(), "/usr/bin:/bin"), 2);
  EXPECT_FALSE(ran());
}

TEST_F(LinkedProgram, ACallerCannotNameAnotherConfiguration) {
  // The installed program started under the name of a link that leads to
  // another program: the name is not believed, and the run reads the
  // configuration beside the installed file (missing: code 2).
  const std::string decoy = dir.file("decoy");
  std::filesystem::create_directories(decoy);
  std::filesystem::create_symlink("/bin/true", decoy + "/veskoran");
  writeFileBytes(decoy + "/vesk.CFG", buildConfig({{"address", "6:7/1005"}, {"netmail", netmail},
                                                   {"bankpath", bank}}));
  EXPECT_EQ(shell("exec -a " + decoy + "/veskoran " + installed, dir.path(), "/usr/bin:/bin"), 2);
  EXPECT_FALSE(ran());
}

TEST_F(LinkedProgram, ACopyStillReadsTheConfigurationBesideItsOwnFile) {
  // A copy in the bank's directory, started under a name of somewhere
  // else: the configuration is the one beside the copy's own file.
  std::filesystem::remove(program);
  std::filesystem::copy_file(installed, program);
  const std::string elsewhere = dir.makeDir("elsewhere");
  EXPECT_EQ(shell("exec -a " + elsewhere + "veskoran " + program, elsewhere, "/usr/bin:/bin"), 0);
  EXPECT_TRUE(ran());
}

}  // namespace
}  // namespace veskoran
