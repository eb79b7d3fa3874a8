// The version of the system, as the build was configured with it
// (cmake/version.cmake): the release and, built from a git checkout, what
// `git describe` said.
#pragma once

#include <string_view>

namespace veskoran {

// "0.1.0", or "0.1.0 (git 11d86ad)".
std::string_view programVersion();

// The version stands in the program file between kVersionMarkStart and
// kVersionMarkEnd, so that the sysop's tool can read which version a copy
// of the program is without running it.
extern const char kVersionMarkStart[];  // "\x01veskoran-version:"
constexpr char kVersionMarkEnd = '\x01';

}  // namespace veskoran
