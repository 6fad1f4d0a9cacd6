// Fakes behind the Linux keyboard layers: a scripted compositor on a fake uinput, and recording X11 and
// console layers.
#pragma once

#include <string>
#include <vector>

#include "platform.h"

namespace fake_keyboards {

enum Led : unsigned { num = 1U << 0, caps = 1U << 1, scroll = 1U << 2 };

struct Compositor {
  bool present = true;     // takes new keyboards
  int takes_after_ms = 80; // after the device appears
  bool resets_on_join = false;
  bool shows_taps = true; // NumLock and CapsLock taps change its state
  unsigned state = 0;     // its locks, as Led bits
};

// Starts afresh: no device, the clock at 0, every LED in sysfs off.
void reset(Compositor const &compositor, unsigned sysfs_leds, lpk::Fault create_fault = lpk::Fault::none);
void set_on_console(bool on);
// Whether KWin's protocols and mutter's RemoteDesktop are open to lpk.
void set_offered(bool kwin, bool mutter);

// What the compositor's lock state is now.
unsigned compositor_state();
// Every call the layers made, e.g. "create", "key 69 1", "led 2 1", "x11 read 0x90".
std::vector<std::string> const &calls();
long long now_ms();

} // namespace fake_keyboards
