// What the system takes from the operating system, handed to every operation
// that needs it. The run builds one from the real machine; tests build their
// own with a fixed clock, environment and program path.
#pragma once

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"

namespace veskoran::platform {

struct Platform {
  FileSystem& files;
  Clock& clock;
  // The process environment, "NAME=value" entries in their order.
  std::vector<std::string> environment;
  // The running program's full path.
  std::string programPath;
};

}  // namespace veskoran::platform
