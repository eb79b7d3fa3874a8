// The draft dispatcher: what becomes of the draft in one bank message.
#pragma once

#include "run/run_state.h"

namespace veskoran {

// Ends the current message: settled, returned, forwarded, dropped as a
// duplicate, or (member role) its attached file taken in. Reports nothing;
// the scan goes on with the next message.
void dispatchDraft(RunState& state);

}  // namespace veskoran
