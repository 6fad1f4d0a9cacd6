// The uinput layer's system calls: sysfs LEDs, /dev/uinput, and waiting on its events.
#include "linux/uinput_device.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "linux/clock.h"
#include "linux/evdev.h"

namespace lpk::platform::uinput_device {
namespace {

int device = -1;
unsigned own_input = ~0U; // the virtual keyboard's inputN, once it exists

bool ends_with(char const *name, char const *suffix) {
  std::size_t const length = std::strlen(name);
  std::size_t const suffix_length = std::strlen(suffix);
  return length > suffix_length && std::strcmp(name + length - suffix_length, suffix) == 0;
}

// The N of "inputN" at the start of the name; false for any other name.
bool input_number(char const *name, unsigned *number) {
  if (std::strncmp(name, "input", 5) != 0 || name[5] < '0' || name[5] > '9') {
    return false;
  }
  unsigned long long value = 0;
  for (char const *digit = name + 5; *digit >= '0' && *digit <= '9'; ++digit) {
    value = value * 10 + static_cast<unsigned>(*digit - '0');
    if (value > 0xFFFFFFFFULL) {
      return false;
    }
  }
  *number = static_cast<unsigned>(value);
  return true;
}

bool brightness_on(char const *led) {
  char path[320];
  if (std::snprintf(path, sizeof path, "/sys/class/leds/%s/brightness", led) >=
      static_cast<int>(sizeof path)) {
    return false;
  }
  int const fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  char value = '0';
  bool const on = read(fd, &value, 1) == 1 && value != '0';
  close(fd);
  return on;
}

Answer answer_to(int error) { return error == EACCES || error == EPERM ? Answer::denied : Answer::missing; }

} // namespace

std::size_t leds_in_sysfs(Led *leds, std::size_t room) {
  std::size_t count = 0;
  DIR *directory = opendir("/sys/class/leds");
  if (directory == nullptr) {
    return 0;
  }
  while (dirent const *entry = readdir(directory)) {
    unsigned input = 0;
    if (!input_number(entry->d_name, &input) || input == own_input) {
      continue;
    }
    for (EvdevKey const &key : evdev_keys) {
      if (count < room && ends_with(entry->d_name, key.led_suffix)) {
        leds[count++] = {input, key.led, brightness_on(entry->d_name)};
      }
    }
  }
  closedir(directory);
  return count;
}

bool own_leds_registered() {
  if (own_input == ~0U) {
    return true;
  }
  for (EvdevKey const &key : evdev_keys) {
    char path[64];
    if (std::snprintf(path, sizeof path, "/sys/class/leds/input%u%s", own_input, key.led_suffix) >=
            static_cast<int>(sizeof path) ||
        ::access(path, F_OK) != 0) {
      return false;
    }
  }
  return true;
}

Answer access() { return ::access("/dev/uinput", W_OK) == 0 ? Answer::ok : answer_to(errno); }

Answer create() {
  int const fd = open("/dev/uinput", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return answer_to(errno);
  }
  // Every key of a standard keyboard, so that udev and the compositor take it
  // for a keyboard like any other; lpk only ever presses the three locks.
  bool ok = ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ioctl(fd, UI_SET_EVBIT, EV_LED) == 0;
  for (int key = KEY_ESC; ok && key <= KEY_MICMUTE; ++key) {
    ok = ioctl(fd, UI_SET_KEYBIT, key) == 0;
  }
  for (EvdevKey const &key : evdev_keys) {
    ok = ok && ioctl(fd, UI_SET_LEDBIT, key.led) == 0;
  }
  uinput_setup setup{};
  setup.id.bustype = BUS_VIRTUAL;
  static_cast<void>(std::snprintf(setup.name, sizeof setup.name, "%s", "lpk virtual keyboard"));
  if (!ok || ioctl(fd, UI_DEV_SETUP, &setup) != 0 || ioctl(fd, UI_DEV_CREATE) != 0) {
    close(fd);
    return Answer::failed;
  }
  device = fd;
  char sysname[32] = {};
  if (ioctl(fd, UI_GET_SYSNAME(sizeof sysname - 1), sysname) < 0 || !input_number(sysname, &own_input)) {
    own_input = ~0U;
  }
  return Answer::ok;
}

void send(unsigned short type, unsigned short code, int value) {
  input_event const events[] = {
      {{}, type, code, value},
      {{}, EV_SYN, SYN_REPORT, 0},
  };
  // A full queue is the only way this fails; the wait for the LEDs tells.
  if (write(device, events, sizeof events) < 0) {
    return;
  }
}

bool next_led_event(int timeout_ms, unsigned short *code, int *value) {
  long long const deadline = now_ms() + timeout_ms;
  for (;;) {
    input_event event{};
    ssize_t const got = read(device, &event, sizeof event);
    if (got == static_cast<ssize_t>(sizeof event)) {
      if (event.type == EV_LED) {
        *code = event.code;
        *value = event.value;
        return true;
      }
      continue;
    }
    if (got < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    }
    long long const left = deadline - now_ms();
    if (left <= 0) {
      return false;
    }
    pollfd ready{device, POLLIN, 0};
    static_cast<void>(poll(&ready, 1, static_cast<int>(left)));
  }
}

// Closing the file destroys the device.
void destroy() {
  if (device >= 0) {
    close(device);
  }
  device = -1;
  own_input = ~0U;
}

} // namespace lpk::platform::uinput_device
