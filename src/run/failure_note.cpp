/*
 * Queues a failed step for the history and sets changeFailed, which outlasts the notes the history
 * clears once written.
 */
#include "run/failure_note.h"

#include "run/run_state.h"

namespace veskoran {

void noteFailure(RunState& state, FailedStep step, std::string_view file) {
  noteFailure(state, step, file, state.files().lastError());
}

void noteFailure(RunState& state, FailedStep step, std::string_view file, int error) {
  state.failures.push_back({step, std::string(file), error});
  state.changeFailed = true;
}

}  // namespace veskoran
