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
};

inline constexpr EvdevKey evdev_keys[] = {
    {LockKey::num, KEY_NUMLOCK, LED_NUML, "::numlock"},
    {LockKey::caps, KEY_CAPSLOCK, LED_CAPSL, "::capslock"},
    {LockKey::scroll, KEY_SCROLLLOCK, LED_SCROLLL, "::scrolllock"},
};

constexpr EvdevKey const &evdev(LockKey key) {
  for (EvdevKey const &row : evdev_keys) {
    if (row.key == key) {
      return row;
    }
  }
  return evdev_keys[0];
}

} // namespace lpk::platform
