// Runs a stretch of a test from inside another directory, for files that the
// system looks for in the current directory (CONFIG.RA without RA, relative
// settings, the log and the registers). The directory before is restored.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace veskoran::testing {

class InDirectory {
 public:
  explicit InDirectory(const std::string& path) {
    if (::getcwd(saved_, sizeof saved_) == nullptr) saved_[0] = '\0';
    if (::chdir(path.c_str()) != 0) ADD_FAILURE() << "cannot enter " << path;
  }
  ~InDirectory() {
    if (saved_[0] != '\0' && ::chdir(saved_) != 0) ADD_FAILURE() << "cannot go back to " << saved_;
  }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  char saved_[4096];
};

}  // namespace veskoran::testing
