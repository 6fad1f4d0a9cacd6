// The lock keys as the Linux input layer numbers them: the key codes a tap sends, the LEDs that show them.
#pragma once

#include <linux/input-event-codes.h>

#include "lockkeys/switches.h"

namespace lpk::platform {

struct EvdevKey {
  LockKey key;
  unsigned short code; // KEY_NUMLOCK, ...
  unsigned short led;  // LED_NUML, ...
  // The kernel names a keyboard's LED class devices inputN::numlock and so on.
  char const *led_suffix;
  // Whether the compositor's state shows a tap of the key: under the usual
  // xkb keymaps ScrollLock locks nothing and lights nothing, so its tap
  // shows nowhere, and a layer sends it without waiting to see it.
  bool tap_shows;
};

inline constexpr EvdevKey evdev_keys[] = {
    {LockKey::num, KEY_NUMLOCK, LED_NUML, "::numlock", true},
    {LockKey::caps, KEY_CAPSLOCK, LED_CAPSL, "::capslock", true},
    {LockKey::scroll, KEY_SCROLLLOCK, LED_SCROLLL, "::scrolllock", false},
};
static_assert(lists_every_key(evdev_keys));

constexpr EvdevKey const &evdev(LockKey key) { return row_of(evdev_keys, key); }

} // namespace lpk::platform
