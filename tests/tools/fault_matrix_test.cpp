// The fault matrix: one thing broken at a time in a bank made by morva init,
// with accounts and drafts waiting, in both roles and with both message
// bases. For each fault, what `morva check` and `morva plan` say is held
// against what the run then does (its exit code, the files it changed, its
// history); the run is repeated with the fault still in place; the fault is
// mended by following check's fixes (its `run:` commands and `set:` lines)
// where it gives them, else as the row says; and the last run must leave the
// balances, the netmail directory and the notices as a bank that never had
// the fault.
//
// Faults of permission show only to a user who is not root: those rows run
// every program (morva, veskoran, the fixes) as "nobody" through setpriv, with
// the bank's files given to that user. The full disk is a small tmpfs mounted
// over the bank directory, which needs root; without it the row is skipped
// and says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix_file_system.h"
#include "support/builders.h"
#include "tools/morva_fixture.h"

namespace veskoran::testing {
namespace {

namespace fs = std::filesystem;

constexpr NodeAddress kCentral{600, 1};
constexpr NodeAddress kMember{120, 34};
constexpr NodeAddress kOtherMember{7, 1005};
constexpr char kNobody[] = "65534";

struct Bank {
  std::string dir;  // the bank's own directory: program, configuration, CONFIG.RA
  bool central = false;
  bool jam = false;
  bool unprivileged = false;
  std::string config() const { return dir + "/vesk.CFG"; }
  std::string ledger() const { return dir + "/bank/BANKINFO.BBS"; }
};

// Runs a program in the bank's directory as the user who runs the bank, with
// a PATH on which `morva` is found.
CapturedRun runAs(const Bank& bank, const std::string& program, const std::vector<std::string>& words) {
  const std::string bin = fs::path(kMorva).parent_path().string();
  const std::vector<std::string> environment = {"PATH=" + bin + ":/usr/bin:/bin", "TZ=UTC", "LC_ALL=C"};
  if (!bank.unprivileged) return runCaptured(program, words, environment, bank.dir);
  std::vector<std::string> all = {"--reuid=" + std::string(kNobody), "--regid=" + std::string(kNobody),
                                  "--clear-groups", program};
  all.insert(all.end(), words.begin(), words.end());
  return runCaptured("/usr/bin/setpriv", all, environment, bank.dir);
}

CapturedRun morvaAs(const Bank& bank, std::vector<std::string> words) { return runAs(bank, kMorva, words); }
int runBankProgram(const Bank& bank) { return runAs(bank, bank.dir + "/veskoran", {}).exitCode; }

void giveToBankUser(const Bank& bank) {
  if (!bank.unprivileged) return;
  for (const auto& entry : fs::recursive_directory_iterator(bank.dir)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
  }
  ASSERT_EQ(::chown(bank.dir.c_str(), 65534, 65534), 0);
}

std::string draftMessage(NodeAddress to, NodeAddress from, NodeAddress payeeBank, const std::string& payee,
                         std::uint32_t serial, std::uint32_t amount) {
  DraftSpec draft;
  draft.payee = payee;
  draft.payeeBank = payeeBank;
  draft.remitterBank = kOtherMember;
  draft.amount = amount;
  draft.serial = serial;
  MessageSpec message;
  message.origin = from;
  message.destination = to;
  return buildDraftMessage(message, draft);
}

// A bank as morva init makes it, two accounts, and drafts waiting: at a
// member, two to settle and one for no account (returned); at the central
// bank, one to settle here and one to pass on.
Bank makeBank(const std::string& dir, bool central, bool jam, bool unprivileged) {
  Bank bank{dir, central, jam, unprivileged};
  CapturedRun init = runCaptured(kMorva,
                                 {"init", dir, "--address", central ? "6:600/1" : "6:120/34", "--bank-name",
                                  "Lake Bank", jam ? "--jam" : "--hudson", jam ? "notices" : "1",
                                  // A copy of the program in the bank: another user runs it there.
                                  "--program", dir + "/veskoran", "--copy"},
                                 {}, "/");
  EXPECT_EQ(init.exitCode, 0) << init.err;
  EXPECT_EQ(runCaptured(kMorva, {"ledger", "add", bank.ledger(), "Zhang San", "100"}, {}, "/").exitCode, 0);
  EXPECT_EQ(runCaptured(kMorva, {"ledger", "add", bank.ledger(), "Li Si", "50"}, {}, "/").exitCode, 0);
  if (central) {
    writeFileBytes(dir + "/netmail/1.MSG",
                   draftMessage(kCentral, kOtherMember, kCentral, "Zhang San", 11, 200));
    writeFileBytes(dir + "/netmail/2.MSG",
                   draftMessage(kCentral, kOtherMember, kMember, "Zhang San", 12, 300));
  } else {
    writeFileBytes(dir + "/netmail/1.MSG", draftMessage(kMember, kCentral, kMember, "Zhang San", 1, 200));
    writeFileBytes(dir + "/netmail/2.MSG", draftMessage(kMember, kCentral, kMember, "Li Si", 2, 300));
    writeFileBytes(dir + "/netmail/3.MSG", draftMessage(kMember, kCentral, kMember, "Nobody", 3, 400));
  }
  giveToBankUser(bank);
  return bank;
}

// What a run leaves that matters to the money and the users: the account
// file whole, the netmail directory (names and sizes: a return carries its
// date), the message base's sizes (a notice carries its date).
struct BankState {
  std::string ledger;
  std::map<std::string, std::uintmax_t> netmail;
  std::map<std::string, std::uintmax_t> base;
  bool operator==(const BankState&) const = default;
};

std::map<std::string, std::uintmax_t> sizes(const std::string& dir) {
  std::map<std::string, std::uintmax_t> all;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    if (entry.is_regular_file()) all[entry.path().filename().string()] = entry.file_size();
  }
  return all;
}

BankState stateOf(const Bank& bank) {
  return {fileExists(bank.ledger()) ? readFileBytes(bank.ledger()) : std::string("<none>"),
          sizes(bank.dir + "/netmail"), sizes(bank.dir + "/msgbase")};
}

std::string describe(const BankState& state) {
  std::ostringstream out;
  out << "ledger " << state.ledger.size() << " bytes; netmail";
  for (const auto& [name, size] : state.netmail) out << ' ' << name << '=' << size;
  out << "; base";
  for (const auto& [name, size] : state.base) out << ' ' << name << '=' << size;
  return out.str();
}

// The exit code the plan foretells.
int foretold(const CapturedRun& plan) {
  const std::string marker = "the run would end with exit code ";
  const std::size_t at = plan.out.find(marker);
  return at == std::string::npos ? 0 : std::stoi(plan.out.substr(at + marker.size()));
}

std::vector<std::string> linesAfter(const std::string& out, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
  }
  return found;
}

// The central log's lines for messages (not a run's header "--- date").
std::size_t draftLinesIn(const std::string& logText) {
  std::size_t lines = 0;
  std::istringstream in(logText);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.rfind("---", 0) != 0) ++lines;
  }
  return lines;
}

// What `morva history` shows of the last run.
std::string lastRun(const std::string& history) {
  const std::size_t at = history.rfind("run started");
  return at == std::string::npos ? std::string() : history.substr(at);
}

// The outcomes the central log gets a line for: settled here, forwarded,
// returned, a duplicate deleted.
std::size_t loggedOutcomes(const std::string& run) {
  std::size_t count = 0;
  std::istringstream in(run);
  for (std::string line; std::getline(in, line);) {
    for (const char* words : {": settled: ", ": forwarded to ", ": returned to ", ": a duplicate"}) {
      if (line.find(words) != std::string::npos) ++count;
    }
  }
  return count;
}

// Writes `line` ("keyword=value") into the configuration in place of the
// keyword's line, or of the misspelt line it mends; else adds it.
void applySetting(const Bank& bank, const std::string& line, const std::string& replacing) {
  std::string text = readFileBytes(bank.config());
  const std::string keyword = line.substr(0, line.find('='));
  std::string out;
  bool placed = false;
  std::istringstream in(text);
  for (std::string row; std::getline(in, row);) {
    const std::string key = row.substr(0, row.find('='));
    if (!placed && (key == keyword || (!replacing.empty() && key == replacing))) {
      out += line + "\r\n";
      placed = true;
    } else {
      out += row + "\n";
    }
  }
  if (!placed) out += line + "\r\n";
  writeFileBytes(bank.config(), out);
}

struct FaultRow {
  std::string label;
  bool central = false;
  bool jam = false;
  bool unprivileged = false;
  std::function<void(Bank&)> fault;
  int runExit = 0;  // the run's exit code with the fault in place
  // What mends the fault beyond check's own `run:` and `set:` lines (empty:
  // they alone must do).
  std::function<void(Bank&)> repair;
  std::string replacing;  // the misspelt key a `set:` line takes the place of
  std::string checkSays;  // words check must say of the fault (its cause), if any
  // Another program holds the account file's lock for a while as the bank is
  // looked at and run: the run waits for it.
  bool ledgerLockedMeanwhile = false;
  // The fault makes the run's bankpath name another directory (or none):
  // the history in the bank's own directory is not the run's.
  bool historyElsewhere = false;
};

void replaceInConfig(Bank& bank, const std::string& from, const std::string& to) {
  std::string text = readFileBytes(bank.config());
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  writeFileBytes(bank.config(), text);
}

void chmodOrFail(const std::string& path, fs::perms perms) { fs::permissions(path, perms); }

constexpr fs::perms kReadOnlyDirectory = fs::perms::owner_read | fs::perms::owner_exec;
constexpr fs::perms kReadOnlyFile = fs::perms::owner_read;

// The pieces of a configuration: kept aside by a fault, put back by its repair.
std::map<std::string, std::string>& keptAside() {
  static std::map<std::string, std::string> kept;
  return kept;
}
void keepAside(const std::string& path) { keptAside()[path] = readFileBytes(path); }
void putBack(const std::string& path) { writeFileBytes(path, keptAside()[path]); }

// Where the full disk is mounted, so that the row can take it away again.
std::string& mountedAt() {
  static std::string at;
  return at;
}

// Takes the full disk away again before the directory it is mounted in is
// removed.
struct UnmountAtEnd {
  ~UnmountAtEnd() {
    if (mountedAt().empty()) return;
    EXPECT_EQ(::umount2(mountedAt().c_str(), MNT_DETACH), 0);
    mountedAt().clear();
  }
};

// Fills a fresh 256 KiB tmpfs over the bank directory to its last block.
void fillTheDisk(Bank& bank) {
  const std::string directory = bank.dir + "/bank";
  const std::string aside = bank.dir + "/bank.aside";
  fs::rename(directory, aside);
  fs::create_directory(directory);
  if (::mount("tmpfs", directory.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) {
    GTEST_SKIP() << "a full disk needs a tmpfs, and mounting one needs root (mount: " << std::strerror(errno)
                 << ")";
  }
  mountedAt() = directory;
  for (const auto& entry : fs::directory_iterator(aside)) {
    const fs::path target = directory / entry.path().filename();
    fs::copy(entry.path(), target);
    // With the disk room each file had, as a disk that fills up keeps it
    // (the history's room kept for later runs).
    struct stat held;
    if (::stat(entry.path().c_str(), &held) == 0 && held.st_blocks > 0) {
      const int copy = ::open(target.c_str(), O_WRONLY);
      ASSERT_GE(copy, 0);
      EXPECT_EQ(::fallocate(copy, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(held.st_blocks) * 512), 0);
      ::close(copy);
    }
  }
  fs::remove_all(aside);
  const int fd = ::open((directory + "/FILLER").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
  giveToBankUser(bank);
}

std::vector<FaultRow> faultRows() {
  auto member = [](std::string label, std::function<void(Bank&)> fault, int exit) {
    FaultRow row;
    row.label = std::move(label);
    row.fault = std::move(fault);
    row.runExit = exit;
    return row;
  };
  std::vector<FaultRow> rows;
  rows.push_back(member(
      "Sound", [](Bank&) {}, 0));
  {
    FaultRow row = member(
        "SoundCentralJam", [](Bank&) {}, 0);
    row.central = row.jam = true;
    rows.push_back(row);
  }
  // Every directory the run writes, every file it opens, as another user's.
  {
    FaultRow row = member(
        "BankDirectoryNotWritable", [](Bank& b) { chmodOrFail(b.dir + "/bank", kReadOnlyDirectory); }, 3);
    row.unprivileged = true;
    row.checkSays = "VESKORAN.SET: Permission denied";
    rows.push_back(row);
  }
  {
    FaultRow row = member(
        "BankDirectoryNotWritableCentral", [](Bank& b) { chmodOrFail(b.dir + "/bank", kReadOnlyDirectory); },
        3);
    row.unprivileged = row.central = row.jam = true;
    row.checkSays = "VESKORAN.SET: Permission denied";
    rows.push_back(row);
  }
  {
    FaultRow row = member(
        "LedgerNotWritable", [](Bank& b) { chmodOrFail(b.ledger(), kReadOnlyFile); }, 4);
    row.unprivileged = true;
    row.checkSays = "BANKINFO.BBS: Permission denied";
    rows.push_back(row);
  }
  // A file of the bank's own that its user may read but not write.
  struct ReadOnlyBankFile {
    const char* label;
    const char* name;
    int exit;
  };
  for (const ReadOnlyBankFile& file : {ReadOnlyBankFile{"SettledRegisterNotWritable", "VESKORAN.SET", 3},
                                       ReadOnlyBankFile{"JournalNotWritable", "VESKORAN.JNL", 3},
                                       ReadOnlyBankFile{"HistoryNotWritable", "VESKORAN.HIS", 4}}) {
    const std::string path = std::string("/bank/") + file.name;
    FaultRow row = member(
        file.label,
        [path](Bank& b) {
          writeFileBytes(b.dir + path, "");
          giveToBankUser(b);
          chmodOrFail(b.dir + path, kReadOnlyFile);
        },
        file.exit);
    row.unprivileged = true;
    row.checkSays = std::string(file.name) + ": Permission denied";
    rows.push_back(row);
  }
  {
    FaultRow row = member(
        "NetmailDirectoryNotWritable", [](Bank& b) { chmodOrFail(b.dir + "/netmail", kReadOnlyDirectory); },
        4);
    row.unprivileged = true;
    row.checkSays = "/netmail/1.MSG: Permission denied";
    rows.push_back(row);
  }
  {
    FaultRow row = member(
        "NetmailDirectoryNotWritableCentral",
        [](Bank& b) { chmodOrFail(b.dir + "/netmail", kReadOnlyDirectory); }, 4);
    row.unprivileged = row.central = true;
    row.checkSays = "/netmail/1.MSG: Permission denied";
    rows.push_back(row);
  }
  {
    FaultRow row = member(
        "HudsonBaseNotWritable", [](Bank& b) { chmodOrFail(b.dir + "/msgbase/MSGTXT.BBS", kReadOnlyFile); },
        4);
    row.unprivileged = true;
    row.checkSays = "may not be written (permission denied)";
    rows.push_back(row);
  }
  {
    FaultRow row = member(
        "JamBaseNotWritable", [](Bank& b) { chmodOrFail(b.dir + "/msgbase/notices.jdt", kReadOnlyFile); }, 4);
    row.unprivileged = row.jam = true;
    row.checkSays = "may not be written (permission denied)";
    rows.push_back(row);
  }
  {
    FaultRow row = member(
        "CentralLogNotWritable",
        [](Bank& b) {
          writeFileBytes(b.dir + "/VESKORAN.LOG", "");
          giveToBankUser(b);
          chmodOrFail(b.dir + "/VESKORAN.LOG", kReadOnlyFile);
        },
        4);
    row.unprivileged = row.central = true;
    row.checkSays = "VESKORAN.LOG: Permission denied";
    rows.push_back(row);
  }
  {
    FaultRow row = member(
        "ConfigurationNotReadable", [](Bank& b) { chmodOrFail(b.config(), fs::perms::none); }, 2);
    row.unprivileged = true;
    row.checkSays = "vesk.CFG: permission denied";
    rows.push_back(row);
  }
  {
    FaultRow row = member(
        "ConfigRaNotReadable", [](Bank& b) { chmodOrFail(b.dir + "/CONFIG.RA", fs::perms::none); }, 1);
    row.unprivileged = true;
    row.checkSays = "CONFIG.RA: permission denied";
    rows.push_back(row);
  }
  // Files that are not there.
  {
    FaultRow row = member(
        "NoConfiguration",
        [](Bank& b) {
          keepAside(b.config());
          fs::remove(b.config());
        },
        2);
    row.repair = [](Bank& b) { putBack(b.config()); };
    row.checkSays = "vesk.CFG: no such file";
    rows.push_back(row);
  }
  {
    FaultRow row = member(
        "NoConfigRa",
        [](Bank& b) {
          keepAside(b.dir + "/CONFIG.RA");
          fs::remove(b.dir + "/CONFIG.RA");
        },
        1);
    row.jam = true;
    row.repair = [](Bank& b) { putBack(b.dir + "/CONFIG.RA"); };
    row.checkSays = "CONFIG.RA: no such file";
    rows.push_back(row);
  }
  {
    FaultRow row = member(
        "NoLedger",
        [](Bank& b) {
          keepAside(b.ledger());
          fs::remove(b.ledger());
        },
        4);
    row.repair = [](Bank& b) { putBack(b.ledger()); };  // from the backup check asks for
    row.checkSays = "BANKINFO.BBS: no such file";
    rows.push_back(row);
  }
  // Every setting: missing, misspelt, malformed, cut, pointing at nothing.
  {
    FaultRow row = member(
        "AddressMissing",
        [](Bank& b) {
          keepAside(b.config());
          replaceInConfig(b, "address=6:120/34\r\n", "");
        },
        2);
    row.repair = [](Bank& b) { putBack(b.config()); };
    row.checkSays = "address = \"\" is not ZONE:NET/NODE";
    rows.push_back(row);
  }
  {
    FaultRow row = member(
        "AddressMalformed",
        [](Bank& b) {
          keepAside(b.config());
          replaceInConfig(b, "address=6:120/34", "address=6:120-34");
        },
        2);
    row.repair = [](Bank& b) { putBack(b.config()); };
    row.checkSays = "address = \"6:120-34\" is not ZONE:NET/NODE";
    rows.push_back(row);
  }
  {
    FaultRow row = member(
        "BankpathMisspelt", [](Bank& b) { replaceInConfig(b, "bankpath=", "bankpth="); }, 3);
    row.replacing = "bankpth";
    row.checkSays = "\"bankpth\" in ";
    row.historyElsewhere = true;
    rows.push_back(row);
  }
  {
    FaultRow row = member(
        "NetmailMisspelt", [](Bank& b) { replaceInConfig(b, "netmail=", "netmial="); }, 0);
    row.replacing = "netmial";
    row.checkSays = "\"netmial\" in ";
    rows.push_back(row);
  }
  {
    FaultRow row = member(
        "BankpathWithoutSeparator", [](Bank& b) { replaceInConfig(b, "/bank/\r\n", "/bank\r\n"); }, 4);
    row.checkSays = "does not end with a separator";
    row.historyElsewhere = true;
    rows.push_back(row);
  }
  {
    FaultRow row = member(
        "BankpathPointsAtNothing",
        [](Bank& b) {
          keepAside(b.config());
          replaceInConfig(b, "/bank/\r\n", "/nosuch/bank/\r\n");
        },
        3);
    row.repair = [](Bank& b) { putBack(b.config()); };
    row.checkSays = "/nosuch/ does not exist";
    row.historyElsewhere = true;
    rows.push_back(row);
  }
  {
    FaultRow row = member(
        "NetmailPointsAtNothing",
        [](Bank& b) {
          keepAside(b.config());
          replaceInConfig(b, "/netmail/\r\n", "/nosuch/netmail/\r\n");
        },
        0);
    row.repair = [](Bank& b) { putBack(b.config()); };
    row.checkSays = "/nosuch/ is not there";
    rows.push_back(row);
  }
  {
    // A bank directory whose path is longer than the setting's 50 bytes.
    FaultRow row = member(
        "BankpathCut",
        [](Bank& b) {
          keepAside(b.config());
          const std::string deep = b.dir + "/a-directory-name-long-enough-to-pass-fifty-bytes/";
          fs::create_directory(deep);
          fs::rename(b.dir + "/bank", deep + "bank");
          giveToBankUser(b);
          replaceInConfig(b, b.dir + "/bank/\r\n", deep + "bank/\r\n");
        },
        3);
    row.repair = [](Bank& b) {
      fs::rename(b.dir + "/a-directory-name-long-enough-to-pass-fifty-bytes/bank", b.dir + "/bank");
      putBack(b.config());
    };
    row.checkSays = "longer than its field's 50";
    rows.push_back(row);
  }
  {
    FaultRow row = member(
        "HudsonMalformed", [](Bank& b) { replaceInConfig(b, "hudson=1\r\n", "hudson=1x\r\n"); }, 2);
    row.repair = [](Bank& b) { replaceInConfig(b, "hudson=1x\r\n", "hudson=1\r\n"); };
    row.checkSays = "hudson = \"1x\" is not a board";
    rows.push_back(row);
  }
  {
    FaultRow row = member(
        "HudsonCut", [](Bank& b) { replaceInConfig(b, "hudson=1\r\n", "hudson=1000\r\n"); }, 2);
    row.repair = [](Bank& b) { replaceInConfig(b, "hudson=1000\r\n", "hudson=1\r\n"); };
    row.checkSays = "hudson has more digits than its field's 3";
    rows.push_back(row);
  }
  {
    FaultRow row = member(
        "JampathWithItsExtension",
        // The notices find no base: each is kept for the run after the fix,
        // and the run ends with 4.
        [](Bank& b) { replaceInConfig(b, "/msgbase/notices\r\n", "/msgbase/notices.jhr\r\n"); }, 4);
    row.jam = true;
    row.checkSays = "ends with the base's extension .jhr";
    rows.push_back(row);
  }
  {
    FaultRow row = member(
        "CommentHidesTheSettings",
        [](Bank& b) {
          std::string text = "; the bank\n" + readFileBytes(b.config());
          for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
          writeFileBytes(b.config(), text);
        },
        2);
    row.checkSays = "hides the lines after it";
    rows.push_back(row);
  }
  // The disk, a lock, a run killed half-way.
  {
    FaultRow row = member("FullDisk", fillTheDisk, 4);
    row.repair = [](Bank& b) { fs::remove(b.dir + "/bank/FILLER"); };
    row.checkSays = "No space left on device";
    rows.push_back(row);
  }
  {
    FaultRow row = member(
        "LedgerLockedByTheBbs", [](Bank&) {}, 0);
    row.ledgerLockedMeanwhile = true;
    row.checkSays = "BANKINFO.BBS is locked by another program";
    rows.push_back(row);
  }
  {
    FaultRow row = member(
        "KilledRun",
        [](Bank& b) {
          // Killed as it deletes the first settled message (after the look
          // for a rewrite's leftover): the journal holds the settlement, and
          // the next run completes it.
          const int killed = runCaptured("/usr/bin/strace",
                                         {"-f", "-qq", "-o", "/dev/null", "-e", "trace=unlink", "-e",
                                          "inject=unlink:signal=KILL:when=2", b.dir + "/veskoran"},
                                         {}, b.dir)
                                 .exitCode;
          EXPECT_NE(killed, 0);
        },
        0);
    row.checkSays = "the next run completes them";
    rows.push_back(row);
  }
  {
    // A rewrite's copy that a killed run left, which its user may not
    // write: the run removes it as it starts, the return makes its own, and
    // nothing is wrong.
    FaultRow row = member(
        "RewriteLeftoverNotWritable",
        [](Bank& b) {
          writeFileBytes(b.dir + "/netmail/VESKORAN.RWT", "half a copy");
          giveToBankUser(b);
          chmodOrFail(b.dir + "/netmail/VESKORAN.RWT", kReadOnlyFile);
        },
        0);
    row.unprivileged = true;
    rows.push_back(row);
  }
  return rows;
}

// A BBS tool holding the account file's byte-0 lock for `seconds`, from a
// process of its own; returns once the lock is held.
void holdLedgerLock(const Bank& bank, unsigned seconds, pid_t* holderId) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    platform::PosixFileSystem files;
    platform::FileHandle handle;
    const bool held = files.openFile(bank.ledger(), platform::OpenMode::ReadWrite, &handle) ==
                          platform::OpenStatus::Opened &&
                      files.tryLockByte0(handle) == platform::LockStatus::Granted;
    const char answer = held ? 'y' : 'n';
    if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
    ::sleep(seconds);
    ::_exit(0);
  }
  *holderId = holder;
  ::close(ready[1]);
  char answer = 'n';
  EXPECT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(answer, 'y');
}

class FaultMatrix : public ::testing::TestWithParam<FaultRow> {
 protected:
  // One look at the bank with the fault in place: check, plan, the run,
  // each held against the others and against the files.
  void lookAndRun(const Bank& bank, const BankState& clean, const FaultRow& row, const char* which,
                  CapturedRun* checked) {
    SCOPED_TRACE(which);
    *checked = morvaAs(bank, {"check", "."});
    CapturedRun plan = morvaAs(bank, {"plan", "."});
    const BankState before = stateOf(bank);
    const std::string log = bank.dir + "/VESKORAN.LOG";
    const std::size_t logBefore = fileExists(log) ? readFileBytes(log).size() : 0;
    const int exit = runBankProgram(bank);
    const BankState after = stateOf(bank);
    EXPECT_EQ(exit, row.runExit);
    EXPECT_EQ(foretold(plan), exit) << plan.out;
    EXPECT_EQ(plan.exitCode, exit == 0 ? 0 : 1) << plan.out;
    // A problem exactly when the run fails or leaves the bank otherwise than
    // a sound one: money, mail or notices.
    const bool wrong = exit != 0 || after != clean;
    EXPECT_EQ(checked->exitCode, wrong ? 1 : 0)
        << checked->out << "\nafter the run: " << describe(after) << "\nsound bank:    " << describe(clean);
    // The history, when there is one the run may write, ends with this run's
    // exit code.
    const std::string history = bank.dir + "/bank/VESKORAN.HIS";
    // (Asked of the owner's bits: the bank's user owns its files.)
    const bool historyWritable = fileExists(history) && (fs::status(history).permissions() &
                                                         fs::perms::owner_write) != fs::perms::none;
    if (exit != 1 && exit != 2 && historyWritable && !row.historyElsewhere) {
      CapturedRun shown = morvaAs(bank, {"history", "bank"});
      EXPECT_NE(shown.out.rfind("run ended with exit code " + std::to_string(exit)), std::string::npos)
          << shown.out;
      // Each message the history says is gone is gone; each it says was
      // left is there.
      std::istringstream records(lastRun(shown.out));
      std::size_t messageLines = 0;
      for (std::string line; std::getline(records, line);) {
        // Each line begins with the start of its run ("YYYY-MM-DD HH:MM:SS").
        if (line.size() > 19 && line[4] == '-' && line[13] == ':' && line.compare(19, 2, "  ") == 0) {
          line.erase(0, 19);
        }
        const std::size_t colon = line.find(": ");
        if (line.rfind("  ", 0) != 0 || colon == std::string::npos) continue;
        const std::string name = line.substr(2, colon - 2);
        // Only a message's own line: a failure or a kept notice has its own.
        if (name.size() < 4 || !std::equal(name.end() - 4, name.end(), ".MSG", [](char a, char b) {
              return std::toupper(static_cast<unsigned char>(a)) == b;
            })) {
          continue;
        }
        // (A message completed from the journal is not among those the
        // plan counts: it lists them apart.)
        if (line.find(": completed from the journal: ") == std::string::npos) ++messageLines;
        const bool stays = line.find("the message could not be deleted and stays") != std::string::npos;
        const bool gone = !stays && (line.find(": settled: ") != std::string::npos ||
                                     line.find(": a duplicate: deleted") != std::string::npos);
        const bool left = stays || line.find(": not handled") != std::string::npos;
        if (gone) {
          EXPECT_EQ(after.netmail.count(name), 0u) << line;
        }
        if (left) {
          EXPECT_EQ(after.netmail.count(name), 1u) << line;
        }
        // And the plan foretold that outcome for it.
        const std::size_t end = line.find("  [");
        const std::string outcome = line.substr(colon, end == std::string::npos ? end : end - colon);
        EXPECT_NE(plan.out.find(name + ": "), std::string::npos) << plan.out;
        const std::size_t planned = plan.out.find(name + ": ");
        const std::string planLine =
            planned == std::string::npos ? "" : plan.out.substr(planned, plan.out.find('\n', planned) - planned);
        EXPECT_NE(planLine.find(outcome), std::string::npos) << planLine << "\nthe history: " << line;
      }
      // A line for each bank message the plan foretold: the parse above
      // looked at every one.
      const std::size_t counted = plan.out.find(" messages for the bank");
      if (counted != std::string::npos) {
        const std::size_t start = plan.out.rfind('\n', counted) + 1;
        EXPECT_EQ(messageLines, std::stoul(plan.out.substr(start, counted - start))) << shown.out << plan.out;
      }
      // The central log has a line for each outcome of this run that the
      // history records as logged, and no other.
      if (bank.central && fileExists(log)) {
        EXPECT_EQ(draftLinesIn(readFileBytes(log).substr(logBefore)), loggedOutcomes(lastRun(shown.out)))
            << shown.out << readFileBytes(log).substr(logBefore);
      }
    }
    // A message the run handled is gone or rewritten as the plan said.
    if (before.netmail != after.netmail) {
      EXPECT_NE(plan.out.find(".MSG: "), std::string::npos) << plan.out;
    }
  }
};

TEST_P(FaultMatrix, CheckAndPlanSayWhatTheRunDoesAndTheFixMendsIt) {
  const FaultRow& row = GetParam();
  if (row.unprivileged && ::geteuid() != 0) GTEST_SKIP() << "needs root to run the bank as another user";
  TempDir root;
  UnmountAtEnd unmount;
  fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);

  // The same bank without the fault, for what a sound run leaves.
  Bank sound = makeBank(root.file("sound"), row.central, row.jam, false);
  ASSERT_EQ(runBankProgram(sound), 0);
  const BankState clean = stateOf(sound);

  Bank bank = makeBank(root.file("bank"), row.central, row.jam, row.unprivileged);
  row.fault(bank);
  if (::testing::Test::IsSkipped()) return;
  pid_t holder = -1;
  if (row.ledgerLockedMeanwhile) holdLedgerLock(bank, 3, &holder);

  CapturedRun first;
  lookAndRun(bank, clean, row, "first run", &first);
  if (!row.checkSays.empty()) {
    EXPECT_NE(first.out.find(row.checkSays), std::string::npos) << first.out;
  }
  if (holder > 0) {
    EXPECT_EQ(::waitpid(holder, nullptr, 0), holder);
  }
  CapturedRun second;
  lookAndRun(bank, clean, row, "second run, the fault still in place", &second);

  // The repair: what check said to do, then what the row adds.
  for (const std::string& command : linesAfter(second.out, "   run: ")) {
    // A fix works on the bank's own files, never elsewhere on the machine.
    if (command.find(bank.dir) == std::string::npos) {
      ADD_FAILURE() << "a fix outside the bank, not followed: " << command;
      continue;
    }
    CapturedRun done = runAs(bank, "/bin/sh", {"-c", command});
    EXPECT_EQ(done.exitCode, 0) << command << "\n" << done.err;
  }
  for (const std::string& setting : linesAfter(second.out, "   set: "))
    applySetting(bank, setting, row.replacing);
  if (row.repair) row.repair(bank);
  giveToBankUser(bank);

  CapturedRun mended = morvaAs(bank, {"check", "."});
  EXPECT_EQ(mended.exitCode, 0) << mended.out;
  EXPECT_EQ(runBankProgram(bank), 0);
  const BankState last = stateOf(bank);
  EXPECT_EQ(last.ledger, clean.ledger) << "the balances differ from the sound bank's";
  EXPECT_EQ(last.netmail, clean.netmail) << describe(last) << "\n" << describe(clean);
  EXPECT_EQ(last.base, clean.base) << describe(last) << "\n" << describe(clean);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(faultRows()), caseLabel<FaultRow>);

}  // namespace
}  // namespace veskoran::testing
