// morva: the sysop's companion tool beside the clearing program. It keeps
// the account file, issues drafts and file attaches as the bank's user-side
// software does, shows messages, notices and the central log, and stands in
// for the mailer in a demonstration network.
#include <iostream>
#include <string>
#include <string_view>

#include "commands/commands.h"
#include "platform/posix_file_system.h"
#include "platform/process.h"
#include "platform/system_clock.h"
#include "run/version.h"

namespace {

// Kept by hand beside kCommands: a command added to the table is not listed until it has a line
// here as well. The exit codes named at the end are a promise to scripts, so the commands must
// keep to them.
constexpr char kHelp[] =
    "usage: morva COMMAND ...   (morva COMMAND --help for each)\n"
    "       morva --version\n"
    "\n"
    "  ledger create|add|list   the account file BANKINFO.BBS\n"
    "  draft TARGET ...         issue a draft of kind S, as user-side software does\n"
    "  attach TARGET ...        a file attach from the central bank\n"
    "  show FILE.MSG            a message's header and its draft line\n"
    "  notices hudson|jam ...   the notices in a message base\n"
    "  log FILE                 the central log\n"
    "  mailer NET/NODE=DIR ...  move messages between nodes' netmail directories\n"
    "  config-ra FILE DIR       a CONFIG.RA naming the Hudson message base\n"
    "  journal BANKDIR          settlements a run left unfinished, and the sysop's decision\n"
    "  history BANKDIR          what each run of the bank did\n"
    "  init DIR ...             a new bank directory a run can use at once\n"
    "  base create hudson|jam   an empty message base for the notices\n"
    "  check [DIR]              what a run started in DIR would find wrong\n"
    "  plan [DIR]               what the next run in DIR would do, changing nothing\n"
    "  statement BANKDIR ...    a bank's clearing statement; --check reconciles banks\n"
    "\n"
    "Names are given and shown in UTF-8 and stored as GB2312.\n"
    "Exit codes: 0 done, 1 refused (bad input or a file problem; nothing written),\n"
    "2 a wrong command line.\n";

// A command gets the shared Tool and the words after its own name, and what it returns becomes the
// exit code of the process.
struct Command {
  std::string_view name;
  int (*run)(veskoran::morva::Tool&, const veskoran::morva::Words&);
};

// Searched from the top by exact name, so names must be unique: a second entry with the same name
// would never be reached. The order has no other effect.
constexpr Command kCommands[] = {
    {"ledger", veskoran::morva::ledgerCommand},   {"draft", veskoran::morva::draftCommand},
    {"attach", veskoran::morva::attachCommand},   {"show", veskoran::morva::showCommand},
    {"notices", veskoran::morva::noticesCommand}, {"log", veskoran::morva::logCommand},
    {"mailer", veskoran::morva::mailerCommand},   {"config-ra", veskoran::morva::configRaCommand},
    {"journal", veskoran::morva::journalCommand},
    {"history", veskoran::morva::historyCommand},
    {"init", veskoran::morva::initCommand},       {"base", veskoran::morva::baseCommand},
    {"check", veskoran::morva::checkCommand},     {"plan", veskoran::morva::planCommand},
    {"statement", veskoran::morva::statementCommand},
};

}  // namespace

// Handles the words that belong to the tool as a whole, then hands over to one command. files and
// clock are declared before tool, so they are destroyed after it.
int main(int argc, char** argv) {
  veskoran::platform::PosixFileSystem files;
  veskoran::platform::SystemClock clock;
  veskoran::morva::Tool tool{files, clock, std::cout, std::cerr,
                             veskoran::platform::processEnvironment()};

  // Only the first word is looked at here. In "morva log --help" it is "log", so the --help
  // travels on in the words and the command answers it.
  std::string_view name = argc > 1 ? argv[1] : "";
  if (name == "--help" || name == "-h" || name == "help") {
    std::cout << kHelp;
    return veskoran::morva::kExitDone;
  }
  if (name == "--version") {
    std::cout << "morva (veskoran) " << veskoran::programVersion() << "\n";
    return veskoran::morva::kExitDone;
  }
  for (const Command& command : kCommands) {
    // A match means a command word was given, so argc is at least 2 and the range is valid. It is
    // empty when the command stands alone: with argc 2, both ends are argv + 2.
    if (command.name == name) return command.run(tool, veskoran::morva::Words(argv + 2, argv + argc));
  }
  // Help that was asked for goes to standard output with success; here it goes to the error stream
  // with the usage code, so a pipe reading the output gets none of it. Both arms are made
  // std::string because the conditional needs one type.
  std::cerr << (name.empty() ? std::string("morva: needs a command")
                             : "morva: unknown command \"" + std::string(name) + "\"")
            << "\n"
            << kHelp;
  return veskoran::morva::kExitUsage;
}
