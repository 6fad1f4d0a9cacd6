// The operations lpk needs from the system; each platform supplies them in its own files.
#pragma once

#include <cstddef>

namespace lpk {

enum class Stream : unsigned char { out, err };

// The texts lpk writes, each in the user's language where the platform has one.
enum class Text : unsigned char { usage, unknown_switch };

struct TextBytes {
  char const *bytes;
  std::size_t size;
};

// Why a key could not be read or pressed. Windows never fails; each Linux
// keyboard layer has ways of its own.
enum class Fault : unsigned char {
  none,
  bad_choice,
  // X11
  no_x_libraries,
  no_display,
  no_xkb,
  no_xtest,
  no_keycode,
  // the Linux console
  console_denied,
  // uinput, for Wayland sessions
  no_uinput,
  uinput_denied,
  uinput_failed,
  not_taken,
  not_restored,
  not_shown,
  state_unknown,
  // KDE Plasma: KWin's fake-input and keystate protocols
  no_wayland_library,
  no_wayland_display,
  kwin_not_offered,
  kwin_failed,
  // GNOME: mutter's RemoteDesktop interface on the session bus
  no_systemd_library,
  no_mutter,
  mutter_refused,
  mutter_failed,
  // A Wayland session where none of the above is open to lpk
  no_wayland_keyboard,
  // Linux: the lock that keeps a user's runs from overlapping
  run_lock_busy,
  run_lock_unsafe,
  run_lock_failed,
};

namespace platform {

// As GetKeyState: stores the key's state, bit 0 set when toggled on.
Fault read_key_state(unsigned char vk, unsigned short *state);

inline constexpr unsigned long key_up_flag = 0x0002; // KEYEVENTF_KEYUP

// As keybd_event: places one key down or up in the system's input stream.
Fault send_key_event(unsigned char vk, unsigned char scan, unsigned long flags, unsigned long extra);

// Ends lpk's use of the keyboard after the last switch, or after a fault:
// what the platform set up is taken down, and what that finds wrong is a fault.
Fault finish_keyboard();

// As lstrcmpiA: 0 when both strings are equal ignoring letter case.
int compare_ignoring_case(char const *a, char const *b);

// Why the keyboard could not be reached, as one phrase for the user.
char const *describe_fault(Fault fault);

// The text in the bytes the streams take, each line ended by a line feed.
TextBytes text(Text which);

// What the streams write for a line feed: "\r\n" where text mode turns it into CR LF.
char const *line_end();

// Writes the bytes unchanged; a missing stream or failed write loses them.
void write_stream(Stream stream, char const *bytes, std::size_t size);

} // namespace platform
} // namespace lpk
