// A fake uinput device whose LED writes come from a scripted compositor, a fake session bus with a
// scripted mutter and a fake Wayland connection with a scripted KWin, on one fake clock.
#include "fake_keyboards.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <linux/input-event-codes.h>

#include "linux/clock.h"
#include "linux/mutter_eis.h"
#include "linux/uinput_device.h"

namespace fake_keyboards {
namespace {

// Something the compositor (or the kernel) does at a set time: take the
// device, read a key from it, or (the kernel) set every keyboard's LEDs to
// the console's state.
struct Action {
  long long at;
  bool take;
  unsigned short code;
  int value;
  bool kernel = false;
};

// An LED write on its way to the virtual keyboard's reader.
struct Write {
  long long at;
  unsigned short led;
  int value;
};

// A keyboard in sysfs beside the one the compositor writes.
struct Keyboard {
  char const *seat;
  unsigned declared;
  unsigned lit;
};

struct State {
  Compositor compositor;
  std::vector<Keyboard> others; // inputs 2, 3, ...
  unsigned declared = all;      // the one keyboard in sysfs
  unsigned lit = 0;
  unsigned console = 0;
  Access uinput = Access::ok;
  bool on_console = false;
  KWin kwin;
  bool kwin_connected = false;
  long long kwin_dropped_at = -1;  // when the connection breaks, if it will
  std::vector<Write> kwin_changes; // KWin's state to come: at, state (in `led`)
  Mutter mutter;
  bool connected = false;
  int sessions = 0;         // the RemoteDesktop sessions lpk has open in mutter
  bool started = false;     // the newest of them
  long long signal_at = -1; // when mutter signals its new lock state, if it will
  bool eis_asking = false;  // the EIS layer is asking: its bus connection is not the mutter layer's
  bool eis_open = false;
  long long eis_at = -1; // when the EIS connection was made
  bool resume_told = false;
  long long apply_at = -1; // when mutter applies the tap it read, if one is on its way
  unsigned short apply_code = 0;
  long long pong_at = -1; // when the pong comes, if a ping is on its way
  bool created = false;
  long long leds_registered_at = 0; // the virtual keyboard's own LEDs, in sysfs
  long long opened_at = -1;         // when the compositor opened the device, once it has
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
  std::vector<std::string> asked;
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
  if (action.kernel) {
    state.lit = state.console & state.declared;
    return;
  }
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
  if (was_down && lock && compositor.shows_taps && compositor.taps_shown != 0) {
    if (compositor.taps_shown > 0) {
      --compositor.taps_shown;
    }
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

void reset(Compositor const &compositor, unsigned lit, Access uinput, unsigned declared, unsigned console) {
  // Whatever an earlier test left open is let go first, into the old fakes.
  for (lpk::platform::LayerRow const &row : lpk::platform::layers) {
    static_cast<void>(row.layer.finish());
  }
  static_cast<void>(lpk::platform::finish_keyboard());
  state = State();
  state.compositor = compositor;
  state.lit = lit & declared;
  state.declared = declared;
  state.console = console;
  state.uinput = uinput;
  state.written_to_keyboard = compositor.state;
  // No GNOME and no KWin unless a test asks for them.
  state.mutter.connects = lpk::platform::mutter_bus::Answer::absent;
  state.kwin.connects = lpk::platform::kwin_protocol::Answer::not_offered;
}

void set_on_console(bool on) { state.on_console = on; }
void add_keyboard(char const *seat, unsigned declared, unsigned lit) {
  state.others.push_back({seat, declared, lit & declared});
}
void set_kwin(KWin const &kwin) { state.kwin = kwin; }
void change_kwin_at(long long at_ms, unsigned kwin_state) {
  state.kwin_changes.push_back({at_ms, 0, static_cast<int>(kwin_state)});
}
unsigned kwin_state() { return state.kwin.state; }
std::vector<std::string> const &asked() { return state.asked; }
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
  unsigned input = 2;
  for (fake_keyboards::Keyboard const &keyboard : state.others) {
    for (unsigned short code : codes) {
      if (count < room && (keyboard.declared >> code & 1U) != 0) {
        leds[count++] = {input, code, (keyboard.lit >> code & 1U) != 0};
      }
    }
    ++input;
  }
  return count;
}

bool keyboard_seat(unsigned input, char *seat, std::size_t room) {
  if (input < 2 || input - 2 >= state.others.size() || state.others[input - 2].seat == nullptr) {
    return false;
  }
  std::snprintf(seat, room, "%s", state.others[input - 2].seat);
  return true;
}

bool own_leds_registered() {
  fake_keyboards::act_until(state.now);
  return state.now >= state.leds_registered_at;
}

Answer access() {
  state.asked.emplace_back("uinput");
  return state.uinput == Answer::failed ? Answer::ok : state.uinput;
}

Answer create() {
  state.calls.emplace_back("create");
  if (state.uinput != Answer::ok) {
    return state.uinput;
  }
  state.created = true;
  // The kernel sets every keyboard's LEDs to the console's as the device's own appear.
  state.leds_registered_at = state.now + state.compositor.kernel_writes_after_ms;
  if (state.compositor.kernel_writes_after_ms == 0) {
    state.lit = state.console & state.declared;
  } else {
    state.actions.push_back({state.now + state.compositor.kernel_writes_after_ms, false, 0, 0, true});
  }
  if (state.compositor.present) {
    state.opened_at = state.now + state.compositor.takes_after_ms;
    state.actions.push_back({state.opened_at, true, 0, 0});
  }
  return Answer::ok;
}

// The compositor lets go of a keyboard that is gone; lpk makes no other.
void destroy() {
  state.calls.emplace_back("destroy");
  state.created = false;
  state.opened_at = -1;
  state.actions.clear();
  state.writes.clear();
  state.device_leds = 0;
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

} // namespace uinput_device

long long now_ms() { return fake_keyboards::state.now; }

// The recording layers: each call as "LAYER read 0xVK" or "LAYER tap 0xVK"; every key reads as off.
namespace {

Fault record_read(char const *layer, LockKey key, bool *on) {
  fake_keyboards::state.calls.push_back(layer +
                                        fake_keyboards::text(" read 0x%x", static_cast<unsigned>(key), 0));
  *on = false;
  return Fault::none;
}

Fault record_tap(char const *layer, LockKey key) {
  fake_keyboards::state.calls.push_back(layer +
                                        fake_keyboards::text(" tap 0x%x", static_cast<unsigned>(key), 0));
  return Fault::none;
}

constexpr Fault not_on_a_console = why("not on a virtual terminal");

} // namespace

extern Layer const x11_layer{
    "x11",
    [] {
      fake_keyboards::state.asked.emplace_back("x11");
      return Opening{Fault::none, false};
    },
    [](LockKey key, bool *on) { return record_read("x11", key, on); },
    [](LockKey key) { return record_tap("x11", key); },
    [] { return Fault::none; },
};

extern Layer const console_layer{
    "console",
    [] {
      fake_keyboards::state.asked.emplace_back("console");
      return Opening{fake_keyboards::state.on_console ? Fault::none : not_on_a_console, false};
    },
    [](LockKey key, bool *on) { return record_read("console", key, on); },
    [](LockKey key) { return record_tap("console", key); },
    [] { return Fault::none; },
};

namespace kwin_protocol {

using fake_keyboards::state;

namespace {

void record(std::string const &call) { state.calls.push_back("kwin " + call); }

bool broken() { return state.kwin_dropped_at >= 0 && state.now >= state.kwin_dropped_at; }

void tell(Locks *locks) {
  unsigned const locked = state.kwin.state;
  *locks = {(locked & fake_keyboards::num) != 0, (locked & fake_keyboards::caps) != 0,
            (locked & fake_keyboards::scroll) != 0};
}

} // namespace

Answer connect(int timeout_ms, Locks *locks) {
  state.asked.emplace_back("kwin");
  *locks = {};
  if (state.kwin.connects != Answer::ok) {
    return state.kwin.connects;
  }
  if (!state.kwin.answers) {
    state.now += timeout_ms;
    return Answer::no_answer;
  }
  record("connect");
  state.kwin_connected = true;
  state.kwin_dropped_at = state.kwin.drops_after_ms < 0 ? -1 : state.now + state.kwin.drops_after_ms;
  tell(locks);
  return Answer::ok;
}

// KWin's changes come in their order, each when its time has come.
Answer take_events(int timeout_ms, Locks *locks) {
  if (!state.kwin_connected || broken()) {
    return Answer::failed;
  }
  long long const deadline = state.now + timeout_ms;
  auto const first = std::min_element(state.kwin_changes.begin(), state.kwin_changes.end(),
                                      [](auto const &a, auto const &b) { return a.at < b.at; });
  long long const next = first == state.kwin_changes.end() ? -1 : std::max(first->at, state.now);
  if (state.kwin_dropped_at >= 0 && state.kwin_dropped_at <= deadline &&
      (next < 0 || state.kwin_dropped_at < next)) {
    state.now = std::max(state.now, state.kwin_dropped_at);
    return Answer::failed;
  }
  if (next < 0 || next > deadline) {
    state.now = deadline;
  } else {
    state.now = next;
    state.kwin.state = static_cast<unsigned>(first->value);
    state.kwin_changes.erase(first);
  }
  tell(locks);
  return Answer::ok;
}

void send_key(unsigned code, bool pressed) {
  record(fake_keyboards::text("key %u %d", code, pressed ? 1 : 0));
  bool const lock = code == KEY_NUMLOCK || code == KEY_CAPSLOCK;
  if (!pressed && lock && state.kwin.shows_taps && !broken()) {
    // Its state after every change already on its way.
    unsigned after = state.kwin.state;
    for (auto const &change : state.kwin_changes) {
      after = static_cast<unsigned>(change.value);
    }
    after ^= code == KEY_NUMLOCK ? fake_keyboards::num : fake_keyboards::caps;
    state.kwin_changes.push_back({state.now + state.kwin.shows_after_ms, 0, static_cast<int>(after)});
  }
}

Answer sync(int timeout_ms) {
  record("sync");
  if (state.kwin_connected && !state.kwin.answers) {
    state.now += timeout_ms;
    return Answer::no_answer;
  }
  return state.kwin_connected && !broken() ? Answer::ok : Answer::failed;
}

void disconnect() {
  record("disconnect");
  state.kwin_connected = false;
}

} // namespace kwin_protocol

namespace mutter_bus {

using fake_keyboards::state;

namespace {

void record(char const *call) { state.calls.push_back(std::string("bus ") + call); }

// mutter answers for a session only while it is open, and lpk has one only while connected.
bool session_open() { return state.connected && state.sessions > 0; }

// Once the call named by silent_from has come, no call is answered: each
// takes all its time. The bus answers "service" itself, so its silence is the bus's.
bool silent(char const *call, int timeout_ms, Answer *answer) {
  static char const *const order[] = {"service", "create", "offers", "eis", "read", "start", "key", "stop"};
  if (state.mutter.silent_from == nullptr) {
    return false;
  }
  auto const place = [](char const *name) {
    return std::find_if(std::begin(order), std::end(order),
                        [name](char const *each) { return std::string(each) == name; }) -
           std::begin(order);
  };
  if (place(call) < place(state.mutter.silent_from)) {
    return false;
  }
  state.now += timeout_ms;
  *answer = std::string(call) == "service" ? Answer::bus_silent : Answer::no_reply;
  return true;
}

} // namespace

// As the real one, once per connection.
Answer connect() {
  if (state.connected) {
    return Answer::ok;
  }
  if (!state.eis_asking) {
    state.asked.emplace_back("mutter");
  }
  record("connect");
  state.connected = state.mutter.connects == Answer::ok;
  return state.mutter.connects;
}

Answer find_service(int timeout_ms) {
  record("service");
  Answer answer = Answer::ok;
  if (silent("service", timeout_ms, &answer)) {
    return answer;
  }
  return state.mutter.owns_service ? Answer::ok : Answer::absent;
}

Answer create_session(int timeout_ms) {
  record("create");
  if (!state.mutter.owns_service) {
    return Answer::absent;
  }
  if (state.mutter.creates != Answer::ok) {
    return state.mutter.creates;
  }
  // A hung mutter may have made the session before it stopped answering.
  ++state.sessions;
  Answer answer = Answer::ok;
  return silent("create", timeout_ms, &answer) ? answer : Answer::ok;
}

Answer offers(int timeout_ms, mutter_offers::Offers *offers) {
  record("offers");
  *offers = {};
  if (!session_open()) {
    return Answer::failed;
  }
  Answer answer = Answer::ok;
  if (silent("offers", timeout_ms, &answer)) {
    return answer;
  }
  *offers = {state.mutter.eis.offered, state.mutter.eis.locks_deprecated};
  return Answer::ok;
}

Answer read_locks(int timeout_ms, Locks *locks) {
  record("read");
  *locks = {};
  if (!session_open()) {
    return Answer::failed;
  }
  Answer answer = Answer::ok;
  if (silent("read", timeout_ms, &answer)) {
    return answer;
  }
  *locks = {(state.mutter.state & fake_keyboards::num) != 0,
            (state.mutter.state & fake_keyboards::caps) != 0};
  return Answer::ok;
}

Answer start(int timeout_ms) {
  record("start");
  if (!session_open() || state.started) {
    return Answer::failed;
  }
  Answer answer = Answer::ok;
  if (silent("start", timeout_ms, &answer)) {
    return answer;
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

Answer notify_key(int timeout_ms, unsigned code, bool pressed) {
  state.calls.push_back(fake_keyboards::text("bus key %u %d", code, pressed ? 1 : 0));
  if (!session_open() || !state.started) {
    return Answer::failed;
  }
  Answer answer = Answer::ok;
  if (silent("key", timeout_ms, &answer)) {
    return answer;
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

Answer stop(int timeout_ms) {
  record("stop");
  if (!session_open() || !state.started) {
    return Answer::failed;
  }
  Answer answer = Answer::ok;
  if (silent("stop", timeout_ms, &answer)) {
    return answer;
  }
  --state.sessions;
  state.started = false;
  return Answer::ok;
}

Answer connect_to_eis(int timeout_ms, int *fd) {
  record("eis");
  *fd = -1;
  if (!session_open() || !state.mutter.eis.offered) {
    return Answer::failed;
  }
  Answer answer = Answer::ok;
  if (silent("eis", timeout_ms, &answer)) {
    return answer;
  }
  *fd = 7;
  return Answer::ok;
}

int descriptor() { return state.connected ? 3 : -1; }

// mutter closes the sessions of a client that leaves the bus.
void disconnect() {
  record("disconnect");
  state.connected = false;
  state.sessions = 0;
  state.started = false;
}

} // namespace mutter_bus

// mutter's EIS on the fake clock: its keyboard resumes, applies taps and
// answers round trips on the timeline of the mutter it plays.
namespace mutter_eis {

using fake_keyboards::state;

namespace {

fake_keyboards::Eis const &eis() { return state.mutter.eis; }

long long resume_at() {
  return state.resume_told || eis().resumes_after_ms < 0 ? -1 : state.eis_at + eis().resumes_after_ms;
}

long long drop_at() { return eis().drops_after_ms < 0 ? -1 : state.eis_at + eis().drops_after_ms; }

void tell_modifiers(Seen *seen) {
  if (eis().tells_modifiers) {
    seen->modifiers = true;
    seen->num = (state.mutter.state & fake_keyboards::num) != 0;
    seen->caps = (state.mutter.state & fake_keyboards::caps) != 0;
  }
}

// What mutter does by `now`, in the order it does it.
void happen(Seen *seen) {
  if (resume_at() >= 0 && resume_at() <= state.now) {
    state.resume_told = true;
    seen->resumed = true;
    tell_modifiers(seen);
  }
  if (state.apply_at >= 0 && state.apply_at <= state.now) {
    bool const lock = state.apply_code == KEY_NUMLOCK || state.apply_code == KEY_CAPSLOCK;
    if (lock && state.mutter.shows_taps) {
      state.mutter.state ^= state.apply_code == KEY_NUMLOCK ? fake_keyboards::num : fake_keyboards::caps;
      state.signal_at = state.apply_at + state.mutter.shows_after_ms;
      tell_modifiers(seen);
    }
    state.apply_at = -1;
  }
  if (state.pong_at >= 0 && state.pong_at <= state.now) {
    state.pong_at = -1;
    ++seen->pongs;
  }
}

} // namespace

bool load() {
  state.asked.emplace_back("mutter-eis");
  state.eis_asking = true;
  return eis().libei;
}

Answer begin(int fd, Seen *seen) {
  state.calls.emplace_back("eis begin");
  *seen = Seen{};
  state.eis_open = fd == 7;
  state.eis_at = state.now;
  return state.eis_open ? Answer::ok : Answer::failed;
}

Answer next(int timeout_ms, int also, Seen *seen) {
  if (!state.eis_open) {
    return Answer::failed;
  }
  long long const deadline = state.now + timeout_ms;
  long long next_at = -1;
  for (long long const at :
       {resume_at(), state.apply_at, state.pong_at, drop_at(), also >= 0 ? state.signal_at : -1}) {
    if (at >= 0 && (next_at < 0 || at < next_at)) {
      next_at = at;
    }
  }
  state.now = next_at < 0 || next_at > deadline ? deadline : std::max(state.now, next_at);
  if (drop_at() >= 0 && drop_at() <= state.now) {
    state.eis_open = false;
    return Answer::failed;
  }
  happen(seen);
  return Answer::ok;
}

Answer ping() {
  state.calls.emplace_back("eis ping");
  if (!state.eis_open) {
    return Answer::failed;
  }
  long long const answered = state.now + eis().pong_after_ms;
  state.pong_at =
      eis().pongs_after_keys && state.apply_at >= 0 ? std::max(answered, state.apply_at) : answered;
  return Answer::ok;
}

Answer tap(unsigned code) {
  state.calls.push_back(fake_keyboards::text("eis key %u", code, 0));
  if (!state.eis_open || !state.resume_told) {
    return Answer::failed;
  }
  state.apply_at = state.now + eis().applies_after_ms;
  state.apply_code = static_cast<unsigned short>(code);
  return Answer::ok;
}

void end() {
  if (state.eis_open) {
    state.calls.emplace_back("eis end");
  }
  state.eis_asking = false;
  state.eis_open = false;
  state.resume_told = false;
  state.apply_at = -1;
  state.pong_at = -1;
}

} // namespace mutter_eis

} // namespace lpk::platform
