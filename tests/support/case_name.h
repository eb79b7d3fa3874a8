// Names of table cases in the test list. GoogleTest allows only letters,
// digits and "_" in a case's name; without a name generator a case is
// numbered, and the test list shows its bytes beside the number.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace veskoran::testing {

// `text` as a name: every run of bytes other than ASCII letters and digits
// becomes one "_", none at either end ("no CONFIG.RA" gives "no_CONFIG_RA");
// "Empty" when nothing is left.
std::string caseNameOf(const std::string& text);

// For INSTANTIATE_TEST_SUITE_P: the case as its PrintTo shows it, as a name.
struct PrintedCaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return caseNameOf(::testing::PrintToString(info.param));
  }
};

// The same after the case's place in the table, for tables whose texts
// differ only in blanks and punctuation ("12" and "12 ").
struct NumberedCaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return std::to_string(info.index) + "_" + caseNameOf(::testing::PrintToString(info.param));
  }
};

}  // namespace veskoran::testing
