// The KWin layer's Wayland calls: KWin's keystate and fake input, through libwayland-client loaded on first
// use.
//
// KWin shows both globals only to a program that an installed .desktop file
// declares (X-KDE-Wayland-Interfaces); to any other client they do not
// exist. So seeing both is the whole test of whether lpk may use them.
#include "linux/kwin_protocol.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <poll.h>

#include "fake-input-client-protocol.h"
#include "keystate-client-protocol.h"
#include "linux/clock.h"
#include "linux/library.h"

namespace lpk::platform::kwin_protocol {
namespace {

// keyboard_key came with version 4; keystate has all lpk needs from version 1.
constexpr std::uint32_t fake_input_version = 4;
constexpr std::uint32_t keystate_version = 1;

// libwayland-client is opened on the first key operation, as the X libraries are.
// The protocols' own request wrappers are inline functions that would link
// it at start-up, so requests go through marshal_flags with their opcodes.
struct WaylandFunctions {
  decltype(&wl_display_connect) connect;
  decltype(&wl_display_disconnect) disconnect;
  decltype(&wl_display_dispatch_pending) dispatch_pending;
  decltype(&wl_display_prepare_read) prepare_read;
  decltype(&wl_display_read_events) read_events;
  decltype(&wl_display_cancel_read) cancel_read;
  decltype(&wl_display_flush) flush;
  decltype(&wl_display_get_fd) get_fd;
  decltype(&wl_proxy_marshal_flags) marshal_flags;
  decltype(&wl_proxy_add_listener) add_listener;
  decltype(&wl_proxy_get_version) get_version;
  decltype(&wl_proxy_destroy) destroy;
  wl_interface const *registry_interface;
  wl_interface const *callback_interface;
};

WaylandFunctions w{};
library::Loaded loaded = library::Loaded::not_yet;

bool load_wayland() {
  return library::load(loaded, [] {
    using library::bind;
    void *client = library::open("libwayland-client.so.0");
    // libwayland writes its own errors (no XDG_RUNTIME_DIR, a protocol error)
    // to standard error; lpk's one line says what went wrong instead.
    decltype(&wl_log_set_handler_client) set_log_handler = nullptr;
    if (client != nullptr && bind(client, "wl_log_set_handler_client", set_log_handler)) {
      set_log_handler([](char const * /*format*/, va_list /*arguments*/) {});
    }
    return client != nullptr && bind(client, "wl_display_connect", w.connect) &&
           bind(client, "wl_display_disconnect", w.disconnect) &&
           bind(client, "wl_display_dispatch_pending", w.dispatch_pending) &&
           bind(client, "wl_display_prepare_read", w.prepare_read) &&
           bind(client, "wl_display_read_events", w.read_events) &&
           bind(client, "wl_display_cancel_read", w.cancel_read) &&
           bind(client, "wl_display_flush", w.flush) && bind(client, "wl_display_get_fd", w.get_fd) &&
           bind(client, "wl_proxy_marshal_flags", w.marshal_flags) &&
           bind(client, "wl_proxy_add_listener", w.add_listener) &&
           bind(client, "wl_proxy_get_version", w.get_version) &&
           bind(client, "wl_proxy_destroy", w.destroy) &&
           bind(client, "wl_registry_interface", w.registry_interface) &&
           bind(client, "wl_callback_interface", w.callback_interface);
  });
}

struct Global {
  std::uint32_t name = 0;
  std::uint32_t offered_version = 0;
  wl_proxy *proxy = nullptr;
};

// The connection and what KWin told on it; disconnect forgets it all.
struct State {
  wl_display *display = nullptr;
  Global fake_input;
  Global keystate;
  unsigned locked = 0;      // one bit per keystate key, as KWin last told
  wl_proxy *sync = nullptr; // the round trip's callback, until the compositor answers it
};

State state;

void remember(Global *global, wl_interface const &interface, std::uint32_t name, char const *offered,
              std::uint32_t version) {
  if (std::strcmp(offered, interface.name) == 0) {
    global->name = name;
    global->offered_version = version;
  }
}

void on_global(void * /*data*/, wl_registry * /*registry*/, std::uint32_t name, char const *interface,
               std::uint32_t version) {
  remember(&state.fake_input, org_kde_kwin_fake_input_interface, name, interface, version);
  remember(&state.keystate, org_kde_kwin_keystate_interface, name, interface, version);
}

void on_global_remove(void * /*data*/, wl_registry * /*registry*/, std::uint32_t /*name*/) {}

constexpr wl_registry_listener registry_listener{on_global, on_global_remove};

void on_state_changed(void * /*data*/, org_kde_kwin_keystate * /*keystate*/, std::uint32_t key,
                      std::uint32_t key_state) {
  if (key < 32) {
    // A latched lock is not locked yet: it shows nothing and goes with the next key.
    state.locked = key_state == ORG_KDE_KWIN_KEYSTATE_STATE_LOCKED ? state.locked | 1U << key
                                                                   : state.locked & ~(1U << key);
  }
}

constexpr org_kde_kwin_keystate_listener keystate_listener{on_state_changed};

void on_sync_done(void * /*data*/, wl_callback *callback, std::uint32_t /*serial*/) {
  w.destroy(reinterpret_cast<wl_proxy *>(callback));
  state.sync = nullptr;
}

constexpr wl_callback_listener sync_listener{on_sync_done};

template <typename Listener> int listen(wl_proxy *proxy, Listener const &listener) {
  return w.add_listener(proxy, reinterpret_cast<void (**)()>(const_cast<Listener *>(&listener)), nullptr);
}

wl_proxy *bind(wl_proxy *registry, Global const &global, wl_interface const &interface,
               std::uint32_t highest_version) {
  std::uint32_t const version =
      global.offered_version < highest_version ? global.offered_version : highest_version;
  return w.marshal_flags(registry, WL_REGISTRY_BIND, &interface, version, 0, global.name, interface.name,
                         version, nullptr);
}

void tell(Locks *locks) {
  auto const locked = [](std::uint32_t key) { return (state.locked >> key & 1U) != 0; };
  *locks = {locked(ORG_KDE_KWIN_KEYSTATE_KEY_NUMLOCK), locked(ORG_KDE_KWIN_KEYSTATE_KEY_CAPSLOCK),
            locked(ORG_KDE_KWIN_KEYSTATE_KEY_SCROLLLOCK)};
}

// Reads what the compositor has sent, waiting at most timeout_ms for it, and
// dispatches it to the listeners. Silence is no fault here: the caller's wait
// decides when it has lasted too long.
Answer read_events(int timeout_ms) {
  while (w.prepare_read(state.display) != 0) {
    if (w.dispatch_pending(state.display) < 0) {
      return Answer::failed;
    }
  }
  if (w.flush(state.display) < 0 && errno != EAGAIN) {
    w.cancel_read(state.display);
    return Answer::failed;
  }
  pollfd ready{w.get_fd(state.display), POLLIN, 0};
  if (poll(&ready, 1, timeout_ms) <= 0) {
    w.cancel_read(state.display);
    return Answer::ok;
  }
  return w.read_events(state.display) < 0 || w.dispatch_pending(state.display) < 0 ? Answer::failed
                                                                                   : Answer::ok;
}

// wl_display_roundtrip with an end: the compositor has read every request
// sent before, or did not answer by the deadline.
Answer round_trip(long long deadline) {
  auto *const display_proxy = reinterpret_cast<wl_proxy *>(state.display);
  state.sync = w.marshal_flags(display_proxy, WL_DISPLAY_SYNC, w.callback_interface,
                               w.get_version(display_proxy), 0, nullptr);
  if (state.sync == nullptr) {
    return Answer::failed;
  }
  if (listen(state.sync, sync_listener) != 0) {
    w.destroy(state.sync);
    state.sync = nullptr;
    return Answer::failed;
  }
  Answer const answer = wait_until(
      deadline - now_ms(), Answer::no_answer, [] { return state.sync == nullptr; },
      [](int left_ms) { return read_events(left_ms); });
  if (state.sync != nullptr) {
    w.destroy(state.sync);
    state.sync = nullptr;
  }
  return answer;
}

Answer bind_both(long long deadline) {
  auto *const display_proxy = reinterpret_cast<wl_proxy *>(state.display);
  wl_proxy *registry = w.marshal_flags(display_proxy, WL_DISPLAY_GET_REGISTRY, w.registry_interface,
                                       w.get_version(display_proxy), 0, nullptr);
  if (registry == nullptr || listen(registry, registry_listener) != 0) {
    return Answer::failed;
  }
  Answer const listed = round_trip(deadline);
  if (listed != Answer::ok) {
    return listed;
  }
  if (state.keystate.name == 0 || state.fake_input.name == 0 ||
      state.fake_input.offered_version < fake_input_version) {
    return Answer::not_offered;
  }
  state.fake_input.proxy =
      bind(registry, state.fake_input, org_kde_kwin_fake_input_interface, fake_input_version);
  state.keystate.proxy = bind(registry, state.keystate, org_kde_kwin_keystate_interface, keystate_version);
  if (state.fake_input.proxy == nullptr || state.keystate.proxy == nullptr ||
      listen(state.keystate.proxy, keystate_listener) != 0) {
    return Answer::failed;
  }
  // KWin grants this at once to a declared program; until then it drops every key.
  w.marshal_flags(state.fake_input.proxy, ORG_KDE_KWIN_FAKE_INPUT_AUTHENTICATE, nullptr, fake_input_version,
                  0, "lpk", "sets the lock keys");
  // Every lock's state now; from then on KWin sends each change as it happens.
  w.marshal_flags(state.keystate.proxy, ORG_KDE_KWIN_KEYSTATE_FETCHSTATES, nullptr, keystate_version, 0);
  return round_trip(deadline);
}

} // namespace

Answer connect(int timeout_ms, Locks *locks) {
  long long const deadline = now_ms() + timeout_ms;
  *locks = {};
  if (!load_wayland()) {
    return Answer::no_library;
  }
  state.display = w.connect(nullptr);
  if (state.display == nullptr) {
    return Answer::no_display;
  }
  Answer const answer = bind_both(deadline);
  if (answer != Answer::ok) {
    disconnect();
    return answer;
  }
  tell(locks);
  return Answer::ok;
}

Answer take_events(int timeout_ms, Locks *locks) {
  if (state.display == nullptr) {
    return Answer::failed;
  }
  Answer const answer = read_events(timeout_ms);
  tell(locks);
  return answer;
}

void send_key(unsigned code, bool pressed) {
  if (state.fake_input.proxy != nullptr) {
    w.marshal_flags(
        state.fake_input.proxy, ORG_KDE_KWIN_FAKE_INPUT_KEYBOARD_KEY, nullptr, fake_input_version, 0,
        static_cast<std::uint32_t>(code),
        static_cast<std::uint32_t>(pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED));
  }
}

Answer sync(int timeout_ms) {
  return state.display != nullptr ? round_trip(now_ms() + timeout_ms) : Answer::failed;
}

void disconnect() {
  if (state.display != nullptr) {
    w.disconnect(state.display);
  }
  state = State{};
}

} // namespace lpk::platform::kwin_protocol
