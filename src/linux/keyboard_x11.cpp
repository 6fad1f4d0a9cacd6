// The lock keys on X11: XKB indicators for the state, XTest for the taps.
#include <iterator>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <csetjmp>
#include <fcntl.h>
#include <unistd.h>

#include "linux/layer.h"
#include "linux/library.h"

namespace lpk::platform {
namespace {

constexpr Fault no_x_libraries = why("cannot load the X11 libraries libX11.so.6 and libXtst.so.6");
constexpr Fault no_display = why("cannot open the X display");
constexpr Fault no_xkb = why("the X server has no XKEYBOARD extension");
constexpr Fault no_xtest = why("the X server has no XTEST extension");
constexpr Fault no_keycode = why("no key of the X keymap is this lock key");
constexpr Fault not_shown = why("the X server did not show the new lock state");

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
  decltype(&XSetErrorHandler) set_error_handler;
  decltype(&XSetIOErrorHandler) set_io_error_handler;
  decltype(&XSetIOErrorExitHandler) set_io_error_exit_handler; // null before libX11 1.7
};

XFunctions x{};
library::Loaded loaded = library::Loaded::not_yet;

bool load_x_libraries() {
  return library::load(loaded, [] {
    using library::bind;
    void *x11 = library::open("libX11.so.6");
    void *xtst = library::open("libXtst.so.6");
    bool const found =
        x11 != nullptr && xtst != nullptr && bind(x11, "XkbOpenDisplay", x.open_display) &&
        bind(x11, "XkbGetNamedIndicator", x.get_named_indicator) &&
        bind(x11, "XInternAtoms", x.intern_atoms) && bind(x11, "XKeysymToKeycode", x.keysym_to_keycode) &&
        bind(x11, "XSync", x.sync) && bind(x11, "XCloseDisplay", x.close_display) &&
        bind(x11, "XSetErrorHandler", x.set_error_handler) &&
        bind(x11, "XSetIOErrorHandler", x.set_io_error_handler) &&
        bind(xtst, "XTestQueryExtension", x.query_xtest) && bind(xtst, "XTestFakeKeyEvent", x.fake_key_event);
    // libX11 has it from 1.7 on; before, a connection lost after the open ends the process.
    if (found) {
      static_cast<void>(bind(x11, "XSetIOErrorExitHandler", x.set_io_error_exit_handler));
    }
    return found;
  });
}

// The display, opened on the first key operation and closed when lpk lets
// the keyboard go, after every request has been synced.
struct State {
  bool tried = false;
  Fault connection = Fault::none;
  Display *display = nullptr;
  // Xlib ends the process when the connection is lost, unless told otherwise.
  bool lost = false;
  bool opening = false; // XOpenDisplay is under way, to be left by a jump
  std::jmp_buf open_abandoned{};
  // The indicators' atoms, in lock_keys' order: asked for together on the
  // first read, one round trip however many keys are read.
  bool interned = false;
  Atom indicators[std::size(lock_keys)] = {};
  // The indicator the last read found, which a tap right after it starts
  // from: one round trip fewer for every switch but change.
  LockKeyX11 const *last_read = nullptr;
  bool last_read_on = false;
};

State state;

// Xlib reports its errors on standard error and ends the process (status 1)
// when the connection is lost; lpk's one line says it instead. A protocol
// error is dropped: every request lpk makes tells its failure itself. A lost
// connection marks the display lost, and the layer reports it.

int drop_error(Display * /*display*/, XErrorEvent * /*error*/) { return 0; }

// Xlib exits when this returns, unless the display has an exit handler,
// and while it opens there is none yet: the open is left by a jump.
int on_lost_connection(Display * /*display*/) {
  state.lost = true;
  if (state.opening) {
    state.opening = false;
    std::longjmp(state.open_abandoned, 1); // NOLINT(cert-err52-cpp): the one way out that Xlib leaves here
  }
  return 0;
}

// Returning lets Xlib's call fail, and every later one at once.
void on_lost_connection_exit(Display * /*display*/, void * /*data*/) {}

Display *open_display(int *major, int *minor, int *reason) {
  if (setjmp(state.open_abandoned) != 0) { // NOLINT(cert-err52-cpp): see on_lost_connection
    return nullptr;
  }
  state.opening = true;
  Display *opened = x.open_display(nullptr, nullptr, nullptr, major, minor, reason);
  state.opening = false;
  return opened;
}

// libxcb writes a refusing server's reason ("No protocol specified",
// "Authorization required, ...") to file descriptor 2 itself, with no way
// to ask it not to: the open runs with that descriptor on /dev/null.
Display *open_display_quietly(int *major, int *minor, int *reason) {
  int const saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  int const null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0) {
    static_cast<void>(dup2(null, STDERR_FILENO));
  }
  Display *opened = open_display(major, minor, reason);
  if (saved >= 0) {
    static_cast<void>(dup2(saved, STDERR_FILENO));
    close(saved);
  }
  if (null >= 0) {
    close(null);
  }
  return opened;
}

Fault connect() {
  if (!load_x_libraries()) {
    return no_x_libraries;
  }
  x.set_error_handler(drop_error);
  x.set_io_error_handler(on_lost_connection);
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  int reason = XkbOD_Success;
  Display *opened = open_display_quietly(&major, &minor, &reason);
  if (opened == nullptr) {
    bool const old_server = !state.lost && (reason == XkbOD_NonXkbServer || reason == XkbOD_BadServerVersion);
    return old_server ? no_xkb : no_display;
  }
  if (x.set_io_error_exit_handler != nullptr) {
    x.set_io_error_exit_handler(opened, on_lost_connection_exit, nullptr);
  }
  int event_base = 0;
  int error_base = 0;
  if (x.query_xtest(opened, &event_base, &error_base, &major, &minor) == False) {
    x.close_display(opened);
    return state.lost ? no_display : no_xtest;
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

// The indicator's state; false where the keymap has no such indicator.
bool indicator(LockKeyX11 const &row, bool *lit) {
  if (!state.interned) {
    state.interned = true;
    char *names[std::size(lock_keys)];
    for (std::size_t i = 0; i < std::size(lock_keys); ++i) {
      // Xlib only reads the names.
      names[i] = const_cast<char *>(lock_keys[i].indicator);
    }
    x.intern_atoms(state.display, names, static_cast<int>(std::size(names)), False, state.indicators);
  }
  Bool on = False;
  bool const known = x.get_named_indicator(state.display, state.indicators[&row - lock_keys], nullptr, &on,
                                           nullptr, nullptr) != False;
  *lit = known && on != False;
  return known;
}

// The fault, or the lost connection behind it.
Fault unless_lost(Fault fault) { return state.lost ? no_display : fault; }

Fault read(LockKey key, bool *on) {
  *on = false;
  Fault const fault = connected();
  if (fault != Fault::none) {
    return fault;
  }
  LockKeyX11 const *row = find_key(lock_keys, key);
  // A keymap without the indicator has nothing lit: the key reads as off.
  state.last_read = row != nullptr && indicator(*row, on) ? row : nullptr;
  state.last_read_on = *on;
  return unless_lost(Fault::none);
}

Fault tap(LockKey key) {
  Fault const fault = connected();
  if (fault != Fault::none) {
    return fault;
  }
  LockKeyX11 const *row = find_key(lock_keys, key);
  KeyCode const keycode = row == nullptr ? 0 : x.keysym_to_keycode(state.display, row->keysym);
  if (keycode == 0) {
    return unless_lost(no_keycode);
  }
  // ScrollLock locks nothing under the usual keymaps, and a keymap without
  // the indicator shows nothing: such a tap cannot be seen.
  bool was_on = state.last_read_on;
  bool const seen = key != LockKey::scroll && (state.last_read == row || indicator(*row, &was_on));
  state.last_read = nullptr;
  x.fake_key_event(state.display, keycode, True, CurrentTime);
  x.fake_key_event(state.display, keycode, False, CurrentTime);
  // The server must have the events before the next read, and before we
  // exit. It takes XTest's events in before its next request, so reading
  // the indicator back is that round trip, and shows the tap at once.
  if (!seen) {
    x.sync(state.display, False);
    return unless_lost(Fault::none);
  }
  bool is_on = was_on;
  return unless_lost(indicator(*row, &is_on) && is_on == was_on ? not_shown : Fault::none);
}

// The connection closes with the process: XCloseDisplay would cost one more
// round trip, and every request has had its answer by now.
Fault finish() {
  state = State{};
  return Fault::none;
}

} // namespace

extern Layer const x11_layer{"x11", open, read, tap, finish};

} // namespace lpk::platform
