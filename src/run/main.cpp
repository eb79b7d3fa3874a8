// The clearing program: takes no arguments, shows nothing, and reports only
// by its exit code.
#include "platform/platform.h"
#include "platform/posix_file_system.h"
#include "platform/process.h"
#include "platform/system_clock.h"
#include "run/run_bank.h"

int main(int, char** argv) {
  veskoran::platform::PosixFileSystem files;
  veskoran::platform::SystemClock clock;
  veskoran::platform::Platform platform{files, clock, veskoran::platform::processEnvironment(),
                                        veskoran::platform::programPath(argv[0])};
  return veskoran::runBank(platform);
}
