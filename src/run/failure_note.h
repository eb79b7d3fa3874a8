// A change the run could not make, noted where it failed: what was tried,
// on which file, and the system's error read right after the failing call.
// Each goes into the history ahead of the record of the message it concerns,
// and a run that noted one ends with exit code 4: nothing is reported done
// that was not done.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veskoran {

struct RunState;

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

// Notes that `step` failed on `file`, with the error the run's file system
// gives for its last failed call.
void noteFailure(RunState& state, FailedStep step, std::string_view file);
// The same with the error given (0 for a cause that is not the system's).
void noteFailure(RunState& state, FailedStep step, std::string_view file, int error);

}  // namespace veskoran
