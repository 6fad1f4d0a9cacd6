// The lock keys on X11: XKB indicators for the state, XTest for the taps.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform.h"

namespace lpk::platform {
namespace {

struct LockKeyX11 {
  unsigned char vk;
  KeySym keysym;
  // The state is read from the named indicator, not from a locked modifier:
  // it is what the keyboard's light and `xset q` show, it needs no lookup of
  // which modifier a key happens to lock, and it reads the same for all three.
  char const *indicator;
};

constexpr LockKeyX11 lock_keys[] = {
    {0x90, XK_Num_Lock, "Num Lock"},
    {0x14, XK_Caps_Lock, "Caps Lock"},
    {0x91, XK_Scroll_Lock, "Scroll Lock"},
};

// Opened on the first key operation, so usage and messages need no display;
// closed when the process ends, after every request has been synced.
Display *display = nullptr;

Fault connect() {
  if (display != nullptr) {
    return Fault::none;
  }
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  int reason = XkbOD_Success;
  Display *opened = XkbOpenDisplay(nullptr, nullptr, nullptr, &major, &minor, &reason);
  if (opened == nullptr) {
    return reason == XkbOD_NonXkbServer || reason == XkbOD_BadServerVersion ? Fault::no_xkb
                                                                            : Fault::no_display;
  }
  int event_base = 0;
  int error_base = 0;
  if (XTestQueryExtension(opened, &event_base, &error_base, &major, &minor) == False) {
    XCloseDisplay(opened);
    return Fault::no_xtest;
  }
  display = opened;
  return Fault::none;
}

LockKeyX11 const *find(unsigned char vk) {
  for (LockKeyX11 const &key : lock_keys) {
    if (key.vk == vk) {
      return &key;
    }
  }
  return nullptr;
}

} // namespace

Fault read_key_state(unsigned char vk, unsigned short *state) {
  *state = 0;
  Fault const fault = connect();
  if (fault != Fault::none) {
    return fault;
  }
  LockKeyX11 const *key = find(vk);
  Bool on = False;
  // A keymap without the indicator has nothing lit: the key reads as off.
  if (key != nullptr &&
      XkbGetNamedIndicator(display, XInternAtom(display, key->indicator, False), nullptr, &on, nullptr,
                           nullptr) &&
      on) {
    *state = 1;
  }
  return Fault::none;
}

Fault send_key_event(unsigned char vk, unsigned char /*scan*/, unsigned long flags, unsigned long /*extra*/) {
  Fault const fault = connect();
  if (fault != Fault::none) {
    return fault;
  }
  LockKeyX11 const *key = find(vk);
  KeyCode const keycode = key == nullptr ? 0 : XKeysymToKeycode(display, key->keysym);
  if (keycode == 0) {
    return Fault::no_keycode;
  }
  bool const key_up = (flags & 0x0002) != 0;
  XTestFakeKeyEvent(display, keycode, key_up ? False : True, CurrentTime);
  // The server must have the event before the next read, and before we exit.
  XSync(display, False);
  return Fault::none;
}

} // namespace lpk::platform
