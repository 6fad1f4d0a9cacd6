// The system calls of the uinput layer, apart so that its tests can play the compositor.
#pragma once

#include "platform.h"

namespace lpk::platform::uinput_device {

// The lock LEDs that the keyboards show in sysfs, one bit per LED code
// (LED_NUML, LED_CAPSL, LED_SCROLLL); any keyboard lit counts.
unsigned leds_in_sysfs();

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
