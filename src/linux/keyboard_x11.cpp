// The lock keys on X11: XKB indicators for the state, XTest for the taps.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "linux/keyboard_layers.h"
#include "linux/library.h"
#include "lockkeys/switches.h"

namespace lpk::platform::x11 {
namespace {

struct LockKeyX11 {
  LockKey key;
  KeySym keysym;
  // The state is read from the named indicator, not from a locked modifier:
  // it is what the keyboard's light and `xset q` show, it needs no lookup of
  // which modifier a key happens to lock, and it reads the same for all three.
  char const *indicator;
};

constexpr LockKeyX11 lock_keys[] = {
    {LockKey::num, XK_Num_Lock, "Num Lock"},
    {LockKey::caps, XK_Caps_Lock, "Caps Lock"},
    {LockKey::scroll, XK_Scroll_Lock, "Scroll Lock"},
};

// The X libraries are loaded on the first key operation rather than by the
// dynamic linker at start-up: usage and messages then cost no more than a
// libc-only program, and work where no X library is installed.
struct XFunctions {
  decltype(&XkbOpenDisplay) open_display;
  decltype(&XkbGetNamedIndicator) get_named_indicator;
  decltype(&XInternAtom) intern_atom;
  decltype(&XKeysymToKeycode) keysym_to_keycode;
  decltype(&XSync) sync;
  decltype(&XCloseDisplay) close_display;
  decltype(&XTestQueryExtension) query_xtest;
  decltype(&XTestFakeKeyEvent) fake_key_event;
};

XFunctions x{};

bool load_x_libraries() {
  using library::bind;
  void *x11 = library::open("libX11.so.6");
  void *xtst = library::open("libXtst.so.6");
  return x11 != nullptr && xtst != nullptr && bind(x11, "XkbOpenDisplay", x.open_display) &&
         bind(x11, "XkbGetNamedIndicator", x.get_named_indicator) &&
         bind(x11, "XInternAtom", x.intern_atom) && bind(x11, "XKeysymToKeycode", x.keysym_to_keycode) &&
         bind(x11, "XSync", x.sync) && bind(x11, "XCloseDisplay", x.close_display) &&
         bind(xtst, "XTestQueryExtension", x.query_xtest) &&
         bind(xtst, "XTestFakeKeyEvent", x.fake_key_event);
}

// Opened on the first key operation, so usage and messages need no display;
// closed when the process ends, after every request has been synced.
Display *display = nullptr;

Fault connect() {
  if (display != nullptr) {
    return Fault::none;
  }
  if (!load_x_libraries()) {
    return Fault::no_x_libraries;
  }
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  int reason = XkbOD_Success;
  Display *opened = x.open_display(nullptr, nullptr, nullptr, &major, &minor, &reason);
  if (opened == nullptr) {
    return reason == XkbOD_NonXkbServer || reason == XkbOD_BadServerVersion ? Fault::no_xkb
                                                                            : Fault::no_display;
  }
  int event_base = 0;
  int error_base = 0;
  if (x.query_xtest(opened, &event_base, &error_base, &major, &minor) == False) {
    x.close_display(opened);
    return Fault::no_xtest;
  }
  display = opened;
  return Fault::none;
}

} // namespace

Fault read_key_state(unsigned char vk, unsigned short *state) {
  *state = 0;
  Fault const fault = connect();
  if (fault != Fault::none) {
    return fault;
  }
  LockKeyX11 const *key = find_key(lock_keys, vk);
  Bool on = False;
  // A keymap without the indicator has nothing lit: the key reads as off.
  if (key != nullptr &&
      x.get_named_indicator(display, x.intern_atom(display, key->indicator, False), nullptr, &on, nullptr,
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
  LockKeyX11 const *key = find_key(lock_keys, vk);
  KeyCode const keycode = key == nullptr ? 0 : x.keysym_to_keycode(display, key->keysym);
  if (keycode == 0) {
    return Fault::no_keycode;
  }
  bool const key_up = (flags & key_up_flag) != 0;
  x.fake_key_event(display, keycode, key_up ? False : True, CurrentTime);
  // The server must have the event before the next read, and before we exit.
  x.sync(display, False);
  return Fault::none;
}

} // namespace lpk::platform::x11
