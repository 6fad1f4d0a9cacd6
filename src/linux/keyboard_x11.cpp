// The lock keys on X11: XKB indicators for the state, XTest for the taps.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <csetjmp>
#include <fcntl.h>
#include <unistd.h>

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
  decltype(&XSetErrorHandler) set_error_handler;
  decltype(&XSetIOErrorHandler) set_io_error_handler;
  decltype(&XSetIOErrorExitHandler) set_io_error_exit_handler; // null before libX11 1.7
};

XFunctions x{};

bool load_x_libraries() {
  using library::bind;
  void *x11 = library::open("libX11.so.6");
  void *xtst = library::open("libXtst.so.6");
  bool const loaded =
      x11 != nullptr && xtst != nullptr && bind(x11, "XkbOpenDisplay", x.open_display) &&
      bind(x11, "XkbGetNamedIndicator", x.get_named_indicator) && bind(x11, "XInternAtom", x.intern_atom) &&
      bind(x11, "XKeysymToKeycode", x.keysym_to_keycode) && bind(x11, "XSync", x.sync) &&
      bind(x11, "XCloseDisplay", x.close_display) && bind(x11, "XSetErrorHandler", x.set_error_handler) &&
      bind(x11, "XSetIOErrorHandler", x.set_io_error_handler) &&
      bind(xtst, "XTestQueryExtension", x.query_xtest) && bind(xtst, "XTestFakeKeyEvent", x.fake_key_event);
  if (loaded) {
    static_cast<void>(bind(x11, "XSetIOErrorExitHandler", x.set_io_error_exit_handler));
  }
  return loaded;
}

// Xlib reports its errors on standard error and ends the process (status 1)
// when the connection is lost; lpk's one line says it instead. A protocol
// error is dropped: every request lpk makes tells its failure itself. A lost
// connection marks the display lost, and the layer reports it.
bool lost = false;
std::jmp_buf opening;
bool opening_armed = false;

int drop_error(Display * /*display*/, XErrorEvent * /*error*/) { return 0; }

// Xlib exits when this returns, unless the display has an exit handler,
// and while it opens there is none yet: the open is left by a jump.
int on_lost_connection(Display * /*display*/) {
  lost = true;
  if (opening_armed) {
    opening_armed = false;
    std::longjmp(opening, 1); // NOLINT(cert-err52-cpp): the one way out that Xlib leaves here
  }
  return 0;
}

// Returning lets Xlib's call fail, and every later one at once.
void on_lost_connection_exit(Display * /*display*/, void * /*data*/) {}

Display *open_display(int *major, int *minor, int *reason) {
  if (setjmp(opening) != 0) { // NOLINT(cert-err52-cpp): see on_lost_connection
    return nullptr;
  }
  opening_armed = true;
  Display *opened = x.open_display(nullptr, nullptr, nullptr, major, minor, reason);
  opening_armed = false;
  return opened;
}

// libxcb writes a refusing server's reason ("No protocol specified",
// "Authorization required, ...") to file descriptor 2 itself, with no way
// to ask it not to: the open runs with that descriptor on /dev/null.
Display *open_display_quietly(int *major, int *minor, int *reason) {
  int const saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  int const null = open("/dev/null", O_WRONLY | O_CLOEXEC);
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

// The fault, or the lost connection behind it.
Fault unless_lost(Fault fault) { return lost ? Fault::no_display : fault; }

// Opened on the first key operation, so usage and messages need no display;
// closed when the process ends, after every request has been synced.
Display *display = nullptr;

Fault connect() {
  if (display != nullptr) {
    return Fault::none;
  }
  if (lost) {
    return Fault::no_display;
  }
  if (!load_x_libraries()) {
    return Fault::no_x_libraries;
  }
  x.set_error_handler(drop_error);
  x.set_io_error_handler(on_lost_connection);
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  int reason = XkbOD_Success;
  Display *opened = open_display_quietly(&major, &minor, &reason);
  if (opened == nullptr) {
    bool const no_xkb = !lost && (reason == XkbOD_NonXkbServer || reason == XkbOD_BadServerVersion);
    return no_xkb ? Fault::no_xkb : Fault::no_display;
  }
  if (x.set_io_error_exit_handler != nullptr) {
    x.set_io_error_exit_handler(opened, on_lost_connection_exit, nullptr);
  }
  int event_base = 0;
  int error_base = 0;
  if (x.query_xtest(opened, &event_base, &error_base, &major, &minor) == False) {
    x.close_display(opened);
    return unless_lost(Fault::no_xtest);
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
  return unless_lost(Fault::none);
}

Fault send_key_event(unsigned char vk, unsigned char /*scan*/, unsigned long flags, unsigned long /*extra*/) {
  Fault const fault = connect();
  if (fault != Fault::none) {
    return fault;
  }
  LockKeyX11 const *key = find_key(lock_keys, vk);
  KeyCode const keycode = key == nullptr ? 0 : x.keysym_to_keycode(display, key->keysym);
  if (keycode == 0) {
    return unless_lost(Fault::no_keycode);
  }
  bool const key_up = (flags & key_up_flag) != 0;
  x.fake_key_event(display, keycode, key_up ? False : True, CurrentTime);
  // The server must have the event before the next read, and before we exit.
  x.sync(display, False);
  return unless_lost(Fault::none);
}

} // namespace lpk::platform::x11
