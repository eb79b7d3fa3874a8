// The local date and time, read once per form that needs the present moment.
#pragma once

#include <cstdint>

namespace veskoran::platform {

struct Moment {
  int year = 1980;   // four digits
  int month = 1;     // 1 to 12
  int day = 1;       // 1 to 31
  int hour = 0;      // 0 to 23
  int minute = 0;
  int second = 0;
  // Seconds since 1 January 1970 of this local time taken as if it were UTC
  // (the form JAM dates use).
  std::uint32_t localEpochSeconds = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Date, time and epoch seconds from one reading of the clock.
  virtual Moment now() = 0;
  // Sleeps for about `milliseconds` (the pause between tries of an open that
  // another program refuses). Tests override it so that they need not wait.
  virtual void pause(std::uint32_t milliseconds);
};

}  // namespace veskoran::platform
