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

// What a fix comes to when it can be done as it stands: a shell command
// (`run:`), or a line to write into the configuration file in place of the
// keyword's line (`set:`).
struct Remedy {
  std::string command;
  std::string setting;  // "keyword=value"
};

class CheckReport {
 public:
  explicit CheckReport(std::ostream& out) : out_(out) {}

  void problem(std::string_view what, std::string_view fix, const Remedy& remedy = {});
  void warning(std::string_view what);
  void note(std::string_view what);
  int problems() const { return problems_; }
  // Whether a problem reported so far names `text` (a path).
  bool named(std::string_view text) const { return said_.find(text) != std::string::npos; }

 private:
  std::ostream& out_;
  int problems_ = 0;
  std::string said_;
};

// A path as the settings give it, as the shell names it: "\\" and a drive
// mapped, and each part found whatever its case, as the run finds it; in
// single quotes for a command.
std::string shellPath(std::string_view path);

// The first leading part of `path` (up to and with a separator) that is not
// there, found as the run looks paths up; empty when the whole path is.
std::string missingPart(platform::FileSystem& files, std::string_view path);

// Reads the configuration as the run does (name rule, loadSettings) and
// reports where it looked and what hides or spoils a setting. True, with
// `*settings` filled, when the run would accept it.
bool checkConfiguration(platform::Platform& platform, CheckReport& report, Settings* settings);

// The settled register that a running run holds locked: looked for in the
// bank directory and in the current directory. True when one is held.
bool runLockHeld(platform::FileSystem& files, const Settings& settings, CheckReport& report);

}  // namespace veskoran::morva
