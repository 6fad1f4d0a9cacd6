// The uinput layer's view of every keyboard's lock LEDs in sysfs, lpk's own excepted.
#pragma once

#include <cstddef>

#include "linux/uinput_device.h"

namespace lpk::platform::uinput_leds {

using uinput_device::Led;

// The lock LEDs of every keyboard at one moment.
struct Snapshot {
  Led leds[96];
  std::size_t count;
};

// One bit per LED code, as in `1U << LED_NUML`.
constexpr unsigned bit(unsigned short led) { return 1U << led; }
constexpr bool lit(unsigned leds, unsigned short led) { return (leds & bit(led)) != 0; }

void take(Snapshot *snapshot);

// The LEDs lit on any keyboard, and those that any keyboard has at all.
unsigned lit_leds(Snapshot const &snapshot);
unsigned declared_leds(Snapshot const &snapshot);

// True when some keyboard's LED among `which` shows otherwise than `state` says.
bool any_shows_otherwise(unsigned state, unsigned which);

} // namespace lpk::platform::uinput_leds
