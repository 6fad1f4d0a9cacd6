// The lock keys on X11: XKB indicators for the state, XTest for the taps.
#include <iterator>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "linux/layer.h"
#include "linux/library.h"

namespace lpk::platform {
namespace {

constexpr Fault no_x_libraries = why("cannot load the X11 libraries libX11.so.6 and libXtst.so.6");
constexpr Fault no_display = why("cannot open the X display");
constexpr Fault no_xkb = why("the X server has no XKEYBOARD extension");
constexpr Fault no_xtest = why("the X server has no XTEST extension");
constexpr Fault no_keycode = why("no key of the X keymap is this lock key");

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
  decltype(&XInternAtoms) intern_atoms;
  decltype(&XKeysymToKeycode) keysym_to_keycode;
  decltype(&XSync) sync;
  decltype(&XCloseDisplay) close_display;
  decltype(&XTestQueryExtension) query_xtest;
  decltype(&XTestFakeKeyEvent) fake_key_event;
};

XFunctions x{};
library::Loaded loaded = library::Loaded::not_yet;

bool load_x_libraries() {
  return library::load(loaded, [] {
    using library::bind;
    void *x11 = library::open("libX11.so.6");
    void *xtst = library::open("libXtst.so.6");
    return x11 != nullptr && xtst != nullptr && bind(x11, "XkbOpenDisplay", x.open_display) &&
           bind(x11, "XkbGetNamedIndicator", x.get_named_indicator) &&
           bind(x11, "XInternAtoms", x.intern_atoms) && bind(x11, "XKeysymToKeycode", x.keysym_to_keycode) &&
           bind(x11, "XSync", x.sync) && bind(x11, "XCloseDisplay", x.close_display) &&
           bind(xtst, "XTestQueryExtension", x.query_xtest) &&
           bind(xtst, "XTestFakeKeyEvent", x.fake_key_event);
  });
}

// The display, opened on the first key operation and closed when lpk lets
// the keyboard go, after every request has been synced.
struct State {
  bool tried = false;
  Fault connection = Fault::none;
  Display *display = nullptr;
  // The indicators' atoms, in lock_keys' order: asked for together on the
  // first read, one round trip however many keys are read.
  bool interned = false;
  Atom indicators[std::size(lock_keys)] = {};
};

State state;

Fault connect() {
  if (!load_x_libraries()) {
    return no_x_libraries;
  }
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  int reason = XkbOD_Success;
  Display *opened = x.open_display(nullptr, nullptr, nullptr, &major, &minor, &reason);
  if (opened == nullptr) {
    return reason == XkbOD_NonXkbServer || reason == XkbOD_BadServerVersion ? no_xkb : no_display;
  }
  int event_base = 0;
  int error_base = 0;
  if (x.query_xtest(opened, &event_base, &error_base, &major, &minor) == False) {
    x.close_display(opened);
    return no_xtest;
  }
  state.display = opened;
  return Fault::none;
}

Fault connected() {
  if (!state.tried) {
    state.tried = true;
    state.connection = connect();
  }
  return state.connection;
}

Opening open() { return {connected(), true}; }

Fault read(LockKey key, bool *on) {
  *on = false;
  Fault const fault = connected();
  if (fault != Fault::none) {
    return fault;
  }
  if (!state.interned) {
    state.interned = true;
    char *names[std::size(lock_keys)];
    for (std::size_t i = 0; i < std::size(lock_keys); ++i) {
      // Xlib only reads the names.
      names[i] = const_cast<char *>(lock_keys[i].indicator);
    }
    x.intern_atoms(state.display, names, static_cast<int>(std::size(names)), False, state.indicators);
  }
  LockKeyX11 const *row = find_key(lock_keys, key);
  Bool lit = False;
  // A keymap without the indicator has nothing lit: the key reads as off.
  *on = row != nullptr &&
        x.get_named_indicator(state.display, state.indicators[row - lock_keys], nullptr, &lit, nullptr,
                              nullptr) &&
        lit;
  return Fault::none;
}

Fault tap(LockKey key) {
  Fault const fault = connected();
  if (fault != Fault::none) {
    return fault;
  }
  LockKeyX11 const *row = find_key(lock_keys, key);
  KeyCode const keycode = row == nullptr ? 0 : x.keysym_to_keycode(state.display, row->keysym);
  if (keycode == 0) {
    return no_keycode;
  }
  x.fake_key_event(state.display, keycode, True, CurrentTime);
  x.fake_key_event(state.display, keycode, False, CurrentTime);
  // The server must have the events before the next read, and before we exit.
  x.sync(state.display, False);
  return Fault::none;
}

Fault finish() {
  if (state.display != nullptr) {
    x.close_display(state.display);
  }
  state = State{};
  return Fault::none;
}

} // namespace

extern Layer const x11_layer{"x11", open, read, tap, finish};

} // namespace lpk::platform
