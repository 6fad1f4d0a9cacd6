// The lock keys under KDE Plasma without root: KWin's keystate for the state, its fake input for the taps.
#include "linux/clock.h"
#include "linux/evdev.h"
#include "linux/kwin_protocol.h"
#include "linux/layer.h"

namespace lpk::platform {
namespace {

namespace protocol = kwin_protocol;

constexpr Fault no_wayland_library = why("cannot load the Wayland library libwayland-client.so.0");
constexpr Fault no_wayland_display = why("cannot connect to the Wayland display");
constexpr Fault kwin_not_offered =
    why("KWin does not offer lpk its fake-input and keystate protocols: install "
        "lpk's package or its lpk.desktop file (see 'man lpk')");
constexpr Fault kwin_failed = why("lost the connection to KWin");
constexpr Fault wayland_silent = why("the Wayland compositor did not answer lpk: it may be hung");

// KWin shows a tap in 3-29 ms; a slow machine may take far longer, and a
// wait here only ends early.
constexpr int show_timeout_ms = 1000;

struct Key {
  LockKey key;
  bool protocol::Locks::*lock;
};

constexpr Key keys[] = {
    {LockKey::num, &protocol::Locks::num},
    {LockKey::caps, &protocol::Locks::caps},
    {LockKey::scroll, &protocol::Locks::scroll},
};
static_assert(lists_every_key(keys));

// The connection, made on the first key operation, and the locks as KWin has told them since.
struct State {
  bool tried = false;
  Fault connection = Fault::none;
  protocol::Locks locks{};
};

State state;

Fault fault_of(protocol::Answer answer) {
  switch (answer) {
  case protocol::Answer::ok:
    return Fault::none;
  case protocol::Answer::no_library:
    return no_wayland_library;
  case protocol::Answer::no_display:
    return no_wayland_display;
  case protocol::Answer::not_offered:
    return kwin_not_offered;
  case protocol::Answer::no_answer:
    return wayland_silent;
  case protocol::Answer::failed:
    break;
  }
  return kwin_failed;
}

Fault connected() {
  if (!state.tried) {
    state.tried = true;
    state.connection = fault_of(protocol::connect(answer_timeout_ms, &state.locks));
  }
  return state.connection;
}

// KWin has sent every change since lpk connected: the state is what has come in.
Fault take_events(int timeout_ms) { return fault_of(protocol::take_events(timeout_ms, &state.locks)); }

bool locked(LockKey key) { return state.locks.*row_of(keys, key).lock; }

Opening open() {
  Fault const why_not = connected();
  return {why_not, why_not != Fault::none && why_not != kwin_not_offered, why_not == wayland_silent};
}

Fault read(LockKey key, bool *on) {
  *on = false;
  Fault fault = connected();
  if (fault == Fault::none) {
    fault = take_events(0);
  }
  *on = fault == Fault::none && locked(key);
  return fault;
}

Fault tap(LockKey key) {
  Fault fault = connected();
  if (fault == Fault::none) {
    // The state the tap must change, as KWin has it now.
    fault = take_events(0);
  }
  if (fault != Fault::none) {
    return fault;
  }
  bool const want = !locked(key);
  EvdevKey const &row = evdev(key);
  protocol::send_key(row.code, true);
  protocol::send_key(row.code, false);
  // A tap that nothing shows is made sure of by a round trip instead: a
  // server drops a client's last requests when it sees the connection close first.
  if (!row.tap_shows) {
    return fault_of(protocol::sync(answer_timeout_ms));
  }
  return wait_until(
      show_timeout_ms, not_shown, [key, want] { return locked(key) == want; },
      [](int left_ms) { return take_events(left_ms); });
}

Fault finish() {
  if (state.tried && state.connection == Fault::none) {
    protocol::disconnect();
  }
  state = State{};
  return Fault::none;
}

} // namespace

extern Layer const kwin_layer{"kwin", open, read, tap, finish};

} // namespace lpk::platform
