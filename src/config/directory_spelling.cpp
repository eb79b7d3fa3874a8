#include "config/directory_spelling.h"

#include <string>

namespace veskoran {

void spellDirectoriesAsTheyStand(platform::FileSystem& files, Settings* settings) {
  for (CountedString Settings::*directory :
       {&Settings::netmail, &Settings::bankpath, &Settings::secfile, &Settings::jampath}) {
    CountedString& value = settings->*directory;
    // An empty value names the current directory, which needs no spelling.
    if (value.empty()) continue;
    value = CountedString(files.resolveDirectoryName(value.bytes()));
  }
}

}  // namespace veskoran
