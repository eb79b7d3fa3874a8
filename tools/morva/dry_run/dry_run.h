// The run's own code over a bank with every write kept in memory (the
// overlay file system): what `morva plan` shows and what `morva check`
// judges the bank by. The overlay refuses what the disk would refuse (a file
// or directory the run may not write, a disk without room, a lock another
// program holds), so the dry run ends with the run's exit code and leaves
// each message as the run would.
#pragma once

#include <string>
#include <vector>

#include "bank/bank_directory.h"
#include "check/bank_check.h"
#include "commands/commands.h"
#include "dry_run/overlay_file_system.h"
#include "run/run_bank.h"

namespace veskoran::morva {

struct DryRun {
  int exitCode = 0;
  std::size_t messages = 0;                // handed to the dispatcher
  std::vector<std::string> leftUnhandled;  // names the run would leave as they arrived
};

// Runs the bank over `overlay`; `after` (optional) is told of every message
// once the dispatcher has decided it, `before` before.
DryRun runDry(Tool& tool, const BankDirectory& bank, OverlayFileSystem& overlay,
              const std::function<void(RunState&)>& after = {},
              const std::function<void(const RunState&)>& before = {});

// The failures of a dry run that a run would meet, one problem each with
// its cause (the file and the system's error) and its fix; a lock the run
// would wait for is a warning. Failures on a path an earlier problem
// already named are left out. Then, when the run would end with another exit
// code than 0 or leave a message it would otherwise handle and nothing named
// why, that itself. `disk` is where a missing directory is looked for.
// Gives the number of problems added.
int reportDryRun(const DryRun& run, const OverlayFileSystem& overlay, platform::FileSystem& disk,
                 CheckReport& report);

}  // namespace veskoran::morva
