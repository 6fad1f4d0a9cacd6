// Fakes behind the Linux keyboard layers: a scripted compositor on a fake uinput, a scripted mutter on a
// fake session bus, and recording X11, console and KWin layers.
#pragma once

#include <string>
#include <vector>

#include "linux/mutter_bus.h"
#include "linux/run_lock.h"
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
// Whether KWin's protocols are open to lpk.
void set_kwin_offered(bool offered);

// mutter's RemoteDesktop as the session bus shows it.
struct Mutter {
  using Answer = lpk::platform::mutter_bus::Answer;
  Answer connects = Answer::ok; // no_library or absent: no session bus to be had
  bool owns_service = true;
  Answer creates = Answer::ok; // refused while GNOME inhibits remote access
  Answer starts = Answer::ok;
  bool shows_taps = true;       // NumLock and CapsLock taps change its state
  int shows_after_ms = 40;      // from the release to the properties signal
  bool closes_on_start = false; // GNOME ends the session (the screen locks) as it starts
  unsigned state = 0;           // its locks, as Led bits
};

// mutter in the session from now on; after reset there is none.
void set_mutter(Mutter const &mutter);
// mutter's lock state now, and the RemoteDesktop sessions lpk has open in it.
unsigned mutter_state();
int mutter_sessions();

// What the compositor's lock state is now, and what the keyboard in sysfs shows.
unsigned compositor_state();
unsigned sysfs_state();
// Every call the layers made, e.g. "create", "key 69 1", "led 2 1", "x11 read 0x90", "bus start".
std::vector<std::string> const &calls();
// The calls to the virtual keyboard alone: "create", "key ...", "led ...".
std::vector<std::string> device_calls();
long long now_ms();

// The seam's calls as the core makes them for one switch.
inline lpk::Fault read(unsigned char vk, bool *on) {
  unsigned short state = 0;
  lpk::Fault const fault = lpk::platform::read_key_state(vk, &state);
  *on = (state & 1U) != 0;
  return fault;
}

inline lpk::Fault tap(unsigned char vk) {
  lpk::Fault const fault = lpk::platform::send_key_event(vk, 0, 0, 0);
  return fault != lpk::Fault::none ? fault
                                   : lpk::platform::send_key_event(vk, 0, lpk::platform::key_up_flag, 0);
}

// The run lock: what its take() answers from now on (yes after reset), and
// how many of calls() came before it was last taken and let go (-1: never).
struct RunLock {
  long taken_at = -1;
  long released_at = -1;
  bool held = false;
};
void set_run_lock(lpk::platform::run_lock::Taken answer);
RunLock run_lock();

constexpr unsigned char vk_num = 0x90;
constexpr unsigned char vk_caps = 0x14;
constexpr unsigned char vk_scroll = 0x91;

} // namespace fake_keyboards
