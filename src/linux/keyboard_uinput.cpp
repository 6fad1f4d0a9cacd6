// The lock keys through a virtual keyboard on /dev/uinput, for Wayland sessions and wherever it is writable.
//
// A compositor shows its lock state by writing the LEDs of every keyboard,
// the virtual one too: that is what lpk reads back. Before a tap is needed
// the state comes from sysfs, and no device exists yet.
#include <iterator>
#include <linux/input-event-codes.h>

#include "linux/keyboard_layers.h"
#include "linux/uinput_device.h"
#include "lockkeys/switches.h"

namespace lpk::platform::uinput {
namespace {

namespace device = uinput_device;

// The compositor takes a new keyboard 50-130 ms after it appears (mutter up
// to 830 ms under emulation); a slow machine may take far longer, and a
// wait here only ends early.
constexpr int take_timeout_ms = 3000;
// It shows a tap it has read within 2-18 ms (90 ms under emulation).
constexpr int show_timeout_ms = 1000;
// Until the compositor is known to read the virtual keyboard, a tap may be
// lost: one that has not shown in this long, well beyond the time a tap
// takes to show, is tapped again.
constexpr int retry_ms = 250;
// After a tap the LEDs may flicker for a few ms (sway writes each keyboard of
// its group); a read or tap before they settle would judge the wrong state.
// No write for this long, 10 times the gaps seen, and they have settled.
constexpr int quiet_ms = 30;
// A ScrollLock tap shows nowhere: this long lets the compositor read it
// before the device goes, and its events with it.
constexpr int scroll_read_ms = 60;

struct Key {
  LockKey key;
  unsigned short code;
  unsigned short led;
};

constexpr Key keys[] = {
    {LockKey::num, KEY_NUMLOCK, LED_NUML},
    {LockKey::caps, KEY_CAPSLOCK, LED_CAPSL},
    {LockKey::scroll, KEY_SCROLLLOCK, LED_SCROLLL},
};
constexpr Key const &num_lock = keys[0];
constexpr unsigned all_leds = 1U << LED_NUML | 1U << LED_CAPSL | 1U << LED_SCROLLL;

bool lit(unsigned leds, unsigned short led) { return (leds >> led & 1U) != 0; }

// The keyboards' lock LEDs in sysfs, lpk's own excepted.
struct Snapshot {
  device::Led leds[96];
  std::size_t count;
};

void take_snapshot(Snapshot *snapshot) {
  snapshot->count = device::leds_in_sysfs(snapshot->leds, std::size(snapshot->leds));
}

// The same LED of the same keyboard in another snapshot, or null where it is gone.
device::Led const *find_led(Snapshot const &snapshot, device::Led const &led) {
  for (std::size_t i = 0; i < snapshot.count; ++i) {
    if (snapshot.leds[i].input == led.input && snapshot.leds[i].code == led.code) {
      return &snapshot.leds[i];
    }
  }
  return nullptr;
}

// The LEDs lit on any keyboard, and those that any keyboard has at all.
void summarize(Snapshot const &snapshot, unsigned *lit_leds, unsigned *declared_leds) {
  *lit_leds = 0;
  *declared_leds = 0;
  for (std::size_t i = 0; i < snapshot.count; ++i) {
    device::Led const &led = snapshot.leds[i];
    *declared_leds |= 1U << led.code;
    *lit_leds |= led.on ? 1U << led.code : 0U;
  }
}

// The lock state before lpk's keyboard exists. Under GNOME it is mutter's
// own, read through a remote desktop session that is never started, so
// nothing shows in the top bar; elsewhere, and for ScrollLock, the LEDs sysfs
// shows, for the locks whose LED some keyboard has. On a virtual terminal
// the console's state is what counts, whatever a desktop elsewhere has.
void read_state(Snapshot *snapshot, unsigned *lit_leds, unsigned *known_leds) {
  take_snapshot(snapshot);
  summarize(*snapshot, lit_leds, known_leds);
  if (console::available()) {
    return;
  }
  for (Key const &key : keys) {
    bool on = false;
    if (mutter::read_lock_state(static_cast<unsigned char>(key.key), &on)) {
      *known_leds |= 1U << key.led;
      *lit_leds = on ? *lit_leds | 1U << key.led : *lit_leds & ~(1U << key.led);
    }
  }
}

bool created = false;
long long created_at = 0;
// The compositor has written the virtual keyboard's LEDs, which it does with
// its whole state, only once it reads the keyboard: from then on the LEDs
// are its state and no tap is lost.
bool heard = false;
unsigned leds = 0;         // the virtual keyboard's LEDs, as last written
unsigned before = 0;       // the locks sysfs showed before the device appeared
bool lit_at_press = false; // the tapped key's state when it went down
bool unsettled = false;    // a tap has shown, and the LEDs may still flicker
// LEDs of other keyboards that changed when the virtual keyboard appeared:
// registering a keyboard with LEDs makes the kernel set every keyboard's LEDs
// to the console's state, and not every compositor writes them back.
Snapshot changed_on_arrival{};

// The compositor's state as far as lpk knows it.
unsigned known() { return heard ? leds : before; }

void take(unsigned short code, int value) {
  leds = value != 0 ? leds | 1U << code : leds & ~(1U << code);
  heard = true;
}

// Takes LED writes until the LED shows `want`; false if the time runs out first.
bool wait_for(unsigned short led, bool want, int timeout_ms) {
  long long const deadline = device::now_ms() + timeout_ms;
  while (lit(leds, led) != want) {
    long long const left = deadline - device::now_ms();
    unsigned short code = 0;
    int value = 0;
    if (left <= 0 || !device::next_led_event(static_cast<int>(left), &code, &value)) {
      return false;
    }
    take(code, value);
  }
  return true;
}

// Takes LED writes until none has come for quiet_for ms.
void wait_for_quiet(int quiet_for) {
  unsigned short code = 0;
  int value = 0;
  while (device::next_led_event(quiet_for, &code, &value)) {
    take(code, value);
  }
}

// Waits for the LEDs to settle only when something follows a tap: the last
// switch of a run ends as soon as the compositor shows it.
void settle() {
  if (unsettled) {
    wait_for_quiet(quiet_ms);
    unsettled = false;
  }
}

void tap(Key const &key) {
  device::send(EV_KEY, key.code, 1);
  device::send(EV_KEY, key.code, 0);
}

// Gives a compositor not heard from yet the time it takes to show a tap, to
// write its LEDs: most do when they take a keyboard, and a tap is then sure.
void wait_for_compositor() {
  unsigned short code = 0;
  int value = 0;
  if (!heard && device::next_led_event(retry_ms, &code, &value)) {
    take(code, value);
  }
}

// Taps the key until its LED shows `want`. Once the compositor has been
// heard one tap does it, or it failed to show. Before that a tap written
// ahead of the compositor opening the device is lost, not delayed, so an
// unseen tap is tapped again; and since an unseen tap may also have been
// only late, after a second tap the LED must stay put before it counts.
Fault tap_until(Key const &key, bool want) {
  wait_for_compositor();
  int taps = 0;
  for (;;) {
    bool const sure = heard;
    long long const now = device::now_ms();
    long long const give_up = sure ? now + show_timeout_ms : created_at + take_timeout_ms;
    if (now >= give_up) {
      return Fault::not_taken;
    }
    tap(key);
    ++taps;
    unsettled = true;
    long long const wait = sure || give_up - now < retry_ms ? give_up - now : retry_ms;
    if (!wait_for(key.led, want, static_cast<int>(wait))) {
      if (sure) {
        return Fault::not_shown;
      }
      continue;
    }
    if (taps == 1) {
      return Fault::none;
    }
    wait_for_quiet(retry_ms);
    if (lit(leds, key.led) == want) {
      return Fault::none;
    }
    taps = 0;
  }
}

// Creates the virtual keyboard. A compositor with a lock on writes it at
// once when it takes the keyboard; one with every lock off may write nothing
// (KWin), so then the taps themselves tell when it reads the keyboard. A
// compositor may reset the locks when a keyboard joins (sway does): what
// the arrival changed is put back, judged against the state read before.
// Nothing waits longer than the compositor takes to answer.
Fault start() {
  if (created) {
    return Fault::none;
  }
  Snapshot snapshot{};
  unsigned declared = 0;
  read_state(&snapshot, &before, &declared);
  Fault const fault = device::create();
  if (fault != Fault::none) {
    return fault;
  }
  created = true;
  created_at = device::now_ms();
  bool const on_console = console::available();
  // Lit at once, long before a compositor can take the device; its first
  // write, which holds all its LEDs, then changes it. (The kernel drops LED
  // writes that change nothing.)
  if (!on_console) {
    device::send(EV_LED, LED_SCROLLL, 1);
  }
  take_snapshot(&changed_on_arrival);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < changed_on_arrival.count; ++i) {
    device::Led const &now = changed_on_arrival.leds[i];
    device::Led const *then = find_led(snapshot, now);
    if (then != nullptr && then->on != now.on) {
      changed_on_arrival.leds[kept++] = now;
    }
  }
  changed_on_arrival.count = kept;
  // On a virtual terminal the kernel's console reads every keyboard from the
  // moment it exists and gives no sign, but for the LEDs it has already
  // written, while the device was being created.
  if (on_console) {
    wait_for_quiet(0);
    heard = true;
    return Fault::none;
  }
  // Our own write comes back to us at once.
  if (!wait_for(LED_SCROLLL, true, show_timeout_ms)) {
    return Fault::not_taken;
  }
  heard = false;
  if ((before & declared) == 0 && declared == all_leds) {
    return Fault::none;
  }
  unsigned short code = 0;
  int value = 0;
  if (!device::next_led_event(take_timeout_ms, &code, &value)) {
    // With a lock's LED on no keyboard, the silence cannot be told from every lock off.
    return declared == all_leds ? Fault::not_taken : Fault::state_unknown;
  }
  take(code, value);
  // A compositor that resets the locks of a joining keyboard has done so
  // before it writes the LEDs (sway); tapping at once after the join is racy.
  unsettled = true;
  for (Key const &key : keys) {
    settle();
    if (key.key == LockKey::scroll || (declared >> key.led & 1U) == 0 ||
        lit(leds, key.led) == lit(before, key.led)) {
      continue;
    }
    if (tap_until(key, lit(before, key.led)) != Fault::none) {
      return Fault::not_restored;
    }
  }
  return Fault::none;
}

// True when a keyboard whose LEDs changed as the virtual keyboard appeared
// still does not show the compositor's state.
bool arrival_left_its_mark() {
  Snapshot now{};
  take_snapshot(&now);
  for (std::size_t i = 0; i < changed_on_arrival.count; ++i) {
    device::Led const &changed = changed_on_arrival.leds[i];
    device::Led const *led = find_led(now, changed);
    if (led != nullptr && led->on != lit(known(), changed.code)) {
      return true;
    }
  }
  return false;
}

} // namespace

bool available() { return device::writable(); }

Fault read_key_state(unsigned char vk, unsigned short *state) {
  *state = 0;
  settle();
  Key const *key = find_key(keys, vk);
  if (key == nullptr) {
    return Fault::none;
  }
  unsigned shown = known();
  if (!created) {
    Snapshot snapshot{};
    unsigned declared = 0;
    read_state(&snapshot, &shown, &declared);
    // A lock whose LED no keyboard has is not off: the compositor must say.
    if ((declared >> key->led & 1U) == 0) {
      Fault const fault = start();
      if (fault != Fault::none) {
        return fault;
      }
      shown = known();
    }
  }
  *state = lit(shown, key->led) ? 1 : 0;
  return Fault::none;
}

Fault send_key_event(unsigned char vk, unsigned char /*scan*/, unsigned long flags, unsigned long /*extra*/) {
  Key const *key = find_key(keys, vk);
  if (key == nullptr) {
    return Fault::none;
  }
  Fault const fault = start();
  if (fault != Fault::none) {
    return fault;
  }
  // The key goes down and up together when it is released, so that a tap
  // that was lost can be tapped again whole.
  if ((flags & key_up_flag) == 0) {
    settle();
    lit_at_press = lit(known(), key->led);
    return Fault::none;
  }
  if (key->key == LockKey::scroll) {
    // ScrollLock locks nothing under the usual layouts, so its tap cannot be seen.
    wait_for_compositor();
    tap(*key);
    wait_for_quiet(scroll_read_ms);
    return Fault::none;
  }
  return tap_until(*key, !lit_at_press);
}

// A compositor that writes a keyboard's LEDs only when its state changes
// (KWin) leaves the other keyboards showing the console's state after the
// virtual keyboard appeared. Two NumLock taps change its state and back, and
// it writes every keyboard each time.
Fault finish() {
  static_cast<void>(mutter::finish());
  // Most compositors wrote every keyboard when they took the virtual one:
  // only a difference is worth waiting for the LEDs to settle, to see
  // whether it lasts.
  if (!created || !arrival_left_its_mark()) {
    return Fault::none;
  }
  settle();
  if (!arrival_left_its_mark()) {
    return Fault::none;
  }
  bool const on = lit(known(), num_lock.led);
  Fault const fault = tap_until(num_lock, !on);
  if (fault != Fault::none) {
    return fault;
  }
  settle();
  return tap_until(num_lock, on);
}

} // namespace lpk::platform::uinput
