// The lock keys under KDE Plasma without root: KWin's keystate for the state, its fake input for the taps.
//
// KWin shows both globals only to a program that an installed .desktop file
// declares (X-KDE-Wayland-Interfaces); to any other client they do not
// exist. So seeing both is the whole test of whether lpk may use them.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <linux/input-event-codes.h>
#include <poll.h>

#include "fake-input-client-protocol.h"
#include "keystate-client-protocol.h"
#include "linux/clock.h"
#include "linux/keyboard_layers.h"
#include "linux/library.h"
#include "lockkeys/switches.h"

namespace lpk::platform::kwin {
namespace {

// KWin shows a tap in 3-29 ms; a slow machine may take far longer, and a
// wait here only ends early.
constexpr int show_timeout_ms = 1000;

// keyboard_key came with version 4; keystate has all lpk needs from version 1.
constexpr std::uint32_t fake_input_version = 4;
constexpr std::uint32_t keystate_version = 1;

struct Key {
  LockKey key;
  std::uint32_t code; // the evdev code fake input takes
  std::uint32_t keystate_key;
};

constexpr Key keys[] = {
    {LockKey::num, KEY_NUMLOCK, ORG_KDE_KWIN_KEYSTATE_KEY_NUMLOCK},
    {LockKey::caps, KEY_CAPSLOCK, ORG_KDE_KWIN_KEYSTATE_KEY_CAPSLOCK},
    {LockKey::scroll, KEY_SCROLLLOCK, ORG_KDE_KWIN_KEYSTATE_KEY_SCROLLLOCK},
};

// libwayland-client is opened on the first key operation, as the X libraries are.
// The protocols' own request wrappers are inline functions that would link
// it at start-up, so requests go through marshal_flags with their opcodes.
struct WaylandFunctions {
  decltype(&wl_display_connect) connect;
  decltype(&wl_display_disconnect) disconnect;
  decltype(&wl_display_roundtrip) roundtrip;
  decltype(&wl_display_dispatch_pending) dispatch_pending;
  decltype(&wl_display_prepare_read) prepare_read;
  decltype(&wl_display_read_events) read_events;
  decltype(&wl_display_cancel_read) cancel_read;
  decltype(&wl_display_flush) flush;
  decltype(&wl_display_get_fd) get_fd;
  decltype(&wl_proxy_marshal_flags) marshal_flags;
  decltype(&wl_proxy_add_listener) add_listener;
  decltype(&wl_proxy_get_version) get_version;
  wl_interface const *registry_interface;
};

WaylandFunctions w{};

bool load_wayland() {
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
         bind(client, "wl_display_roundtrip", w.roundtrip) &&
         bind(client, "wl_display_dispatch_pending", w.dispatch_pending) &&
         bind(client, "wl_display_prepare_read", w.prepare_read) &&
         bind(client, "wl_display_read_events", w.read_events) &&
         bind(client, "wl_display_cancel_read", w.cancel_read) && bind(client, "wl_display_flush", w.flush) &&
         bind(client, "wl_display_get_fd", w.get_fd) &&
         bind(client, "wl_proxy_marshal_flags", w.marshal_flags) &&
         bind(client, "wl_proxy_add_listener", w.add_listener) &&
         bind(client, "wl_proxy_get_version", w.get_version) &&
         bind(client, "wl_registry_interface", w.registry_interface);
}

struct Global {
  wl_interface const *interface;
  std::uint32_t version; // the highest lpk speaks
  std::uint32_t name = 0;
  std::uint32_t offered_version = 0;
  wl_proxy *proxy = nullptr;
};

Global fake_input{&org_kde_kwin_fake_input_interface, fake_input_version};
Global keystate{&org_kde_kwin_keystate_interface, keystate_version};

wl_display *display = nullptr;
Fault connection = Fault::none;
bool tried = false;
unsigned locked = 0;       // one bit per keystate key, as KWin last told
bool lit_at_press = false; // the tapped key's state when it went down

bool is_locked(Key const &key) { return (locked >> key.keystate_key & 1U) != 0; }

void remember(Global *global, std::uint32_t name, char const *interface, std::uint32_t version) {
  if (std::strcmp(interface, global->interface->name) == 0) {
    global->name = name;
    global->offered_version = version;
  }
}

void on_global(void * /*data*/, wl_registry * /*registry*/, std::uint32_t name, char const *interface,
               std::uint32_t version) {
  remember(&fake_input, name, interface, version);
  remember(&keystate, name, interface, version);
}

void on_global_remove(void * /*data*/, wl_registry * /*registry*/, std::uint32_t /*name*/) {}

constexpr wl_registry_listener registry_listener{on_global, on_global_remove};

void on_state_changed(void * /*data*/, org_kde_kwin_keystate * /*keystate*/, std::uint32_t key,
                      std::uint32_t state) {
  if (key < 32) {
    // A latched lock is not locked yet: it shows nothing and goes with the next key.
    locked = state == ORG_KDE_KWIN_KEYSTATE_STATE_LOCKED ? locked | 1U << key : locked & ~(1U << key);
  }
}

constexpr org_kde_kwin_keystate_listener keystate_listener{on_state_changed};

template <typename Listener> int listen(wl_proxy *proxy, Listener const &listener) {
  return w.add_listener(proxy, reinterpret_cast<void (**)()>(const_cast<Listener *>(&listener)), nullptr);
}

wl_proxy *bind(wl_proxy *registry, Global const &global) {
  std::uint32_t const version =
      global.offered_version < global.version ? global.offered_version : global.version;
  return w.marshal_flags(registry, WL_REGISTRY_BIND, global.interface, version, 0, global.name,
                         global.interface->name, version, nullptr);
}

// Connects, and binds both protocols when KWin shows them to lpk.
Fault connect() {
  if (!load_wayland()) {
    return Fault::no_wayland_library;
  }
  display = w.connect(nullptr);
  if (display == nullptr) {
    return Fault::no_wayland_display;
  }
  auto *const display_proxy = reinterpret_cast<wl_proxy *>(display);
  wl_proxy *registry = w.marshal_flags(display_proxy, WL_DISPLAY_GET_REGISTRY, w.registry_interface,
                                       w.get_version(display_proxy), 0, nullptr);
  if (registry == nullptr || listen(registry, registry_listener) != 0 || w.roundtrip(display) < 0) {
    return Fault::kwin_failed;
  }
  if (keystate.name == 0 || fake_input.name == 0 || fake_input.offered_version < fake_input_version) {
    return Fault::kwin_not_offered;
  }
  fake_input.proxy = bind(registry, fake_input);
  keystate.proxy = bind(registry, keystate);
  if (fake_input.proxy == nullptr || keystate.proxy == nullptr ||
      listen(keystate.proxy, keystate_listener) != 0) {
    return Fault::kwin_failed;
  }
  // KWin grants this at once to a declared program; until then it drops every key.
  w.marshal_flags(fake_input.proxy, ORG_KDE_KWIN_FAKE_INPUT_AUTHENTICATE, nullptr, fake_input_version, 0,
                  "lpk", "sets the lock keys");
  // Every lock's state now; from then on KWin sends each change as it happens.
  w.marshal_flags(keystate.proxy, ORG_KDE_KWIN_KEYSTATE_FETCHSTATES, nullptr, keystate_version, 0);
  return w.roundtrip(display) < 0 ? Fault::kwin_failed : Fault::none;
}

Fault connected() {
  if (!tried) {
    tried = true;
    connection = connect();
    // Another compositor's connection is of no use to the layer it chooses instead.
    if (connection != Fault::none && display != nullptr) {
      w.disconnect(display);
      display = nullptr;
    }
  }
  return connection;
}

// Takes the events KWin has sent, waiting for the first at most timeout_ms.
Fault take_events(int timeout_ms) {
  while (w.prepare_read(display) != 0) {
    if (w.dispatch_pending(display) < 0) {
      return Fault::kwin_failed;
    }
  }
  if (w.flush(display) < 0 && errno != EAGAIN) {
    w.cancel_read(display);
    return Fault::kwin_failed;
  }
  pollfd ready{w.get_fd(display), POLLIN, 0};
  if (poll(&ready, 1, timeout_ms) <= 0) {
    w.cancel_read(display);
    return Fault::none;
  }
  return w.read_events(display) < 0 || w.dispatch_pending(display) < 0 ? Fault::kwin_failed : Fault::none;
}

// Takes KWin's events until the key shows `want`, for at most show_timeout_ms.
Fault wait_for(Key const &key, bool want) {
  long long const deadline = monotonic_ms() + show_timeout_ms;
  while (is_locked(key) != want) {
    long long const left = deadline - monotonic_ms();
    if (left <= 0) {
      return Fault::not_shown;
    }
    Fault const fault = take_events(static_cast<int>(left));
    if (fault != Fault::none) {
      return fault;
    }
  }
  return Fault::none;
}

void send_key(Key const &key, std::uint32_t state) {
  w.marshal_flags(fake_input.proxy, ORG_KDE_KWIN_FAKE_INPUT_KEYBOARD_KEY, nullptr, fake_input_version, 0,
                  key.code, state);
}

} // namespace

bool available() { return connected() == Fault::none; }

Fault read_key_state(unsigned char vk, unsigned short *state) {
  *state = 0;
  Key const *key = find_key(keys, vk);
  // KWin has sent every change since lpk connected: the state is what has come in.
  Fault const fault = connected() != Fault::none ? connection : take_events(0);
  if (fault == Fault::none && key != nullptr && is_locked(*key)) {
    *state = 1;
  }
  return fault;
}

Fault send_key_event(unsigned char vk, unsigned char /*scan*/, unsigned long flags, unsigned long /*extra*/) {
  Key const *key = find_key(keys, vk);
  if (key == nullptr) {
    return Fault::none;
  }
  if (connected() != Fault::none) {
    return connection;
  }
  if ((flags & key_up_flag) == 0) {
    // The state the tap must change, as KWin has it now.
    Fault const fault = take_events(0);
    lit_at_press = is_locked(*key);
    send_key(*key, WL_KEYBOARD_KEY_STATE_PRESSED);
    return fault;
  }
  send_key(*key, WL_KEYBOARD_KEY_STATE_RELEASED);
  // ScrollLock locks nothing under the usual layouts, so its tap cannot be
  // seen; the round trip still makes sure KWin has read it: a server drops a
  // client's last requests when it sees the connection close first.
  if (key->key == LockKey::scroll) {
    return w.roundtrip(display) < 0 ? Fault::kwin_failed : Fault::none;
  }
  return wait_for(*key, !lit_at_press);
}

} // namespace lpk::platform::kwin
