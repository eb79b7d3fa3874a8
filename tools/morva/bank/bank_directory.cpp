/*
 * Decides whether a directory is a bank directory, and moves the tool into the one given on the
 * command line. The test goes by opening files, so that its refusal can tell a missing path, a
 * plain file and an unreadable directory apart. openBankDirectory changes the process's working
 * directory, so relative paths mean something else after it returns.
 */
#include "bank/bank_directory.h"

#include "commands/command_line.h"
#include "draft/ledger.h"
#include "draft/settled_register.h"
#include "io/file_io.h"
#include "platform/process.h"
#include "platform/program_location.h"
#include "platform/system_error.h"
#include "run/history.h"
#include "run/journal.h"

namespace veskoran::morva {

bool isBankDirectory(platform::FileSystem& files, const std::string& directory, std::string* why) {
  for (const char* name : {kLedgerFileName, kSettledRegisterName, kHistoryName, kJournalName}) {
    platform::FileHandle handle;
    const platform::OpenStatus status =
        files.openFile(joinPath(directory, name), platform::OpenMode::Read, &handle);
    if (status == platform::OpenStatus::Opened) files.closeFile(handle);
    // One the tool may not read is there all the same.
    if (status == platform::OpenStatus::Opened || status == platform::OpenStatus::AccessDenied) {
      return true;
    }
  }
  platform::FileHandle handle;
  // None of the four files was found, so the directory itself is opened as if it were a file, just
  // to learn from the failure what stands at that path.
  switch (files.openFile(directory, platform::OpenMode::Read, &handle)) {
    case platform::OpenStatus::NotFound:
      *why = directory + ": no such directory";
      return false;
    case platform::OpenStatus::Opened:
      files.closeFile(handle);
      *why = directory + ": a file, not a bank directory";
      return false;
    default:
      break;
  }
  const int error = files.lastError();
  // kNotRegularFile is the expected failure: the path exists and is a directory, which leaves the
  // last message below. Another error is reported with the system's text.
  if (error != platform::kNotRegularFile) {
    *why = directory + ": cannot be read: " + platform::systemErrorText(error);
    return false;
  }
  *why = directory + ": not a bank directory (it holds none of " + kLedgerFileName + ", " + kSettledRegisterName +
         ", " + kHistoryName + "; give the bankpath setting)";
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
  // Has to be taken before changeDirectory: started in /home/a with "bank --program bin/veskoran",
  // the program is /home/a/bin/veskoran, not one under bank.
  const std::string here = platform::currentDirectory();
  const std::string directory = arguments.positional.empty() ? "." : arguments.positional[0];
  if (!platform::changeDirectory(directory)) {
    return tool.fail(std::string(command) + ": cannot go into the directory " + directory);
  }
  // Asked again after the move, which makes the path absolute even when "." or a relative
  // directory was given.
  bank->directory = platform::currentDirectory();
  if (!arguments.has("program")) {
    bank->program = joinPath(bank->directory, "veskoran");
  } else {
    // A relative --program is taken from where the tool was started.
    const std::string& program = arguments.option("program");
    // Must precede front(), which is undefined on an empty string.
    if (program.empty()) return tool.usage(command, "--program needs a path");
    bank->program = program.front() == '/' ? program : joinPath(here, program);
  }
  // A run started as DIRECTORY/veskoran reads the configuration beside
  // that path when it is a link, and beside the file the kernel names
  // otherwise (platform/program_location.h).
  platform::PosixProgramLookup lookup;
  bank->programIsLink = lookup.isSymbolicLink(bank->program);
  bank->runsAs = bank->programIsLink ? bank->program : platform::followedPath(bank->program);
  return -1;
}

}  // namespace veskoran::morva
