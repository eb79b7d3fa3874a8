/*
 * Sleeps on through signals, each retry asking only for the time left.
 */
#include "platform/clock.h"

#include <time.h>

#include <cerrno>

namespace veskoran::platform {

void Clock::pause(std::uint32_t milliseconds) {
  struct timespec wanted {};
  wanted.tv_sec = static_cast<time_t>(milliseconds / 1000);
  // 1500 ms leaves 500 here, so 500000000 ns, under nanosleep's one-second limit.
  wanted.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  struct timespec left {};
  while (::nanosleep(&wanted, &left) != 0 && errno == EINTR) wanted = left;
}

}  // namespace veskoran::platform
