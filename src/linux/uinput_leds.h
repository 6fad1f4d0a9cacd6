// The uinput layer's view of the lock LEDs in sysfs of its seat's keyboards, lpk's own excepted.
#pragma once

namespace lpk::platform::uinput_leds {

// One bit per LED code, as in `1U << LED_NUML`.
constexpr unsigned bit(unsigned short led) { return 1U << led; }
constexpr bool lit(unsigned leds, unsigned short led) { return (leds & bit(led)) != 0; }

// The LEDs lit on any keyboard of the seat now, and those that any of them has at all.
void shown(unsigned *lit_leds, unsigned *declared_leds);

// True when some keyboard's LED of the seat among `which` shows otherwise than `state` says.
bool any_shows_otherwise(unsigned state, unsigned which);

} // namespace lpk::platform::uinput_leds
