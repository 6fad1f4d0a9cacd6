// Fakes behind the Linux keyboard layers, on one fake clock: a scripted compositor on a fake uinput, a
// scripted mutter on a fake session bus, a scripted KWin on a fake Wayland connection, and recording X11
// and console layers.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "linux/keyboard.h"
#include "linux/kwin_protocol.h"
#include "linux/layer.h"
#include "linux/mutter_bus.h"
#include "linux/run_lock.h"
#include "linux/uinput_device.h"

namespace fake_keyboards {

enum Led : unsigned { num = 1U << 0, caps = 1U << 1, scroll = 1U << 2 };
constexpr unsigned all = num | caps | scroll;

struct Compositor {
  bool present = true;      // takes new keyboards
  int takes_after_ms = 80;  // after the device appears; a key written before then is lost
  int answers_after_ms = 5; // from a key it has read to its LED writes
  bool resets_on_join = false;
  bool shows_taps = true; // NumLock and CapsLock taps change its state
  int taps_shown = -1;    // after this many NumLock and CapsLock taps it shows no more (-1: never)
  // KWin writes a keyboard's LEDs only when its state differs from what it
  // last wrote there, starting from all off, and writes no other keyboard
  // when one joins; weston, sway and mutter write every keyboard then.
  bool writes_only_changes = false;
  unsigned state = 0; // its locks, as Led bits
  // When the kernel sets every keyboard's LEDs to the console's state, after
  // the virtual keyboard appears: at once, or later on a loaded machine.
  int kernel_writes_after_ms = 0;
};

// How /dev/uinput answers lpk.
using Access = lpk::platform::uinput_device::Answer;

// Starts afresh: every layer let go, no device, the clock at 0, one keyboard
// in sysfs with the `declared` LEDs, `lit` of them on. The kernel sets them
// to `console` when the virtual keyboard appears.
void reset(Compositor const &compositor, unsigned lit, Access uinput = Access::ok, unsigned declared = all,
           unsigned console = 0);
void set_on_console(bool on);
// Another keyboard in sysfs, on this udev seat (null: udev names none),
// whose LEDs stay as they are: another seat's compositor keeps them.
void add_keyboard(char const *seat, unsigned declared, unsigned lit);

// mutter's EIS, as a RemoteDesktop session's ConnectToEIS opens it to libei.
struct Eis {
  bool libei = false;            // libei.so.1 on lpk's side
  bool offered = false;          // ConnectToEIS answers: mutter 45 and later
  bool locks_deprecated = false; // its lock properties marked deprecated: mutter 49 and later
  int resumes_after_ms = 100;    // from the connection to its keyboard taking keys; -1: never
  bool tells_modifiers = false;  // as the keyboard resumes and after every change: mutter 49.5 and later
  bool pongs_after_keys = false; // a round trip ends only once the keys before it are applied
  int applies_after_ms = 30;     // from a tap to mutter's new state
  int pong_after_ms = 2;         // from a ping to its pong, keys aside
  int drops_after_ms = -1;       // the connection breaks this long after it is made
};
// The timelines measured: mutter 48 tells no modifiers and may answer a
// round trip before it applies the keys; mutter 51 tells them from the start
// and answers after.
constexpr Eis mutter48{.libei = true, .offered = true};
constexpr Eis mutter51{.libei = true,
                       .offered = true,
                       .locks_deprecated = true,
                       .tells_modifiers = true,
                       .pongs_after_keys = true};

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
  // From this call on ("service", "create", "offers", "eis", "read", "start",
  // "key", "stop")
  // nothing answers: each call takes all the time it is given.
  char const *silent_from = nullptr;
  Eis eis{}; // mutter 43 with no libei on lpk's side, unless told
};

// mutter in the session from now on; after reset there is none.
void set_mutter(Mutter const &mutter);
// mutter's lock state now, and the RemoteDesktop sessions lpk has open in it.
unsigned mutter_state();
int mutter_sessions();

// KWin as its Wayland globals show it to lpk.
struct KWin {
  using Answer = lpk::platform::kwin_protocol::Answer;
  Answer connects = Answer::ok; // not_offered without lpk.desktop; no_display, no_library
  bool shows_taps = true;       // NumLock and CapsLock taps change its state
  int shows_after_ms = 10;      // from the release to keystate telling it
  int drops_after_ms = -1;      // the connection breaks this long after it is made
  unsigned state = 0;           // its locks, as Led bits
  bool answers = true;          // false: the compositor answers no round trip
};

// KWin in the session from now on; after reset there is none (not offered).
void set_kwin(KWin const &kwin);
// Another program changes KWin's locks at this time.
void change_kwin_at(long long at_ms, unsigned state);
unsigned kwin_state();

// What the compositor's lock state is now, and what the keyboard in sysfs shows.
unsigned compositor_state();
unsigned sysfs_state();
// Every call the layers made, e.g. "create", "key 69 1", "led 2 1", "x11 read 0x90", "bus start", "kwin key
// 69 1", "eis key 69".
std::vector<std::string> const &calls();
// The calls to the virtual keyboard alone: "create", "key ...", "led ...".
std::vector<std::string> device_calls();
// The layers asked whether they are open, in order: "kwin", "mutter-eis", "console", "uinput", "mutter",
// "x11".
std::vector<std::string> const &asked();
long long now_ms();

// The run lock: what its take() answers from now on (yes after reset), and
// how many of calls() came before it was last taken and let go (-1: never).
struct RunLock {
  long taken_at = -1;
  long released_at = -1;
  bool held = false;
};
void set_run_lock(lpk::platform::run_lock::Taken answer);
RunLock run_lock();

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

// A fault's words, to compare with the message the user is meant to get.
inline std::string said(lpk::Fault fault) { return fault.text != nullptr ? fault.text : "no fault"; }

constexpr unsigned char vk_num = 0x90;
constexpr unsigned char vk_caps = 0x14;
constexpr unsigned char vk_scroll = 0x91;

} // namespace fake_keyboards

namespace lpk {
inline void PrintTo(Fault fault, std::ostream *os) {
  *os << (fault.text != nullptr ? fault.text : "Fault::none");
}
} // namespace lpk
