// The lock keys under GNOME without root: mutter's RemoteDesktop interface on the session bus.
#include "linux/keyboard_layers.h"

namespace lpk::platform::mutter {

bool available() { return false; }

Fault read_key_state(unsigned char /*vk*/, unsigned short *state) {
  *state = 0;
  return Fault::mutter_failed;
}

Fault send_key_event(unsigned char /*vk*/, unsigned char /*scan*/, unsigned long /*flags*/,
                     unsigned long /*extra*/) {
  return Fault::mutter_failed;
}

Fault finish() { return Fault::none; }

} // namespace lpk::platform::mutter
