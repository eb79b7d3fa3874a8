// What `morva check` and `morva plan` report as they read a bank the way a
// run would: problems (a run would not work as it should), warnings (worth a
// look, the run copes) and plain notes, each problem with how to fix it.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "platform/platform.h"

namespace veskoran::morva {

class CheckReport {
 public:
  explicit CheckReport(std::ostream& out) : out_(out) {}

  void problem(std::string_view what, std::string_view fix);
  void warning(std::string_view what);
  void note(std::string_view what);
  int problems() const { return problems_; }

 private:
  std::ostream& out_;
  int problems_ = 0;
};

// Reads the configuration as the run does (name rule, loadSettings) and
// reports where it looked and what hides or spoils a setting. True, with
// `*settings` filled, when the run would accept it.
bool checkConfiguration(platform::Platform& platform, CheckReport& report, Settings* settings);

// The settled register that a running run holds locked: looked for in the
// bank directory and in the current directory. True when one is held.
bool runLockHeld(platform::FileSystem& files, const Settings& settings, CheckReport& report);

}  // namespace veskoran::morva
