// A fake uinput device whose LED writes come from a scripted compositor, on a fake clock.
#include "fake_keyboards.h"

#include <algorithm>
#include <cstdio>
#include <linux/input-event-codes.h>

#include "linux/keyboard_layers.h"
#include "linux/uinput_device.h"

namespace fake_keyboards {

struct Write {
  long long at;
  unsigned short led;
  int value;
};

namespace {

struct State {
  Compositor compositor;
  unsigned sysfs = 0;
  lpk::Fault create_fault = lpk::Fault::none;
  bool on_console = false;
  bool kwin_offered = false;
  bool mutter_offered = false;
  bool created = false;
  bool taken = false;
  unsigned device_leds = 0; // the kernel's LED state of the virtual keyboard
  long long now = 0;
  std::vector<Write> pending; // LED writes on their way to the device's reader
  std::vector<std::string> calls;
};

State state;

std::string text(char const *format, unsigned a, int b) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, a, b);
  return buffer;
}

// A write to the device's LEDs, delivered when the clock reaches it.
void write_led(long long at, unsigned short led, int value) { state.pending.push_back({at, led, value}); }

// The compositor writes all its LEDs to every keyboard.
void compositor_writes(long long at) {
  for (unsigned short led = 0; led < 3; ++led) {
    write_led(at, led, (state.compositor.state >> led & 1U) != 0 ? 1 : 0);
  }
}

} // namespace

void reset(Compositor const &compositor, unsigned sysfs_leds, lpk::Fault create_fault) {
  state = State();
  state.compositor = compositor;
  state.sysfs = sysfs_leds;
  state.create_fault = create_fault;
}

void set_on_console(bool on) { state.on_console = on; }
void set_offered(bool kwin, bool mutter) {
  state.kwin_offered = kwin;
  state.mutter_offered = mutter;
}
unsigned compositor_state() { return state.compositor.state; }
std::vector<std::string> const &calls() { return state.calls; }
long long now_ms() { return state.now; }

} // namespace fake_keyboards

namespace lpk::platform {

namespace uinput_device {

using fake_keyboards::state;

unsigned leds_in_sysfs() { return state.sysfs; }

bool writable() { return state.create_fault == Fault::none; }

Fault create() {
  state.calls.emplace_back("create");
  if (state.create_fault != Fault::none) {
    return state.create_fault;
  }
  state.created = true;
  if (state.compositor.present) {
    // sway resets the locks of a joining keyboard, then writes the LEDs.
    if (state.compositor.resets_on_join) {
      state.compositor.state = 0;
    }
    fake_keyboards::compositor_writes(state.now + state.compositor.takes_after_ms);
    state.taken = true;
  }
  return Fault::none;
}

void send(unsigned short type, unsigned short code, int value) {
  state.calls.push_back(fake_keyboards::text(type == EV_KEY ? "key %u %d" : "led %u %d", code, value));
  if (type == EV_LED) {
    // Our own write comes back to us at once.
    fake_keyboards::write_led(state.now, code, value);
    return;
  }
  bool const lock = code == KEY_NUMLOCK || code == KEY_CAPSLOCK;
  if (type == EV_KEY && value == 0 && lock && state.taken && state.compositor.shows_taps) {
    state.compositor.state ^= code == KEY_NUMLOCK ? fake_keyboards::num : fake_keyboards::caps;
    fake_keyboards::compositor_writes(state.now + 5);
  }
}

// The kernel passes a write on to the device's reader only when it changes an LED.
bool next_led_event(int timeout_ms, unsigned short *code, int *value) {
  long long const deadline = state.now + timeout_ms;
  for (;;) {
    auto first = std::min_element(state.pending.begin(), state.pending.end(),
                                  [](auto const &a, auto const &b) { return a.at < b.at; });
    if (first == state.pending.end() || first->at > deadline) {
      state.now = deadline;
      return false;
    }
    fake_keyboards::Write const write = *first;
    state.pending.erase(first);
    state.now = std::max(state.now, write.at);
    if (((state.device_leds >> write.led & 1U) != 0) != (write.value != 0)) {
      state.device_leds ^= 1U << write.led;
      *code = write.led;
      *value = write.value;
      return true;
    }
  }
}

long long now_ms() { return state.now; }

} // namespace uinput_device

namespace x11 {

Fault read_key_state(unsigned char vk, unsigned short *key_state) {
  fake_keyboards::state.calls.push_back(fake_keyboards::text("x11 read 0x%x", vk, 0));
  *key_state = 0;
  return Fault::none;
}

Fault send_key_event(unsigned char vk, unsigned char /*scan*/, unsigned long flags, unsigned long /*extra*/) {
  fake_keyboards::state.calls.push_back(fake_keyboards::text("x11 tap 0x%x %d", vk, static_cast<int>(flags)));
  return Fault::none;
}

} // namespace x11

namespace console {

bool available() { return fake_keyboards::state.on_console; }

Fault read_key_state(unsigned char vk, unsigned short *key_state) {
  fake_keyboards::state.calls.push_back(fake_keyboards::text("console read 0x%x", vk, 0));
  *key_state = 0;
  return Fault::none;
}

Fault send_key_event(unsigned char vk, unsigned char /*scan*/, unsigned long flags, unsigned long /*extra*/) {
  fake_keyboards::state.calls.push_back(
      fake_keyboards::text("console tap 0x%x %d", vk, static_cast<int>(flags)));
  return Fault::none;
}

} // namespace console

namespace kwin {

bool available() { return fake_keyboards::state.kwin_offered; }

Fault read_key_state(unsigned char vk, unsigned short *key_state) {
  fake_keyboards::state.calls.push_back(fake_keyboards::text("kwin read 0x%x", vk, 0));
  *key_state = 0;
  return Fault::none;
}

Fault send_key_event(unsigned char vk, unsigned char /*scan*/, unsigned long flags, unsigned long /*extra*/) {
  fake_keyboards::state.calls.push_back(
      fake_keyboards::text("kwin tap 0x%x %d", vk, static_cast<int>(flags)));
  return Fault::none;
}

} // namespace kwin

namespace mutter {

bool available() { return fake_keyboards::state.mutter_offered; }

Fault read_key_state(unsigned char vk, unsigned short *key_state) {
  fake_keyboards::state.calls.push_back(fake_keyboards::text("mutter read 0x%x", vk, 0));
  *key_state = 0;
  return Fault::none;
}

Fault send_key_event(unsigned char vk, unsigned char /*scan*/, unsigned long flags, unsigned long /*extra*/) {
  fake_keyboards::state.calls.push_back(
      fake_keyboards::text("mutter tap 0x%x %d", vk, static_cast<int>(flags)));
  return Fault::none;
}

Fault finish() {
  fake_keyboards::state.calls.emplace_back("mutter finish");
  return Fault::none;
}

} // namespace mutter

} // namespace lpk::platform
