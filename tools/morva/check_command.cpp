// morva check: reads what a run started in the bank's directory would read,
// through the program's own code, and says in words what is wrong and how to
// fix it. Nothing is written.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "config/message_base_location.h"
#include "draft/duplicate_register.h"
#include "draft/key_register.h"
#include "draft/ledger.h"
#include "draft/settled_register.h"
#include "morva/bank_check.h"
#include "morva/log_access.h"
#include "netmail/central_log.h"
#include "morva/bank_directory.h"
#include "morva/commands.h"
#include "morva/encoding.h"
#include "morva/file_io.h"
#include "morva/unfinished_settlement.h"
#include "morva/ledger_file.h"
#include "morva/new_base.h"
#include "morva/screen_forms.h"
#include "msgbase/hudson_writer.h"
#include "msgbase/jam_writer.h"
#include "run/run_bank.h"
#include "text/bytes.h"

namespace veskoran::morva {
namespace {

// checkCommand opens the bank directory, builds a Platform from the tool's files, clock and
// environment, and passes one CheckReport through a series of check functions that add problems,
// warnings and notes to it. The checks of netmail, message base, ledger, registers and journal
// need the Settings that checkConfiguration fills, so they are skipped when it refuses. A nonzero
// board number leads to the Hudson files, zero to the JAM files. The exit code comes from the
// number of problems alone; warnings and notes do not change it.
constexpr char kCheckHelp[] =
    "usage: morva check [DIRECTORY] [--program PATH]\n"
    "\n"
    "Reads what a run started in DIRECTORY (default: the current directory)\n"
    "would read, through the program's own code: the configuration file named\n"
    "after the program (DIRECTORY/veskoran, or --program PATH), its settings,\n"
    "CONFIG.RA (RA, else DIRECTORY), the netmail directory, the account file,\n"
    "the message base, the registers and the run lock. Each PROBLEM comes with\n"
    "how to fix it; warnings are worth a look but the run copes.\n"
    "Exit codes: 0 a run would work, 1 it would not (or not as it should),\n"
    "2 a wrong command line. Nothing is written.\n";

// Reads just net and node and writes the zone as a fixed 6, so net 600 and node 1 give "6:600/1".
std::string addressText(NodeAddress address) {
  return "6:" + std::to_string(address.net) + "/" + std::to_string(address.node);
}

void checkProgram(Tool& tool, const BankDirectory& bank, CheckReport& report) {
  if (probePath(tool.files, bank.program) == PathKind::Missing) {
    report.problem(
        "no program at " + bank.program + ": the configuration is found beside the program's own file",
        "copy veskoran there (a copy, not a link), or name it with --program");
  } else if (bank.programIsLink) {
    // The name shown is built from runsAs, the path the link leads to, because that is the path
    // the run takes its configuration name from.
    report.problem(bank.program + " leads to " + bank.runsAs +
                       ": the run reads the configuration beside that "
                       "file, " +
                       configFileName(bank.runsAs) + ", not the one beside the link",
                   "copy the program instead of linking it");
  }
}

// The netmail directory, and the bank messages in it as the run's own scan
// picks them out.
void checkNetmail(platform::Platform& platform, const Settings& settings, CheckReport& report) {
  const std::string directory(settings.netmail.bytes());
  // NotAFile is the answer wanted here, as a directory gives it. A plain file of that name ends in
  // this branch just as a missing path does.
  if (probePath(platform.files, directory) != PathKind::NotAFile) {
    report.problem("the netmail directory " + directory +
                       " does not exist: the run scans nothing and exits 0, as if all were well",
                   "make it, or set netmail to the directory the tosser writes netmail to");
    return;
  }
  // scanNetmail works on a RunState, so one is made from this platform and the settings just read.
  // The callback does nothing but count, and the state is dropped when the function ends.
  RunState state(platform);
  state.settings = settings;
  std::size_t bankMessages = 0;
  scanNetmail(state, [&](RunState&) { ++bankMessages; });
  // Counted apart from the scan, which calls back for the bank's messages and not for the others:
  // 5 files and 2 callbacks give "finds 5, 2 of them". The pattern is joined straight to the
  // directory, so that must end with a separator.
  const std::size_t all = platform.files.findFiles(directory + "*.MSG").size();
  report.note("netmail: the run's scan of " + directory + "*.MSG finds " + std::to_string(all) + ", " +
              std::to_string(bankMessages) + " of them to \"" + kBankAddressee + "\" at " +
              addressText(settings.ownAddress));
  // An empty directory is normal and gets no warning. Messages that are there with none of them
  // for the bank hint at a wrong address or a wrong directory.
  if (all > 0 && bankMessages == 0) {
    report.warning("nothing there for the bank: its messages are those to \"" + std::string(kBankAddressee) +
                   "\" at " + addressText(settings.ownAddress) + "; the rest are left alone");
  }
}

// True when the run would find its CONFIG.RA usable.
bool checkConfigRa(platform::Platform& platform, MessageBasePath* base, CheckReport& report) {
  std::string path;
  // This case has to be split off first: without a path from configRaPath there is no file to name
  // or to examine in the steps below.
  if (!configRaPath(platform.environment, &path)) {
    report.problem("the RA environment variable is longer than 244 characters: the run ends with exit code 1",
                   "shorten it");
    return false;
  }
  // This call decides whether CONFIG.RA is usable and fills `*base` for checkHudsonBase. What
  // follows it does not decide again, it looks for the reason of a refusal.
  if (locateMessageBase(platform, base)) {
    report.note("CONFIG.RA: " + path +
                (path == kConfigRaName ? " (RA is not set: the current directory)" : "") +
                " names the Hudson message base " + std::string(base->path.bytes()));
    return true;
  }
  // The refusal came without a reason, so the file is read once more and the causes are tried in
  // turn: it cannot be read, it is too short, or the path in it is too long.
  Bytes bytes;
  std::string problem;
  std::string what;
  if (!readWholeFile(platform.files, path, &bytes, &problem)) {
    what = path + ": " + problem;
  } else if (bytes.size() < kConfigRaShortest) {
    what = path + " is " + std::to_string(bytes.size()) + " bytes, shorter than the " +
           std::to_string(kConfigRaShortest) + " the run needs";
  } else {
    // Reached by exclusion: the file could be read and has the bytes the run needs, which leaves
    // the length of the path stored in it.
    what = path + " gives the message base path a length above " + std::to_string(kMessageBasePathCapacity);
  }
  report.problem(what + " (read in every run, also for JAM notices): the run ends with exit code 1",
                 "point RA at the BBS's directory, or write one with morva config-ra");
  return false;
}

// Opens each Hudson file for reading and writing and closes it at once, since a file that is
// merely there would not show that notices can be written. The loop goes through the whole list
// before anything is reported, so one problem names each file that would not open.
void checkHudsonBase(platform::FileSystem& files, const MessageBasePath& base, unsigned board,
                     CheckReport& report) {
  std::string missing;
  for (std::string_view name : kHudsonFileNames) {
    const std::string path = std::string(base.path.bytes()) + std::string(name);
    platform::FileHandle handle;
    if (files.openFile(path, platform::OpenMode::ReadWrite, &handle) == platform::OpenStatus::Opened) {
      files.closeFile(handle);
    } else {
      // The first character is needed to join the name to the base path but not in the message, so
      // it is cut off there. The comma goes in front of each name but the first, which keeps the
      // list free of a loose one at its end.
      missing += (missing.empty() ? "" : ", ") + std::string(name.substr(1));
    }
  }
  if (missing.empty()) {
    report.note("notices: Hudson board " + std::to_string(board) + " in " + std::string(base.path.bytes()));
    return;
  }
  report.problem("the Hudson base " + std::string(base.path.bytes()) + " lacks " + missing +
                     " (or they cannot be opened for writing): drafts are settled but their notices are lost",
                 "morva base create hudson " + std::string(base.path.bytes()) +
                     ", or point CONFIG.RA at the BBS's base");
}

// Whether the directory holds a file of exactly this name; the run's own
// lookup would also take it in another case.
bool existsAsSpelled(platform::FileSystem& files, const std::string& path) {
  // Either separator ends the directory part, so base/msgs.jhr leaves msgs.jhr. A path with no
  // separator is the name itself; adding 1 to npos is avoided by the test.
  std::size_t cut = path.find_last_of("/\\");
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  // The comparison is byte for byte against the bare name, so findFiles has to return names
  // without their directory. A search for msgs.jhr that turns up MSGS.JHR ends in false.
  for (const std::string& found : files.findFiles(path)) {
    if (found == name) return true;
  }
  return false;
}

// The tests run from what loses notices to what spoils reading. An unset jampath or a file that
// does not open ends the function, because the later tests make sense just for a base that opens.
// The spelling of the names and the signature are then tested independently, and both can be
// reported for the same base.
void checkJamBase(platform::FileSystem& files, const std::string& jampath, CheckReport& report) {
  if (jampath.empty()) {
    report.problem("hudson is empty or 0 and jampath is not set: notices have no base and are lost",
                   "set hudson to a board, or jampath to a JAM base (morva base create jam PATH)");
    return;
  }
  std::string missing;
  for (std::string_view extension : kJamExtensions) {
    platform::FileHandle handle;
    // The extension is appended to jampath as it stands, with no separator or dot added, so
    // jampath has to be the base's path without an extension.
    if (files.openFile(jampath + std::string(extension), platform::OpenMode::ReadWrite, &handle) ==
        platform::OpenStatus::Opened) {
      files.closeFile(handle);
    } else {
      missing += (missing.empty() ? "" : ", ") + std::string(extension);
    }
  }
  if (!missing.empty()) {
    report.problem(
        "the JAM base " + jampath + " lacks " + missing +
            " (or they cannot be opened for writing): drafts are settled but their notices are lost",
        "morva base create jam " + jampath);
    return;
  }
  // The readers open the lower-case names exactly, and want the lastread file.
  std::string unreadable;
  // The opens above cannot stand in for this test, because the run finds a name whatever its case:
  // a base stored as MSGS.JHR passes them and is still listed here.
  for (const std::string& name : readerJamFileNames(jampath)) {
    if (!existsAsSpelled(files, name)) unreadable += (unreadable.empty() ? "" : ", ") + name;
  }
  // Noted before the problem below, because notices do reach such a base; it is the readers that
  // cannot open it.
  report.note("notices: JAM base " + jampath);
  if (!unreadable.empty()) {
    report.problem(
        "no JAM reader will open this base: jamnntpd and fidonet-jam open only the lower-case "
        "names, .jlr included, and a tosser makes a second base beside it; missing: " +
            unreadable,
        "rename the files to lower case and add an empty .jlr file (the run finds the names "
        "whatever their case)");
  }
  // A header file the run has not yet grown to its fixed header gets a fresh
  // one with the first notice; a whole one is kept as it stands.
  Bytes header;
  std::string problem;
  const std::string headerPath = jampath + std::string(kJamExtensions[kJamHeaders]);
  // The size test has to stand before std::equal, which reads as many bytes from the header as the
  // signature has and does not know where the buffer ends. A header that cannot be read or is
  // shorter than the fixed part gives no report here.
  if (readWholeFile(files, headerPath, &header, &problem) && header.size() >= JamFixedHeader::kSize &&
      !std::equal(kJamSignature.begin(), kJamSignature.end(), header.begin())) {
    report.problem(headerPath + " does not begin with \"JAM\" and a NUL: no reader will open the base",
                   "restore the base, or make a new one with morva base create jam");
  }
}

void checkLedger(platform::FileSystem& files, const Settings& settings, CheckReport& report) {
  if (!endsWithSeparator(settings.bankpath.bytes())) return;  // reported with the settings
  const std::string path = ledgerPath(settings.bankpath.bytes());
  Bytes bytes;
  std::string problem;
  // A file that cannot be read and one that cannot be decoded both end the check, as there are no
  // accounts to look at. The tests after them report independently, so one damaged file can bring
  // several problems.
  if (!readWholeFile(files, path, &bytes, &problem)) {
    report.problem(
        "the account file " + path + ": " + problem +
            ": every draft for this bank waits in the netmail directory and the run ends with exit "
            "code 4",
        "morva ledger create " + path + ", then morva ledger add");
    return;
  }
  LedgerContents contents;
  if (!decodeLedger(bytes, &contents)) {
    report.problem("the account file " + path +
                       " is shorter than its header: no credit can be applied, "
                       "every draft for this bank waits and the run ends with exit code 4",
                   "restore it from a backup");
    return;
  }
  // There is no return after this problem: the accounts are decoded already, so check bytes, total
  // and trailing bytes are still compared.
  if (contents.formatWord != LedgerHeader::kFormat) {
    report.problem("the account file's format word is " + hex16(contents.formatWord) +
                       ", not 0x0102: no credit is applied, every draft for this bank waits and the run "
                       "ends with exit code 4",
                   "restore the file the bank's software wrote");
  }
  // Added up in 64 bits, so that the sum of many balances does not wrap where a 32-bit one would.
  // Balances of 100 and 250 under a header total of 300 give 350 and a problem below.
  std::uint64_t sum = 0;
  for (const LedgerAccount& account : contents.accounts) {
    sum += account.balance;
    // The balance was added before this test, so an account with a bad check byte still counts in
    // the sum and does not by itself upset the comparison with the total. The stored name is
    // GB2312 and is converted for the report.
    if (!account.checkHolds) {
      report.problem("the account \"" + gb2312ToUtf8(account.name.bytes()) +
                         "\" fails its check byte: its record was changed by something else",
                     "compare it with a backup; the bank's software writes the check byte with each change");
    }
  }
  if (sum != contents.total) {
    report.problem("the header total is " + std::to_string(contents.total) + " but the balances add up to " +
                       std::to_string(sum),
                   "find what changed the file without the total (only the bank's software and the run "
                   "may), then set it right");
  }
  if (contents.trailingBytes != 0) {
    report.problem("the account file ends in a piece of " + std::to_string(contents.trailingBytes) +
                       " bytes: an account appended after it would be misread",
                   "restore it from a backup");
  }
  const std::size_t count = contents.accounts.size();
  report.note("accounts: " + path + ", " + std::to_string(count) + (count == 1 ? " account" : " accounts"));
}

// A register is a run of 8-byte entries; a piece at the end is written over
// by the next entry.
void checkRegisters(platform::FileSystem& files, const Settings& settings, CheckReport& report) {
  // The duplicate register's name is put right behind this string, so the path is the intended one
  // when bankpath ends with a separator. The bare names in the list are looked up from the current
  // directory.
  const std::string bank(settings.bankpath.bytes());
  const std::string paths[] = {settledRegisterPath(settings), kSettledRegisterName,
                               bank + kDuplicateRegisterName, kDuplicateRegisterName};
  for (const std::string& path : paths) {
    Bytes bytes;
    std::string problem;
    // A register that cannot be read is passed over without a word, since a bank may well have no
    // such file in one of the two places.
    if (!readWholeFile(files, path, &bytes, &problem)) continue;
    // 24 bytes are three whole entries and pass, as does an empty file; 20 bytes leave a piece of
    // 4 and are reported. It is a warning because the next entry goes over the piece.
    if (bytes.size() % DupEntry::kSize != 0) {
      report.warning(path + " is " + std::to_string(bytes.size()) + " bytes, not whole " +
                     std::to_string(DupEntry::kSize) +
                     "-byte entries: a write was cut short; the next entry "
                     "is written over the piece");
    }
  }
}

// Settlements a run left unfinished: the next run completes them by
// itself, unless the account record shows neither state.
void checkJournal(platform::FileSystem& files, const Settings& settings, CheckReport& report) {
  const std::string bank(settings.bankpath.bytes());
  JournalState journal;
  // Just the Unfinished case goes on past the switch. A missing or empty journal means that
  // nothing is left to complete, and it leaves no trace in the report.
  switch (readUnfinished(files, bank, &journal)) {
    case JournalFound::Missing:
    case JournalFound::Empty:
      return;
    case JournalFound::Unreadable:
      report.problem(joinPath(bank, kJournalName) + " cannot be read: the run ends with exit code 4",
                     "give the program read and write access to it");
      return;
    case JournalFound::Foreign:
      report.problem(joinPath(bank, kJournalName) +
                         " holds frames this version does not know: the run ends with exit code 4",
                     "finish it with the version that wrote it");
      return;
    case JournalFound::Unfinished:
      break;
  }
  // The findings are judged in a fixed order: first whether the account file could be used at all,
  // then whether some credit cannot be decided, and what remains is a journal the next run
  // completes.
  const CreditFindings findings = findCredits(files, bank, journal);
  const std::string what = "a run left " + std::to_string(journal.entries.size()) +
                           (journal.entries.size() == 1 ? " settlement" : " settlements") + " unfinished";
  if (!findings.problem.empty()) {
    report.problem(what + "; the account file cannot be used: " + findings.problem +
                       "; every run ends with exit code 4 until then",
                   "see morva journal " + bank);
  } else if (findings.undecidable < findings.credits.size()) {
    // undecidable is an index into credits, and a value not below their number means that there is
    // no such credit: with 3 credits, 1 picks the second and 3 means none. finding.entry then
    // leads back to the journal entry with the message's path.
    const CreditFinding& finding = findings.credits[findings.undecidable];
    const JournalEntry& entry = journal.entries[finding.entry];
    report.problem(what + " that the files cannot decide (" + entry.messagePath + "): " +
                       creditInWords(entry, finding) + "; every run ends with exit code 4 until then",
                   "see morva journal " + bank);
  } else {
    // As a warning this leaves the count of problems alone, so a bank whose journal can be
    // completed still gets exit code 0.
    report.warning(what + "; the next run completes them (see morva journal " + bank + ")");
  }
}

// A central run appends to VESKORAN.LOG in the directory it runs in; one
// that cannot ends with exit code 4 before it does anything.
void checkCentralLog(platform::FileSystem& files, CheckReport& report) {
  // The answer is the reason in words, and an empty string means that the log can be appended to.
  const std::string refusal = logRefusal(files, kCentralLogName);
  if (refusal.empty()) return;
  report.problem(std::string(kCentralLogName) + " cannot be appended to: " + refusal +
                     "; every central run ends with exit code 4 and handles nothing",
                 std::string("put a plain file the program may write in the place of ") +
                     kCentralLogName + " (for a link: move the file it leads to there)");
}

}  // namespace

int checkCommand(Tool& tool, const Words& words) {
  BankDirectory bank;
  // A negative value means go on; zero and above is an exit code to hand back at once. The test
  // must therefore not be written as "nonzero", which would mistake 0 for leave to go on.
  int refused = openBankDirectory(tool, "check", kCheckHelp, words, &bank);
  if (refused >= 0) return refused;

  CheckReport report(tool.out);
  // The platform gets runsAs and not bank.program, because the configuration is found from the
  // path the program runs as, and for a link the two differ.
  platform::Platform platform{tool.files, tool.clock, tool.environment, bank.runsAs};
  checkProgram(tool, bank, report);
  Settings settings;
  // settings holds usable values just when this returns true, so each check that reads them stays
  // inside the block.
  if (checkConfiguration(platform, report, &settings)) {
    report.note("address " + addressText(settings.ownAddress) + ", the " +
                (settings.ownAddress == CentralBankAddress ? "central bank" : "member role"));
    checkNetmail(platform, settings, report);
    MessageBasePath base;
    // Checked before the choice of base, as the run reads CONFIG.RA for either kind. The result
    // matters to the Hudson branch alone, where the base's path comes from that file; with a bad
    // CONFIG.RA there is no path to test.
    const bool configRaUsable = checkConfigRa(platform, &base, report);
    if (settings.boardNumber != 0) {
      if (configRaUsable) checkHudsonBase(tool.files, base, settings.boardNumber, report);
    } else {
      checkJamBase(tool.files, std::string(settings.jampath.bytes()), report);
    }
    checkLedger(tool.files, settings, report);
    checkRegisters(tool.files, settings, report);
    checkJournal(tool.files, settings, report);
    if (settings.ownAddress == CentralBankAddress) checkCentralLog(tool.files, report);
    // The result is dropped, since no later step depends on whether a lock is held.
    runLockHeld(tool.files, settings, report);
  }
  if (report.problems() == 0) {
    tool.out << "a run started in " << bank.directory << " would work\n";
    return kExitDone;
  }
  tool.out << report.problems() << (report.problems() == 1 ? " problem" : " problems")
           << ": a run started in " << bank.directory << " would not work as it should\n";
  return kExitFailed;
}

}  // namespace veskoran::morva
