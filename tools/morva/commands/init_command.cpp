// morva init: a new bank directory that a run started there can use at once.
// The configuration it writes is read back through the program's own parser
// before anything is written, so a value the run would cut or refuse is
// refused here instead.
#include <string>
#include <vector>

#include "bank/installed_program.h"
#include "bank/ledger_file.h"
#include "commands/command_line.h"
#include "commands/commands.h"
#include "config/message_base_location.h"
#include "config/settings.h"
#include "draft/ledger.h"
#include "io/file_io.h"
#include "message_base/new_base.h"
#include "platform/process.h"
#include "platform/program_location.h"
#include "run/history.h"
#include "screen/encoding.h"

namespace veskoran::morva {
namespace {

// Creates a bank directory with its program, configuration, account file, run history and message
// base. initCommand checks the arguments, planLayout settles the paths in a Layout, and configText
// builds the configuration in memory. That text must pass readsBackAsWritten, and nothingInTheWay
// must find the places free, before makeBank touches the disk. makeBank writes the configuration
// last, and printNextSteps then reports from the same Layout. Anything that can be refused without
// writing belongs ahead of makeBank, which stops at its first error and does not undo its earlier
// steps.
constexpr char kInitHelp[] =
    "usage: morva init DIRECTORY --address Z:NET/NODE --bank-name NAME\n"
    "                  (--hudson BOARD | --jam NAME) [--secfile DIR]\n"
    "                  [--program PATH] [--copy]\n"
    "\n"
    "Sets up a bank in DIRECTORY (made if missing), for a run started there:\n"
    "  veskoran            the program: a symbolic link to the installed one\n"
    "                      (beside morva, else in the sbin directory beside\n"
    "                      morva's), so that an upgrade of the package reaches\n"
    "                      the bank; --copy puts a copy there instead. With\n"
    "                      --program PATH the program is expected at PATH, and\n"
    "                      made there the same way when nothing is there yet\n"
    "  vesk.CFG            the configuration, named after the program as the run\n"
    "                      finds it; CR LF lines, every directory absolute and\n"
    "                      ending with \"/\", each setting with a comment above it\n"
    "  netmail/            the netmail directory the run scans\n"
    "  bank/BANKINFO.BBS   an empty account file (bankpath is bank/)\n"
    "  msgbase/            the message base: the five Hudson files for board\n"
    "                      BOARD, or the JAM base msgbase/NAME (lower-case names)\n"
    "  CONFIG.RA           where the run looks for it (RA, else DIRECTORY), when\n"
    "                      there is none; an existing one is kept, and with\n"
    "                      --hudson the notices then go to the base it names\n"
    "--secfile DIR sets where the mailer puts received files (a member bank:\n"
    "binkd's secure inbound), the only place attached files are taken from.\n"
    "The bank's NAME is given in UTF-8 and stored in GB2312 (at most 12 bytes).\n"
    "Nothing is written when any of these files exists or a path would not fit\n"
    "its setting; the next steps are printed at the end.\n";

// Filled once by planLayout and read-only afterwards. Some fields also carry decisions: an empty
// installed means the program is kept, an empty jampath means a Hudson board, and writeConfigRa
// tells whether CONFIG.RA is made or an existing one is left alone.
struct Layout {
  std::string directory;  // absolute, without a trailing separator
  std::string program;
  // Where the program that `program` links to or copies lies; empty when
  // `program` is there already and kept as it is.
  std::string installed;
  bool copy = false;
  std::string config;
  std::string netmail;  // with its trailing separator
  std::string bankpath;
  std::string messageBase;  // without a trailing separator
  std::string jampath;      // empty for a Hudson board
  std::string configRa;     // where the run looks for it
  bool writeConfigRa = false;
};

// Relative paths are taken from the directory morva was started in. They have to be fixed now,
// because the bank's run starts in another directory, where the same relative path would lead
// elsewhere.
std::string absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  return joinPath(platform::currentDirectory(), path);
}

// "Z:NET/NODE", each part decimal digits.
bool isFullAddress(const std::string& text) {
  // Splits at the first colon: "2:10/5" gives zone "2" and leaves "10/5" to parseNodeAddress. Text
  // without a colon is refused, so a zone cannot be omitted. The parsed numbers are dropped; only
  // their validity counts.
  std::size_t colon = text.find(':');
  std::uint64_t zone = 0;
  NodeAddress address;
  return colon != std::string::npos && parseUnsigned(text.substr(0, colon), 65535, &zone) &&
         parseNodeAddress(text.substr(colon + 1), &address);
}

// What each setting is for, as comment lines above it. The run takes a
// line that begins with ";" as a comment up to the next CR; no comment can
// follow a value on its line.
const char* commentFor(const std::string& key) {
  // The keys are those initCommand puts into its list of lines; another key gets an empty string
  // and so no comment. Each comment line needs its own ";" and CR LF, because a comment stops at
  // the next CR and the text after it would be read as a setting.
  if (key == "address")
    return "; address: this system's FidoNet address, zone:net/node. The central\r\n"
           "; bank's address makes the bank the central one; any other, a member.\r\n";
  if (key == "netmail")
    return "; netmail: the netmail directory the run scans for *.MSG files (the\r\n"
           "; tosser's netmail area), ending with \"/\"; at most 50 bytes.\r\n";
  if (key == "bankpath")
    return "; bankpath: the bank directory, ending with \"/\": BANKINFO.BBS (the\r\n"
           "; accounts), and the run's VESKORAN.SET, VESKORAN.JNL and VESKORAN.HIS.\r\n";
  if (key == "bankname")
    return "; bankname: the sender of notices and returns, at most 12 bytes.\r\n";
  if (key == "hudson")
    return "; hudson: the Hudson board (1 to 200) the notices are filed in, in the\r\n"
           "; message base that CONFIG.RA names.\r\n";
  if (key == "jampath")
    return "; jampath: the JAM base the notices are filed in: its path and base name,\r\n"
           "; without an extension.\r\n";
  if (key == "secfile")
    return "; secfile: where the mailer puts received files (binkd's secure inbound),\r\n"
           "; ending with \"/\"; attached files are taken in only from there.\r\n";
  return "";
}

// Builds the text in memory only, so that it can be tested before it reaches the disk. Settings
// appear in the order of `lines`, and the values go in as raw bytes, the bank name already in
// GB2312.
std::string configText(const std::string& address,
                       const std::vector<std::pair<std::string, std::string>>& lines) {
  std::string text =
      "; The bank " + address + ", as morva init wrote it. The run reads this file\r\n"
      "; beside the program's path and takes each \"keyword=value\" line; lines\r\n"
      "; end with CR LF, a line that begins with \";\" is a comment, and a value\r\n"
      "; runs to the end of its line. morva check reads it as a run would.\r\n";
  for (const auto& [key, value] : lines) text += commentFor(key) + key + "=" + value + "\r\n";
  return text;
}

// The run's own reading of the text: false, with `*problem` set, when any
// value would not come back as written or a Hudson board is not 1 to 200.
bool readsBackAsWritten(const std::string& text,
                        const std::vector<std::pair<std::string, std::string>>& lines, bool hudson,
                        std::string* problem) {
  // Starting from the defaults, as opposed to the intended values, matters: a line the parser
  // ignores leaves a default behind, and the comparison below then notices it.
  Settings settings = defaultSettings();
  applySettingsText(text, &settings);
  // boardNumber must be nonzero exactly when --hudson was given. A board that the settings code
  // turns down leaves the two sides unequal. The address has already passed isFullAddress, so with
  // --hudson the message speaks of the board.
  if (!deriveSettings(&settings) || hudson != (settings.boardNumber != 0)) {
    *problem = hudson ? "--hudson takes a board from 1 to " + std::to_string(kHighestHudsonBoard)
                      : "the address would not be read as ZONE:NET/NODE";
    return false;
  }
  for (const auto& [key, value] : lines) {
    for (const SettingKeyword& keyword : settingKeywords()) {
      // Compares only as many characters as the key has, so a table name that goes on after the
      // keyword still matches.
      if (std::string(keyword.name).substr(0, key.size()) != key) continue;
      // keyword.value points to a member of Settings, so one loop serves all the settings. A value
      // cut to its capacity differs from what was written: a name of seven Chinese characters is
      // 14 bytes in GB2312, and a 12-byte setting cannot return it.
      if ((settings.*keyword.value).bytes() != value) {
        *problem = key + " \"" + gb2312ToUtf8(value) + "\" is " + std::to_string(value.size()) +
                   " bytes; the setting holds " + std::to_string(keyword.capacity) +
                   (key == "bankname" ? ": choose a shorter name" : ": choose a shorter directory");
        return false;
      }
    }
  }
  return true;
}

// Only looks at the disk and fills the Layout; it writes nothing. On false the Layout is partly
// filled and must not be used.
bool planLayout(Tool& tool, const Arguments& arguments, Layout* layout, std::string* problem) {
  // Trailing separators go first, because the paths below are made by appending "/netmail/",
  // "/bank/" and the like, and would otherwise contain a double slash.
  layout->directory = withoutTrailingSeparators(absolute(arguments.positional[0]));
  layout->program =
      arguments.has("program") ? absolute(arguments.option("program")) : layout->directory + "/veskoran";
  // Derived from the program's path, not from DIRECTORY, so with --program the configuration
  // follows the program.
  layout->config = configFileName(layout->program);
  platform::PosixProgramLookup lookup;
  layout->copy = arguments.has("copy");
  // A symbolic link counts as present even if its target cannot be found, so init leaves it in
  // place. The installed program is looked for only when nothing at all is at the path.
  if (!lookup.isSymbolicLink(layout->program) && probePath(tool.files, layout->program) == PathKind::Missing) {
    layout->installed = installedProgram(lookup);
    if (layout->installed.empty()) {
      *problem = "no installed veskoran beside morva or in the sbin directory beside it; "
                 "put the program at " + layout->program + " and run init again";
      return false;
    }
  }
  layout->netmail = layout->directory + "/netmail/";
  layout->bankpath = layout->directory + "/bank/";
  layout->messageBase = layout->directory + "/msgbase";
  // The base name goes inside msgbase, so messageBase is the directory of a JAM base. Without
  // --jam, jampath stays empty, which nothingInTheWay reads as the sign of a Hudson board.
  if (arguments.has("jam")) layout->jampath = layout->messageBase + "/" + arguments.option("jam");

  // Uses the environment morva itself was given, so the plan holds for a later run only if RA is
  // the same then; printNextSteps repeats the RA entry for that reason.
  std::string raPath;
  if (!configRaPath(tool.environment, &raPath)) {
    *problem = "the RA environment variable is longer than the run accepts";
    return false;
  }
  // Without RA the run reads CONFIG.RA in the directory it is started in.
  layout->configRa = raPath == kConfigRaName ? layout->directory + "/" + kConfigRaName : raPath;
  layout->writeConfigRa = probePath(tool.files, layout->configRa) == PathKind::Missing;
  // Applies to JAM banks as well, since a new CONFIG.RA receives the message base path in either
  // case. An existing CONFIG.RA is not rewritten, so the length does not matter then.
  if (layout->writeConfigRa && layout->messageBase.size() > kMessageBasePathCapacity) {
    *problem = layout->messageBase + " is longer than the " + std::to_string(kMessageBasePathCapacity) +
               " bytes CONFIG.RA holds";
    return false;
  }
  return true;
}

// Every file that init writes must be missing.
bool nothingInTheWay(Tool& tool, const Layout& layout, std::string* problem) {
  // The configuration and the account file are checked for every bank. CONFIG.RA joins them only
  // when init means to write it; an existing one that is to be kept is no obstacle.
  std::vector<std::string> paths = {layout.config, ledgerPath(layout.bankpath)};
  if (layout.writeConfigRa) paths.push_back(layout.configRa);
  for (const std::string& path : paths) {
    if (probePath(tool.files, path) != PathKind::Missing) {
      *problem = path + ": already exists";
      return false;
    }
  }
  // With a kept CONFIG.RA no Hudson base is created, so there is nothing to test and the answer is
  // true. Otherwise the check for the chosen kind of base decides and fills in the problem.
  if (layout.jampath.empty())
    return !layout.writeConfigRa || hudsonBaseIsFree(tool.files, layout.messageBase, problem);
  return jamBaseIsFree(tool.files, layout.jampath, problem);
}

// The run history, empty but with its room kept (kHistoryReserve), so that
// a run on a disk that has filled up since still records how it ended.
bool createHistory(platform::FileSystem& files, const std::string& path, std::string* problem) {
  platform::FileHandle handle;
  if (files.createNewFile(path, &handle) != platform::OpenStatus::Opened) {
    *problem = path + ": cannot be created";
    return false;
  }
  // The result is dropped on purpose: the reserve is a precaution for a full disk, and a file
  // system that cannot grant it must not stop the bank from being made.
  static_cast<void>(files.reserveRoom(handle, 0, kHistoryReserve));
  // The result is kept until the handle is closed, so that the file is closed on both paths and,
  // after a failed flush, before it is deleted.
  const bool flushed = files.syncFile(handle);
  files.closeFile(handle);
  if (!flushed) {
    // Removes the file that could not be flushed. Whether the deletion works is ignored, because
    // the flush is the failure to report.
    static_cast<void>(files.deleteFile(path));
    *problem = path + ": cannot be written";
  }
  return flushed;
}

// Runs the steps in order and returns at the first failure, leaving earlier results in place. If
// the account file was already made, a second init on the same directory is refused by
// nothingInTheWay until that file is removed.
bool makeBank(Tool& tool, const Layout& layout, bool hudson, const std::string& configBytes,
              std::string* problem) {
  // Comes before the program, whose default place is inside this directory.
  if (!ensureDirectory(tool.files, layout.directory, problem)) return false;
  if (!layout.installed.empty()) {
    const bool placed = layout.copy ? platform::copyProgram(layout.installed, layout.program, problem)
                                    : platform::linkProgram(layout.installed, layout.program, problem);
    if (!placed) {
      *problem = layout.program + ": " + *problem;
      return false;
    }
  }
  // The || chain stops at the first failure and also fixes the order: the bank directory has to
  // exist before the account file and the history are created in it.
  if (
      !ensureDirectory(tool.files, layout.netmail, problem) ||
      !ensureDirectory(tool.files, layout.bankpath, problem) ||
      !createLedger(tool.files, ledgerPath(layout.bankpath), problem) ||
      !createHistory(tool.files, joinPath(layout.bankpath, kHistoryName), problem)) {
    return false;
  }
  // A kept CONFIG.RA names the BBS's own Hudson base; it is not made here.
  if (hudson && layout.writeConfigRa && !createHudsonBase(tool.files, layout.messageBase, problem))
    return false;
  // jampath lies inside messageBase, so the directory is made before the base files.
  if (!hudson && (!ensureDirectory(tool.files, layout.messageBase, problem) ||
                  !createJamBase(tool.files, tool.clock, layout.jampath, problem))) {
    return false;
  }
  if (layout.writeConfigRa) {
    // All bytes are zero except the message base path, stored as a length byte followed by its
    // characters. "/srv/b/msgbase" gives the byte 14 and then 14 characters, with no trailing
    // separator. planLayout has already limited the length, which keeps the copy within its field
    // and the length within one byte.
    Bytes configRa(kConfigRaShortest, 0);
    configRa[kConfigRaPathOffset] = static_cast<std::uint8_t>(layout.messageBase.size());
    std::copy(layout.messageBase.begin(), layout.messageBase.end(),
              configRa.begin() + kConfigRaPathOffset + 1);
    if (!writeNewFile(tool.files, layout.configRa, configRa, problem)) {
      *problem = layout.configRa + ": " + *problem;
      return false;
    }
  }
  // Last, so that a bank left half made has no configuration and no run
  // starts on it.
  if (!writeNewFile(tool.files, layout.config, Bytes(configBytes.begin(), configBytes.end()), problem)) {
    *problem = layout.config + ": " + *problem;
    return false;
  }
  return true;
}

// Called only after makeBank has succeeded. It repeats the decisions held in the Layout, so a new
// choice there needs its wording here, "kept as it is" included.
void printNextSteps(Tool& tool, const Layout& layout, const std::string& address, bool hudson) {
  tool.out << "made the bank " << address << " in " << layout.directory << "/\n"
           << "  configuration  " << layout.config << "\n"
           << "  netmail        " << layout.netmail << "\n"
           << "  accounts       " << ledgerPath(layout.bankpath) << "\n";
  // Three cases: a JAM base, a Hudson base made now, and a Hudson base named by a CONFIG.RA that
  // init did not write. In the last one only the file is named, since init has not read which base
  // it points to.
  if (!hudson) {
    tool.out << "  notices        JAM base " << layout.jampath << "\n";
  } else if (layout.writeConfigRa) {
    tool.out << "  notices        Hudson base " << layout.messageBase << "/\n";
  } else {
    tool.out << "  notices        the Hudson base that " << layout.configRa << " names (kept as it is)\n";
  }
  tool.out << "  CONFIG.RA      " << layout.configRa << (layout.writeConfigRa ? "\n" : " (kept as it is)\n");
  if (layout.installed.empty()) {
    tool.out << "  program        " << layout.program << " (kept as it is)\n";
  } else if (layout.copy) {
    tool.out << "  program        " << layout.program << ", a copy of " << layout.installed
             << " (copy it again after each upgrade; morva check warns when they differ)\n";
  } else {
    tool.out << "  program        " << layout.program << " -> " << layout.installed
             << " (an upgrade reaches this bank)\n";
  }
  tool.out << "\nnext steps:\n"
           << "  1. add the accounts:\n"
           << "       morva ledger add " << ledgerPath(layout.bankpath) << " NAME [BALANCE]\n"
           << "  2. see that a run would work:\n"
           << "       morva check " << layout.directory
           << (layout.program == layout.directory + "/veskoran" ? "" : " --program " + layout.program) << "\n"
           << "  3. in the mail event, after the toss and before the scan, from the bank's directory";
  // Shows the whole "RA=..." entry, because a run started without it would look for CONFIG.RA
  // elsewhere. The comparison includes the "=", so a variable whose name merely begins with RA
  // does not match, and an entry shorter than three characters simply compares unequal.
  for (const std::string& entry : tool.environment) {
    if (entry.compare(0, 3, "RA=") == 0) tool.out << " and with " << entry << " as now";
  }
  tool.out << ":\n       cd " << layout.directory << " && " << layout.program << "\n";
}

}  // namespace

// Goes from cheap checks to costly ones: option syntax, values, layout, configuration text, free
// places, and only then writing. Wrong usage is answered through tool.usage, a value or state that
// cannot work through tool.fail.
int initCommand(Tool& tool, const Words& words) {
  Arguments arguments;
  std::string error;
  // --copy is the one option without a value.
  Words valued;
  // parseArguments is given the options that take a value, so --copy is taken out first and
  // entered in the options by hand. emplace reports false when the key is already there, which is
  // how a second --copy is noticed.
  for (const std::string& word : words) {
    if (word == "--copy") {
      if (!arguments.options.emplace("copy", "").second) return tool.usage("init", "option --copy is given twice");
    } else {
      valued.push_back(word);
    }
  }
  if (!parseArguments(valued, {"address", "bank-name", "hudson", "jam", "program", "secfile"}, &arguments,
                      &error)) {
    return tool.usage("init", error);
  }
  if (arguments.help) {
    tool.out << kInitHelp;
    return kExitDone;
  }
  if (arguments.positional.size() != 1) return tool.usage("init", "takes one DIRECTORY");
  if (!arguments.has("address") || !arguments.has("bank-name")) {
    return tool.usage("init", "needs --address and --bank-name");
  }
  // Equal answers mean that both were given or neither was; exactly one kind of message base must
  // be chosen.
  if (arguments.has("hudson") == arguments.has("jam")) return tool.usage("init", "needs --hudson or --jam");
  const std::string& address = arguments.option("address");
  if (!isFullAddress(address)) return tool.fail("init: address \"" + address + "\" is not ZONE:NET/NODE");
  std::string bankName;
  // Converted before the configuration is built, because the setting's capacity counts GB2312
  // bytes, not the UTF-8 bytes typed.
  if (!utf8ToGb2312(arguments.option("bank-name"), &bankName)) {
    return tool.fail("init: the bank name cannot be written in GB2312");
  }
  if (bankName.empty()) return tool.fail("init: the bank name is empty");
  const bool hudson = arguments.has("hudson");
  // The name becomes the last part of jampath. "notices" passes; "a/b" would leave msgbase and
  // "notices.jhr" would carry an extension, so both are refused.
  if (!hudson && (arguments.option("jam").empty() ||
                  arguments.option("jam").find_first_of("/\\.") != std::string::npos)) {
    return tool.fail("init: --jam takes a base name without directory or extension");
  }

  Layout layout;
  std::string problem;
  if (!planLayout(tool, arguments, &layout, &problem)) return tool.fail("init: " + problem);
  // This list is used twice, to write the configuration and to compare it with what the parser
  // returns, so a setting added here is tested as well. Its order is the order in the file.
  std::vector<std::pair<std::string, std::string>> lines = {{"address", address},
                                                            {"netmail", layout.netmail},
                                                            {"bankpath", layout.bankpath},
                                                            {"bankname", bankName}};
  // The board goes in as typed, without a range check here; readsBackAsWritten refuses it if the
  // settings code does.
  lines.push_back(hudson ? std::pair<std::string, std::string>{"hudson", arguments.option("hudson")}
                         : std::pair<std::string, std::string>{"jampath", layout.jampath});
  if (arguments.has("secfile")) {
    // Refused early, because absolute() would join an empty value to the current directory and so
    // name a place that was not asked for.
    if (arguments.option("secfile").empty()) return tool.usage("init", "--secfile needs a directory");
    // Strips and then adds the separator, so "/in" and "/in/" both become "/in/", the form that
    // the setting's comment asks for.
    lines.emplace_back("secfile", withoutTrailingSeparators(absolute(arguments.option("secfile"))) + "/");
  }
  const std::string text = configText(address, lines);
  if (!readsBackAsWritten(text, lines, hudson, &problem)) return tool.fail("init: " + problem);
  // Checked last before writing, so the time in which another program could create one of these
  // files stays short. Up to this point init has changed nothing, which the message can therefore
  // promise; a failure in makeBank gets no such words.
  if (!nothingInTheWay(tool, layout, &problem))
    return tool.fail("init: " + problem + "; nothing was written");
  if (!makeBank(tool, layout, hudson, text, &problem)) return tool.fail("init: " + problem);
  printNextSteps(tool, layout, address, hudson);
  return kExitDone;
}

}  // namespace veskoran::morva
