// The bank directory that `morva check` and `morva plan` look at as a run
// started there would: the command line "[DIRECTORY] [--program PATH]", and
// the move into that directory, so that relative settings, CONFIG.RA without
// RA and the registers resolve as in the run.
#pragma once

#include <string>

#include "commands/commands.h"
#include "platform/file_system.h"

namespace veskoran::morva {

struct BankDirectory {
  std::string directory;  // absolute
  std::string program;    // absolute: DIRECTORY/veskoran unless --program
  // The program's own path as the run sees it: the link's own when the
  // program is a link (its configuration is the one beside the link), else
  // the file with every link among the directories followed.
  std::string runsAs;
  // The program file itself is a link (to the installed program).
  bool programIsLink = false;
};

// Whether `directory` is a bank directory (the bankpath setting): one that
// holds the account file or one of the files a run keeps beside it. When it
// is not, `*why` says so, naming it: it does not exist, is not a directory,
// cannot be read (with the system's error), or holds none of them.
bool isBankDirectory(platform::FileSystem& files, const std::string& directory, std::string* why);

// Reads the command line and moves into the directory. Gives -1 when the
// command is to go on, else the exit code (help shown, or a refusal).
int openBankDirectory(Tool& tool, const char* command, const char* help, const Words& words,
                      BankDirectory* bank);

}  // namespace veskoran::morva
