// The one clock the Linux layers bound their waits by.
#pragma once

#include <ctime>

namespace lpk::platform {

// Milliseconds of a monotonic clock, which no change of the system time moves.
inline long long monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace lpk::platform
