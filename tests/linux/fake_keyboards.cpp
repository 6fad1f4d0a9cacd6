// A fake uinput device whose LED writes come from a scripted compositor, and a fake session bus with a
// scripted mutter, on one fake clock.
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
  Mutter mutter;
  bool connected = false;
  int sessions = 0;         // the RemoteDesktop sessions lpk has open in mutter
  bool started = false;     // the newest of them
  long long signal_at = -1; // when mutter signals its new lock state, if it will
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

void reset(Compositor const &compositor, unsigned sysfs_leds, lpk::Fault create_fault, Mutter const &mutter) {
  state = State();
  state.compositor = compositor;
  state.sysfs = sysfs_leds;
  state.create_fault = create_fault;
  state.mutter = mutter;
}

void set_on_console(bool on) { state.on_console = on; }
void set_kwin_offered(bool offered) { state.kwin_offered = offered; }
unsigned mutter_state() { return state.mutter.state; }
int mutter_sessions() { return state.sessions; }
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

namespace mutter_bus {

using fake_keyboards::state;

namespace {

void record(char const *call) { state.calls.push_back(std::string("bus ") + call); }

// mutter answers for a session only while it is open, and lpk has one only while connected.
bool session_open() { return state.connected && state.sessions > 0; }

} // namespace

// As the real one, once per connection.
Answer connect() {
  if (state.connected) {
    return Answer::ok;
  }
  record("connect");
  state.connected = state.mutter.connects == Answer::ok;
  return state.mutter.connects;
}

Answer find_service() {
  record("service");
  return state.mutter.owns_service ? Answer::ok : Answer::absent;
}

Answer create_session() {
  record("create");
  if (!state.mutter.owns_service) {
    return Answer::absent;
  }
  if (state.mutter.creates != Answer::ok) {
    return state.mutter.creates;
  }
  ++state.sessions;
  return Answer::ok;
}

Answer read_locks(Locks *locks) {
  record("read");
  if (!session_open()) {
    return Answer::failed;
  }
  *locks = {(state.mutter.state & fake_keyboards::num) != 0,
            (state.mutter.state & fake_keyboards::caps) != 0};
  return Answer::ok;
}

Answer start() {
  record("start");
  if (!session_open() || state.started) {
    return Answer::failed;
  }
  if (state.mutter.starts != Answer::ok) {
    return state.mutter.starts;
  }
  state.started = true;
  if (state.mutter.closes_on_start) {
    --state.sessions;
  }
  return Answer::ok;
}

Answer notify_key(unsigned code, bool pressed) {
  state.calls.push_back(fake_keyboards::text("bus key %u %d", code, pressed ? 1 : 0));
  if (!session_open() || !state.started) {
    return Answer::failed;
  }
  bool const lock = code == KEY_NUMLOCK || code == KEY_CAPSLOCK;
  if (!pressed && lock && state.mutter.shows_taps) {
    state.mutter.state ^= code == KEY_NUMLOCK ? fake_keyboards::num : fake_keyboards::caps;
    state.signal_at = state.now + state.mutter.shows_after_ms;
  }
  return Answer::ok;
}

Answer next_locks(int timeout_ms, Locks *locks) {
  if (!session_open()) {
    return Answer::failed;
  }
  long long const deadline = state.now + timeout_ms;
  if (state.signal_at < 0 || state.signal_at > deadline) {
    state.now = deadline;
    return Answer::timed_out;
  }
  state.now = std::max(state.now, state.signal_at);
  state.signal_at = -1;
  *locks = {(state.mutter.state & fake_keyboards::num) != 0,
            (state.mutter.state & fake_keyboards::caps) != 0};
  return Answer::ok;
}

Answer stop() {
  record("stop");
  if (!session_open() || !state.started) {
    return Answer::failed;
  }
  --state.sessions;
  state.started = false;
  return Answer::ok;
}

// mutter closes the sessions of a client that leaves the bus.
void disconnect() {
  record("disconnect");
  state.connected = false;
  state.sessions = 0;
  state.started = false;
}

long long now_ms() { return state.now; }

} // namespace mutter_bus

} // namespace lpk::platform
