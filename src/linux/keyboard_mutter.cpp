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

namespace lpk::platform {
namespace {

namespace bus = mutter_bus;

constexpr Fault no_systemd_library =
    why("cannot load libsystemd.so.0, which lpk needs to reach GNOME: install libsystemd0");
constexpr Fault no_mutter =
    why("GNOME's remote desktop service (mutter) is not on the session bus: run lpk in "
        "a GNOME session, as its user");
constexpr Fault mutter_refused =
    why("GNOME refused a remote desktop session, as it does on the lock and login "
        "screens: unlock the screen and run lpk again");
constexpr Fault mutter_failed = why("GNOME ended the remote desktop session or stopped answering");
constexpr Fault not_shown = why("the compositor did not show the new lock state");

// mutter shows a tap in its session's properties 25-90 ms after it, under
// emulation; its main thread, which tells them, may lag its input thread for
// a while. A wait here only ends early.
constexpr int show_timeout_ms = 3000;

struct Key {
  LockKey key;
  bool bus::Locks::*lock; // null where GNOME keeps no state
};

// GNOME keeps no ScrollLock state at all: it reads as off, and its tap,
// which reaches the focused window as any key does, shows nowhere.
constexpr Key keys[] = {
    {LockKey::num, &bus::Locks::num},
    {LockKey::caps, &bus::Locks::caps},
    {LockKey::scroll, nullptr},
};

enum class Stage : unsigned char { none, created, started };

struct State {
  Stage stage = Stage::none;
  // Why the session could not be had: the answer stays for the whole run.
  Fault unreachable = Fault::none;
  // Both locks come with every read: reads one after another with no tap
  // between them (--status, or the uinput layer asking) take the first's.
  bool read_since_tap = false;
  bus::Locks locks{};
};

State state;

Fault fault_of(bus::Answer answer) {
  switch (answer) {
  case bus::Answer::ok:
    return Fault::none;
  case bus::Answer::no_library:
    return no_systemd_library;
  case bus::Answer::absent:
    return no_mutter;
  case bus::Answer::refused:
    return mutter_refused;
  case bus::Answer::timed_out:
    return not_shown;
  case bus::Answer::failed:
    break;
  }
  return mutter_failed;
}

// The session, created on the first key operation that needs one.
Fault open_session() {
  if (state.stage != Stage::none || state.unreachable != Fault::none) {
    return state.unreachable;
  }
  bus::Answer answer = bus::connect();
  if (answer == bus::Answer::ok) {
    answer = bus::create_session();
  }
  if (answer != bus::Answer::ok) {
    state.unreachable = fault_of(answer);
    return state.unreachable;
  }
  state.stage = Stage::created;
  return Fault::none;
}

Fault read_session(bus::Locks *locks) {
  Fault fault = open_session();
  if (fault == Fault::none && !state.read_since_tap) {
    fault = fault_of(bus::read_locks(&state.locks));
    state.read_since_tap = fault == Fault::none;
  }
  *locks = state.locks;
  return fault;
}

Opening open() {
  bus::Answer answer = bus::connect();
  if (answer == bus::Answer::ok) {
    answer = bus::find_service();
  }
  return {fault_of(answer), false};
}

Fault read(LockKey key, bool *on) {
  *on = false;
  Key const *row = find_key(keys, key);
  // ScrollLock reads as off, with no session.
  if (row == nullptr || row->lock == nullptr) {
    return Fault::none;
  }
  bus::Locks locks{};
  Fault const fault = read_session(&locks);
  *on = fault == Fault::none && locks.*row->lock;
  return fault;
}

// Taps the key in a started session and waits until mutter's state shows it.
Fault tap(LockKey key) {
  Key const *row = find_key(keys, key);
  bus::Locks locks{};
  Fault fault = row != nullptr && row->lock != nullptr ? read_session(&locks) : open_session();
  if (fault != Fault::none || row == nullptr) {
    return fault;
  }
  if (state.stage == Stage::created) {
    fault = fault_of(bus::start());
    if (fault != Fault::none) {
      return fault;
    }
    state.stage = Stage::started;
  }
  unsigned const code = evdev(key).code;
  state.read_since_tap = false;
  fault = fault_of(bus::notify_key(code, true));
  if (fault == Fault::none) {
    fault = fault_of(bus::notify_key(code, false));
  }
  if (fault != Fault::none || row->lock == nullptr) {
    return fault;
  }
  // The last state read, updated by what the session signals from now on.
  bool const want = !(locks.*row->lock);
  return wait_until(
      show_timeout_ms, not_shown, [&locks, row, want] { return locks.*row->lock == want; },
      [&locks](int left_ms) { return fault_of(bus::next_locks(left_ms, &locks)); });
}

Fault finish() {
  // mutter 43 stops only a started session ("Session not started"); one that
  // never started closes with the connection, as mutter sees lpk leave.
  if (state.stage == Stage::started) {
    static_cast<void>(bus::stop());
  }
  bus::disconnect();
  state = State{};
  return Fault::none;
}

} // namespace

extern Layer const mutter_layer{"mutter", open, read, tap, finish};

} // namespace lpk::platform
