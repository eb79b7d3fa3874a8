// What the statements need of a bank, found as a run started in its directory
// finds it: the configuration beside DIRECTORY/veskoran gives the role and
// the bank directory; the central bank's log lies in DIRECTORY itself.
#pragma once

#include <cstdint>
#include <string>

#include "config/settings.h"
#include "screen/local_time.h"
#include "tool.h"

namespace veskoran::morva {

struct StatementBank {
  std::string directory;  // absolute
  Settings settings;
  bool central = false;
  std::string bankDirectory;     // bankpath, relative ones taken from `directory`
  std::string netmailDirectory;  // netmail, the same way
  std::string logPath;           // DIRECTORY/VESKORAN.LOG
  std::string ledgerPath;        // bankpath BANKINFO.BBS
};

// False, with `*problem` naming the configuration file, when there is none
// or the run would refuse it.
bool findStatementBank(Tool& tool, const std::string& directory, StatementBank* bank, std::string* problem);

}  // namespace veskoran::morva
