// How taking in an attached file ended; kept in the message's outcome so that
// the sysop can tell a file that did not arrive from one that was refused.
#pragma once

#include <cstdint>

namespace veskoran {

enum class IntakeResult : std::uint8_t {
  TakenIn,    // the file is in the bank directory (or already was)
  NoName,     // the subject names no usable file name
  BankFile,   // the name is one of the bank's own files: never replaced
  NoSource,   // no regular file at the subject's path, or one outside secfile
  NotCopied,  // the copy could not be made; the source stays
};

}  // namespace veskoran
