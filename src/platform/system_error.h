// The system's own words for a failed call, for the history and the tools:
// every failure the bank reports names its file and this text.
#pragma once

#include <string>

namespace veskoran::platform {

// Not an errno value: the name stands for something that is not a regular
// file (a directory, a device, a FIFO, a symbolic link where none is
// followed), which the file services refuse.
constexpr int kNotRegularFile = -1;

// The C library's text for `error` ("No space left on device"); "not a
// regular file" for kNotRegularFile; "no error recorded" for 0.
std::string systemErrorText(int error);

}  // namespace veskoran::platform
