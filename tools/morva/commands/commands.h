// The subcommands. Each takes the words after its name and gives the exit
// code; each answers --help, and writes nothing when it refuses its input.
#pragma once

#include <string>
#include <vector>

#include "tool.h"

namespace veskoran::morva {

using Words = std::vector<std::string>;

int ledgerCommand(Tool& tool, const Words& words);
int draftCommand(Tool& tool, const Words& words);
int attachCommand(Tool& tool, const Words& words);
int showCommand(Tool& tool, const Words& words);
int noticesCommand(Tool& tool, const Words& words);
int logCommand(Tool& tool, const Words& words);
int mailerCommand(Tool& tool, const Words& words);
int configRaCommand(Tool& tool, const Words& words);
int journalCommand(Tool& tool, const Words& words);
int historyCommand(Tool& tool, const Words& words);
int baseCommand(Tool& tool, const Words& words);
int initCommand(Tool& tool, const Words& words);
int checkCommand(Tool& tool, const Words& words);
int planCommand(Tool& tool, const Words& words);
int statementCommand(Tool& tool, const Words& words);

}  // namespace veskoran::morva
