// A fake uinput device whose LED writes come from a scripted compositor, and a fake session bus with a
// scripted mutter, on one fake clock.
#include "fake_keyboards.h"

#include <algorithm>
#include <cstdio>
#include <linux/input-event-codes.h>

#include "linux/keyboard_layers.h"
#include "linux/run_lock.h"
#include "linux/uinput_device.h"

namespace fake_keyboards {
namespace {

// Something the compositor does at a set time: take the device, or read a key from it.
struct Action {
  long long at;
  bool take;
  unsigned short code;
  int value;
};

// An LED write on its way to the virtual keyboard's reader.
struct Write {
  long long at;
  unsigned short led;
  int value;
};

struct State {
  Compositor compositor;
  unsigned declared = all; // the one keyboard in sysfs
  unsigned lit = 0;
  unsigned console = 0;
  lpk::Fault create_fault = lpk::Fault::none;
  bool on_console = false;
  bool kwin_offered = false;
  Mutter mutter;
  bool connected = false;
  int sessions = 0;         // the RemoteDesktop sessions lpk has open in mutter
  bool started = false;     // the newest of them
  long long signal_at = -1; // when mutter signals its new lock state, if it will
  bool created = false;
  long long opened_at = -1; // when the compositor opened the device, once it has
  // What the compositor last wrote to each keyboard: the virtual one starts
  // with nothing, the one in sysfs with its state.
  unsigned written_to_device = 0;
  unsigned written_to_keyboard = 0;
  unsigned device_leds = 0; // the kernel's LED state of the virtual keyboard
  unsigned pressed = 0;     // keys down, by code, as the compositor has read them
  long long now = 0;
  std::vector<Action> actions;
  std::vector<Write> writes;
  std::vector<std::string> calls;
  lpk::platform::run_lock::Taken lock_answer = lpk::platform::run_lock::Taken::yes;
  RunLock lock;
};

State state;

std::string text(char const *format, unsigned a, int b) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, a, b);
  return buffer;
}

// The compositor writes its state to the virtual keyboard, and to the one in
// sysfs unless `device_only`; KWin skips a keyboard that has it already.
void compositor_writes(long long at, bool device_only) {
  unsigned const locks = state.compositor.state;
  if (!state.compositor.writes_only_changes || locks != state.written_to_device) {
    state.written_to_device = locks;
    for (unsigned short led = 0; led < 3; ++led) {
      state.writes.push_back({at, led, (locks >> led & 1U) != 0 ? 1 : 0});
    }
  }
  if (!device_only && (!state.compositor.writes_only_changes || locks != state.written_to_keyboard)) {
    state.written_to_keyboard = locks;
    state.lit = locks & state.declared;
  }
}

void act(Action const &action) {
  Compositor &compositor = state.compositor;
  if (action.take) {
    // sway resets the locks of a joining keyboard, then writes the LEDs.
    if (compositor.resets_on_join) {
      compositor.state = 0;
    }
    compositor_writes(action.at, compositor.writes_only_changes);
    return;
  }
  unsigned const bit = 1U << (action.code & 31U);
  if (action.value != 0) {
    state.pressed |= bit;
    return;
  }
  bool const was_down = (state.pressed & bit) != 0;
  state.pressed &= ~bit;
  bool const lock = action.code == KEY_NUMLOCK || action.code == KEY_CAPSLOCK;
  if (was_down && lock && compositor.shows_taps) {
    compositor.state ^= action.code == KEY_NUMLOCK ? num : caps;
    compositor_writes(action.at, false);
  }
}

// Carries out the compositor's actions due by `until`, in order.
void act_until(long long until) {
  for (;;) {
    auto first = std::min_element(state.actions.begin(), state.actions.end(),
                                  [](Action const &a, Action const &b) { return a.at < b.at; });
    if (first == state.actions.end() || first->at > until) {
      return;
    }
    Action const action = *first;
    state.actions.erase(first);
    act(action);
  }
}

} // namespace

// The recording layers: each call as "LAYER read 0xVK" or "LAYER tap 0xVK FLAGS"; every key reads as off.
lpk::Fault record_read(char const *layer, unsigned char vk, unsigned short *key_state) {
  state.calls.push_back(layer + text(" read 0x%x", vk, 0));
  *key_state = 0;
  return lpk::Fault::none;
}

lpk::Fault record_tap(char const *layer, unsigned char vk, unsigned long flags) {
  state.calls.push_back(layer + text(" tap 0x%x %d", vk, static_cast<int>(flags)));
  return lpk::Fault::none;
}

void reset(Compositor const &compositor, unsigned lit, lpk::Fault create_fault, unsigned declared,
           unsigned console) {
  state = State();
  state.compositor = compositor;
  state.lit = lit & declared;
  state.declared = declared;
  state.console = console;
  state.create_fault = create_fault;
  state.written_to_keyboard = compositor.state;
  // No GNOME unless a test asks for it.
  state.mutter.connects = lpk::platform::mutter_bus::Answer::absent;
}

void set_on_console(bool on) { state.on_console = on; }
void set_kwin_offered(bool offered) { state.kwin_offered = offered; }
void set_mutter(Mutter const &mutter) { state.mutter = mutter; }
unsigned mutter_state() { return state.mutter.state; }
int mutter_sessions() { return state.sessions; }
unsigned compositor_state() { return state.compositor.state; }
unsigned sysfs_state() {
  act_until(state.now);
  return state.lit;
}
std::vector<std::string> const &calls() { return state.calls; }
std::vector<std::string> device_calls() {
  std::vector<std::string> device;
  for (std::string const &call : state.calls) {
    if (call == "create" || call.rfind("key ", 0) == 0 || call.rfind("led ", 0) == 0) {
      device.push_back(call);
    }
  }
  return device;
}

long long now_ms() { return state.now; }

void set_run_lock(lpk::platform::run_lock::Taken answer) { state.lock_answer = answer; }
RunLock run_lock() { return state.lock; }

} // namespace fake_keyboards

// The run lock, answering as told and noting where among the layers' calls it was taken and let go.
namespace lpk::platform::run_lock {

Taken take() {
  fake_keyboards::state.lock.taken_at = static_cast<long>(fake_keyboards::state.calls.size());
  fake_keyboards::state.lock.held = fake_keyboards::state.lock_answer == Taken::yes;
  return fake_keyboards::state.lock_answer;
}

void release() {
  if (fake_keyboards::state.lock.held) {
    fake_keyboards::state.lock.released_at = static_cast<long>(fake_keyboards::state.calls.size());
    fake_keyboards::state.lock.held = false;
  }
}

Trouble trouble() { return Trouble{Problem::file_link, 0, "/run/user/1000/lpk.lock"}; }

} // namespace lpk::platform::run_lock

namespace lpk::platform {

namespace uinput_device {

using fake_keyboards::state;

std::size_t leds_in_sysfs(Led *leds, std::size_t room) {
  fake_keyboards::act_until(state.now);
  std::size_t count = 0;
  constexpr unsigned short codes[] = {LED_NUML, LED_CAPSL, LED_SCROLLL};
  for (unsigned short code : codes) {
    if (count < room && (state.declared >> code & 1U) != 0) {
      leds[count++] = {1, code, (state.lit >> code & 1U) != 0};
    }
  }
  return count;
}

bool writable() { return state.create_fault == Fault::none; }

Fault create() {
  state.calls.emplace_back("create");
  if (state.create_fault != Fault::none) {
    return state.create_fault;
  }
  state.created = true;
  // The kernel sets every keyboard's LEDs to the console's as the device's own appear.
  state.lit = state.console & state.declared;
  if (state.compositor.present) {
    state.opened_at = state.now + state.compositor.takes_after_ms;
    state.actions.push_back({state.opened_at, true, 0, 0});
  }
  return Fault::none;
}

void send(unsigned short type, unsigned short code, int value) {
  state.calls.push_back(fake_keyboards::text(type == EV_KEY ? "key %u %d" : "led %u %d", code, value));
  if (type == EV_LED) {
    // Our own write comes back to us at once.
    state.writes.push_back({state.now, code, value});
    return;
  }
  // A key written before the compositor opened the device never reaches it.
  if (state.opened_at >= 0 && state.now >= state.opened_at) {
    state.actions.push_back({state.now + state.compositor.answers_after_ms, false, code, value});
  }
}

// The kernel passes a write on to the device's reader only when it changes an LED.
bool next_led_event(int timeout_ms, unsigned short *code, int *value) {
  long long const deadline = state.now + timeout_ms;
  auto const earliest = [](auto const &a, auto const &b) { return a.at < b.at; };
  for (;;) {
    auto const action = std::min_element(state.actions.begin(), state.actions.end(), earliest);
    auto const write = std::min_element(state.writes.begin(), state.writes.end(), earliest);
    // The compositor acts first: what it does may come before the next write.
    if (action != state.actions.end() && action->at <= deadline &&
        (write == state.writes.end() || action->at <= write->at)) {
      fake_keyboards::Action const next = *action;
      state.actions.erase(action);
      fake_keyboards::act(next);
      continue;
    }
    if (write == state.writes.end() || write->at > deadline) {
      state.now = deadline;
      return false;
    }
    fake_keyboards::Write const next = *write;
    state.writes.erase(write);
    state.now = std::max(state.now, next.at);
    if (((state.device_leds >> next.led & 1U) != 0) != (next.value != 0)) {
      state.device_leds ^= 1U << next.led;
      *code = next.led;
      *value = next.value;
      return true;
    }
  }
}

long long now_ms() { return state.now; }

} // namespace uinput_device

namespace x11 {

Fault read_key_state(unsigned char vk, unsigned short *key_state) {
  return fake_keyboards::record_read("x11", vk, key_state);
}

Fault send_key_event(unsigned char vk, unsigned char /*scan*/, unsigned long flags, unsigned long /*extra*/) {
  return fake_keyboards::record_tap("x11", vk, flags);
}

} // namespace x11

namespace console {

bool available() { return fake_keyboards::state.on_console; }

Fault read_key_state(unsigned char vk, unsigned short *key_state) {
  return fake_keyboards::record_read("console", vk, key_state);
}

Fault send_key_event(unsigned char vk, unsigned char /*scan*/, unsigned long flags, unsigned long /*extra*/) {
  return fake_keyboards::record_tap("console", vk, flags);
}

} // namespace console

namespace kwin {

bool available() { return fake_keyboards::state.kwin_offered; }

Fault read_key_state(unsigned char vk, unsigned short *key_state) {
  return fake_keyboards::record_read("kwin", vk, key_state);
}

Fault send_key_event(unsigned char vk, unsigned char /*scan*/, unsigned long flags, unsigned long /*extra*/) {
  return fake_keyboards::record_tap("kwin", vk, flags);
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
