// A file operation that failed: the step, the file, and the system's error
// read right after the failing call. The operations that change the bank's
// files note each one where it fails; the run writes them into the history
// ahead of the record of the message they concern, and a run that noted one
// ends with exit code 4: nothing is reported done that was not done.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace veskoran {

enum class FailedStep : std::uint8_t {
  Open = 1,
  Create = 2,
  Read = 3,
  Write = 4,
  Flush = 5,
  Delete = 6,
  Rename = 7,
  Lock = 8,
  // Not a system call: the file was read but cannot be used.
  ConfigurationUnusable = 9,  // the address or the hudson setting
  ConfigRaUnusable = 10,      // shorter than 1092 bytes, or its length byte above 96
  RaTooLong = 11,             // the RA value is longer than 244 characters
  LedgerUnusable = 12,        // shorter than its header, or its format word not 0x0102
  BaseFull = 13,              // a counter or block number of the message base is used up
  BaseRefused = 14,           // kept refused by another program since an earlier notice of the run
};

struct FailureNote {
  FailedStep step = FailedStep::Write;
  std::string file;
  int error = 0;  // errno, platform::kNotRegularFile, or 0 for a file that cannot be used
};

// The step numbers are stored in the history: a value, once given, stays.

// Where the operations note their failures: the notes not yet in the
// history, and whether any change failed since the run began.
struct FailureNotes {
  std::vector<FailureNote> notes;
  bool changeFailed = false;
};

// Notes that `step` failed on `file`, with the error `files` gives for its
// last failed call.
void noteFailure(FailureNotes& failures, const platform::FileSystem& files, FailedStep step,
                 std::string_view file);
// The same with the error given (0 for a cause that is not the system's).
void noteFailure(FailureNotes& failures, FailedStep step, std::string_view file, int error);

}  // namespace veskoran
