// Filing a notice in the BBS message base: a Hudson board when the board
// number is 1 to 200, else the JAM base at jampath. Shared steps: open, lock
// byte 0 of the header file, write, unlock, close.
#pragma once

#include "msgbase/notice.h"
#include "run/run_state.h"

namespace veskoran {

// Opens the base, writes the notice under the lock and closes the base. False
// when the notice was dropped: a file could not be opened, the base is full,
// or a write failed (the base is then put back as it was).
bool fileNotice(RunState& state, const Notice& notice);

}  // namespace veskoran
