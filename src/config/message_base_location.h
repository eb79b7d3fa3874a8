// Where the Hudson message base lies: read from the BBS's CONFIG.RA, which
// the environment variable RA points to.
#pragma once

#include "platform/platform.h"
#include "text/counted_string.h"

namespace veskoran {

constexpr std::size_t kMessageBasePathCapacity = 96;

// The Hudson message base directory, without a trailing backslash.
struct MessageBasePath {
  CountedString path;
};

// Fills `base` from CONFIG.RA. False when the file cannot be opened, is
// shorter than 1092 bytes, or its length byte is above 96.
bool locateMessageBase(platform::Platform& platform, MessageBasePath* base);

}  // namespace veskoran
