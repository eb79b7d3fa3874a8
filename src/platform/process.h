// The running process: its environment and its own path.
#pragma once

#include <string>
#include <vector>

namespace veskoran::platform {

// The environment entries in their order.
std::vector<std::string> processEnvironment();

// The program's own full path (/proc/self/exe), or `fallback` when the
// kernel cannot tell it.
std::string programPath(const char* fallback);

}  // namespace veskoran::platform
