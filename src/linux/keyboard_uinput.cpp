// The lock keys through a virtual keyboard on /dev/uinput, for Wayland sessions and wherever it is writable.
//
// A compositor shows its lock state by writing the LEDs of every keyboard,
// the virtual one too: that is what lpk reads back. Before a tap is needed
// the state comes from sysfs, and no device exists yet.
#include <linux/input-event-codes.h>

#include "linux/keyboard_layers.h"
#include "linux/uinput_device.h"
#include "lockkeys/switches.h"

namespace lpk::platform::uinput {
namespace {

namespace device = uinput_device;

// The compositor takes a new keyboard 50-130 ms after it appears; a slow
// machine may take far longer, and a wait here only ends early.
constexpr int take_timeout_ms = 3000;
// It shows a tap on the LEDs within 2-18 ms.
constexpr int show_timeout_ms = 1000;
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

Key const *find(unsigned char vk) {
  for (Key const &key : keys) {
    if (static_cast<unsigned char>(key.key) == vk) {
      return &key;
    }
  }
  return nullptr;
}

bool lit(unsigned leds, unsigned short led) { return (leds >> led & 1U) != 0; }

bool created = false;
unsigned leds = 0;         // the virtual keyboard's LEDs, as last written
bool lit_at_press = false; // the tapped key's LED when it went down
bool unsettled = false;    // a tap has shown, and the LEDs may still flicker

void take(unsigned short code, int value) { leds = value != 0 ? leds | 1U << code : leds & ~(1U << code); }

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

void press(Key const &key, int value) { device::send(EV_KEY, key.code, value); }

// Releases the key and waits until the LEDs show the tap. ScrollLock locks
// nothing under the usual layouts, so its tap cannot be seen.
bool release_and_wait(Key const &key, bool lit_at_press) {
  press(key, 0);
  if (key.key == LockKey::scroll) {
    wait_for_quiet(scroll_read_ms);
    return true;
  }
  unsettled = true;
  return wait_for(key.led, !lit_at_press, show_timeout_ms);
}

// Creates the virtual keyboard and waits until the compositor has taken it.
// A compositor may reset the locks when a keyboard joins (sway does): what
// the arrival changed is put back, judged against the state read before.
// Nothing waits longer than the compositor takes to answer.
Fault start() {
  if (created) {
    return Fault::none;
  }
  unsigned const before = device::leds_in_sysfs();
  Fault const fault = device::create();
  if (fault != Fault::none) {
    return fault;
  }
  created = true;
  // On a virtual terminal the kernel's console reads every keyboard from the
  // moment it exists and gives no sign, but for the LEDs it has already
  // written, while the device was being created.
  if (console::available()) {
    wait_for_quiet(0);
    return Fault::none;
  }
  // The compositor writes all its LEDs when it takes the device; with our own
  // ScrollLock LED lit, its first write changes it, and so shows it came.
  // (The kernel drops LED writes that change nothing.)
  device::send(EV_LED, LED_SCROLLL, 1);
  if (!wait_for(LED_SCROLLL, true, show_timeout_ms) || !wait_for(LED_SCROLLL, false, take_timeout_ms)) {
    return Fault::not_taken;
  }
  // A compositor that resets the locks of a joining keyboard has done so
  // before it writes the LEDs (sway); tapping at once after the join is racy.
  unsettled = true;
  for (Key const &key : keys) {
    settle();
    if (key.key == LockKey::scroll || lit(leds, key.led) == lit(before, key.led)) {
      continue;
    }
    bool const lit_now = lit(leds, key.led);
    press(key, 1);
    if (!release_and_wait(key, lit_now)) {
      return Fault::not_restored;
    }
  }
  return Fault::none;
}

} // namespace

bool available() { return device::writable(); }

Fault read_key_state(unsigned char vk, unsigned short *state) {
  settle();
  Key const *key = find(vk);
  unsigned const shown = created ? leds : device::leds_in_sysfs();
  *state = key != nullptr && lit(shown, key->led) ? 1 : 0;
  return Fault::none;
}

Fault send_key_event(unsigned char vk, unsigned char /*scan*/, unsigned long flags, unsigned long /*extra*/) {
  Key const *key = find(vk);
  if (key == nullptr) {
    return Fault::none;
  }
  Fault const fault = start();
  if (fault != Fault::none) {
    return fault;
  }
  if ((flags & key_up_flag) == 0) {
    settle();
    lit_at_press = lit(leds, key->led);
    press(*key, 1);
    return Fault::none;
  }
  return release_and_wait(*key, lit_at_press) ? Fault::none : Fault::not_shown;
}

Fault finish() { return Fault::none; }

} // namespace lpk::platform::uinput
