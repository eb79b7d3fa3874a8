/*
 * Reduces a text to a name in one pass, remembering dropped bytes as a pending gap.
 */
#include "support/case_name.h"

namespace veskoran::testing {

std::string caseNameOf(const std::string& text) {
  std::string name;
  bool gap = false;
  for (char c : text) {
    bool kept = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!kept) {
      gap = true;
      continue;
    }
    // Waits for the next kept byte, so dropped bytes at either end leave no "_".
    if (gap && !name.empty()) name += '_';
    gap = false;
    name += c;
  }
  return name.empty() ? "Empty" : name;
}

}  // namespace veskoran::testing
