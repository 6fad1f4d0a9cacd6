// Fakes behind the Linux keyboard layers: a scripted compositor on a fake uinput, and recording X11, console,
// KWin and mutter layers.
#pragma once

#include <string>
#include <vector>

#include "platform.h"

namespace fake_keyboards {

enum Led : unsigned { num = 1U << 0, caps = 1U << 1, scroll = 1U << 2 };
constexpr unsigned all = num | caps | scroll;

struct Compositor {
  bool present = true;      // takes new keyboards
  int takes_after_ms = 80;  // after the device appears; a key written before then is lost
  int answers_after_ms = 5; // from a key it has read to its LED writes
  bool resets_on_join = false;
  bool shows_taps = true; // NumLock and CapsLock taps change its state
  // KWin writes a keyboard's LEDs only when its state differs from what it
  // last wrote there, starting from all off, and writes no other keyboard
  // when one joins; weston, sway and mutter write every keyboard then.
  bool writes_only_changes = false;
  unsigned state = 0; // its locks, as Led bits
};

// Starts afresh: no device, the clock at 0, one keyboard in sysfs with the
// `declared` LEDs, `lit` of them on. The kernel sets them to `console` when
// the virtual keyboard appears.
void reset(Compositor const &compositor, unsigned lit, lpk::Fault create_fault = lpk::Fault::none,
           unsigned declared = all, unsigned console = 0);
void set_on_console(bool on);
// Whether KWin's protocols and mutter's RemoteDesktop are open to lpk.
void set_offered(bool kwin, bool mutter);

// What the compositor's lock state is now, and what the keyboard in sysfs shows.
unsigned compositor_state();
unsigned sysfs_state();
// Every call the layers made, e.g. "create", "key 69 1", "led 2 1", "x11 read 0x90".
std::vector<std::string> const &calls();
long long now_ms();

} // namespace fake_keyboards
