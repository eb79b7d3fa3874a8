// Whether a central run could append to its log, VESKORAN.LOG in the
// directory it runs in, asked as the run opens it and changing nothing: a
// central run that cannot append to it ends with exit code 4 before it
// recovers or handles anything.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace veskoran::morva {

// Empty when a run could append to the log at `path` (or create it); else
// why not, in words.
std::string logRefusal(platform::FileSystem& files, const std::string& path);

}  // namespace veskoran::morva
