// Runs a program and keeps what it printed, for black-box tests of a tool
// whose output is its answer.
#pragma once

#include <string>
#include <vector>

namespace veskoran::testing {

struct CapturedRun {
  int exitCode = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs `program` with `arguments` in `workingDirectory`, with the given
// environment, and collects its standard output and standard error.
CapturedRun runCaptured(const std::string& program, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment, const std::string& workingDirectory);

}  // namespace veskoran::testing
