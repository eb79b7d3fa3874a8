/*
 * Runs a Node script over a JAM base and returns its output line by line, with helpers to pick a
 * value out of such a line and to put expected bytes in the same hex form.
 */
#include "support/jam_package_reader.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>

namespace veskoran::testing {

std::string hexBytes(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    // Without the cast a char of 0x80 or above could be negative and index before the table. 0xE2
    // gives "e2".
    out += digits[static_cast<std::uint8_t>(c) >> 4];
    out += digits[static_cast<std::uint8_t>(c) & 15];
  }
  return out;
}

std::string jsonField(const std::string& line, const std::string& key) {
  const std::string tag = "\"" + key + "\":";
  std::size_t at = line.find(tag);
  if (at == std::string::npos) return "<missing " + key + ">";
  at += tag.size();
  // A string ends at the very next quote, with no unescaping; that is enough for texts written in
  // hex.
  if (line[at] == '"') return line.substr(at + 1, line.find('"', at + 1) - at - 1);
  return line.substr(at, line.find_first_of(",}", at) - at);
}

std::vector<std::string> readJamThroughPackage(const TempDir& scratch, const std::string& jamPath) {
  const std::string reader = std::string(VESKORAN_SOURCE_DIR) + "/tests/msgbase/jam_reader/read_jam.js";
  const char* path = std::getenv("PATH");
  const std::string out = scratch.file("reader.out");
  const std::string command = "node " + reader + " " + jamPath + " > " + out;
  int code = runProgram("/bin/sh", {"-c", command},
                        {std::string("PATH=") + (path ? path : "/usr/bin:/bin")}, scratch.path());
  // A failed run yields no lines at all, even if it had already written some.
  if (code != 0) return {};
  std::vector<std::string> lines;
  std::istringstream in(readFileBytes(out));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace veskoran::testing
