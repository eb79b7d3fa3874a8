// A sysop's first day with the companion tool: morva init makes a bank a run
// clears at once, morva base create makes the message bases the readers
// accept, and morva check names what a run would find wrong.
#include <gtest/gtest.h>

#include <sstream>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix_file_system.h"
#include "run/version.h"
#include "support/bank_node.h"
#include "support/builders.h"
#include "support/hudson_reader.h"
#include "support/jam_package_reader.h"
#include "tools/morva_fixture.h"

namespace veskoran::testing {
namespace {

namespace fs = std::filesystem;

// The network part is kMember's 120/34 as init is given it in "6:120/34". A draft meant for the
// bank under test has to name this address, so the two change together.
constexpr NodeAddress kCentral{600, 1};
constexpr NodeAddress kMember{120, 34};
// "东方银行" in UTF-8 and in GB2312.
constexpr char kBankNameUtf8[] = "\xE4\xB8\x9C\xE6\x96\xB9\xE9\x93\xB6\xE8\xA1\x8C";
// Eight bytes here against twelve in UTF-8. The tests pass the UTF-8 form to morva and look for
// this form in vesk.CFG and in the sender of the notice, while the plan's output shows UTF-8
// again.
constexpr char kBankName[] = "\xB6\xAB\xB7\xBD\xD2\xF8\xD0\xD0";

// Builds a netmail draft that the bank from makeBank can settle: the payee bank and the message's
// destination are both kMember. The names are left to the builder's defaults, and the expected
// plan line relies on them being Li Si and Zhang San. The message comes from kCentral although the
// remitter's bank is another address.
std::string draftFromCentral(std::uint32_t serial) {
  DraftSpec draft;
  draft.payeeBank = kMember;
  draft.remitterBank = NodeAddress{7, 1005};
  draft.amount = 200;
  draft.serial = serial;
  MessageSpec message;
  message.origin = kCentral;
  message.destination = kMember;
  return buildDraftMessage(message, draft);
}

// Changes the first match only, so `from` must be long enough to miss earlier lookalikes. The
// function returns void because ASSERT_NE needs that. On a miss it leaves the helper alone, and
// the caller goes on with its text unchanged.
void replaceOnce(std::string* text, const std::string& from, const std::string& to) {
  std::size_t at = text->find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text->replace(at, from.size(), to);
}

// Shared ground for the tests below: each bank is made by running morva itself, so a fault or a
// run starts from what init really writes and not from a hand-built copy.
class BankSetup : public MorvaTest {
 protected:
  // A bank made by morva init in "bank", with its program (a link to the
  // build's, which lies beside morva) and one account.
  std::string makeBank(bool jam) {
    // The base option and its value go in as a pair: "--jam notices" gives the base a name,
    // "--hudson 1" gives it a board number. The checks that follow are EXPECTs because a function
    // that returns a string cannot use ASSERT.
    std::vector<std::string> words = {"init", "bank", "--address", "6:120/34", "--bank-name", kBankNameUtf8};
    words.push_back(jam ? "--jam" : "--hudson");
    words.push_back(jam ? "notices" : "1");
    CapturedRun init = morva(words);
    EXPECT_EQ(init.exitCode, 0) << init.err;
    EXPECT_TRUE(fs::is_symlink(path("bank/veskoran")));
    // Compares the target stored in the link. Cases that replace the program must first remove
    // this link, or they would write through it into the build's own binary.
    EXPECT_EQ(fs::read_symlink(path("bank/veskoran")), fs::path(VESKORAN_BINARY));
    EXPECT_EQ(morva({"ledger", "add", "bank/bank/BANKINFO.BBS", "Zhang San", "100"}).exitCode, 0);
    return path("bank");
  }
  CapturedRun check() { return morva({"check", "bank"}); }
};

// --- init ------------------------------------------------------------------

class InitBase : public BankSetup, public ::testing::WithParamInterface<bool> {};

// Takes one bank through the whole path, once for each kind of base: init, the settings it wrote,
// check, plan, then a real run. The order matters, as the run empties the netmail directory that
// the plan reads, and the plan must leave the draft there for the run.
TEST_P(InitBase, MakesABankThatARunClearsAtOnce) {
  const bool jam = GetParam();
  const std::string bank = makeBank(jam);
  // The settings, each below comment lines that say what it is for.
  std::string settings;
  // Set by a comment line and cleared by each setting, so two settings in a row under one comment
  // fail at the second.
  bool commented = false;
  std::istringstream config(read("bank/vesk.CFG"));
  for (std::string line; std::getline(config, line, '\n');) {
    // getline splits at LF and drops it, so the CR must still end the line. The emptiness test
    // comes first because back() and the front() below need at least one character.
    ASSERT_TRUE(!line.empty() && line.back() == '\r') << "not CR LF: " << line;
    if (line.front() == ';') {
      commented = true;
      continue;
    }
    EXPECT_TRUE(commented) << "no comment above " << line;
    commented = false;
    // Puts back the LF that getline took, so the text compared below has the file's own CR LF
    // ends. Comments are left out, which lets their wording change without breaking the test.
    settings += line + "\n";
  }
  // The order of the settings is part of what is compared. The netmail and bankpath values end in
  // a slash, while jampath is a base name without an extension.
  EXPECT_EQ(settings, "address=6:120/34\r\nnetmail=" + bank + "/netmail/\r\nbankpath=" + bank +
                          "/bank/\r\nbankname=" + kBankName + "\r\n" +
                          (jam ? "jampath=" + bank + "/msgbase/notices" : std::string("hudson=1")) + "\r\n");
  EXPECT_EQ(read("bank/CONFIG.RA"), buildConfigRa(bank + "/msgbase"));

  CapturedRun checked = check();
  EXPECT_EQ(checked.exitCode, 0) << checked.out;
  EXPECT_NE(checked.out.find("configuration: " + bank + "/vesk.CFG"), std::string::npos) << checked.out;

  write("bank/netmail/1.MSG", draftFromCentral(1));
  CapturedRun plan = morva({"plan", "bank"});
  EXPECT_EQ(plan.exitCode, 0) << plan.err;
  EXPECT_NE(
      plan.out.find("1.MSG: draft S of 200 from Li Si to Zhang San: settled: 198 credited to Zhang San, "
                    "notice filed; the notice to Zhang San from " +
                    std::string(kBankNameUtf8)),
      std::string::npos)
      << plan.out;

  EXPECT_EQ(runProgram(bank + "/veskoran", {}, {"TZ=UTC"}, bank), 0);
  EXPECT_TRUE(listDirectory(bank + "/netmail").empty());
  // The account opened with 100 and the draft of 200 credits 198, so the balance is 100 + 198 =
  // 298. With a single account the header total is the same figure.
  EXPECT_EQ(read("bank/bank/BANKINFO.BBS"), buildLedger({{"Zhang San", 298}}, 298));
  if (jam) {
    // The reader gives one line for the base itself and then one for each message, so two lines
    // mean exactly one notice. An empty base gives one line, as the base create test below shows.
    std::vector<std::string> lines = readJamThroughPackage(dir, bank + "/msgbase/notices");
    ASSERT_EQ(lines.size(), 2u) << "the reader failed or saw another count";
    EXPECT_EQ(jsonField(lines[1], "receiver"), hexBytes("Zhang San"));
    EXPECT_EQ(jsonField(lines[1], "sender"), hexBytes(kBankName));
  } else {
    HudsonBase base = readHudsonBase(bank + "/msgbase");
    ASSERT_EQ(base.headers.size(), 1u);
    EXPECT_EQ(base.headers[0].toName, "Zhang San");
    EXPECT_EQ(base.headers[0].fromName, kBankName);
  }
}

// Bool() yields false and then true, and the name function turns these into Hudson and Jam in the
// test names.
INSTANTIATE_TEST_SUITE_P(HudsonAndJam, InitBase, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& entry) {
                           return std::string(entry.param ? "Jam" : "Hudson");
                         });

TEST_F(BankSetup, InitRefusesAndWritesNothingWhenAFileIsInTheWay) {
  struct Blocker {
    std::string base;  // --hudson 1 or --jam notices
    std::string file;  // below the bank's directory
  };
  // The last two files differ in the case of their extension, so a base file must be found in the
  // way whether it is written JHR or jhr.
  const Blocker blockers[] = {{"hudson", "vesk.CFG"},
                              {"hudson", "bank/BANKINFO.BBS"},
                              {"hudson", "msgbase/MSGTXT.BBS"},
                              {"jam", "msgbase/notices.JHR"},
                              {"jam", "msgbase/notices.jlr"}};
  int n = 0;
  for (const Blocker& blocker : blockers) {
    // Each blocker gets a directory of its own, b1 to b5, so a file left by one round cannot cause
    // the refusal in the next.
    const std::string bank = "b" + std::to_string(++n);
    fs::create_directories(fs::path(path(bank + "/" + blocker.file)).parent_path());
    write(bank + "/" + blocker.file, "x");
    // Taken after the blocker is written and before init runs, so any difference afterwards is
    // init's doing, including a file made before it met the blocker.
    const Snapshot before = snapshot();
    CapturedRun init =
        morva({"init", bank, "--address", "6:120/34", "--bank-name", "B",
               blocker.base == "jam" ? "--jam" : "--hudson", blocker.base == "jam" ? "notices" : "1"});
    EXPECT_EQ(init.exitCode, 1) << blocker.file;
    EXPECT_NE(init.err.find("already exists"), std::string::npos) << init.err;
    EXPECT_EQ(snapshot(), before) << blocker.file;
  }
  // A directory so long that the netmail setting would be cut.
  const std::string longName(60, 'd');
  CapturedRun init = morva({"init", longName, "--address", "6:120/34", "--bank-name", "B", "--hudson", "1"});
  EXPECT_EQ(init.exitCode, 1);
  EXPECT_NE(init.err.find("choose a shorter directory"), std::string::npos) << init.err;
  EXPECT_FALSE(fileExists(path(longName)));
  // A bank name of 14 bytes in GB2312, where the setting holds 12.
  init = morva({"init", "b9", "--address", "6:120/34", "--bank-name",
                std::string(kBankNameUtf8) + "\xE9\x93\xB6\xE8\xA1\x8C\x41\x42", "--hudson", "1"});
  // The length is counted after conversion to GB2312: the four characters of the bank name take 8
  // bytes, the two added Chinese characters 4, and the letters A and B 2, which makes 14. The same
  // name is 20 bytes in UTF-8.
  EXPECT_EQ(init.exitCode, 1);
  EXPECT_NE(init.err.find("is 14 bytes; the setting holds 12: choose a shorter name"), std::string::npos)
      << init.err;
  EXPECT_FALSE(fileExists(path("b9")));
}

// Where RA names a directory that already holds a CONFIG.RA, init uses that one: it leaves the
// file as it was and makes neither a CONFIG.RA nor a msgbase directory in the bank.
TEST_F(BankSetup, InitKeepsTheBbsConfigRaThatRaNames) {
  write("CONFIG.RA", buildConfigRa("/bbs/msgbase"));
  // Calls runCaptured directly, since the morva helper used elsewhere is given only the words of
  // the command and this test must also set RA.
  CapturedRun init =
      runCaptured(kMorva, {"init", "bank", "--address", "6:120/34", "--bank-name", "B", "--hudson", "1"},
                  {"RA=" + dir.path()}, dir.path());
  EXPECT_EQ(init.exitCode, 0) << init.err;
  EXPECT_EQ(read("CONFIG.RA"), buildConfigRa("/bbs/msgbase"));
  EXPECT_FALSE(fileExists(path("bank/CONFIG.RA")));
  EXPECT_FALSE(fileExists(path("bank/msgbase")));
  EXPECT_NE(init.out.find("with RA=" + dir.path() + " as now"), std::string::npos) << init.out;
}

// --- base create -----------------------------------------------------------

TEST_F(BankSetup, BaseCreateHudsonMakesTheFiveFilesOnce) {
  ASSERT_EQ(morva({"base", "create", "hudson", "mb"}).exitCode, 0);
  EXPECT_EQ(listDirectory(path("mb")), (std::vector<std::string>{"MSGHDR.BBS", "MSGIDX.BBS", "MSGINFO.BBS",
                                                                 "MSGTOIDX.BBS", "MSGTXT.BBS"}));
  // Only MSGINFO.BBS has content at the start, 406 zero bytes; the other four files are made
  // empty.
  EXPECT_EQ(read("mb/MSGINFO.BBS"), std::string(406, '\0'));
  for (const char* name : {"MSGHDR.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGTXT.BBS"}) {
    EXPECT_EQ(read(std::string("mb/") + name), "") << name;
  }
  // Puts text into one of the files, so a second create that emptied or rewrote it would show in
  // the snapshot.
  write("mb/MSGHDR.BBS", "kept");
  const Snapshot before = snapshot();
  EXPECT_EQ(morva({"base", "create", "hudson", "mb"}).exitCode, 1);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(BankSetup, BaseCreateJamMakesABaseTheReaderOpens) {
  ASSERT_EQ(morva({"base", "create", "jam", "notices"}).exitCode, 0);
  EXPECT_EQ(listDirectory(dir.path()),
            (std::vector<std::string>{"notices.jdt", "notices.jdx", "notices.jhr", "notices.jlr"}));
  const std::vector<std::string> lines = readJamThroughPackage(dir, path("notices"));
  ASSERT_EQ(lines.size(), 1u) << "the reader failed";
  // The four bytes are "JAM" and a NUL, in hexadecimal.
  EXPECT_EQ(jsonField(lines[0], "signature"), "4a414d00");
  EXPECT_EQ(jsonField(lines[0], "baseMsgNum"), "1");
  EXPECT_EQ(jsonField(lines[0], "activeMsgs"), "0");

  // A base of the same name in upper case is a base already there.
  fs::remove_all(dir.path() + "/notices.jhr");
  for (const char* name : {"notices.jdt", "notices.jdx", "notices.jlr"}) fs::remove(path(name));
  // The lower-case files are removed first, so this one upper-case file is the only possible
  // reason for the refusal. It is empty and stands without its companions, and that is still
  // enough.
  write("NOTICES.JHR", "");
  const Snapshot before = snapshot();
  EXPECT_EQ(morva({"base", "create", "jam", "notices"}).exitCode, 1);
  EXPECT_EQ(snapshot(), before);
}

// --- check -----------------------------------------------------------------

struct FaultCase {
  // One way to damage a bank and what morva check must say about it. An exit code of 0 does not
  // mean silence: some cases expect a warning and "would work" together.
  std::string label;
  bool jam;
  // Runs on a finished bank, before the snapshot is taken, so its own changes are not counted
  // against check.
  std::function<void(const std::string& bank)> fault;  // given the bank's directory
  int exitCode;
  // Pieces of check's output that must all be present; their order is not compared.
  std::vector<std::string> says;
};

// The build's program as a build of version 0.0.1 would carry its version.
void writeProgramOfVersion001(const std::string& path) {
  std::string program = readFileBytes(VESKORAN_BINARY);
  // The mark is looked up with its \x01 bytes at both ends, so it matches the whole version entry
  // and not a version number that happens to stand elsewhere in the program.
  const std::string mark = "\x01veskoran-version:" + std::string(programVersion()) + "\x01";
  const std::size_t at = program.find(mark);
  ASSERT_NE(at, std::string::npos);
  const std::string older = "\x01veskoran-version:0.0.1\x01";
  // The shorter mark is filled up with NULs to the old length, so nothing after it in the
  // executable moves and the file can still run. The current version must be at least as long as
  // "0.0.1", because the difference of the sizes is unsigned.
  program.replace(at, mark.size(), older + std::string(mark.size() - older.size(), '\0'));
  writeFileBytes(path, program);
  // A newly written file is not executable by itself, and this copy has to stand in for the bank's
  // program.
  fs::permissions(path, fs::perms::owner_all);
}

std::string configOf(const std::string& b) { return readFileBytes(b + "/vesk.CFG"); }
void setConfig(const std::string& b, const std::string& text) { writeFileBytes(b + "/vesk.CFG", text); }

// Each entry starts from its own sound bank and changes one thing, so the words expected can be
// traced to that change. "Sound" changes nothing and shows that the untouched bank passes.
const FaultCase kFaults[] = {
    {"Sound", false, [](const std::string&) {}, 0, {"would work"}},
    {"NoProgram", false, [](const std::string& b) { fs::remove(b + "/veskoran"); }, 1, {"no program at"}},
    // A link reads the configuration beside itself, wherever it leads.
    {"ProgramIsALinkToAnotherDirectory",
     false,
     [](const std::string& b) {
       fs::create_directories(b + "/bin");
       fs::copy_file(VESKORAN_BINARY, b + "/bin/veskoran");
       // Removes the link itself, not the program it leads to; create_symlink would fail if the
       // name were still taken. The configuration is then expected in the bank's directory, not in
       // bin where the program lies.
       fs::remove(b + "/veskoran");
       fs::create_symlink(b + "/bin/veskoran", b + "/veskoran");
     },
     0,
     {"configuration: " , "/bank/vesk.CFG (named after the program ", "would work"}},
    {"CopyOfTheInstalledVersion",
     false,
     [](const std::string& b) {
       fs::remove(b + "/veskoran");
       fs::copy_file(VESKORAN_BINARY, b + "/veskoran");
     },
     0,
     {"would work"}},
    // A copy left from before an upgrade: the run works, but not as the
    // installed program would.
    {"CopyOfAnotherVersion",
     false,
     [](const std::string& b) {
       // This has to come before the write: veskoran is still a link to the build's program, and
       // writing to that path would overwrite the program.
       fs::remove(b + "/veskoran");
       writeProgramOfVersion001(b + "/veskoran");
     },
     0,
     {"/bank/veskoran is a copy of veskoran 0.0.1, but the installed " + std::string(VESKORAN_BINARY) +
          " is " + std::string(programVersion()) + ": this bank does not run the installed program",
      "would work"}},
    {"LinkToACopyOfAnotherVersion",
     false,
     [](const std::string& b) {
       fs::create_directories(b + "/old");
       writeProgramOfVersion001(b + "/old/veskoran");
       fs::remove(b + "/veskoran");
       fs::create_symlink(b + "/old/veskoran", b + "/veskoran");
     },
     0,
     {"/bank/veskoran leads to ", "/bank/old/veskoran, a copy of veskoran 0.0.1, but the installed ",
      "would work"}},
    {"NoConfiguration",
     false,
     [](const std::string& b) { fs::remove(b + "/vesk.CFG"); },
     1,
     {"vesk.CFG: no such file", "exit code 2"}},
    {"CommentHidesSettingsInLfFile",
     false,
     [](const std::string& b) {
       std::string text = "; the bank\n" + configOf(b);
       // Takes out the CR of each pair and leaves the LF. With no CR left, the comment put on the
       // first line takes in the rest of the file, so all five settings are reported as not read.
       // They are listed in check's order, with bankname before bankpath, not in the file's.
       for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
       setConfig(b, text);
     },
     1,
     {"hides the lines after it: address, netmail, bankname, bankpath, hudson not read", "exit code 2"}},
    {"BankpathWithoutSeparator",
     false,
     [](const std::string& b) {
       std::string text = configOf(b);
       // The line end is part of the match because the bank's directory is itself called "bank":
       // "/bank/" alone would first be found inside the netmail path, which stands above bankpath.
       replaceOnce(&text, "/bank/\r\n", "/bank\r\n");
       setConfig(b, text);
     },
     1,
     {"bankpath = ", "does not end with a separator", "exit code 4"}},
    {"NetmailWithoutSeparator",
     false,
     [](const std::string& b) {
       std::string text = configOf(b);
       replaceOnce(&text, "/netmail/\r\n", "/netmail\r\n");
       setConfig(b, text);
     },
     1,
     {"netmail = ", "without having scanned the netmail directory"}},
    {"NoNetmailDirectory",
     false,
     [](const std::string& b) { fs::remove_all(b + "/netmail"); },
     1,
     {"netmail/ does not exist"}},
    {"NothingForTheBank",
     false,
     [](const std::string& b) {
       // The letter is sent to the bank's address but to "Sysop", so it is found in the scan and
       // not counted as the bank's. That earns a warning, and the exit code stays 0.
       MessageSpec letter;
       letter.toName = "Sysop";
       letter.destination = kMember;
       writeFileBytes((b + "/netmail/1.MSG"), buildMessage(letter));
     },
     0,
     {"finds 1, 0 of them", "warning: nothing there for the bank"}},
    {"NoLedger",
     false,
     [](const std::string& b) { fs::remove(b + "/bank/BANKINFO.BBS"); },
     1,
     {"BANKINFO.BBS: no such file", "exit code 4"}},
    {"LedgerFormatWord",
     false,
     [](const std::string& b) {
       // The balance and the header total agree at 100, so the format word is the only thing here
       // for check to object to.
       writeFileBytes((b + "/bank/BANKINFO.BBS"), buildLedger({{"Zhang San", 100}}, 100, 0x0201));
     },
     1,
     {"format word is 0x0201"}},
    {"LedgerTotalIsNotTheSum",
     false,
     [](const std::string& b) {
       writeFileBytes((b + "/bank/BANKINFO.BBS"), buildLedger({{"Zhang San", 100}}, 150));
     },
     1,
     {"the header total is 150 but the balances add up to 100"}},
    {"LedgerCheckByte",
     false,
     [](const std::string& b) {
       std::string ledger = buildLedger({{"Zhang San", 100}}, 100);
       // Shifts a single byte by one and leaves the rest of the ledger as built, with a header
       // total that matches the balance.
       ledger[13 + 48] = static_cast<char>(ledger[13 + 48] + 1);
       writeFileBytes((b + "/bank/BANKINFO.BBS"), ledger);
     },
     1,
     {"\"Zhang San\" fails its check byte"}},
    {"NoConfigRa",
     false,
     [](const std::string& b) { fs::remove(b + "/CONFIG.RA"); },
     1,
     {"CONFIG.RA: no such file", "exit code 1"}},
    {"ShortConfigRa",
     true,
     [](const std::string& b) { writeFileBytes((b + "/CONFIG.RA"), buildConfigRa("/x", 1000)); },
     1,
     {"is 1000 bytes, shorter than the 1092"}},
    {"HudsonFileMissing",
     false,
     [](const std::string& b) { fs::remove(b + "/msgbase/MSGTXT.BBS"); },
     1,
     {"lacks MSGTXT.BBS", "notices are lost"}},
    {"JamFileMissing",
     true,
     [](const std::string& b) { fs::remove(b + "/msgbase/notices.jdt"); },
     1,
     {"lacks .JDT", "notices are lost"}},
    {"JamUpperCaseOnly",
     true,
     [](const std::string& b) {
       for (const char* extension : {"jhr", "jdx", "jdt"}) {
         std::string upper = extension;
         // Subtracting 32 makes an ASCII lower-case letter upper case, as 'j' (106) becomes 'J'
         // (74). It holds here only because the extensions are all lower-case letters.
         for (char& c : upper) c = static_cast<char>(c - 32);
         fs::rename(b + "/msgbase/notices." + std::string(extension), b + "/msgbase/notices." + upper);
       }
       fs::remove(b + "/msgbase/notices.jlr");
     },
     1,
     {"no JAM reader will open this base", "notices.jhr", "notices.jlr"}},
    {"JamWithoutLastRead",
     true,
     [](const std::string& b) { fs::remove(b + "/msgbase/notices.jlr"); },
     1,
     {"no JAM reader will open this base", "missing: "}},
    {"JamHeaderWithoutSignature",
     true,
     [](const std::string& b) { writeFileBytes(b + "/msgbase/notices.jhr", std::string(1024, 'J')); },
     1,
     {"notices.JHR does not begin with \"JAM\" and a NUL"}},
    {"RegisterEndsInAPiece",
     false,
     [](const std::string& b) { writeFileBytes(b + "/bank/VESKORAN.SET", std::string(12, '\1')); },
     0,
     {"VESKORAN.SET is 12 bytes, not whole 8-byte entries"}},
};

class CheckFault : public BankSetup, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CheckFault, SaysWhatIsWrongAndWritesNothing) {
  const FaultCase& c = GetParam();
  // The fault is applied before the snapshot, so the comparison at the end tests check alone: it
  // must report the damage without repairing it.
  c.fault(makeBank(c.jam));
  const Snapshot before = snapshot();
  CapturedRun checked = check();
  EXPECT_EQ(checked.exitCode, c.exitCode) << checked.out;
  for (const std::string& words : c.says)
    EXPECT_NE(checked.out.find(words), std::string::npos) << words << "\n" << checked.out;
  EXPECT_EQ(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Faults, CheckFault, ::testing::ValuesIn(kFaults), caseLabel<FaultCase>);

// Over a bank the run would refuse, the plan says so and the exit code it
// would end with, and still writes nothing.
TEST_F(BankSetup, PlanOverABrokenBankGivesTheRunsExitCode) {
  const std::string bank = makeBank(false);
  write("bank/netmail/1.MSG", draftFromCentral(1));
  // Done after the draft is in place. The plan then counts 0 messages for the bank even though a
  // draft for it is waiting, because the run would not get as far as clearing it.
  fs::remove(bank + "/CONFIG.RA");
  const Snapshot before = snapshot();
  CapturedRun plan = morva({"plan", "bank"});
  EXPECT_EQ(plan.exitCode, 1);
  EXPECT_NE(plan.out.find("0 messages for the bank"), std::string::npos) << plan.out;
  EXPECT_NE(plan.out.find("the run would end with exit code 1"), std::string::npos) << plan.out;
  EXPECT_EQ(snapshot(), before);
}

// A run holding the settled register keeps check and plan from calling the
// bank sound, and the plan from running over it.
TEST_F(BankSetup, CheckAndPlanSeeTheLockOfARunningRun) {
  const std::string bank = makeBank(false);
  // Gives the test a register to open and lock; it is empty, so it holds no entries that could
  // affect the result.
  write("bank/bank/VESKORAN.SET", "");
  platform::PosixFileSystem files;
  platform::FileHandle holder;
  ASSERT_EQ(files.openFile(bank + "/bank/VESKORAN.SET", platform::OpenMode::ReadWrite, &holder),
            platform::OpenStatus::Opened);
  // The lock belongs to this test's process while morva runs as another one, so morva meets it as
  // it would meet a real run's. The handle must stay open until both commands are done.
  ASSERT_EQ(files.tryLockByte0(holder), platform::LockStatus::Granted);
  for (const char* command : {"check", "plan"}) {
    CapturedRun run = morva({command, "bank"});
    EXPECT_EQ(run.exitCode, 1) << command;
    EXPECT_NE(run.out.find("VESKORAN.SET is locked: a run is going on"), std::string::npos) << run.out;
  }
  // Closing the file gives up the lock. That check then passes with the register still there shows
  // that the lock, not the empty file, caused the refusals.
  files.closeFile(holder);
  EXPECT_EQ(check().exitCode, 0);
}

}  // namespace
}  // namespace veskoran::testing
