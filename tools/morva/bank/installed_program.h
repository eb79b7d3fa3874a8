// The installed clearing program that banks link to, and the version a
// program file carries, read from its bytes without running it.
#pragma once

#include <string>

#include "platform/file_system.h"
#include "platform/program_location.h"

namespace veskoran::morva {

// The veskoran beside this tool's own file (a build directory), else the
// one in the sbin directory beside its bin directory (/usr/bin/morva:
// /usr/sbin/veskoran). Empty when neither is there.
std::string installedProgram(platform::ProgramLookup& lookup);

// The version that the program file at `path` was built as (the mark of
// run/version.h). False, with `*problem` set, when the file cannot be read
// or holds no mark (a build before the version was kept).
bool programFileVersion(platform::FileSystem& files, const std::string& path, std::string* version,
                        std::string* problem);

}  // namespace veskoran::morva
