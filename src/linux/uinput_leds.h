// The uinput layer's view of every keyboard's lock LEDs in sysfs, lpk's own excepted.
#pragma once

namespace lpk::platform::uinput_leds {

// One bit per LED code, as in `1U << LED_NUML`.
constexpr unsigned bit(unsigned short led) { return 1U << led; }
constexpr bool lit(unsigned leds, unsigned short led) { return (leds & bit(led)) != 0; }

// The LEDs lit on any keyboard now, and those that any keyboard has at all.
void shown(unsigned *lit_leds, unsigned *declared_leds);

// True when some keyboard's LED among `which` shows otherwise than `state` says.
bool any_shows_otherwise(unsigned state, unsigned which);

} // namespace lpk::platform::uinput_leds
