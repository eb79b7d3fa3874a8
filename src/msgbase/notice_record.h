// A notice as composed: the fields the message base writers file. Apart from
// its composition (notice.h), so that the journal and the kept notices can
// hold notices.
#pragma once

#include <cstdint>
#include <string>

#include "text/counted_string.h"

namespace veskoran {

struct Notice {
  CountedString toName;
  CountedString fromName;
  CountedString subject;
  std::string body;  // 978 bytes for a receipt, 1027 for a return notice
};

// A notice kept for a later run (pending_notices.h), with what tells it from
// any other: two notices can be byte for byte alike (one payee, one sum, one
// minute), the messages that caused them cannot.
struct KeptNotice {
  std::uint64_t identity = 0;
  Notice notice;
};

}  // namespace veskoran
