/*
 * Decides whether a directory belongs to a bank, and sets the tool up to look at one from inside.
 * openBankDirectory moves the whole process there and leaves it there, so relative paths used
 * afterwards start from the bank.
 */
#include "morva/bank_directory.h"

#include "draft/journal.h"
#include "draft/ledger.h"
#include "draft/settled_register.h"
#include "morva/command_line.h"
#include "morva/file_io.h"
#include "platform/process.h"
#include "run/history.h"

namespace veskoran::morva {

bool isBankDirectory(platform::FileSystem& files, const std::string& directory, std::string* problem) {
  switch (probePath(files, directory)) {
    case PathKind::Missing:
      *problem = "no such directory";
      return false;
    case PathKind::File:
      *problem = "a file, not a bank directory";
      return false;
    case PathKind::NotAFile:
      break;
  }
  for (const char* name : {kLedgerFileName, kSettledRegisterName, kHistoryName, kJournalName}) {
    // One of the names is enough, and whatever stands under it counts, since only Missing is ruled
    // out.
    if (probePath(files, joinPath(directory, name)) != PathKind::Missing) return true;
  }
  *problem = "not a bank directory: it holds no BANKINFO.BBS, VESKORAN.SET or VESKORAN.HIS";
  return false;
}

int openBankDirectory(Tool& tool, const char* command, const char* help, const Words& words,
                      BankDirectory* bank) {
  Arguments arguments;
  std::string error;
  if (!parseArguments(words, {"program"}, &arguments, &error)) return tool.usage(command, error);
  if (arguments.help) {
    tool.out << help;
    return kExitDone;
  }
  if (arguments.positional.size() > 1) return tool.usage(command, "takes at most one DIRECTORY");
  // Must be asked before changeDirectory, after which the starting directory is no longer known
  // here.
  const std::string here = platform::currentDirectory();
  const std::string directory = arguments.positional.empty() ? "." : arguments.positional[0];
  if (!platform::changeDirectory(directory)) {
    return tool.fail(std::string(command) + ": cannot go into the directory " + directory);
  }
  // Asked again after the move, which turns a relative DIRECTORY such as "." into an absolute
  // path.
  bank->directory = platform::currentDirectory();
  if (!arguments.has("program")) {
    bank->program = joinPath(bank->directory, "veskoran");
  } else {
    // A relative --program is taken from where the tool was started.
    const std::string& program = arguments.option("program");
    // The empty path is refused first because front() needs at least one character.
    if (program.empty()) return tool.usage(command, "--program needs a path");
    bank->program = program.front() == '/' ? program : joinPath(here, program);
  }
  bank->runsAs = platform::followedPath(bank->program);
  // Links among the directories lead to the same directory, and so to the
  // same configuration; only a link in the place of the program does not.
  const std::size_t cut = bank->program.find_last_of('/');
  // The directory part keeps its slash, so "/veskoran" gives "/" and not an empty path. Example:
  // with /b a link to /srv/b, /b/veskoran runs as /srv/b/veskoran on both sides, so it is no link;
  // if veskoran itself leads to /opt/veskoran, the sides differ.
  bank->programIsLink = bank->runsAs != joinPath(platform::followedPath(bank->program.substr(0, cut + 1)),
                                                 bank->program.substr(cut + 1));
  return -1;
}

}  // namespace veskoran::morva
