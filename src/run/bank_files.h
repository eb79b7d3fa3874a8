// The files one run writes: the settled register, the journal and the
// history beside it, the duplicate register, the central log, the account
// file and the message base files. Each must be a file of its own. A byte-0 lock belongs to the open file, so a second open
// of the register the run holds (through a link, or the same file under two
// spellings) would wait for the run's own lock for ever; and writing one of
// them would overwrite another.
#pragma once

#include <string>
#include <vector>

#include "run/run_state.h"

namespace veskoran {

// Their paths, as the run opens them.
std::vector<std::string> bankFilePaths(const RunState& state);

// True when no two of them are one file (same device and inode); files that
// do not exist yet count as distinct. The run asks once, before it locks or
// writes anything but the settled register.
[[nodiscard]] bool bankFilesAreDistinct(RunState& state);

}  // namespace veskoran
