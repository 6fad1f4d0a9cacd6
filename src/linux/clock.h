// The one clock the Linux layers bound their waits by, and the one bounded wait.
#pragma once

#include "platform.h"

namespace lpk::platform {

// Milliseconds of a monotonic clock, which no change of the system time
// moves. The layers' tests link a fake clock in its place.
long long now_ms();

// What is left until the deadline, in milliseconds; 0 once it has passed.
inline int left_ms(long long deadline) {
  long long const left = deadline - now_ms();
  return left > 0 ? static_cast<int>(left) : 0;
}

// How long a compositor, an X server or a bus has to answer one exchange
// with lpk (a layer's opening, a read, the calls of a tap): they answer within
// milliseconds when well, KWin in up to a second when it first reads lpk's
// .desktop file. A peer that is silent this long is taken for hung, and the
// run ends with status 2 well inside 5 s.
inline constexpr int answer_timeout_ms = 3000;

// Waits until done() holds, for at most timeout_ms: each turn, next(left_ms)
// waits at most left_ms for one more thing to happen and takes it in, or
// gives the result that ends the wait. The result is Result{} (Fault::none,
// or a peer's answer `ok`) once done; `late` when the time ran out first.
template <typename Result, typename Done, typename Next>
Result wait_until(long long timeout_ms, Result late, Done done, Next next) {
  long long const deadline = now_ms() + timeout_ms;
  while (!done()) {
    long long const left = deadline - now_ms();
    if (left <= 0) {
      return late;
    }
    Result const result = next(static_cast<int>(left));
    if (result != Result{}) {
      return result;
    }
  }
  return Result{};
}

} // namespace lpk::platform
