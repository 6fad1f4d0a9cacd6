// GNOME's EIS through libei, and the keymap it sends through libxkbcommon, both loaded on first use.
#include "linux/mutter_eis.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include "linux/library.h"

// libei's stable 1.x API, as its public header declares it: Debian 12, where
// lpk is built, has no libei-dev. Opaque types; enumerators by their values.
extern "C" {
struct ei;
struct ei_event;
struct ei_seat;
struct ei_device;
struct ei_keymap;
struct ei_ping;
struct ei_log_context;
using ei_log_handler = void (*)(ei *, int priority, char const *message, ei_log_context *);

struct xkb_context;
struct xkb_keymap;
struct xkb_state;
}

namespace lpk::platform::mutter_eis {
namespace {

enum EventType : int {
  event_connect = 1,
  event_disconnect = 2,
  event_seat_added = 3,
  event_device_added = 5,
  event_device_removed = 6,
  event_device_paused = 7,
  event_device_resumed = 8,
  event_keyboard_modifiers = 9,
  event_pong = 90,
};
constexpr int device_cap_keyboard = 1 << 2;
constexpr int keymap_type_xkb = 1;

struct Ei {
  ei *(*new_sender)(void *user_data);
  ei *(*unref)(ei *context);
  void (*log_set_handler)(ei *context, ei_log_handler handler);
  int (*setup_backend_fd)(ei *context, int fd);
  int (*get_fd)(ei *context);
  void (*dispatch)(ei *context);
  ei_event *(*get_event)(ei *context);
  int (*event_get_type)(ei_event *event);
  ei_event *(*event_unref)(ei_event *event);
  ei_seat *(*event_get_seat)(ei_event *event);
  ei_device *(*event_get_device)(ei_event *event);
  std::uint32_t (*event_keyboard_get_xkb_mods_locked)(ei_event *event);
  ei_ping *(*event_pong_get_ping)(ei_event *event);
  void (*seat_bind_capabilities)(ei_seat *seat, ...);
  bool (*device_has_capability)(ei_device *device, int capability);
  ei_device *(*device_ref)(ei_device *device);
  ei_device *(*device_unref)(ei_device *device);
  ei_keymap *(*device_keyboard_get_keymap)(ei_device *device);
  int (*keymap_get_type)(ei_keymap *keymap);
  int (*keymap_get_fd)(ei_keymap *keymap);
  std::size_t (*keymap_get_size)(ei_keymap *keymap);
  void (*device_start_emulating)(ei_device *device, std::uint32_t sequence);
  void (*device_stop_emulating)(ei_device *device);
  void (*device_keyboard_key)(ei_device *device, std::uint32_t code, bool pressed);
  void (*device_frame)(ei_device *device, std::uint64_t time);
  std::uint64_t (*now)(ei *context);
  ei_ping *(*new_ping)(ei *context); // libei 1.4
  void (*ping)(ei_ping *ping);
  ei_ping *(*ping_unref)(ei_ping *ping);
};

// Enough of libxkbcommon to learn which locked-modifier bit each lock key
// sets in mutter's keymap.
struct Xkb {
  xkb_context *(*context_new)(int flags);
  void (*context_unref)(xkb_context *context);
  xkb_keymap *(*keymap_new_from_buffer)(xkb_context *context, char const *buffer, std::size_t length,
                                        int format, int flags);
  void (*keymap_unref)(xkb_keymap *keymap);
  xkb_state *(*state_new)(xkb_keymap *keymap);
  void (*state_unref)(xkb_state *state);
  int (*state_update_key)(xkb_state *state, std::uint32_t key, int direction);
  std::uint32_t (*state_serialize_mods)(xkb_state *state, int components);
};
constexpr int xkb_keymap_format_text_v1 = 1;
constexpr int xkb_key_up = 0;
constexpr int xkb_key_down = 1;
constexpr int xkb_state_mods_locked = 1 << 2;
// xkb numbers keys as evdev does, plus 8.
constexpr unsigned xkb_evdev_offset = 8;

Ei e{};
Xkb x{};
library::Loaded ei_loaded = library::Loaded::not_yet;
library::Loaded xkb_loaded = library::Loaded::not_yet;

bool load_xkb() {
  return library::load(xkb_loaded, [] {
    using library::bind;
    void *xkb = library::open("libxkbcommon.so.0");
    return xkb != nullptr && bind(xkb, "xkb_context_new", x.context_new) &&
           bind(xkb, "xkb_context_unref", x.context_unref) &&
           bind(xkb, "xkb_keymap_new_from_buffer", x.keymap_new_from_buffer) &&
           bind(xkb, "xkb_keymap_unref", x.keymap_unref) && bind(xkb, "xkb_state_new", x.state_new) &&
           bind(xkb, "xkb_state_unref", x.state_unref) &&
           bind(xkb, "xkb_state_update_key", x.state_update_key) &&
           bind(xkb, "xkb_state_serialize_mods", x.state_serialize_mods);
  });
}

// The connection, its seat's keyboard, and what the keymap says.
struct State {
  ei *context = nullptr;
  bool connected = false; // mutter took lpk's handshake
  ei_device *keyboard = nullptr;
  bool bound = false;
  bool lost = false;
  ei_ping *pending = nullptr;
  std::uint32_t sequence = 0;
  // The keymap is read once, at the first modifiers mutter sends: mutter
  // before 49 sends none and then needs no xkbcommon.
  bool keymap_read = false;
  std::uint32_t num_bit = 0;
  std::uint32_t caps_bit = 0;
};

State state;

// libei writes its warnings to standard error; lpk's own line says what went wrong.
void quiet(ei * /*context*/, int /*priority*/, char const * /*message*/, ei_log_context * /*log*/) {}

// The locked bit a press and release of the key sets, from no lock at all.
std::uint32_t locked_bit(xkb_keymap *keymap, unsigned code) {
  xkb_state *const xkb_state = x.state_new(keymap);
  if (xkb_state == nullptr) {
    return 0;
  }
  static_cast<void>(x.state_update_key(xkb_state, code + xkb_evdev_offset, xkb_key_down));
  static_cast<void>(x.state_update_key(xkb_state, code + xkb_evdev_offset, xkb_key_up));
  std::uint32_t const bit = x.state_serialize_mods(xkb_state, xkb_state_mods_locked);
  x.state_unref(xkb_state);
  return bit;
}

void read_keymap() {
  state.keymap_read = true;
  ei_keymap *const keymap = e.device_keyboard_get_keymap(state.keyboard);
  if (keymap == nullptr || e.keymap_get_type(keymap) != keymap_type_xkb || !load_xkb()) {
    return;
  }
  std::size_t const size = e.keymap_get_size(keymap);
  void *const text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, e.keymap_get_fd(keymap), 0);
  if (text == MAP_FAILED) {
    return;
  }
  xkb_context *const context = x.context_new(0);
  // The text may end in its terminating zero, which xkbcommon does not take.
  std::size_t length = size;
  while (length > 0 && static_cast<char const *>(text)[length - 1] == '\0') {
    --length;
  }
  xkb_keymap *const xkb_keymap = context == nullptr
                                     ? nullptr
                                     : x.keymap_new_from_buffer(context, static_cast<char const *>(text),
                                                                length, xkb_keymap_format_text_v1, 0);
  if (xkb_keymap != nullptr) {
    state.num_bit = locked_bit(xkb_keymap, KEY_NUMLOCK);
    state.caps_bit = locked_bit(xkb_keymap, KEY_CAPSLOCK);
    x.keymap_unref(xkb_keymap);
  }
  if (context != nullptr) {
    x.context_unref(context);
  }
  munmap(text, size);
}

void take(ei_event *event, Seen *seen) {
  ei_device *const device = e.event_get_device(event);
  bool const ours = device != nullptr && device == state.keyboard;
  switch (e.event_get_type(event)) {
  case event_connect:
    state.connected = true;
    break;
  case event_seat_added:
    // mutter offers one seat; a keyboard on the first is all lpk wants.
    if (!state.bound) {
      state.bound = true;
      e.seat_bind_capabilities(e.event_get_seat(event), device_cap_keyboard, nullptr);
    }
    break;
  case event_device_added:
    if (state.keyboard == nullptr && e.device_has_capability(device, device_cap_keyboard)) {
      state.keyboard = e.device_ref(device);
    }
    break;
  case event_device_resumed:
    seen->resumed = seen->resumed || ours;
    break;
  case event_device_paused:
    seen->resumed = seen->resumed && !ours;
    break;
  case event_device_removed:
    state.lost = state.lost || ours;
    break;
  case event_keyboard_modifiers:
    if (ours) {
      if (!state.keymap_read) {
        read_keymap();
      }
      if (state.num_bit != 0 && state.caps_bit != 0) {
        std::uint32_t const locked = e.event_keyboard_get_xkb_mods_locked(event);
        seen->modifiers = true;
        seen->num = (locked & state.num_bit) != 0;
        seen->caps = (locked & state.caps_bit) != 0;
      }
    }
    break;
  case event_pong:
    if (state.pending != nullptr && e.event_pong_get_ping(event) == state.pending) {
      state.pending = e.ping_unref(state.pending);
      ++seen->pongs;
    }
    break;
  case event_disconnect:
    state.lost = true;
    break;
  default:
    break;
  }
  // mutter waits on its sync until libei has let go of every event before it.
  e.event_unref(event);
}

} // namespace

bool load() {
  return library::load(ei_loaded, [] {
    using library::bind;
    void *libei = library::open("libei.so.1");
    return libei != nullptr && bind(libei, "ei_new_sender", e.new_sender) &&
           bind(libei, "ei_unref", e.unref) && bind(libei, "ei_log_set_handler", e.log_set_handler) &&
           bind(libei, "ei_setup_backend_fd", e.setup_backend_fd) && bind(libei, "ei_get_fd", e.get_fd) &&
           bind(libei, "ei_dispatch", e.dispatch) && bind(libei, "ei_get_event", e.get_event) &&
           bind(libei, "ei_event_get_type", e.event_get_type) &&
           bind(libei, "ei_event_unref", e.event_unref) &&
           bind(libei, "ei_event_get_seat", e.event_get_seat) &&
           bind(libei, "ei_event_get_device", e.event_get_device) &&
           bind(libei, "ei_event_keyboard_get_xkb_mods_locked", e.event_keyboard_get_xkb_mods_locked) &&
           bind(libei, "ei_event_pong_get_ping", e.event_pong_get_ping) &&
           bind(libei, "ei_seat_bind_capabilities", e.seat_bind_capabilities) &&
           bind(libei, "ei_device_has_capability", e.device_has_capability) &&
           bind(libei, "ei_device_ref", e.device_ref) && bind(libei, "ei_device_unref", e.device_unref) &&
           bind(libei, "ei_device_keyboard_get_keymap", e.device_keyboard_get_keymap) &&
           bind(libei, "ei_keymap_get_type", e.keymap_get_type) &&
           bind(libei, "ei_keymap_get_fd", e.keymap_get_fd) &&
           bind(libei, "ei_keymap_get_size", e.keymap_get_size) &&
           bind(libei, "ei_device_start_emulating", e.device_start_emulating) &&
           bind(libei, "ei_device_stop_emulating", e.device_stop_emulating) &&
           bind(libei, "ei_device_keyboard_key", e.device_keyboard_key) &&
           bind(libei, "ei_device_frame", e.device_frame) && bind(libei, "ei_now", e.now) &&
           bind(libei, "ei_new_ping", e.new_ping) && bind(libei, "ei_ping", e.ping) &&
           bind(libei, "ei_ping_unref", e.ping_unref);
  });
}

Answer begin(int fd, Seen *seen) {
  *seen = Seen{};
  state.context = e.new_sender(nullptr);
  if (state.context == nullptr) {
    close(fd);
    return Answer::failed;
  }
  e.log_set_handler(state.context, quiet);
  // libei owns the socket from here on, and closes it with the context.
  return e.setup_backend_fd(state.context, fd) == 0 ? Answer::ok : Answer::failed;
}

Answer next(int timeout_ms, int also, Seen *seen) {
  if (state.context == nullptr || state.lost) {
    return Answer::failed;
  }
  pollfd ready[] = {{e.get_fd(state.context), POLLIN, 0}, {also, POLLIN, 0}};
  if (poll(ready, also < 0 ? 1 : 2, timeout_ms) < 0 && errno != EINTR) {
    return Answer::failed;
  }
  e.dispatch(state.context);
  for (ei_event *event = e.get_event(state.context); event != nullptr; event = e.get_event(state.context)) {
    take(event, seen);
  }
  return state.lost ? Answer::failed : Answer::ok;
}

Answer ping() {
  if (state.context == nullptr || state.lost) {
    return Answer::failed;
  }
  if (state.pending != nullptr) {
    state.pending = e.ping_unref(state.pending);
  }
  state.pending = e.new_ping(state.context);
  if (state.pending == nullptr) {
    return Answer::failed;
  }
  e.ping(state.pending);
  return Answer::ok;
}

Answer tap(unsigned code) {
  if (state.keyboard == nullptr || state.lost) {
    return Answer::failed;
  }
  ei_device *const keyboard = state.keyboard;
  e.device_start_emulating(keyboard, ++state.sequence);
  e.device_keyboard_key(keyboard, code, true);
  e.device_frame(keyboard, e.now(state.context));
  e.device_keyboard_key(keyboard, code, false);
  e.device_frame(keyboard, e.now(state.context));
  e.device_stop_emulating(keyboard);
  return Answer::ok;
}

void end() {
  if (state.pending != nullptr) {
    static_cast<void>(e.ping_unref(state.pending));
  }
  if (state.keyboard != nullptr) {
    static_cast<void>(e.device_unref(state.keyboard));
  }
  // libei 1.3 crashes in ei_unref on a context whose handshake has not
  // ended (a run that read and tapped nothing, or a mutter that never
  // answered): such a one is left to the end of the process, which closes
  // its socket.
  if (state.context != nullptr && state.connected) {
    static_cast<void>(e.unref(state.context));
  }
  state = State{};
}

} // namespace lpk::platform::mutter_eis
