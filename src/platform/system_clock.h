// The machine's clock, read as local time.
#pragma once

#include "platform/clock.h"

namespace veskoran::platform {

class SystemClock : public Clock {
 public:
  Moment now() override;
};

}  // namespace veskoran::platform
