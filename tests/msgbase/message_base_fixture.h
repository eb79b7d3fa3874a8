// The fixture both writer tests share: a temporary directory with a message
// base in it, the real file services behind a scripted wrapper, a clock that
// stands at 2003-03-05 09:07 and whose pauses pass at once.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/posix_file_system.h"
#include "support/scripted_file_system.h"
#include "support/test_notices.h"
#include "support/test_platform.h"

namespace veskoran::testing {

class MessageBaseFixture : public ::testing::Test {
 protected:
  MessageBaseFixture()
      : files(real), platform{files, clock, {}, dir.file("veskoran")}, state(platform) {}

  // Every file of `directory` with its bytes.
  std::map<std::string, std::string> snapshot(const std::string& directory) const {
    std::map<std::string, std::string> contents;
    for (const std::string& name : listDirectory(directory)) {
      contents[name] = readFileBytes(directory + "/" + name);
    }
    return contents;
  }

  // Whether every file the writer opened was closed again.
  bool everyOpenClosed() const {
    std::map<std::string, int> open;
    for (const std::string& event : files.trace()) {
      if (event.rfind("open ", 0) == 0) ++open[event.substr(5)];
      if (event.rfind("close ", 0) == 0) --open[event.substr(6)];
    }
    for (const auto& [name, count] : open) {
      if (count != 0) return false;
    }
    return true;
  }

  TempDir dir;
  platform::PosixFileSystem real;
  ScriptedFileSystem files;
  PauseCountingClock clock;
  platform::Platform platform;
  TestMessageBase state;
};

}  // namespace veskoran::testing
