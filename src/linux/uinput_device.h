// The system calls of the uinput layer, apart so that its tests can play the compositor.
#pragma once

#include <cstddef>

namespace lpk::platform::uinput_device {

// How /dev/uinput answered.
enum class Answer : unsigned char { ok, missing, denied, failed };

// One lock LED of one keyboard, as sysfs shows it.
struct Led {
  unsigned input;      // the N of the keyboard's inputN
  unsigned short code; // LED_NUML, LED_CAPSL or LED_SCROLLL
  bool on;
};

// Fills `leds` with the lock LEDs of every keyboard in sysfs but lpk's own,
// at most `room` of them, and gives how many.
std::size_t leds_in_sysfs(Led *leds, std::size_t room);

// The seat udev assigned keyboard inputN to (its ID_SEAT), at most room - 1
// bytes of it; false where udev names none.
bool keyboard_seat(unsigned input, char *seat, std::size_t room);

// True once the kernel has registered the virtual keyboard's own LEDs, which
// is when it sets every keyboard's LEDs to the console's state.
bool own_leds_registered();

// Whether /dev/uinput is there and may be opened for writing.
Answer access();

// Opens /dev/uinput and creates lpk's virtual keyboard, with lock LEDs.
Answer create();

// Sends one event from the virtual keyboard, followed by a SYN_REPORT.
void send(unsigned short type, unsigned short code, int value);

// Waits at most timeout_ms for the next LED write to the virtual keyboard;
// false when none came, or the device cannot be read.
bool next_led_event(int timeout_ms, unsigned short *code, int *value);

// Destroys the virtual keyboard.
void destroy();

} // namespace lpk::platform::uinput_device
