// Reads a JAM base through the fidonet-jam npm package (installed into
// tests/msgbase/jam_reader by test.sh): a reader no one here wrote. Each
// message comes back as one flat line of JSON, texts in hex.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/test_platform.h"

namespace veskoran::testing {

// One line per message, by index position; nothing when the reader failed.
std::vector<std::string> readJamThroughPackage(const TempDir& scratch, const std::string& jamPath);

// The value of `key` in one such line: a string's text or a number's digits.
std::string jsonField(const std::string& line, const std::string& key);

std::string hexBytes(std::string_view bytes);

}  // namespace veskoran::testing
