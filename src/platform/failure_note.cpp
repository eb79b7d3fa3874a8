/*
 * Both overloads end in one append that also sets changeFailed, which nothing here clears.
 */
#include "platform/failure_note.h"

namespace veskoran {

void noteFailure(FailureNotes& failures, const platform::FileSystem& files, FailedStep step,
                 std::string_view file) {
  // A later failing call would replace this error, so writeBack notes before deleting its copy.
  noteFailure(failures, step, file, files.lastError());
}

void noteFailure(FailureNotes& failures, FailedStep step, std::string_view file, int error) {
  failures.notes.push_back({step, std::string(file), error});
  failures.changeFailed = true;
}

}  // namespace veskoran
