// The lock keys under KDE Plasma without root: KWin's fake-input and keystate protocols.
#include "linux/keyboard_layers.h"

namespace lpk::platform::kwin {

bool available() { return false; }

Fault read_key_state(unsigned char /*vk*/, unsigned short *state) {
  *state = 0;
  return Fault::kwin_failed;
}

Fault send_key_event(unsigned char /*vk*/, unsigned char /*scan*/, unsigned long /*flags*/,
                     unsigned long /*extra*/) {
  return Fault::kwin_failed;
}

} // namespace lpk::platform::kwin
