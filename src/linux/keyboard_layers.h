// The Linux keyboard layers behind the seam's key operations, and the choice between them.
#pragma once

#include "platform.h"

namespace lpk::platform {

// Each layer answers read_key_state and send_key_event in its own way.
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
Fault read_key_state(unsigned char vk, unsigned short *state);
Fault send_key_event(unsigned char vk, unsigned char scan, unsigned long flags, unsigned long extra);
} // namespace uinput

enum class Layer : unsigned char { x11, console, uinput };

// What the session tells about the keyboard: the variables, null when unset.
struct Session {
  char const *choice; // LPK_KEYBOARD: "x11", "console" or "uinput"
  char const *wayland_display;
  char const *display;
  bool (*on_console)(); // asked only when the variables do not decide
};

// The layer for this session; Fault::bad_choice for an unknown LPK_KEYBOARD.
Fault choose_layer(Session const &session, Layer *layer);

} // namespace lpk::platform
