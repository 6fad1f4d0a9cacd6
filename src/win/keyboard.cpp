// The lock keys on Windows: the thread's key state and keybd_event from user32.
#include <windows.h>

#include "platform.h"

namespace lpk::platform {

Fault read_key_state(unsigned char vk, unsigned short *state) {
  *state = static_cast<unsigned short>(GetKeyState(vk));
  return Fault::none;
}

Fault send_key_event(unsigned char vk, unsigned char scan, unsigned long flags, unsigned long extra) {
  keybd_event(vk, scan, flags, extra);
  return Fault::none;
}

// keybd_event leaves nothing behind to take down.
Fault finish_keyboard() { return Fault::none; }

// None of the operations above can fail.
char const *describe_fault(Fault /*fault*/) { return "keyboard unavailable"; }

} // namespace lpk::platform
