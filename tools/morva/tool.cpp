/*
 * Reports errors on the error stream and returns the matching exit code, so a command can end by
 * returning the call.
 */
#include "tool.h"

namespace veskoran::morva {

int Tool::fail(std::string_view message) const {
  err << "morva: " << message << '\n';
  return kExitFailed;
}

int Tool::usage(std::string_view command, std::string_view message) const {
  err << "morva " << command << ": " << message << "\n(see 'morva " << command << " --help')\n";
  return kExitUsage;
}

}  // namespace veskoran::morva
