// The clearing program. Called without arguments, as a mail event calls
// it, it makes one run, shows nothing, and reports only by its exit code.
// With an argument it clears nothing (run/command_line.h).
#include "platform/platform.h"
#include "platform/posix_file_system.h"
#include "platform/process.h"
#include "platform/program_location.h"
#include "platform/system_clock.h"
#include "run/command_line.h"
#include "run/run_bank.h"

#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
  veskoran::platform::keepHeapForTheRun();
  const veskoran::ProgramRequest request = veskoran::readCommandLine(argc, argv);
  if (request != veskoran::ProgramRequest::Run) {
    const veskoran::CommandLineAnswer answer = veskoran::answerCommandLine(request);
    if (!veskoran::platform::writeStandardOutput(answer.out) ||
        !veskoran::platform::writeStandardError(answer.err)) {
      return 2;
    }
    return answer.exitCode;
  }
  veskoran::platform::PosixFileSystem files;
  veskoran::platform::SystemClock clock;
  veskoran::platform::PosixProgramLookup lookup;
  std::vector<std::string> environment = veskoran::platform::processEnvironment();
  std::string programPath =
      veskoran::platform::locateProgram(lookup, argc > 0 ? argv[0] : nullptr, environment);
  veskoran::platform::Platform platform{files, clock, std::move(environment), std::move(programPath)};
  return veskoran::runBank(platform);
}
