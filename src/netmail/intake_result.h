// How taking in an attached file ended; kept in the message's outcome so that
// the sysop can tell a file that did not arrive from one that was refused.
// Only the first four let the message go: a file is taken in exactly once,
// or its message waits.
#pragma once

#include <cstdint>
#include <string>

namespace veskoran {

enum class IntakeResult : std::uint8_t {
  TakenIn,    // the file is in the bank directory (or already was)
  NoName,     // the subject names no usable file name
  BankFile,   // the name is one of the bank's own files: never replaced
  NoSource,   // no regular file at the subject's path, or one outside secfile
  NotCopied,  // the copy could not be made sure in the bank directory; the source stays
  // The source could not be looked at or read, for a reason other than its
  // absence (a failing disk, no permission, secfile itself missing): the
  // message stays for a later run.
  SourceUnreadable,
  // The file is in the bank directory, but its source could not be deleted,
  // or its deletion made to last: the message stays, so that a later run
  // finishes the intake instead of leaving a second copy in secfile.
  SourceKept,
};

// An intake that left its message: the failed call's file and the system's
// error (lastError()).
struct IntakeFailure {
  std::string file;
  int error = 0;
};

}  // namespace veskoran
