// The lock keys on a Linux virtual terminal: the console's own lock flags.
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "linux/layer.h"

namespace lpk::platform {
namespace {

constexpr Fault console_denied =
    why("cannot set the console's lock keys: run lpk on that virtual terminal as "
        "the user logged in there, or as root");

// KDGKBLED's low bits; the high nibble holds the defaults and is kept.
struct LockKeyFlag {
  LockKey key;
  unsigned char flag;
};

constexpr LockKeyFlag key_flags[] = {
    {LockKey::num, K_NUMLOCK},
    {LockKey::caps, K_CAPSLOCK},
    {LockKey::scroll, K_SCROLLLOCK},
};
static_assert(lists_every_key(key_flags));

unsigned char flag_of(LockKey key) { return row_of(key_flags, key).flag; }

// A terminal is a virtual terminal when it answers the keyboard ioctls; one
// in K_OFF mode belongs to a graphical session and its flags mean nothing.
bool is_console(int fd) {
  int mode = K_OFF;
  return ioctl(fd, KDGKBMODE, &mode) == 0 && mode != K_OFF;
}

struct State {
  bool looked = false;
  int terminal = -1; // the virtual terminal lpk runs on, once looked for
  bool opened = false;
};

State state;

// Standard input first, as setleds does; then the controlling terminal,
// which is what a console login leaves lpk.
int terminal() {
  if (state.looked) {
    return state.terminal;
  }
  state.looked = true;
  if (is_console(STDIN_FILENO)) {
    state.terminal = STDIN_FILENO;
    return state.terminal;
  }
  int const fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 && is_console(fd)) {
    state.terminal = fd;
    state.opened = true;
  } else if (fd >= 0) {
    close(fd);
  }
  return state.terminal;
}

bool read_flags(unsigned char *flags) {
  return terminal() >= 0 && ioctl(state.terminal, KDGKBLED, flags) == 0;
}

Opening open() { return {terminal() >= 0 ? Fault::none : console_denied, false}; }

Fault read(LockKey key, bool *on) {
  unsigned char flags = 0;
  if (!read_flags(&flags)) {
    *on = false;
    return console_denied;
  }
  *on = (flags & flag_of(key)) != 0;
  return Fault::none;
}

// The tap flips the flag and the LEDs follow. A synthesized ScrollLock key
// would be the console's Hold and stop its output; the flag does not.
Fault tap(LockKey key) {
  unsigned char flags = 0;
  // Setting needs the terminal to be the caller's own, or CAP_SYS_TTY_CONFIG.
  if (!read_flags(&flags) ||
      ioctl(state.terminal, KDSKBLED, static_cast<unsigned long>(flags ^ flag_of(key))) != 0) {
    return console_denied;
  }
  return Fault::none;
}

Fault finish() {
  if (state.opened) {
    close(state.terminal);
  }
  state = State{};
  return Fault::none;
}

} // namespace

extern Layer const console_layer{"console", open, read, tap, finish};

} // namespace lpk::platform
