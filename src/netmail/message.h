// A netmail message as the scan read it: its path (the netmail directory
// text and the name the directory search gave), its header, and at most the
// first 1024 bytes of its text. Bytes past textLength are not part of the
// message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "netmail/netmail_header.h"

namespace veskoran {

struct Message {
  static constexpr std::size_t kTextLimit = 1024;
  std::string path;
  NetmailHeader header;
  std::array<std::uint8_t, kTextLimit> text{};
  std::size_t textLength = 0;
};

}  // namespace veskoran
