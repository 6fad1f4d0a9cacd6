// The monotonic clock of the real command.
#include "linux/clock.h"

#include <ctime>

namespace lpk::platform {

long long now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace lpk::platform
