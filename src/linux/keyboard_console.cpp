// The lock keys on a Linux virtual terminal: the console's own lock flags.
#include <cerrno>
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "linux/keyboard_layers.h"
#include "lockkeys/switches.h"

namespace lpk::platform::console {
namespace {

// KDGKBLED's low bits; the high nibble holds the defaults and is kept.
unsigned char flag_of(unsigned char vk) {
  switch (static_cast<LockKey>(vk)) {
  case LockKey::num:
    return K_NUMLOCK;
  case LockKey::caps:
    return K_CAPSLOCK;
  case LockKey::scroll:
    return K_SCROLLLOCK;
  }
  return 0;
}

// A terminal is a virtual terminal when it answers the keyboard ioctls; one
// in K_OFF mode belongs to a graphical session and its flags mean nothing.
bool is_console(int fd) {
  int mode = K_OFF;
  return ioctl(fd, KDGKBMODE, &mode) == 0 && mode != K_OFF;
}

// Standard input first, as setleds does; then the controlling terminal,
// which is what a console login leaves lpk.
int terminal = -2;

int find_terminal() {
  if (terminal != -2) {
    return terminal;
  }
  terminal = -1;
  if (is_console(STDIN_FILENO)) {
    terminal = STDIN_FILENO;
  } else {
    int const fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && is_console(fd)) {
      terminal = fd;
    } else if (fd >= 0) {
      close(fd);
    }
  }
  return terminal;
}

} // namespace

bool available() { return find_terminal() >= 0; }

Fault read_key_state(unsigned char vk, unsigned short *state) {
  unsigned char flags = 0;
  if (find_terminal() < 0 || ioctl(terminal, KDGKBLED, &flags) != 0) {
    return Fault::console_denied;
  }
  *state = (flags & flag_of(vk)) != 0 ? 1 : 0;
  return Fault::none;
}

// The press flips the flag and the LEDs follow. A synthesized ScrollLock
// key would be the console's Hold and stop its output; the flag does not.
Fault send_key_event(unsigned char vk, unsigned char /*scan*/, unsigned long flags, unsigned long /*extra*/) {
  if ((flags & key_up_flag) != 0) {
    return Fault::none;
  }
  unsigned char lock_flags = 0;
  if (find_terminal() < 0 || ioctl(terminal, KDGKBLED, &lock_flags) != 0) {
    return Fault::console_denied;
  }
  lock_flags ^= flag_of(vk);
  // Setting needs the terminal to be the caller's own, or CAP_SYS_TTY_CONFIG.
  if (ioctl(terminal, KDSKBLED, static_cast<unsigned long>(lock_flags)) != 0) {
    return Fault::console_denied;
  }
  return Fault::none;
}

} // namespace lpk::platform::console
