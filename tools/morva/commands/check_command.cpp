// morva check: reads what a run started in the bank's directory would read,
// through the program's own code, and says in words what is wrong and how to
// fix it. Nothing is written.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bank/bank_directory.h"
#include "bank/installed_program.h"
#include "bank/ledger_file.h"
#include "bank/log_access.h"
#include "bank/unfinished_settlement.h"
#include "check/bank_check.h"
#include "commands/commands.h"
#include "config/message_base_location.h"
#include "draft/duplicate_register.h"
#include "draft/key_register.h"
#include "draft/ledger.h"
#include "draft/settled_register.h"
#include "dry_run/dry_run.h"
#include "dry_run/overlay_file_system.h"
#include "io/file_io.h"
#include "message_base/new_base.h"
#include "msgbase/hudson_writer.h"
#include "msgbase/jam_writer.h"
#include "netmail/central_log.h"
#include "platform/path_mapping.h"
#include "platform/process.h"
#include "platform/program_location.h"
#include "run/run_bank.h"
#include "screen/encoding.h"
#include "screen/screen_forms.h"
#include "text/bytes.h"

namespace veskoran::morva {
namespace {

// checkCommand passes one CheckReport through the checks of program, configuration, netmail,
// message base, ledger, attached files, registers and journal, and ends with a trial run over an
// OverlayFileSystem that keeps writes in memory. The checks after the configuration read the
// Settings it fills and are skipped when it refuses. A function that meets a cause which makes its
// later tests pointless reports that and returns, so that one fault does not bring a string of
// others. Some problems carry a Remedy with a command or a setting. The count of problems alone
// sets the exit code.
constexpr char kCheckHelp[] =
    "usage: morva check [DIRECTORY] [--program PATH]\n"
    "\n"
    "Reads what a run started in DIRECTORY (default: the current directory)\n"
    "would read, through the program's own code: the configuration file named\n"
    "after the program (DIRECTORY/veskoran, or --program PATH), its settings,\n"
    "CONFIG.RA (RA, else DIRECTORY), the netmail directory, the account file,\n"
    "the message base, the registers and the run lock; then the run itself\n"
    "over the bank with every write kept in memory (as morva plan), failing\n"
    "where the run would: a file or directory it may not write, a disk without\n"
    "room, a lock another program holds. Each PROBLEM names its cause and how\n"
    "to fix it; \"run:\" is a command that does the fix, \"set:\" the line to\n"
    "write in the configuration file. Warnings are worth a look but the run\n"
    "copes.\n"
    "Exit codes: 0 a run would work, 1 it would not (or not as it should),\n"
    "2 a wrong command line. Nothing is written.\n";

// The 6 in front is fixed text and not taken from the address: net 600, node 1 comes out as
// "6:600/1".
std::string addressText(NodeAddress address) {
  return "6:" + std::to_string(address.net) + "/" + std::to_string(address.node);
}

// A copy of the program stays at its version when the package is upgraded:
// `file` is the one the bank runs, a copy in its directory or what its link
// leads to.
void checkCopyVersion(Tool& tool, const BankDirectory& bank, const std::string& file, CheckReport& report) {
  platform::PosixProgramLookup lookup;
  const std::string installed = installedProgram(lookup);
  // There is nothing to compare when no installed program is found, or when the bank already runs
  // that very file, as it does through a link to it.
  if (installed.empty() || tool.files.sameFile(installed, file)) return;
  std::string copyVersion, installedVersion, problem;
  // The two failures are treated differently. Without the installed version there is no measure,
  // so the check ends; a copy whose version cannot be read becomes "unknown", which differs from a
  // version number and so still brings the warning.
  if (!programFileVersion(tool.files, installed, &installedVersion, &problem)) return;
  if (!programFileVersion(tool.files, file, &copyVersion, &problem)) copyVersion = "unknown";
  if (copyVersion == installedVersion) return;
  // Both beginnings end in "a copy of veskoran " because the copy's version is put right behind
  // them.
  report.warning((bank.programIsLink ? bank.program + " leads to " + file + ", a copy of veskoran "
                                     : bank.program + " is a copy of veskoran ") +
                 copyVersion + ", but the installed " + installed + " is " + installedVersion +
                 ": this bank does not run the installed program; link it (ln -sf " + installed + " " +
                 bank.program + ") or copy it again");
}

void checkProgram(Tool& tool, const BankDirectory& bank, CheckReport& report) {
  if (probePath(tool.files, bank.program) == PathKind::Missing) {
    // The lookup here serves the advice alone: when it finds nothing, a fixed path stands in the
    // ln command so that the line still reads as a whole.
    platform::PosixProgramLookup lookup;
    const std::string installed = installedProgram(lookup);
    report.problem(
        "no program at " + bank.program + ": the configuration is found beside the program's path",
        "link the installed veskoran there (ln -s " + (installed.empty() ? "/usr/sbin/veskoran" : installed) +
            " " + bank.program + "), or name it with --program");
  } else if (bank.programIsLink) {
    // A link is a note and not a problem, as the configuration is looked for beside the link
    // itself. The followed path is what the version check needs, since that is the file that runs.
    const std::string target = platform::followedPath(bank.program);
    report.note("program: " + bank.program + " -> " + target + ", a link: its configuration is the one beside it");
    checkCopyVersion(tool, bank, target, report);
  } else {
    checkCopyVersion(tool, bank, bank.runsAs, report);
  }
}

// The netmail directory, and the bank messages in it as the run's own scan
// picks them out.
void checkNetmail(platform::Platform& platform, const Settings& settings, CheckReport& report) {
  const std::string directory(settings.netmail.bytes());
  // A directory answers NotAFile; a missing path and a plain file of that name both go on into
  // this branch.
  if (probePath(platform.files, directory) != PathKind::NotAFile) {
    // This has to come before the two reports below, or a netmail setting without its separator
    // would be reported a second time.
    if (!endsWithSeparator(directory)) return;  // reported with the settings
    // Being equal to the default is what counts as not set. The default gets its own advice, to
    // set the keyword, and is shown with the path it becomes on this system.
    if (directory == defaultSettings().netmail.bytes()) {
      report.problem("netmail is not set, and its default \"" + directory + "\" (" +
                         platform::toPosixPath("/", directory) + " here) does not exist: the run scans nothing and exits 0, as if all were well",
                     "set netmail to the directory the tosser writes netmail to, ending with \"/\"");
      return;
    }
    // missingPart names the first part that is not there, which shows where a long path goes
    // wrong. It is empty when the whole path exists, as with a plain file in the directory's
    // place, and then the directory is named in full.
    const std::string missing = missingPart(platform.files, directory);
    report.problem("the netmail directory " + directory + " does not exist (" +
                       (missing.empty() ? directory : missing) +
                       " is not there): the run scans nothing and exits 0, as if all were well",
                   "set netmail to the directory the tosser writes netmail to (a new one: mkdir -p " +
                       shellPath(withoutTrailingSeparators(directory)) + ")");
    return;
  }
  // The run's own scan decides which messages are the bank's, so the count cannot drift from what
  // a run would handle. The callback just counts them.
  RunState state(platform);
  state.settings = settings;
  std::size_t bankMessages = 0;
  scanNetmail(state, [&](RunState&) { ++bankMessages; });
  // The plain search counts the bank's messages and the others alike: 5 files with 2 callbacks
  // from the scan read as "finds 5, 2 of them".
  const std::size_t all = platform.files.findFiles(directory + "*.MSG").size();
  report.note("netmail: the run's scan of " + directory + "*.MSG finds " + std::to_string(all) + ", " +
              std::to_string(bankMessages) + " of them to \"" + kBankAddressee + "\" at " +
              addressText(settings.ownAddress));
  if (all > 0 && bankMessages == 0) {
    report.warning("nothing there for the bank: its messages are those to \"" + std::string(kBankAddressee) +
                   "\" at " + addressText(settings.ownAddress) + "; the rest are left alone");
  }
}

// True when the run would find its CONFIG.RA usable.
bool checkConfigRa(platform::Platform& platform, const std::string& bankDirectory, MessageBasePath* base,
                   CheckReport& report) {
  std::string path;
  if (!configRaPath(platform.environment, &path)) {
    report.problem("the RA environment variable is longer than 244 characters: the run ends with exit code 1",
                   "shorten it");
    return false;
  }
  // The verdict comes from the run's own function, which also fills `*base`. The rest of this
  // function puts a refusal into words and returns false on each path.
  if (locateMessageBase(platform, base)) {
    report.note("CONFIG.RA: " + path +
                (path == kConfigRaName ? " (RA is not set: the current directory)" : "") +
                " names the Hudson message base " + std::string(base->path.bytes()));
    return true;
  }
  std::uint64_t size = 0;
  std::string problem;
  std::string what;
  // Named in full too: the run looks for it from the bank's directory.
  const std::string full = platform::toPosixPath("/", path).front() == '/' ? path : joinPath(bankDirectory, path);
  // The size is enough to tell a missing or refused file from a short one, so the contents are not
  // read here.
  if (!fileSize(platform.files, path, &size, &problem)) {
    // The full name is added when it differs from the path: CONFIG.RA looked for from /bbs/bank is
    // followed by (/bbs/bank/CONFIG.RA), while an absolute path is not shown twice.
    what = path + ": " + problem + (full == path ? "" : " (" + full + ")");
    // The cause is recognised by its wording, so this text must stay the same as the one fileSize
    // gives; otherwise the case falls through to the general advice below and loses its chmod
    // command. The command uses the full path, which holds from whatever directory it is typed in.
    if (problem == "permission denied") {
      report.problem(what + " (read in every run, also for JAM notices): the run ends with exit code 1",
                     "give the user who runs the bank read access to it", {"chmod u+r " + shellPath(full), ""});
      return false;
    }
  } else if (size < kConfigRaShortest) {
    what = path + " is " + std::to_string(size) + " bytes, shorter than the " +
           std::to_string(kConfigRaShortest) + " the run needs";
  } else {
    // What remains once the size is known and large enough: the length of the path stored in the
    // file.
    what = path + " gives the message base path a length above " + std::to_string(kMessageBasePathCapacity);
  }
  report.problem(what + " (read in every run, also for JAM notices): the run ends with exit code 1",
                 "point RA at the BBS's directory, or write one with morva config-ra");
  return false;
}

// Files of a message base that are there but may not be written: notices
// are lost until the sysop gives them back.
bool reportUnwritable(const std::vector<std::string>& paths, CheckReport& report) {
  // The result tells the caller whether to stop: false means nothing was refused and the check
  // goes on, true that the problem is reported already.
  if (paths.empty()) return false;
  std::string names;
  // One command is built for the whole list, each path quoted by shellPath and set off by a space,
  // so two files give chmod u+rw 'A' 'B'.
  std::string command = "chmod u+rw";
  for (const std::string& path : paths) {
    if (!names.empty()) names += ", ";
    names += path;
    command += ' ';
    command += shellPath(path);
  }
  report.problem("the message base's " + names +
                     " may not be written (permission denied): drafts are settled but their notices are lost",
                 "give the user who runs the bank read and write access to them", {command, ""});
  return true;
}

// Opens each of a base's files (`prefix` and a name's end) for writing, as the
// run opens them: those refused by permissions go to `*unwritable`, the
// others not opened to `*missing`, named by their end from `labelFrom` on.
void openBaseFiles(platform::FileSystem& files, const std::string& prefix,
                   std::span<const std::string_view> ends, std::size_t labelFrom, std::string* missing,
                   std::vector<std::string>* unwritable) {
  // Files that open are closed at once; the open is a test and no handle outlives its turn. The
  // loop does not stop at a failure, so both lists are complete when it ends.
  for (std::string_view end : ends) {
    const std::string path = prefix + std::string(end);
    platform::FileHandle handle;
    const platform::OpenStatus status = files.openFile(path, platform::OpenMode::ReadWrite, &handle);
    if (status == platform::OpenStatus::Opened) {
      files.closeFile(handle);
    } else if (status == platform::OpenStatus::AccessDenied) {
      // The whole path is kept here because it ends up in a chmod command. A missing file needs
      // just a label, as the message that lists it names the base.
      unwritable->push_back(path);
    } else {
      *missing += (missing->empty() ? "" : ", ") + std::string(end.substr(labelFrom));
    }
  }
}

void checkHudsonBase(platform::FileSystem& files, const MessageBasePath& base, unsigned board,
                     CheckReport& report) {
  std::string missing;
  std::vector<std::string> unwritable;
  // Starting the labels at 1 cuts off the first character of each Hudson name, which the joined
  // path needs and the message does not. The JAM check passes 0 and so keeps the whole extension.
  openBaseFiles(files, std::string(base.path.bytes()), kHudsonFileNames, 1, &missing, &unwritable);
  // Refused files go before missing ones. When a base has both, this check reports the refused
  // ones and stops; the missing ones come up once the permissions are mended.
  if (reportUnwritable(unwritable, report)) return;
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
  // The name starts after the last separator of either kind, and a path without one is the name as
  // a whole.
  std::size_t cut = path.find_last_of("/\\");
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  // findFiles may return a file whose name differs in case, so finding something is not enough:
  // the bare name has to match byte for byte, and MSGS.JHR does not count as msgs.jhr.
  for (const std::string& found : files.findFiles(path)) {
    if (found == name) return true;
  }
  return false;
}

// A jampath written with one of the base's extensions: the run appends its
// own after it.
std::string jamExtensionOf(std::string_view jampath) {
  // An extension is four characters with its dot. In msgs.jhr the dot is at 4 of 8 characters,
  // which leaves 4 and goes on; msgs.v2 leaves 3 and is taken as a plain name. A dot inside a
  // directory name may get past this, but then the text behind it matches no extension.
  const std::size_t dot = jampath.find_last_of('.');
  if (dot == std::string_view::npos || jampath.size() - dot != 4) return {};
  std::string extension(jampath.substr(dot));
  // Taking 32 from a to z gives the ASCII upper case whatever the locale, so .jhr and .Jhr both
  // become .JHR. This is done on a copy: the text returned is cut from jampath as it was written.
  for (char& c : extension) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  for (std::string_view known : kJamExtensions) {
    if (extension == known) return std::string(jampath.substr(dot));
  }
  // .JLR, the readers' lastread file, is compared apart from the names in kJamExtensions. An empty
  // result means that jampath carries no extension of a JAM base.
  return extension == ".JLR" ? std::string(jampath.substr(dot)) : std::string();
}

void checkJamBase(platform::FileSystem& files, const std::string& jampath, CheckReport& report) {
  if (jampath.empty()) {
    report.problem("hudson is empty or 0 and jampath is not set: notices have no base and are lost",
                   "set hudson to a board, or jampath to a JAM base (morva base create jam PATH)");
    return;
  }
  const std::string written = jamExtensionOf(jampath);
  if (!written.empty()) {
    // For msgs.jhr this cuts 4 characters from 8 and leaves msgs, so the line offered is
    // jampath=msgs. The remedy's command stays empty, as the mend is a setting and not a command.
    const std::string base = jampath.substr(0, jampath.size() - written.size());
    report.problem("jampath = \"" + jampath + "\" ends with the base's extension " + written +
                       ": the run appends its own and looks for " + jampath + ".JHR, so notices are lost",
                   "write jampath without the extension", {"", "jampath=" + base});
    return;
  }
  // Takes the part up to and with the last separator. A jampath without one makes find_last_of
  // return npos, and npos + 1 wraps to 0, so the part looked up is empty.
  const std::string missingDirectory = missingPart(files, jampath.substr(0, jampath.find_last_of("/\\") + 1));
  if (!missingDirectory.empty()) {
    // A missing directory is reported ahead of the files, since creating the base files would not
    // be advice enough: the command shown makes the directory first and goes on to the base when
    // that worked.
    report.problem(
        "jampath = \"" + jampath + "\": " + missingDirectory +
            " does not exist, so drafts are settled but their notices are lost",
        "set jampath to the BBS's base (a new one: mkdir -p " +
            shellPath(withoutTrailingSeparators(jampath.substr(0, jampath.find_last_of("/\\") + 1))) +
            " && morva base create jam " + shellPath(jampath) + ")");
    return;
  }
  std::string missing;
  std::vector<std::string> unwritable;
  // The extensions are joined straight to jampath, which is why a written extension had to be
  // ruled out above.
  openBaseFiles(files, jampath, kJamExtensions, 0, &missing, &unwritable);
  if (reportUnwritable(unwritable, report)) return;
  if (!missing.empty()) {
    report.problem(
        "the JAM base " + jampath + " lacks " + missing +
            " (or they cannot be opened for writing): drafts are settled but their notices are lost",
        "morva base create jam " + jampath);
    return;
  }
  // The readers open the lower-case names exactly, and want the lastread file.
  std::string unreadable;
  // This is a test of spelling and not of access: the opens above succeed for names in another
  // case, and the readers would still not find them.
  for (const std::string& name : readerJamFileNames(jampath)) {
    if (!existsAsSpelled(files, name)) unreadable += (unreadable.empty() ? "" : ", ") + name;
  }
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
  // No more than the fixed header is asked for, however large the file is. The size is tested
  // again before std::equal, which would otherwise read past the end of a short buffer; a file
  // shorter than that is not judged here.
  if (readFileHead(files, headerPath, JamFixedHeader::kSize, &header, nullptr, &problem) &&
      header.size() >= JamFixedHeader::kSize &&
      !std::equal(kJamSignature.begin(), kJamSignature.end(), header.begin())) {
    report.problem(headerPath + " does not begin with \"JAM\" and a NUL: no reader will open the base",
                   "restore the base, or make a new one with morva base create jam");
  }
}

void checkLedger(platform::FileSystem& files, const Settings& settings, CheckReport& report) {
  const std::string bank(settings.bankpath.bytes());
  if (!endsWithSeparator(bank)) return;  // reported with the settings
  const std::string path = ledgerPath(bank);
  // The default is told apart before the general case because the advice differs: here the keyword
  // has to be set, while a path somebody wrote may simply need its directory made.
  if (probePath(files, bank) != PathKind::NotAFile && bank == defaultSettings().bankpath.bytes()) {
    report.problem("bankpath is not set, and its default \"" + bank + "\" (" + platform::toPosixPath("/", bank) +
                       " here) does not exist: the run cannot make its settled register there and ends with exit "
                       "code 3",
                   "set bankpath to the bank's directory (it holds BANKINFO.BBS), ending with \"/\"");
    return;
  }
  if (probePath(files, bank) != PathKind::NotAFile) {
    // Names the first part that is not there, or the whole path when each part exists but the end
    // is not a directory.
    const std::string missing = missingPart(files, bank);
    report.problem(
        "bankpath = \"" + bank + "\": " + (missing.empty() ? bank : missing) +
            " does not exist, so the run cannot make its settled register there and ends with "
            "exit code 3",
        "set bankpath to the directory that holds the bank's BANKINFO.BBS; for a new bank, make it: "
        "mkdir -p " +
            shellPath(withoutTrailingSeparators(bank)) + " && morva ledger create " + shellPath(path) +
            ", then morva ledger add");
    return;
  }
  std::string problem;
  // Account by account as the file is read, whatever its size.
  std::uint64_t sum = 0;
  // `contents` is filled by readLedger and compared with the sum after the read, so the total and
  // the trailing bytes are judged once and not per account.
  LedgerCount contents;
  // The first callback gets the header and the second each account, so the accounts need not be
  // held in memory together. Problems found in them appear in the report while the file is still
  // being read.
  const LedgerRead read = readLedger(
      files, path,
      [&](const LedgerCount& header) {
        // The callback returns nothing and so cannot stop the read: after a wrong format word the
        // accounts are still added up and their check bytes tested.
        if (header.formatWord != LedgerHeader::kFormat) {
          report.problem("the account file's format word is " + hex16(header.formatWord) +
                             ", not 0x0102: no credit is applied, every draft for this bank waits and the "
                             "run ends with exit code 4",
                         "restore the file the bank's software wrote");
        }
      },
      [&](const LedgerAccount& account) {
        // Added before the check byte is tested, so a bad record still counts toward the total.
        // With balances of 100 and 250 the sum is 350, and a header total of 300 is reported after
        // the read.
        sum += account.balance;
        if (!account.checkHolds) {
          report.problem("the account \"" + gb2312ToUtf8(account.name.bytes()) +
                             "\" fails its check byte: its record was changed by something else",
                         "compare it with a backup; the bank's software writes the check byte with each "
                         "change");
        }
      },
      &contents, &problem);
  // Failed and Short both return before the comparisons below, because a sum over accounts that
  // were not all read would accuse a total that may be right.
  if (read == LedgerRead::Failed) {
    // The wording of the reason picks the advice, so it must match what readLedger writes for a
    // file that is not there. A missing file gets no command, as the choice between a backup and a
    // new ledger is the sysop's; for other causes chmod is offered.
    const bool missing = problem == "no such file";
    report.problem(
        "the account file " + path + ": " + problem +
            ": every draft for this bank waits in the netmail directory and the run ends with exit "
            "code 4",
        missing ? "put back the bank's account file from its backup; for a new bank: morva ledger create " +
                      path + ", then morva ledger add"
                : "give the user who runs the bank read and write access to " + path,
        {missing ? "" : "chmod u+rw " + shellPath(path), ""});
    return;
  }
  if (read == LedgerRead::Short) {
    report.problem("the account file " + path +
                       " is shorter than its header: no credit can be applied, "
                       "every draft for this bank waits and the run ends with exit code 4",
                   "restore it from a backup");
    return;
  }
  if (sum != contents.total) {
    report.problem("the header total is " + std::to_string(contents.total) + " but the balances add up to " +
                       std::to_string(sum),
                   "find what changed the file without the total (only the bank's software and the run "
                   "may), then set it right");
  }
  // Independent of the total, so a file can bring this problem even when its balances add up.
  if (contents.trailingBytes != 0) {
    report.problem("the account file ends in a piece of " + std::to_string(contents.trailingBytes) +
                       " bytes: an account appended after it would be misread",
                   "restore it from a backup");
  }
  const std::uint64_t count = contents.accounts;
  report.note("accounts: " + path + ", " + std::to_string(count) + (count == 1 ? " account" : " accounts"));
}

// Where attached files are looked for: a directory that is not there finds
// none of them.
void checkSecfile(platform::FileSystem& files, const Settings& settings, CheckReport& report) {
  const std::string secfile(settings.secfile.bytes());
  // Three cases end without a word: secfile is empty, it lacks its separator, or the directory is
  // there.
  if (secfile.empty() || !endsWithSeparator(secfile) || probePath(files, secfile) == PathKind::NotAFile)
    return;
  const std::string missing = missingPart(files, secfile);
  // A warning and not a problem, so a missing directory for attached files does not change the
  // exit code.
  report.warning(
      "secfile = \"" + secfile + "\": " + (missing.empty() ? secfile : missing) +
      " does not exist, so no attached file is found there; set it to the mailer's secure inbound");
}

// A register is a run of 8-byte entries; a piece at the end is written over
// by the next entry.
void checkRegisters(platform::FileSystem& files, const Settings& settings, CheckReport& report) {
  const std::string bank(settings.bankpath.bytes());
  // Two registers, each looked for with the bank's path and by its bare name from the current
  // directory. The duplicate register's name follows the bank's path directly, which relies on the
  // separator at the end of bankpath.
  const std::string paths[] = {settledRegisterPath(settings), kSettledRegisterName,
                               bank + kDuplicateRegisterName, kDuplicateRegisterName};
  for (const std::string& path : paths) {
    std::uint64_t size = 0;
    std::string problem;
    // A register without a size, as when it is not there, is skipped silently; none of the four
    // has to exist.
    if (!fileSize(files, path, &size, &problem)) continue;
    // A size of 24 is three whole entries and 0 is none, and both pass; 20 leaves a remainder of 4
    // and is warned about.
    if (size % DupEntry::kSize != 0) {
      report.warning(path + " is " + std::to_string(size) + " bytes, not whole " +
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
  // Unfinished is the one case that leaves the switch and goes on. Missing and Empty return
  // without a report, and the others are problems that end the check because their entries cannot
  // be relied on below.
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
    case JournalFound::Damaged:
      report.problem(joinPath(bank, kJournalName) +
                         " is damaged (not a torn last frame): the run ends with exit code 4 and "
                         "moves no money",
                     "see morva journal " + bank);
      return;
    case JournalFound::Unfinished:
      break;
  }
  // Looks up what the account file shows for the credits in the journal. The order of the tests
  // below matters: when the file could not be used, what is said about the credits has no ground.
  const CreditFindings findings = findCredits(files, bank, journal);
  const std::string what = "a run left " + std::to_string(journal.entries.size()) +
                           (journal.entries.size() == 1 ? " settlement" : " settlements") + " unfinished";
  if (!findings.problem.empty()) {
    report.problem(what + "; the account file cannot be used: " + findings.problem +
                       "; every run ends with exit code 4 until then",
                   "see morva journal " + bank);
  } else if (findings.undecidable < findings.credits.size()) {
    // The index is valid because it was just compared with the number of credits; a value not
    // below that number stands for no undecidable credit. Of 3 credits, 0 to 2 pick one and 3
    // picks none. One such credit is named, and finding.entry leads to its journal entry.
    const CreditFinding& finding = findings.credits[findings.undecidable];
    const JournalEntry& entry = journal.entries[finding.entry];
    report.problem(what + " that the files cannot decide (" + entry.messagePath + "): " +
                       creditInWords(entry, finding) + "; every run ends with exit code 4 until then",
                   "see morva journal " + bank);
  } else {
    // Counts as a warning, so this journal alone leaves the exit code at 0.
    report.warning(what + "; the next run completes them (see morva journal " + bank + ")");
  }
}

// A central run appends to VESKORAN.LOG in the directory it runs in; one
// that cannot ends with exit code 4 before it does anything.
void checkCentralLog(platform::FileSystem& files, CheckReport& report) {
  const std::string refusal = logRefusal(files, kCentralLogName);
  // An empty answer means that the log can be appended to; otherwise it is the reason, which goes
  // into the problem as it is.
  if (refusal.empty()) return;
  report.problem(std::string(kCentralLogName) + " cannot be appended to: " + refusal +
                     "; every central run ends with exit code 4 and handles nothing",
                 std::string("put a plain file the program may write in the place of ") +
                     kCentralLogName + " (for a link: move the file it leads to there)");
}

}  // namespace

int checkCommand(Tool& tool, const Words& words) {
  BankDirectory bank;
  int refused = openBankDirectory(tool, "check", kCheckHelp, words, &bank);
  // Zero and above is an exit code to return at once and a negative value means go on, so 0 must
  // not be read as "not refused".
  if (refused >= 0) return refused;

  CheckReport report(tool.out);
  // Built with runsAs, the path the bank runs its program as, since the name of the configuration
  // is found from it.
  platform::Platform platform{tool.files, tool.clock, tool.environment, bank.runsAs};
  checkProgram(tool, bank, report);
  Settings settings;
  // settings may be read just when this is true. When it is false, the reasons are in the report
  // and the verdict below follows from them.
  if (checkConfiguration(platform, report, &settings)) {
    report.note("address " + addressText(settings.ownAddress) + ", the " +
                (settings.ownAddress == CentralBankAddress ? "central bank" : "member role"));
    checkNetmail(platform, settings, report);
    MessageBasePath base;
    // Asked for either kind of base, because a run that uses JAM reads CONFIG.RA too. Its result
    // holds back the Hudson check alone, which would have no base path to work with.
    const bool configRaUsable = checkConfigRa(platform, bank.directory, &base, report);
    if (settings.boardNumber != 0) {
      if (configRaUsable) checkHudsonBase(tool.files, base, settings.boardNumber, report);
    } else {
      checkJamBase(tool.files, std::string(settings.jampath.bytes()), report);
    }
    checkLedger(tool.files, settings, report);
    checkSecfile(tool.files, settings, report);
    checkRegisters(tool.files, settings, report);
    checkJournal(tool.files, settings, report);
    if (settings.ownAddress == CentralBankAddress) checkCentralLog(tool.files, report);
    // The trial run is made when no running run holds the settled register; otherwise the bank
    // could change under it while it reads.
    if (!runLockHeld(tool.files, settings, report)) {
      // Last, the run itself over the bank: whatever the checks above could
      // not see (a directory or file the run may not write, a full disk, a
      // lock) fails there as it would in the run.
      OverlayFileSystem overlay(tool.files, "/", bank.directory);
      // runDry works on the overlay, and reportDryRun then compares what it left there with the
      // real files, so the overlay has to live until the report is done. What it finds goes into
      // the same CheckReport and counts toward the verdict below.
      reportDryRun(runDry(tool, bank, overlay), overlay, tool.files, report);
    }
  }
  // Read after the trial run, so that a problem found there turns the verdict as one from the
  // earlier checks does.
  if (report.problems() == 0) {
    tool.out << "a run started in " << bank.directory << " would work\n";
    return kExitDone;
  }
  tool.out << report.problems() << (report.problems() == 1 ? " problem" : " problems")
           << ": a run started in " << bank.directory << " would not work as it should\n";
  return kExitFailed;
}

}  // namespace veskoran::morva
