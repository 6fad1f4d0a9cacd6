// The one clock the Linux layers bound their waits by, and the one bounded wait.
#pragma once

#include "platform.h"

namespace lpk::platform {

// Milliseconds of a monotonic clock, which no change of the system time
// moves. The layers' tests link a fake clock in its place.
long long now_ms();

// Waits until done() holds, for at most timeout_ms: each turn, next(left_ms)
// waits at most left_ms for one more thing to happen and takes it in, or
// gives the fault that ends the wait. Fault::none once done; `late` when the
// time ran out first.
template <typename Done, typename Next>
Fault wait_until(long long timeout_ms, Fault late, Done done, Next next) {
  long long const deadline = now_ms() + timeout_ms;
  while (!done()) {
    long long const left = deadline - now_ms();
    if (left <= 0) {
      return late;
    }
    Fault const fault = next(static_cast<int>(left));
    if (fault != Fault::none) {
      return fault;
    }
  }
  return Fault::none;
}

} // namespace lpk::platform
