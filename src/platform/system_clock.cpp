#include "platform/system_clock.h"

#include <time.h>

namespace veskoran::platform {

Moment SystemClock::now() {
  time_t seconds = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&seconds, &local);
  Moment moment;
  moment.year = local.tm_year + 1900;
  moment.month = local.tm_mon + 1;
  moment.day = local.tm_mday;
  moment.hour = local.tm_hour;
  moment.minute = local.tm_min;
  moment.second = local.tm_sec;
  // The same wall-clock fields read back as UTC: local time as if it were UTC.
  struct tm asUtc = local;
  moment.localEpochSeconds = static_cast<std::uint32_t>(::timegm(&asUtc));
  return moment;
}

}  // namespace veskoran::platform
