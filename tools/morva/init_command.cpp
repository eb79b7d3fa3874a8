// morva init: a new bank directory that a run started there can use at once.
// The configuration it writes is read back through the program's own parser
// before anything is written, so a value the run would cut or refuse is
// refused here instead.
#include <string>
#include <vector>

#include "config/message_base_location.h"
#include "config/settings.h"
#include "draft/ledger.h"
#include "morva/command_line.h"
#include "morva/commands.h"
#include "morva/encoding.h"
#include "morva/file_io.h"
#include "morva/ledger_file.h"
#include "morva/new_base.h"
#include "platform/process.h"

namespace veskoran::morva {
namespace {

constexpr char kInitHelp[] =
    "usage: morva init DIRECTORY --address Z:NET/NODE --bank-name NAME\n"
    "                  (--hudson BOARD | --jam NAME) [--program PATH]\n"
    "\n"
    "Sets up a bank in DIRECTORY (made if missing), for a run started there:\n"
    "  the configuration file, named after the program as the run finds it\n"
    "  (the program is expected at DIRECTORY/veskoran, or at --program PATH:\n"
    "  a copy, not a link); CR LF lines, every directory absolute and ending\n"
    "  with \"/\"\n"
    "  netmail/            the netmail directory the run scans\n"
    "  bank/BANKINFO.BBS   an empty account file (bankpath is bank/)\n"
    "  msgbase/            the message base: the five Hudson files for board\n"
    "                      BOARD, or the JAM base msgbase/NAME (lower-case names)\n"
    "  CONFIG.RA           where the run looks for it (RA, else DIRECTORY), when\n"
    "                      there is none; an existing one is kept, and with\n"
    "                      --hudson the notices then go to the base it names\n"
    "The bank's NAME is given in UTF-8 and stored in GB2312 (at most 12 bytes).\n"
    "Nothing is written when any of these files exists or a path would not fit\n"
    "its setting; the next steps are printed at the end.\n";

// The paths of the new bank, worked out once by planLayout before anything is written. The check
// for existing files, the making and the printed steps all read them from here, so a path changed
// in one place changes in all three.
struct Layout {
  std::string directory;  // absolute, without a trailing separator
  std::string program;
  std::string config;
  std::string netmail;  // with its trailing separator
  std::string bankpath;
  std::string messageBase;  // without a trailing separator
  // Being empty is also how nothingInTheWay tells a Hudson bank from a JAM one.
  std::string jampath;      // empty for a Hudson board
  std::string configRa;     // where the run looks for it
  // Set when nothing stands at configRa. It also decides whether a Hudson base is checked for and
  // made, since a kept CONFIG.RA names a base of its own.
  bool writeConfigRa = false;
};

// Works on the text alone: from "/bbs", "bank1" becomes "/bbs/bank1" and "../x" stays "/bbs/../x".
// The configuration needs absolute directories, because it must hold wherever the tool was called
// from.
std::string absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  return joinPath(platform::currentDirectory(), path);
}

// "Z:NET/NODE", each part decimal digits.
bool isFullAddress(const std::string& text) {
  // "2:5020/100" is split at the first colon: the zone "2" must be a number up to 65535, and
  // "5020/100" must parse as net and node. Without a colon the test ends before either part is
  // parsed.
  std::size_t colon = text.find(':');
  std::uint64_t zone = 0;
  NodeAddress address;
  return colon != std::string::npos && parseUnsigned(text.substr(0, colon), 65535, &zone) &&
         parseNodeAddress(text.substr(colon + 1), &address);
}

// One "key=value" line for each pair, in the order given: {"address", "2:5020/100"} becomes
// "address=2:5020/100" and CR LF. Values go in byte for byte, so they must be in GB2312 already.
std::string configText(const std::vector<std::pair<std::string, std::string>>& lines) {
  std::string text;
  for (const auto& [key, value] : lines) text += key + "=" + value + "\r\n";
  return text;
}

// The run's own reading of the text: false, with `*problem` set, when any
// value would not come back as written or a Hudson board is not 1 to 200.
bool readsBackAsWritten(const std::string& text,
                        const std::vector<std::pair<std::string, std::string>>& lines, bool hudson,
                        std::string* problem) {
  // Starts from the defaults, as values not named in the text need them, and then applies the text
  // with the same parser as the run.
  Settings settings = defaultSettings();
  applySettingsText(text, &settings);
  // The board number must be nonzero exactly when --hudson was given. Board "0" derives to no
  // board at all and is refused here, although it is a number.
  if (!deriveSettings(&settings) || hudson != (settings.boardNumber != 0)) {
    *problem = hudson ? "--hudson takes a board from 1 to " + std::to_string(kHighestHudsonBoard)
                      : "the address would not be read as ZONE:NET/NODE";
    return false;
  }
  for (const auto& [key, value] : lines) {
    for (const SettingKeyword& keyword : settingKeywords()) {
      // A table name matches when it begins with the key; whatever follows the key in that name is
      // ignored.
      if (std::string(keyword.name).substr(0, key.size()) != key) continue;
      // A value cut to the setting's capacity comes back different, and that is how an overlong
      // one is noticed. Seven Chinese characters take 14 bytes in GB2312, so with a capacity of 12
      // the message tells of 14 bytes against 12.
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

// Fills the layout from the arguments and the environment. It looks at the disk only to see
// whether CONFIG.RA exists, and it writes nothing.
bool planLayout(Tool& tool, const Arguments& arguments, Layout* layout, std::string* problem) {
  // Trailing separators go first, so that "/bbs/bank1/" and "/bbs/bank1" lead to the same paths
  // below.
  layout->directory = withoutTrailingSeparators(absolute(arguments.positional[0]));
  layout->program =
      arguments.has("program") ? absolute(arguments.option("program")) : layout->directory + "/veskoran";
  // The configuration is named after the program, so the program's path must be settled before
  // this.
  layout->config = configFileName(layout->program);
  layout->netmail = layout->directory + "/netmail/";
  layout->bankpath = layout->directory + "/bank/";
  layout->messageBase = layout->directory + "/msgbase";
  if (arguments.has("jam")) layout->jampath = layout->messageBase + "/" + arguments.option("jam");

  std::string raPath;
  if (!configRaPath(tool.environment, &raPath)) {
    *problem = "the RA environment variable is longer than the run accepts";
    return false;
  }
  // Without RA the run reads CONFIG.RA in the directory it is started in.
  layout->configRa = raPath == kConfigRaName ? layout->directory + "/" + kConfigRaName : raPath;
  // A CONFIG.RA that exists but cannot be opened is not Missing either, so it is kept and not
  // overwritten.
  layout->writeConfigRa = probePath(tool.files, layout->configRa) == PathKind::Missing;
  // The limit counts only for a CONFIG.RA written here, and then for a JAM bank too, because
  // makeBank stores the message base path in it in both cases.
  if (layout->writeConfigRa && layout->messageBase.size() > kMessageBasePathCapacity) {
    *problem = layout->messageBase + " is longer than the " + std::to_string(kMessageBasePathCapacity) +
               " bytes CONFIG.RA holds";
    return false;
  }
  return true;
}

// Every file that init writes must be missing.
bool nothingInTheWay(Tool& tool, const Layout& layout, std::string* problem) {
  std::vector<std::string> paths = {layout.config, ledgerPath(layout.bankpath)};
  if (layout.writeConfigRa) paths.push_back(layout.configRa);
  for (const std::string& path : paths) {
    if (probePath(tool.files, path) != PathKind::Missing) {
      *problem = path + ": already exists";
      return false;
    }
  }
  // For a Hudson board with a kept CONFIG.RA no base will be made, so there is none to look for.
  if (layout.jampath.empty())
    return !layout.writeConfigRa || hudsonBaseIsFree(tool.files, layout.messageBase, problem);
  return jamBaseIsFree(tool.files, layout.jampath, problem);
}

// Makes the parts in the order they depend on each other, directories before the files inside
// them, and stops at the first failure. What was made up to then stays on the disk, so a second
// init in the same directory can be refused by nothingInTheWay.
bool makeBank(Tool& tool, const Layout& layout, bool hudson, const std::string& configBytes,
              std::string* problem) {
  if (!ensureDirectory(tool.files, layout.directory, problem) ||
      !ensureDirectory(tool.files, layout.netmail, problem) ||
      !ensureDirectory(tool.files, layout.bankpath, problem) ||
      !createLedger(tool.files, ledgerPath(layout.bankpath), problem)) {
    return false;
  }
  // A kept CONFIG.RA names the BBS's own Hudson base; it is not made here.
  if (hudson && layout.writeConfigRa && !createHudsonBase(tool.files, layout.messageBase, problem))
    return false;
  if (!hudson && (!ensureDirectory(tool.files, layout.messageBase, problem) ||
                  !createJamBase(tool.files, tool.clock, layout.jampath, problem))) {
    return false;
  }
  if (layout.writeConfigRa) {
    // The shortest CONFIG.RA the run accepts, all zeros but for the message base path. The path is
    // stored as a length byte followed by its characters: "/bbs/bank1/msgbase" puts 18 at
    // kConfigRaPathOffset and its 18 bytes right after. planLayout has already held the length to
    // the capacity.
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

void printNextSteps(Tool& tool, const Layout& layout, const std::string& address, bool hudson) {
  tool.out << "made the bank " << address << " in " << layout.directory << "/\n"
           << "  configuration  " << layout.config << "\n"
           << "  netmail        " << layout.netmail << "\n"
           << "  accounts       " << ledgerPath(layout.bankpath) << "\n";
  if (!hudson) {
    tool.out << "  notices        JAM base " << layout.jampath << "\n";
  } else if (layout.writeConfigRa) {
    tool.out << "  notices        Hudson base " << layout.messageBase << "/\n";
  } else {
    tool.out << "  notices        the Hudson base that " << layout.configRa << " names (kept as it is)\n";
  }
  tool.out << "  CONFIG.RA      " << layout.configRa << (layout.writeConfigRa ? "\n" : " (kept as it is)\n");
  // The check step names --program only when the program lies elsewhere than DIRECTORY/veskoran.
  // The last step is left without its line end, so that the loop below can add to it.
  tool.out << "\nnext steps:\n"
           << "  1. copy the program to " << layout.program
           << " (a copy, not a link: the run reads the configuration beside its own file):\n"
           << "       cp \"$(command -v veskoran)\" " << layout.program << "\n"
           << "  2. add the accounts:\n"
           << "       morva ledger add " << ledgerPath(layout.bankpath) << " NAME [BALANCE]\n"
           << "  3. see that a run would work:\n"
           << "       morva check " << layout.directory
           << (layout.program == layout.directory + "/veskoran" ? "" : " --program " + layout.program) << "\n"
           << "  4. in the mail event, after the toss and before the scan, from the bank's directory";
  // The location of CONFIG.RA was worked out from the present RA, so the mail event must run with
  // the same value. Comparing three characters with the "=" included keeps a variable such as
  // "RAX=1" out.
  for (const std::string& entry : tool.environment) {
    if (entry.compare(0, 3, "RA=") == 0) tool.out << " and with " << entry << " as now";
  }
  tool.out << ":\n       cd " << layout.directory << " && " << layout.program << "\n";
}

}  // namespace

// Goes from checks to writing: arguments, layout, the configuration text read back, files in the
// way, and only then makeBank. A new check belongs before makeBank, or a refusal would leave files
// behind.
int initCommand(Tool& tool, const Words& words) {
  Arguments arguments;
  std::string error;
  if (!parseArguments(words, {"address", "bank-name", "hudson", "jam", "program"}, &arguments, &error)) {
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
  // The two answers are equal when both options are given and when neither is, so one test refuses
  // both cases.
  if (arguments.has("hudson") == arguments.has("jam")) return tool.usage("init", "needs --hudson or --jam");
  const std::string& address = arguments.option("address");
  if (!isFullAddress(address)) return tool.fail("init: address \"" + address + "\" is not ZONE:NET/NODE");
  std::string bankName;
  // Converted before anything else uses the name, because the setting's limit counts GB2312 bytes,
  // not UTF-8 ones.
  if (!utf8ToGb2312(arguments.option("bank-name"), &bankName)) {
    return tool.fail("init: the bank name cannot be written in GB2312");
  }
  if (bankName.empty()) return tool.fail("init: the bank name is empty");
  const bool hudson = arguments.has("hudson");
  // The name is appended to the msgbase directory, so a separator would lead out of it or below
  // it. Refusing the dot keeps out extensions and ".." alike.
  if (!hudson && (arguments.option("jam").empty() ||
                  arguments.option("jam").find_first_of("/\\.") != std::string::npos)) {
    return tool.fail("init: --jam takes a base name without directory or extension");
  }

  Layout layout;
  std::string problem;
  if (!planLayout(tool, arguments, &layout, &problem)) return tool.fail("init: " + problem);
  std::vector<std::pair<std::string, std::string>> lines = {{"address", address},
                                                            {"netmail", layout.netmail},
                                                            {"bankpath", layout.bankpath},
                                                            {"bankname", bankName}};
  // The board goes in as typed; readsBackAsWritten judges it through the run's parser. Just one of
  // the two keys is written, and it decides where the notices go.
  lines.push_back(hudson ? std::pair<std::string, std::string>{"hudson", arguments.option("hudson")}
                         : std::pair<std::string, std::string>{"jampath", layout.jampath});
  const std::string text = configText(lines);
  if (!readsBackAsWritten(text, lines, hudson, &problem)) return tool.fail("init: " + problem);
  if (!nothingInTheWay(tool, layout, &problem))
    return tool.fail("init: " + problem + "; nothing was written");
  // Unlike the message above, this one does not say that nothing was written, since makeBank may
  // fail halfway.
  if (!makeBank(tool, layout, hudson, text, &problem)) return tool.fail("init: " + problem);
  printNextSteps(tool, layout, address, hudson);
  return kExitDone;
}

}  // namespace veskoran::morva
