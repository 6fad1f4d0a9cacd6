// The lock keys under GNOME without root: mutter's RemoteDesktop interface on the session bus.
//
// One connection holds one RemoteDesktop session: created on the first key
// operation, it tells mutter's own lock state at once; it is started only for
// the first tap, because from Start on GNOME's top bar shows its
// remote-access indicator; it is stopped, and the connection closed, when
// lpk lets the keyboard go, after the last switch or a fault.
#include "linux/clock.h"
#include "linux/evdev.h"
#include "linux/layer.h"
#include "linux/mutter_bus.h"
#include "linux/mutter_faults.h"

namespace lpk::platform {
namespace {

namespace bus = mutter_bus;

// mutter shows a tap in its session's properties 25-90 ms after it, under
// emulation; its main thread, which tells them, may lag its input thread for
// a while. A wait here only ends early.
constexpr int show_timeout_ms = 3000;
// Stopping the session only tidies up, as mutter closes it anyway when lpk's
// connection goes: a short bound keeps a run that has waited already inside 5 s.
constexpr int stop_timeout_ms = 1000;

struct Key {
  LockKey key;
  bool bus::Locks::*lock; // null for a key whose tap shows nowhere
};

// GNOME keeps no ScrollLock state at all: it reads as off, and its tap,
// which reaches the focused window as any key does, shows nowhere.
constexpr Key keys[] = {
    {LockKey::num, &bus::Locks::num},
    {LockKey::caps, &bus::Locks::caps},
    {LockKey::scroll, nullptr},
};
static_assert(lists_every_key(keys));

enum class Stage : unsigned char { none, created, started };

struct State {
  Stage stage = Stage::none;
  // Why the session could not be had: the answer stays for the whole run.
  Fault unreachable = Fault::none;
  // Both locks come with every read: reads one after another with no tap
  // between them (--status, or the uinput layer asking) take the first's.
  bool read_since_tap = false;
  bus::Locks locks{};
  // mutter or the bus did not answer: finish asks it nothing more.
  bool silent = false;
};

State state;

// The session, created on the first key operation that needs one; mutter
// has until the deadline to answer.
Fault open_session(long long deadline) {
  if (state.stage != Stage::none || state.unreachable != Fault::none) {
    return state.unreachable;
  }
  bus::Answer answer = bus::connect();
  if (answer == bus::Answer::ok) {
    answer = bus::create_session(left_ms(deadline));
  }
  if (answer != bus::Answer::ok) {
    state.unreachable = bus::fault_for(answer, &state.silent);
    return state.unreachable;
  }
  state.stage = Stage::created;
  return Fault::none;
}

Fault read_session(long long deadline, bus::Locks *locks) {
  Fault fault = open_session(deadline);
  if (fault == Fault::none && !state.read_since_tap) {
    fault = bus::fault_for(bus::read_locks(left_ms(deadline), &state.locks), &state.silent);
    state.read_since_tap = fault == Fault::none;
  }
  *locks = state.locks;
  return fault;
}

Opening open() {
  bus::Answer answer = bus::connect();
  if (answer == bus::Answer::ok) {
    answer = bus::find_service(answer_timeout_ms);
  }
  Fault const why_not = bus::fault_for(answer, &state.silent);
  return {why_not, false, state.silent};
}

Fault read(LockKey key, bool *on) {
  *on = false;
  // ScrollLock reads as off, with no session.
  if (!evdev(key).tap_shows) {
    return Fault::none;
  }
  bus::Locks locks{};
  Fault const fault = read_session(now_ms() + answer_timeout_ms, &locks);
  *on = fault == Fault::none && locks.*row_of(keys, key).lock;
  return fault;
}

// Taps the key in a started session and waits until mutter's state shows it.
Fault tap(LockKey key) {
  long long const deadline = now_ms() + answer_timeout_ms;
  EvdevKey const &row = evdev(key);
  bus::Locks locks{};
  Fault fault = row.tap_shows ? read_session(deadline, &locks) : open_session(deadline);
  if (fault != Fault::none) {
    return fault;
  }
  if (state.stage == Stage::created) {
    fault = bus::fault_for(bus::start(left_ms(deadline)), &state.silent);
    if (fault != Fault::none) {
      return fault;
    }
    state.stage = Stage::started;
  }
  state.read_since_tap = false;
  fault = bus::fault_for(bus::notify_key(left_ms(deadline), row.code, true), &state.silent);
  if (fault == Fault::none) {
    fault = bus::fault_for(bus::notify_key(left_ms(deadline), row.code, false), &state.silent);
  }
  if (fault != Fault::none || !row.tap_shows) {
    return fault;
  }
  // The last state read, updated by what the session signals from now on.
  bool bus::Locks::*const lock = row_of(keys, key).lock;
  bool const want = !(locks.*lock);
  return wait_until(
      show_timeout_ms, not_shown, [&locks, lock, want] { return locks.*lock == want; },
      [&locks](int left) { return bus::fault_for(bus::next_locks(left, &locks), &state.silent); });
}

Fault finish() {
  // mutter 43 stops only a started session ("Session not started"); one that
  // never started closes with the connection, as mutter sees lpk leave, and
  // so does one whose mutter stopped answering.
  if (state.stage == Stage::started && !state.silent) {
    static_cast<void>(bus::stop(stop_timeout_ms));
  }
  bus::disconnect();
  state = State{};
  return Fault::none;
}

} // namespace

extern Layer const mutter_layer{"mutter", open, read, tap, finish};

} // namespace lpk::platform
