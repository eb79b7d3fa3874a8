// A message as a message base lists it, read back for the screen. Names and
// subject are the stored bytes (GB2312).
#pragma once

#include <cstdint>
#include <string>

namespace veskoran::morva {

struct StoredNotice {
  std::uint32_t number = 0;
  unsigned board = 0;  // Hudson only
  std::string date;    // as the base's own form gives it
  std::string toName;
  std::string fromName;
  std::string subject;
};

}  // namespace veskoran::morva
