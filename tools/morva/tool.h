// What every subcommand works with: the platform's file services and clock,
// and the two output streams. Errors go to `err` as "morva: ..." lines.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"

namespace veskoran::morva {

// Exit codes of the tool.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;  // bad input, or a file that is missing, damaged or cannot be written
constexpr int kExitUsage = 2;   // the command line itself is wrong

struct Tool {
  platform::FileSystem& files;
  platform::Clock& clock;
  std::ostream& out;
  std::ostream& err;
  // The process environment, for the commands that read the files a run
  // would read (CONFIG.RA follows RA).
  std::vector<std::string> environment;

  // Reports `message` and gives kExitFailed.
  int fail(std::string_view message) const;
  // Reports `message` with a pointer to the command's help and gives
  // kExitUsage.
  int usage(std::string_view command, std::string_view message) const;
};

}  // namespace veskoran::morva
