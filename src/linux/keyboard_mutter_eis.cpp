// The lock keys under GNOME with nothing in its top bar: keys through mutter's EIS, on a session never
// started.
//
// One connection to the session bus holds one RemoteDesktop session, made
// when lpk first asks; its ConnectToEIS gives a socket for libei, on which
// mutter offers a keyboard. mutter creates no remote-access handle for that,
// so GNOME Shell shows no indicator, as it does from Start on. The session
// ends with the connection, when lpk lets the keyboard go: mutter refuses
// to stop a session that never started.
#include "linux/clock.h"
#include "linux/evdev.h"
#include "linux/layer.h"
#include "linux/mutter_bus.h"
#include "linux/mutter_eis.h"
#include "linux/mutter_faults.h"

namespace lpk::platform {
namespace {

namespace bus = mutter_bus;
namespace eis = mutter_eis;

constexpr Fault no_libei = why("cannot load libei.so.1 (1.4 or later), which lpk needs to reach GNOME's EIS: "
                               "install libei1");
constexpr Fault no_eis = why("GNOME offers lpk no EIS connection (mutter 45 or later does)");
constexpr Fault eis_lost = why("lost the connection to GNOME's EIS");
constexpr Fault no_keyboard = why("GNOME's EIS gave lpk no keyboard to type with");

// mutter resumes its keyboard 48-154 ms after the connection, answers a
// round trip at once and shows a tap in its properties 25-90 ms after it,
// under emulation; its main thread may lag its input thread for a while
// after it starts. A wait here only ends early. The calls that set the way
// up share answer_timeout_ms.
constexpr int keyboard_timeout_ms = 3000;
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
static_assert(lists_every_key(keys));

struct State {
  bool tried = false;
  bool on_bus = false;            // the session bus was asked
  mutter_offers::Offers offers{}; // what the session offers
  Fault connection = Fault::none; // why the connection could not be had, for the whole run
  // The keyboard takes keys; where mutter may tell modifiers, a round trip
  // has also shown whether it does.
  bool ready = false;
  eis::Seen seen{};
  // The session's properties, where mutter tells no modifiers (before 49.5):
  // both locks come with every read, and a read with no tap since takes it.
  bool read_since_tap = false;
  bus::Locks properties{};
  // mutter or the bus did not answer: the choice of a layer ends here.
  bool silent = false;
};

State state;

Fault connect() {
  // Without libei the bus is not asked at all: the Start way, later in the
  // order, is then the one that reaches mutter.
  if (!eis::load()) {
    return no_libei;
  }
  state.on_bus = true;
  long long const deadline = now_ms() + answer_timeout_ms;
  bus::Answer answer = bus::connect();
  if (answer == bus::Answer::ok) {
    answer = bus::find_service(left_ms(deadline));
  }
  if (answer == bus::Answer::ok) {
    answer = bus::create_session(left_ms(deadline));
  }
  // What the session offers, not mutter's version, tells whether it has EIS.
  if (answer == bus::Answer::ok) {
    answer = bus::offers(left_ms(deadline), &state.offers);
  }
  if (answer != bus::Answer::ok) {
    return bus::fault_for(answer, &state.silent);
  }
  if (!state.offers.eis) {
    return no_eis;
  }
  // Before 49 mutter tells the locks in its properties alone: a run that
  // only reads them needs no keyboard there, nor the wait for one.
  if (only_reads() && !state.offers.locks_deprecated) {
    return Fault::none;
  }
  int fd = -1;
  answer = bus::connect_to_eis(left_ms(deadline), &fd);
  // A mutter that does not answer at all has hung.
  if (bus::silent(answer)) {
    return bus::fault_for(answer, &state.silent);
  }
  if (answer != bus::Answer::ok) {
    return no_eis;
  }
  return eis::begin(fd, &state.seen) == eis::Answer::ok ? Fault::none : eis_lost;
}

Fault connected() {
  if (!state.tried) {
    state.tried = true;
    state.connection = connect();
  }
  return state.connection;
}

// Takes in what mutter sent on either connection, waiting at most left_ms for it.
Fault next(int left_ms) {
  if (eis::next(left_ms, bus::descriptor(), &state.seen) != eis::Answer::ok) {
    return eis_lost;
  }
  // The session's signals, queued meanwhile by sd-bus too.
  bus::Answer answer = bus::Answer::ok;
  while (answer == bus::Answer::ok) {
    answer = bus::next_locks(0, &state.properties);
  }
  return answer == bus::Answer::timed_out ? Fault::none : bus::mutter_failed;
}

// A round trip on the EIS connection: mutter has read every key before it.
Fault round_trip(int timeout_ms, Fault late) {
  unsigned const pongs = state.seen.pongs;
  if (eis::ping() != eis::Answer::ok) {
    return eis_lost;
  }
  return wait_until(
      timeout_ms, late, [pongs] { return state.seen.pongs != pongs; }, next);
}

Fault ready() {
  Fault const fault = connected();
  if (fault != Fault::none || state.ready) {
    return fault;
  }
  Fault fault_now = wait_until(
      keyboard_timeout_ms, no_keyboard, [] { return state.seen.resumed; }, next);
  // mutter 49.5 and later tell the locked modifiers as the keyboard resumes;
  // after a round trip they have come, or they will not.
  if (fault_now == Fault::none && state.offers.locks_deprecated) {
    fault_now = round_trip(keyboard_timeout_ms, no_keyboard);
  }
  // Without a keyboard the run has no way in: the fault stays for it.
  state.ready = fault_now == Fault::none;
  state.connection = fault_now;
  return fault_now;
}

// Both locks as mutter tells them: its modifiers where it sends them, else
// its session's properties, which have been read.
bus::Locks locks() {
  return state.seen.modifiers ? bus::Locks{state.seen.num, state.seen.caps} : state.properties;
}

Opening open() {
  Fault const fault = connected();
  // Where mutter or its EIS is simply not there, the next way is tried
  // quietly; a refusal or a failure is worth telling.
  bool const broken = fault != Fault::none && fault != no_libei && fault != bus::no_systemd_library &&
                      fault != bus::no_mutter && fault != no_eis;
  return {fault, broken, state.silent};
}

Fault read(LockKey key, bool *on) {
  *on = false;
  // ScrollLock reads as off, with no connection.
  if (!evdev(key).tap_shows) {
    return Fault::none;
  }
  // Where mutter may tell its modifiers, they are awaited; before 49 its
  // properties are read at once, while its keyboard is still being set up.
  Fault fault = connected();
  if (fault == Fault::none && state.offers.locks_deprecated) {
    fault = ready();
  }
  if (fault == Fault::none && !state.seen.modifiers && !state.read_since_tap) {
    fault = bus::fault_for(bus::read_locks(answer_timeout_ms, &state.properties), &state.silent);
    state.read_since_tap = fault == Fault::none;
  }
  *on = fault == Fault::none && locks().*row_of(keys, key).lock;
  return fault;
}

// Taps the key through the EIS keyboard and waits until mutter shows it.
// mutter before 49 may answer a round trip before it has applied the keys
// read before it, so the pong alone confirms nothing; the new state does,
// from its modifiers or its session's properties. The pong still says that
// mutter has read the keys, which for ScrollLock is all there is to see.
Fault tap(LockKey key) {
  bool const shows = evdev(key).tap_shows;
  bool before = false;
  Fault fault = shows ? read(key, &before) : Fault::none;
  if (fault == Fault::none) {
    fault = ready();
  }
  if (fault != Fault::none) {
    return fault;
  }
  state.read_since_tap = false;
  unsigned const pongs = state.seen.pongs;
  if (eis::tap(evdev(key).code) != eis::Answer::ok || eis::ping() != eis::Answer::ok) {
    fault = eis_lost;
  } else {
    fault = wait_until(
        show_timeout_ms, not_shown,
        [lock = row_of(keys, key).lock, shows, before, pongs] {
          return state.seen.pongs != pongs && (!shows || locks().*lock != before);
        },
        next);
  }
  // A lost connection stays lost for the run.
  if (fault != Fault::none && fault != not_shown) {
    state.ready = false;
    state.connection = fault;
  }
  return fault;
}

Fault finish() {
  eis::end();
  if (state.on_bus) {
    bus::disconnect();
  }
  state = State{};
  return Fault::none;
}

} // namespace

extern Layer const mutter_eis_layer{"mutter-eis", open, read, tap, finish};

} // namespace lpk::platform
