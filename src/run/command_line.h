// The program's command line. A mail event calls the program without
// arguments, and then it clears. With any argument it clears nothing: it
// answers --help and --version, and anything else is a mistake that must
// not start a run.
#pragma once

#include <cstdint>
#include <string>

namespace veskoran {

enum class ProgramRequest : std::uint8_t { Run, Help, Version, Usage };

// What the arguments after the program's name ask for.
ProgramRequest readCommandLine(int argc, const char* const* argv);

// The answer to a request other than Run: the text for standard output and
// for standard error, and the exit code.
struct CommandLineAnswer {
  std::string out;
  std::string err;
  int exitCode = 0;
};
CommandLineAnswer answerCommandLine(ProgramRequest request);

}  // namespace veskoran
