// Taking in a file that the central bank sends as a file attach: the file the
// subject names is moved into the bank directory.
#pragma once

#include "run/run_state.h"

namespace veskoran {

// Copies the source named by the current message's subject (a drive-form or
// "/" full path, else a name under the secfile directory) into the bank
// directory under its last path component, through a flushed temporary file
// renamed over the target; only then is the source deleted. Refuses a source
// that is not a regular file and a target name that is empty, "." or "..".
// True when the file is in the bank directory.
bool takeInAttachedFile(RunState& state);

}  // namespace veskoran
