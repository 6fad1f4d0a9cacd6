// The Linux keyboard layers behind the seam's key operations, and the choice between them.
#pragma once

#include <cstddef>

#include "platform.h"

namespace lpk::platform {

// The row of a layer's table of lock keys that is for this virtual-key code, or null.
template <typename Row, std::size_t count> Row const *find_key(Row const (&rows)[count], unsigned char vk) {
  for (Row const &row : rows) {
    if (static_cast<unsigned char>(row.key) == vk) {
      return &row;
    }
  }
  return nullptr;
}

// Each layer answers read_key_state and send_key_event in its own way, and
// some have something to take down when lpk lets the keyboard go.
namespace x11 {
Fault read_key_state(unsigned char vk, unsigned short *state);
Fault send_key_event(unsigned char vk, unsigned char scan, unsigned long flags, unsigned long extra);
} // namespace x11

namespace console {
// True when lpk runs on a virtual terminal whose keyboard the console reads.
bool available();
Fault read_key_state(unsigned char vk, unsigned short *state);
Fault send_key_event(unsigned char vk, unsigned char scan, unsigned long flags, unsigned long extra);
} // namespace console

namespace uinput {
// True when /dev/uinput may be opened for writing.
bool available();
Fault read_key_state(unsigned char vk, unsigned short *state);
Fault send_key_event(unsigned char vk, unsigned char scan, unsigned long flags, unsigned long extra);
// Leaves every keyboard's LEDs showing the compositor's state.
Fault finish();
} // namespace uinput

namespace kwin {
// True when KWin offers lpk its fake-input and keystate protocols, which it
// does only to a program declared by an installed .desktop file.
bool available();
Fault read_key_state(unsigned char vk, unsigned short *state);
Fault send_key_event(unsigned char vk, unsigned char scan, unsigned long flags, unsigned long extra);
} // namespace kwin

namespace mutter {
// True when mutter's RemoteDesktop service is on the session bus.
bool available();
Fault read_key_state(unsigned char vk, unsigned short *state);
Fault send_key_event(unsigned char vk, unsigned char scan, unsigned long flags, unsigned long extra);
// mutter's own NumLock or CapsLock state, through a RemoteDesktop session
// that is never started and so shows nothing in GNOME's top bar; false where
// mutter does not answer (not GNOME, the screen locked) and for ScrollLock.
// For other layers under GNOME: exact where the keyboards' LEDs may not be.
bool read_lock_state(unsigned char vk, bool *on);
// Stops the RemoteDesktop session if it was started, and closes the
// connection, which ends a session that never started.
Fault finish();
} // namespace mutter

enum class Layer : unsigned char { x11, console, uinput, kwin, mutter };

// What the session tells about the keyboard: the variables, null when unset,
// and the questions asked only when the variables do not decide, in order.
struct Session {
  char const *choice; // LPK_KEYBOARD: "x11", "console", "uinput", "kwin" or "mutter"
  char const *wayland_display;
  char const *display;
  bool (*on_console)();
  bool (*kwin_offered)();
  bool (*uinput_writable)();
  bool (*mutter_offered)();
};

// The layer for this session; Fault::bad_choice for an unknown LPK_KEYBOARD,
// Fault::no_wayland_keyboard for a Wayland session with no way open to lpk.
Fault choose_layer(Session const &session, Layer *layer);

} // namespace lpk::platform
