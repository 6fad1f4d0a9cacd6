// The lock keys under GNOME without root: mutter's RemoteDesktop interface on the session bus.
//
// One connection holds one RemoteDesktop session: created on the first key
// operation, it tells mutter's own lock state at once; it is started only for
// the first tap, because from Start on GNOME's top bar shows its
// remote-access indicator; it is stopped, and the connection closed, when
// lpk lets the keyboard go, after the last switch or a fault.
#include <linux/input-event-codes.h>

#include "linux/keyboard_layers.h"
#include "linux/mutter_bus.h"
#include "lockkeys/switches.h"

namespace lpk::platform::mutter {
namespace {

namespace bus = mutter_bus;

// mutter shows a tap in its session's properties 25-90 ms after it, under
// emulation; its main thread, which tells them, may lag its input thread for
// a while. A wait here only ends early.
constexpr int show_timeout_ms = 3000;

struct Key {
  LockKey key;
  unsigned short code;
  bool bus::Locks::*lock; // null where GNOME keeps no state
};

// GNOME keeps no ScrollLock state at all: it reads as off, and its tap,
// which reaches the focused window as any key does, shows nowhere.
constexpr Key keys[] = {
    {LockKey::num, KEY_NUMLOCK, &bus::Locks::num},
    {LockKey::caps, KEY_CAPSLOCK, &bus::Locks::caps},
    {LockKey::scroll, KEY_SCROLLLOCK, nullptr},
};

enum class Stage : unsigned char { none, created, started };

Stage stage = Stage::none;
// Why the session could not be had: the answer stays for the whole run.
Fault unreachable = Fault::none;
bool lit_at_press = false; // the tapped key's lock when it went down

Fault fault_of(bus::Answer answer) {
  switch (answer) {
  case bus::Answer::ok:
    return Fault::none;
  case bus::Answer::no_library:
    return Fault::no_systemd_library;
  case bus::Answer::absent:
    return Fault::no_mutter;
  case bus::Answer::refused:
    return Fault::mutter_refused;
  case bus::Answer::timed_out:
    return Fault::not_shown;
  case bus::Answer::failed:
    break;
  }
  return Fault::mutter_failed;
}

// The session, created on the first key operation that needs one.
Fault open_session() {
  if (stage != Stage::none || unreachable != Fault::none) {
    return unreachable;
  }
  bus::Answer answer = bus::connect();
  if (answer == bus::Answer::ok) {
    answer = bus::create_session();
  }
  if (answer != bus::Answer::ok) {
    unreachable = fault_of(answer);
    return unreachable;
  }
  stage = Stage::created;
  return Fault::none;
}

Fault read_session(bus::Locks *locks) {
  Fault const fault = open_session();
  return fault != Fault::none ? fault : fault_of(bus::read_locks(locks));
}

Fault press(Key const &key) {
  bus::Locks locks{};
  Fault fault = key.lock != nullptr ? read_session(&locks) : open_session();
  if (fault != Fault::none) {
    return fault;
  }
  lit_at_press = key.lock != nullptr && locks.*key.lock;
  if (stage == Stage::created) {
    fault = fault_of(bus::start());
    if (fault != Fault::none) {
      return fault;
    }
    stage = Stage::started;
  }
  return fault_of(bus::notify_key(key.code, true));
}

// Releases the key and waits until mutter's state shows the tap.
Fault release(Key const &key) {
  Fault const fault = fault_of(bus::notify_key(key.code, false));
  if (fault != Fault::none || key.lock == nullptr) {
    return fault;
  }
  bool const want = !lit_at_press;
  // The last state read, updated by what the session signals from now on.
  bus::Locks locks{};
  locks.*key.lock = lit_at_press;
  long long const deadline = bus::now_ms() + show_timeout_ms;
  while (locks.*key.lock != want) {
    long long const left = deadline - bus::now_ms();
    bus::Answer const answer =
        left <= 0 ? bus::Answer::timed_out : bus::next_locks(static_cast<int>(left), &locks);
    if (answer != bus::Answer::ok) {
      return fault_of(answer);
    }
  }
  return Fault::none;
}

} // namespace

bool available() {
  bus::Answer const answer = bus::connect();
  if (answer != bus::Answer::ok) {
    return false;
  }
  if (bus::find_service() != bus::Answer::ok) {
    bus::disconnect();
    return false;
  }
  return true;
}

Fault read_key_state(unsigned char vk, unsigned short *state) {
  *state = 0;
  Key const *key = find_key(keys, vk);
  // ScrollLock reads as off, with no session.
  if (key == nullptr || key->lock == nullptr) {
    return Fault::none;
  }
  bus::Locks locks{};
  Fault const fault = read_session(&locks);
  if (fault == Fault::none && locks.*key->lock) {
    *state = 1;
  }
  return fault;
}

Fault send_key_event(unsigned char vk, unsigned char /*scan*/, unsigned long flags, unsigned long /*extra*/) {
  Key const *key = find_key(keys, vk);
  if (key == nullptr) {
    return Fault::none;
  }
  return (flags & key_up_flag) == 0 ? press(*key) : release(*key);
}

bool read_lock_state(unsigned char vk, bool *on) {
  *on = false;
  Key const *key = find_key(keys, vk);
  bus::Locks locks{};
  if (key == nullptr || key->lock == nullptr || read_session(&locks) != Fault::none) {
    return false;
  }
  *on = locks.*key->lock;
  return true;
}

Fault finish() {
  // mutter 43 stops only a started session ("Session not started"); one that
  // never started closes with the connection, as mutter sees lpk leave.
  if (stage == Stage::started) {
    static_cast<void>(bus::stop());
  }
  bus::disconnect();
  stage = Stage::none;
  unreachable = Fault::none;
  return Fault::none;
}

} // namespace lpk::platform::mutter
