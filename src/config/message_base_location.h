// Where the Hudson message base lies: read from the BBS's CONFIG.RA, which
// the environment variable RA points to.
#pragma once

#include "platform/platform.h"
#include "text/counted_string.h"

namespace veskoran {

constexpr std::size_t kMessageBasePathCapacity = 96;

// CONFIG.RA, the BBS's system file: only the counted message base directory
// at offset 995 (a length byte and room for 96 bytes) is read.
extern const char kConfigRaName[];  // "CONFIG.RA"
constexpr std::size_t kConfigRaPathOffset = 995;
constexpr std::size_t kConfigRaPathField = 1 + kMessageBasePathCapacity;           // 97
constexpr std::size_t kConfigRaShortest = kConfigRaPathOffset + kConfigRaPathField;  // 1092

// The Hudson message base directory, without a trailing backslash.
struct MessageBasePath {
  CountedString path;
};

// Where CONFIG.RA is looked for: "$RA\CONFIG.RA" after the first environment
// entry that begins with exactly "RA=", else CONFIG.RA in the current
// directory. False when the RA value is longer than 244 characters.
[[nodiscard]] bool configRaPath(const std::vector<std::string>& environment, std::string* path);

// Fills `base` from CONFIG.RA. False when the file cannot be opened, is
// shorter than 1092 bytes, or its length byte is above 96.
bool locateMessageBase(platform::Platform& platform, MessageBasePath* base);

}  // namespace veskoran
