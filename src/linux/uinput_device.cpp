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

// The number at the start of the text, and the text after it; false where it starts with no digit.
bool number(char const **text, unsigned *value) {
  char const *digit = *text;
  unsigned long long sum = 0;
  for (; *digit >= '0' && *digit <= '9' && sum <= 0xFFFFFFFFULL; ++digit) {
    sum = sum * 10 + static_cast<unsigned>(*digit - '0');
  }
  if (digit == *text || sum > 0xFFFFFFFFULL) {
    return false;
  }
  *value = static_cast<unsigned>(sum);
  *text = digit;
  return true;
}

// The N of "inputN" at the start of the name; false for any other name.
bool input_number(char const *name, unsigned *input) {
  char const *digits = name + 5;
  return std::strncmp(name, "input", 5) == 0 && number(&digits, input);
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

// The start of a small file, as text; false where it cannot be opened.
bool read_text(char const *path, char *text, std::size_t room) {
  int const fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  std::size_t size = 0;
  for (ssize_t got = 1; got > 0 && size + 1 < room; size += static_cast<std::size_t>(got)) {
    got = read(fd, text + size, room - 1 - size);
    if (got < 0) {
      got = 0;
    }
  }
  close(fd);
  text[size] = '\0';
  return true;
}

// The device number ("13:64") of keyboard inputN's event device, which is
// what udev's database files it under.
bool event_device_number(unsigned input, unsigned *major, unsigned *minor) {
  char path[96];
  if (std::snprintf(path, sizeof path, "/sys/class/input/input%u", input) >= static_cast<int>(sizeof path)) {
    return false;
  }
  DIR *directory = opendir(path);
  if (directory == nullptr) {
    return false;
  }
  char dev[32] = {};
  bool found = false;
  while (dirent const *entry = readdir(directory)) {
    if (!found && std::strncmp(entry->d_name, "event", 5) == 0 &&
        std::snprintf(path, sizeof path, "/sys/class/input/input%u/%s/dev", input, entry->d_name) <
            static_cast<int>(sizeof path)) {
      found = read_text(path, dev, sizeof dev);
    }
  }
  closedir(directory);
  char const *cursor = dev;
  if (!found || !number(&cursor, major) || *cursor != ':') {
    return false;
  }
  ++cursor;
  return number(&cursor, minor);
}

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

// The compositor (libinput) takes a keyboard's seat from its event device's
// ID_SEAT, which 73-seat-late.rules passes down from the device it was set
// on; udev keeps it in its database, /run/udev/data/cMAJOR:MINOR.
bool keyboard_seat(unsigned input, char *seat, std::size_t room) {
  unsigned major = 0;
  unsigned minor = 0;
  char path[64];
  if (room == 0 || !event_device_number(input, &major, &minor) ||
      std::snprintf(path, sizeof path, "/run/udev/data/c%u:%u", major, minor) >=
          static_cast<int>(sizeof path)) {
    return false;
  }
  char database[8192];
  if (!read_text(path, database, sizeof database)) {
    return false;
  }
  constexpr char property[] = "E:ID_SEAT=";
  for (char const *line = database; *line != '\0';) {
    std::size_t const length = std::strcspn(line, "\n");
    if (std::strncmp(line, property, sizeof property - 1) == 0 && length >= sizeof property) {
      std::size_t const size =
          length - (sizeof property - 1) < room - 1 ? length - (sizeof property - 1) : room - 1;
      std::memcpy(seat, line + sizeof property - 1, size);
      seat[size] = '\0';
      return true;
    }
    line += line[length] == '\n' ? length + 1 : length;
  }
  return false;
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
  bool got = false;
  bool broken = false;
  // Each turn takes what has come, up to the first LED write, then waits for more.
  static_cast<void>(wait_until(
      timeout_ms, Fault::none,
      [&got, &broken, code, value] {
        for (;;) {
          input_event event{};
          ssize_t const size = read(device, &event, sizeof event);
          if (size != static_cast<ssize_t>(sizeof event)) {
            broken = size < 0 && errno != EAGAIN && errno != EINTR;
            return broken;
          }
          if (event.type == EV_LED) {
            *code = event.code;
            *value = event.value;
            got = true;
            return true;
          }
        }
      },
      [](int left_ms) {
        pollfd ready{device, POLLIN, 0};
        static_cast<void>(poll(&ready, 1, left_ms));
        return Fault::none;
      }));
  return got && !broken;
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
