// The bank directory that `morva check` and `morva plan` look at as a run
// started there would: the command line "[DIRECTORY] [--program PATH]", and
// the move into that directory, so that relative settings, CONFIG.RA without
// RA and the registers resolve as in the run.
#pragma once

#include <string>

#include "morva/commands.h"
#include "platform/file_system.h"

namespace veskoran::morva {

struct BankDirectory {
  std::string directory;  // absolute
  std::string program;    // absolute: DIRECTORY/veskoran unless --program
  // The program's own path as the run sees it, every link followed: its
  // configuration is the one beside this file.
  std::string runsAs;
  // The program file itself is a link: the run reads the configuration
  // beside the file it leads to, not the one beside the link.
  bool programIsLink = false;
};

// Whether `directory` is a bank directory (`bankpath`): a directory that
// holds the account file or one of the files a run keeps beside it. False,
// with `*problem` saying which, when it does not exist, is not a directory
// or holds none of them.
bool isBankDirectory(platform::FileSystem& files, const std::string& directory, std::string* problem);

// Reads the command line and moves into the directory. Gives -1 when the
// command is to go on, else the exit code (help shown, or a refusal).
int openBankDirectory(Tool& tool, const char* command, const char* help, const Words& words,
                      BankDirectory* bank);

}  // namespace veskoran::morva
