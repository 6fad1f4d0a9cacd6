// The lock keys through a virtual keyboard on /dev/uinput, for Wayland sessions and wherever it is writable.
//
// A compositor shows its lock state by writing the LEDs of every keyboard,
// the virtual one too: that is what lpk reads back. Before a tap is needed
// the state comes from sysfs (or from the compositor itself, where another
// layer can ask it), and no device exists yet.
#include "linux/keyboard_uinput.h"

#include <initializer_list>

#include "linux/clock.h"
#include "linux/evdev.h"
#include "linux/uinput_device.h"
#include "linux/uinput_leds.h"

namespace lpk::platform {
namespace {

namespace device = uinput_device;
namespace leds = uinput_leds;
using leds::bit;
using leds::lit;

constexpr Fault no_uinput = why("there is no /dev/uinput: load the uinput module (modprobe uinput)");
constexpr Fault uinput_denied =
    why("no write access to /dev/uinput: see 'man lpk' for the udev rule that grants it");
constexpr Fault uinput_failed = why("cannot create a virtual keyboard on /dev/uinput");
constexpr Fault not_taken = why("the compositor did not take lpk's virtual keyboard");
constexpr Fault not_restored = why("the compositor reset the lock keys when lpk's virtual keyboard appeared, "
                                   "and they could not be put back");
constexpr Fault state_unknown = why("no keyboard shows this lock's LED and the compositor did not tell lpk's "
                                    "virtual keyboard, so its state cannot be known");
constexpr Fault num_unread =
    why("no keyboard of this seat has a NumLock LED, and only a virtual keyboard could "
        "read it, whose arrival changes the keyboards' LEDs: --status creates none");
constexpr Fault caps_unread =
    why("no keyboard of this seat has a CapsLock LED, and only a virtual keyboard could "
        "read it, whose arrival changes the keyboards' LEDs: --status creates none");
constexpr Fault leds_not_mended = why(
    "the keyboards' LEDs changed when lpk's virtual keyboard appeared, and the compositor did not show the "
    "NumLock tap that was to put them right: some keyboard's LEDs may differ from the lock state");
constexpr Fault mend_left_on = why(
    "the compositor did not show the second of two NumLock taps that put the keyboards' LEDs right: NumLock "
    "is left on, the other way round (lpk /num:off puts it back)");
constexpr Fault mend_left_off = why(
    "the compositor did not show the second of two NumLock taps that put the keyboards' LEDs right: NumLock "
    "is left off, the other way round (lpk /num:on puts it back)");

// The compositor takes a new keyboard 50-130 ms after it appears (mutter up
// to 830 ms under emulation); a slow machine may take far longer, and a
// wait here only ends early.
constexpr int take_timeout_ms = 3000;
// It shows a tap it has read within 2-18 ms (90 ms under emulation).
constexpr int show_timeout_ms = 1000;
// LEDs that flicker for longer than a tap takes to show are waited out no further.
constexpr int quiet_timeout_ms = show_timeout_ms;
// Until the compositor is known to read the virtual keyboard, a tap may be
// lost: one that has not shown in this long, well beyond the time a tap
// takes to show, is tapped again.
constexpr int retry_ms = 250;
// After a tap the LEDs may flicker for a few ms (sway writes each keyboard of
// its group); a read or tap before they settle would judge the wrong state.
// No write for this long, 10 times the gaps seen, and they have settled.
constexpr int quiet_ms = 30;
// sysfs tells nobody when the kernel registers an LED: it is looked for this often.
constexpr int poll_ms = 5;
// A ScrollLock tap shows nowhere: this long lets the compositor read it
// before the device goes, and its events with it.
constexpr int scroll_read_ms = 60;

constexpr unsigned all_leds = bit(LED_NUML) | bit(LED_CAPSL) | bit(LED_SCROLLL);
// The LEDs the kernel sets on every keyboard when one with LEDs appears.
constexpr unsigned console_leds = bit(LED_NUML) | bit(LED_CAPSL);

struct State {
  // Handed over by keyboard.cpp.
  bool on_console = false;
  Layer const *compositor = nullptr;
  bool created = false;
  long long created_at = 0;
  // The compositor has written the virtual keyboard's LEDs, which it does with
  // its whole state, only once it reads the keyboard: from then on the LEDs
  // are its state and no tap is lost.
  bool heard = false;
  unsigned leds = 0;      // the virtual keyboard's LEDs, as last written
  unsigned before = 0;    // the locks shown before the device appeared
  bool unsettled = false; // a tap has shown, and the LEDs may still flicker
};

State state;

Fault fault_of(device::Answer answer) {
  switch (answer) {
  case device::Answer::ok:
    return Fault::none;
  case device::Answer::missing:
    return no_uinput;
  case device::Answer::denied:
    return uinput_denied;
  case device::Answer::failed:
    break;
  }
  return uinput_failed;
}

// The lock state before lpk's keyboard exists: NumLock and CapsLock from the
// compositor itself where another layer can ask it (mutter, through a remote
// desktop session that is never started, so nothing shows in GNOME's top
// bar); elsewhere, and for ScrollLock, the LEDs sysfs shows, for the locks
// whose LED some keyboard has.
void read_state(unsigned *lit_leds, unsigned *known_leds) {
  leds::shown(lit_leds, known_leds);
  if (state.compositor == nullptr) {
    return;
  }
  for (LockKey const key : {LockKey::num, LockKey::caps}) {
    bool on = false;
    if (state.compositor->read(key, &on) == Fault::none) {
      unsigned const led = bit(evdev(key).led);
      *known_leds |= led;
      *lit_leds = on ? *lit_leds | led : *lit_leds & ~led;
    }
  }
}

// The compositor's state as far as lpk knows it.
unsigned known() { return state.heard ? state.leds : state.before; }

// Takes in the next LED write to the virtual keyboard, waiting at most
// timeout_ms for it; false when none came.
bool take_next(int timeout_ms) {
  unsigned short code = 0;
  int value = 0;
  if (!device::next_led_event(timeout_ms, &code, &value)) {
    return false;
  }
  state.leds = value != 0 ? state.leds | bit(code) : state.leds & ~bit(code);
  state.heard = true;
  return true;
}

// Takes LED writes until the LED shows `want`; `late` if the time runs out first.
Fault wait_for(unsigned short led, bool want, long long timeout_ms, Fault late) {
  return wait_until(
      timeout_ms, late, [led, want] { return lit(state.leds, led) == want; },
      [late](int left_ms) { return take_next(left_ms) ? Fault::none : late; });
}

// Takes LED writes until none has come for quiet_for ms.
void wait_for_quiet(int quiet_for) {
  bool quiet = false;
  static_cast<void>(wait_until(
      quiet_timeout_ms, Fault::none, [&quiet] { return quiet; },
      [&quiet, quiet_for](int left_ms) {
        quiet = !take_next(quiet_for < left_ms ? quiet_for : left_ms);
        return Fault::none;
      }));
}

// Waits for the LEDs to settle only when something follows a tap: the last
// switch of a run ends as soon as the compositor shows it.
void settle() {
  if (state.unsettled) {
    wait_for_quiet(quiet_ms);
    state.unsettled = false;
  }
}

void send_tap(EvdevKey const &key) {
  device::send(EV_KEY, key.code, 1);
  device::send(EV_KEY, key.code, 0);
}

// Gives a compositor not heard from yet the time it takes to show a tap, to
// write its LEDs: most do when they take a keyboard, and a tap is then sure.
void wait_for_compositor() {
  if (!state.heard) {
    static_cast<void>(take_next(retry_ms));
  }
}

// Taps the key until its LED shows `want`. Once the compositor has been
// heard one tap does it, or it failed to show. Before that a tap written
// ahead of the compositor opening the device is lost, not delayed, so an
// unseen tap is tapped again; and since an unseen tap may also have been
// only late, after a second tap the LED must stay put before it counts.
Fault tap_until(EvdevKey const &key, bool want) {
  wait_for_compositor();
  int taps = 0;
  for (;;) {
    bool const sure = state.heard;
    long long const now = now_ms();
    long long const give_up = sure ? now + show_timeout_ms : state.created_at + take_timeout_ms;
    if (now >= give_up) {
      return not_taken;
    }
    send_tap(key);
    ++taps;
    state.unsettled = true;
    long long const wait = sure || give_up - now < retry_ms ? give_up - now : retry_ms;
    if (wait_for(key.led, want, wait, not_shown) != Fault::none) {
      if (sure) {
        return not_shown;
      }
      continue;
    }
    if (taps == 1) {
      return Fault::none;
    }
    wait_for_quiet(retry_ms);
    if (lit(state.leds, key.led) == want) {
      return Fault::none;
    }
    taps = 0;
  }
}

// The LED lpk lights on its own keyboard to see the compositor take it: the
// compositor's first write holds its whole state, and the kernel passes on
// only writes that change an LED, so the sign is one the compositor is
// believed to have off, one that a keyboard shows before one that none does.
// With every lock on there is none: that first write lights them all.
bool choose_sign(unsigned declared, unsigned short *sign) {
  constexpr unsigned short order[] = {LED_SCROLLL, LED_NUML, LED_CAPSL};
  for (unsigned const shown : {declared, all_leds}) {
    for (unsigned short const led : order) {
      if (lit(shown, led) && !lit(state.before, led)) {
        *sign = led;
        return true;
      }
    }
  }
  return false;
}

// Waits for the compositor to take the virtual keyboard, judged by its first
// LED write, after our own write of the sign (if any) has come back to us.
// A compositor with every lock off may write nothing (KWin): then the taps
// themselves tell when it reads the keyboard.
Fault await_compositor(unsigned declared, unsigned short const *sign) {
  if (sign != nullptr && wait_for(*sign, true, show_timeout_ms, not_taken) != Fault::none) {
    return not_taken;
  }
  state.heard = false;
  if ((state.before & declared) == 0 && declared == all_leds) {
    return Fault::none;
  }
  if (!take_next(take_timeout_ms)) {
    // With a lock's LED on no keyboard, the silence cannot be told from every lock off.
    return declared == all_leds ? not_taken : state_unknown;
  }
  // A compositor that resets the locks of a joining keyboard has done so
  // before it writes the LEDs (sway); tapping at once after the join is racy.
  state.unsettled = true;
  return Fault::none;
}

// Puts back the locks the keyboard's arrival changed, judged against the state read before.
Fault put_back(unsigned declared) {
  for (EvdevKey const &key : evdev_keys) {
    settle();
    if (!key.tap_shows || !lit(declared, key.led) || lit(state.leds, key.led) == lit(state.before, key.led)) {
      continue;
    }
    if (tap_until(key, lit(state.before, key.led)) != Fault::none) {
      return not_restored;
    }
  }
  return Fault::none;
}

// Creates the virtual keyboard and waits until the compositor reads it, with
// the locks as they were. Nothing waits longer than the compositor takes to
// answer.
Fault start() {
  if (state.created) {
    return Fault::none;
  }
  unsigned declared = 0;
  read_state(&state.before, &declared);
  Fault const fault = fault_of(device::create());
  if (fault != Fault::none) {
    return fault;
  }
  state.created = true;
  state.created_at = now_ms();
  // Lit at once, long before a compositor can take the device.
  unsigned short sign = 0;
  bool const signed_by_lpk = !state.on_console && choose_sign(declared, &sign);
  if (signed_by_lpk) {
    device::send(EV_LED, sign, 1);
  }
  // On a virtual terminal the kernel's console reads every keyboard from the
  // moment it exists and gives no sign, but for the LEDs it has already
  // written, while the device was being created.
  if (state.on_console) {
    wait_for_quiet(0);
    state.heard = true;
    return Fault::none;
  }
  Fault const taken = await_compositor(declared, signed_by_lpk ? &sign : nullptr);
  return taken != Fault::none || !state.heard ? taken : put_back(declared);
}

Opening open() { return {fault_of(device::access()), false}; }

Fault read(LockKey key, bool *on) {
  *on = false;
  settle();
  unsigned short const led = evdev(key).led;
  unsigned shown = known();
  if (!state.created) {
    unsigned declared = 0;
    read_state(&shown, &declared);
    // A lock whose LED no keyboard has is not off: the compositor must say,
    // to the virtual keyboard, which a run that only reads does not create:
    // its arrival changes every keyboard's LEDs, and may reset the locks (sway).
    // Where nothing can show the lock (ScrollLock) it reads as off.
    if (!lit(declared, led) && only_reads()) {
      return key == LockKey::num ? num_unread : key == LockKey::caps ? caps_unread : Fault::none;
    }
    if (!lit(declared, led)) {
      Fault const fault = start();
      if (fault != Fault::none) {
        return fault;
      }
      shown = known();
    }
  }
  *on = lit(shown, led);
  return Fault::none;
}

Fault tap(LockKey key) {
  Fault const fault = start();
  if (fault != Fault::none) {
    return fault;
  }
  settle();
  EvdevKey const &row = evdev(key);
  bool const was_on = lit(known(), row.led);
  if (!row.tap_shows) {
    wait_for_compositor();
    send_tap(row);
    wait_for_quiet(scroll_read_ms);
    return Fault::none;
  }
  return tap_until(row, !was_on);
}

// When a keyboard with LEDs appears (lpk's own), the kernel sets the NumLock
// and CapsLock LEDs of every keyboard to the console's state as it registers
// the new keyboard's LEDs. weston, sway and mutter write theirs back when
// they take it, KWin only when its state next changes, and on a loaded
// machine the kernel's write and the compositor's may come in either order.
// So at the end, once the kernel has done so, every keyboard is held against
// the compositor's state, and where one differs, two NumLock taps change the
// state and back, and the compositor writes every keyboard each time.
Fault repair_leds() {
  if (!state.created) {
    return Fault::none;
  }
  // The LED writes that come meanwhile are taken in as any others.
  static_cast<void>(wait_until(
      take_timeout_ms, Fault::none, [] { return device::own_leds_registered(); },
      [](int left_ms) {
        static_cast<void>(take_next(left_ms < poll_ms ? left_ms : poll_ms));
        return Fault::none;
      }));
  // Most compositors wrote every keyboard when they took the virtual one:
  // only a difference is worth waiting for the LEDs to settle, to see
  // whether it lasts.
  if (!leds::any_shows_otherwise(known(), console_leds)) {
    return Fault::none;
  }
  settle();
  if (!leds::any_shows_otherwise(known(), console_leds)) {
    return Fault::none;
  }
  // Each tap either shows, or the fault says what it left: the LEDs
  // unmended, or NumLock the other way round.
  EvdevKey const &num = evdev(LockKey::num);
  bool const on = lit(known(), num.led);
  if (tap_until(num, !on) == Fault::none) {
    settle();
    if (tap_until(num, on) == Fault::none) {
      return Fault::none;
    }
  }
  if (lit(known(), num.led) == on) {
    return leds_not_mended;
  }
  return on ? mend_left_off : mend_left_on;
}

Fault finish() {
  Fault const fault = repair_leds();
  if (state.created) {
    device::destroy();
  }
  state = State{};
  return fault;
}

} // namespace

void uinput::lean_on(bool on_console, Layer const *compositor) {
  state.on_console = on_console;
  state.compositor = compositor;
}

extern Layer const uinput_layer{"uinput", open, read, tap, finish};

} // namespace lpk::platform
