// The system calls of the uinput layer, apart so that its tests can play the compositor.
#pragma once

#include <cstddef>

#include "platform.h"

namespace lpk::platform::uinput_device {

// One lock LED of one keyboard, as sysfs shows it.
struct Led {
  unsigned input;      // the N of the keyboard's inputN
  unsigned short code; // LED_NUML, LED_CAPSL or LED_SCROLLL
  bool on;
};

// Fills `leds` with the lock LEDs of every keyboard in sysfs but lpk's own,
// at most `room` of them, and gives how many.
std::size_t leds_in_sysfs(Led *leds, std::size_t room);

// True when /dev/uinput may be opened for writing.
bool writable();

// Opens /dev/uinput and creates lpk's virtual keyboard, with lock LEDs.
Fault create();

// Sends one event from the virtual keyboard, followed by a SYN_REPORT.
void send(unsigned short type, unsigned short code, int value);

// Waits at most timeout_ms for the next LED write to the virtual keyboard.
bool next_led_event(int timeout_ms, unsigned short *code, int *value);

// A monotonic clock in milliseconds.
long long now_ms();

} // namespace lpk::platform::uinput_device
