// mutter's own RemoteDesktop session set-up, for the benchmark: connects and
// creates, reads, starts and stops a session as lpk does, and taps CapsLock
// twice (so the state ends as it began), printing the ms each step took:
// connect create read start tap stop.
#include <cstdio>
#include <linux/input-event-codes.h>

#include "linux/clock.h"
#include "linux/mutter_bus.h"

namespace bus = lpk::platform::mutter_bus;

namespace {

// Each call's bound, as lpk gives a whole exchange.
constexpr int reply_ms = lpk::platform::answer_timeout_ms;

// One CapsLock tap, until mutter's property shows it.
bool tap(bool *caps) {
  bool const want = !*caps;
  if (bus::notify_key(reply_ms, KEY_CAPSLOCK, true) != bus::Answer::ok ||
      bus::notify_key(reply_ms, KEY_CAPSLOCK, false) != bus::Answer::ok) {
    return false;
  }
  bus::Locks locks{false, *caps};
  while (locks.caps != want) {
    if (bus::next_locks(10000, &locks) != bus::Answer::ok) {
      return false;
    }
  }
  *caps = want;
  return true;
}

} // namespace

// The ms since the last call.
long long lap() {
  static long long last = lpk::platform::now_ms();
  long long const now = lpk::platform::now_ms();
  long long const took = now - last;
  last = now;
  return took;
}

int main() {
  static_cast<void>(lap());
  if (bus::connect() != bus::Answer::ok) {
    return 2;
  }
  long long const connect = lap();
  if (bus::create_session(reply_ms) != bus::Answer::ok) {
    return 2;
  }
  long long const create = lap();
  bus::Locks locks{};
  if (bus::read_locks(reply_ms, &locks) != bus::Answer::ok) {
    return 2;
  }
  long long const read = lap();
  if (bus::start(reply_ms) != bus::Answer::ok) {
    return 2;
  }
  long long const start = lap();
  bool caps = locks.caps;
  if (!tap(&caps)) {
    return 2;
  }
  long long const tapped = lap();
  // The second tap is not timed: it only puts CapsLock back.
  if (!tap(&caps)) {
    return 2;
  }
  static_cast<void>(lap());
  if (bus::stop(reply_ms) != bus::Answer::ok) {
    return 2;
  }
  long long const stop = lap();
  bus::disconnect();
  std::printf("%lld %lld %lld %lld %lld %lld\n", connect, create, read, start, tapped, stop);
  return 0;
}
