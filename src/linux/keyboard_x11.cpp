// The lock keys on X11 over XCB: XKB indicators for the state, XTest for the taps, few round trips, none
// unbounded.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xtest.h>
// xkb.h is C, and names a field `explicit`, a C++ keyword.
#define explicit explicit_ // NOLINT
#include <xcb/xkb.h>
#undef explicit

#include "linux/clock.h"
#include "linux/evdev.h"
#include "linux/layer.h"
#include "linux/library.h"

namespace lpk::platform {
namespace {

constexpr Fault no_x_libraries =
    why("cannot load the X11 libraries libxcb.so.1, libxcb-xkb.so.1 and libxcb-xtest.so.0");
constexpr Fault no_display = why("cannot open the X display");
constexpr Fault no_answer = why("the X server did not answer");
constexpr Fault no_xkb = why("the X server has no XKEYBOARD extension");
constexpr Fault no_xtest = why("the X server has no XTEST extension");
constexpr Fault no_keycode = why("no key of the X keymap is this lock key");
constexpr Fault indicator_not_shown = why("the X server did not show the new lock state");

// A keyboard frozen by another client's grab holds a tap back until the
// grab ends; it shows then.
constexpr int show_timeout_ms = 1000;
// While a tap has not shown, how long lpk listens for XKB's word before it reads again.
constexpr int reread_ms = 50;

struct LockKeyX11 {
  LockKey key;
  xcb_keysym_t keysym; // as keysymdef.h names them
  // The state is read from the named indicator, not from a locked modifier:
  // it is what the keyboard's light and `xset q` show, it needs no lookup of
  // which modifier a key happens to lock, and it reads the same for all three.
  char const *indicator;
};

constexpr LockKeyX11 x11_keys[] = {
    {LockKey::num, 0xff7f, "Num Lock"},
    {LockKey::caps, 0xffe5, "Caps Lock"},
    {LockKey::scroll, 0xff14, "Scroll Lock"},
};
static_assert(lists_every_key(x11_keys));
constexpr std::size_t key_count = std::size(x11_keys);

// The X libraries are loaded on the first key operation rather than by the
// dynamic linker at start-up: usage and messages then cost no more than a
// libc-only program, and work where no X library is installed.
struct XcbFunctions {
  decltype(&xcb_connect) connect;
  decltype(&xcb_connection_has_error) has_error;
  decltype(&xcb_disconnect) disconnect;
  decltype(&xcb_get_setup) get_setup;
  decltype(&xcb_get_file_descriptor) file_descriptor;
  decltype(&xcb_flush) flush;
  decltype(&xcb_poll_for_reply) poll_for_reply;
  decltype(&xcb_poll_for_event) poll_for_event;
  decltype(&xcb_prefetch_extension_data) prefetch_extension;
  decltype(&xcb_get_extension_data) extension;
  decltype(&xcb_intern_atom) intern_atom;
  decltype(&xcb_get_keyboard_mapping) get_keyboard_mapping;
  xcb_extension_t *xkb;
  decltype(&xcb_xkb_use_extension) use_xkb;
  decltype(&xcb_xkb_select_events) select_events;
  decltype(&xcb_xkb_get_named_indicator) get_named_indicator;
  xcb_extension_t *xtest;
  decltype(&xcb_test_fake_input) fake_input;
};

XcbFunctions x{};
library::Loaded loaded = library::Loaded::not_yet;

bool load_x_libraries() {
  return library::load(loaded, [] {
    using library::bind;
    void *xcb = library::open("libxcb.so.1");
    void *xkb = library::open("libxcb-xkb.so.1");
    void *xtest = library::open("libxcb-xtest.so.0");
    return xcb != nullptr && xkb != nullptr && xtest != nullptr && bind(xcb, "xcb_connect", x.connect) &&
           bind(xcb, "xcb_connection_has_error", x.has_error) && bind(xcb, "xcb_disconnect", x.disconnect) &&
           bind(xcb, "xcb_get_setup", x.get_setup) &&
           bind(xcb, "xcb_get_file_descriptor", x.file_descriptor) && bind(xcb, "xcb_flush", x.flush) &&
           bind(xcb, "xcb_poll_for_reply", x.poll_for_reply) &&
           bind(xcb, "xcb_poll_for_event", x.poll_for_event) &&
           bind(xcb, "xcb_prefetch_extension_data", x.prefetch_extension) &&
           bind(xcb, "xcb_get_extension_data", x.extension) && bind(xcb, "xcb_intern_atom", x.intern_atom) &&
           bind(xcb, "xcb_get_keyboard_mapping", x.get_keyboard_mapping) && bind(xkb, "xcb_xkb_id", x.xkb) &&
           bind(xkb, "xcb_xkb_use_extension", x.use_xkb) &&
           bind(xkb, "xcb_xkb_select_events", x.select_events) &&
           bind(xkb, "xcb_xkb_get_named_indicator", x.get_named_indicator) &&
           bind(xtest, "xcb_test_id", x.xtest) && bind(xtest, "xcb_test_fake_input", x.fake_input);
  });
}

// An indicator as the server last told it.
struct Indicator {
  bool known = false; // the keymap has it; a key without one reads as off
  bool on = false;
  unsigned index = 0; // its bit in XKB's indicator state
};

// The connection, made on the first key operation and closed when lpk lets
// the keyboard go.
struct State {
  bool tried = false;
  Fault connection = Fault::none;
  xcb_connection_t *c = nullptr;
  unsigned char xkb_events = 0; // XKB's first event code
  unsigned char device = 0;     // the core keyboard, as XKB's events name it
  xcb_atom_t atoms[key_count] = {};
  xcb_keycode_t keycodes[key_count] = {}; // 0 where no key of the keymap is the lock key
  // As of the last reply or event: every read is answered from here, and
  // every step that talks to the server brings it up to date.
  Indicator indicators[key_count] = {};
  unsigned read_at = 0; // the last request of the last read: XKB's events from before it are stale
};

State state;

bool lost() { return x.has_error(state.c) != 0; }

// Waits until the socket has something to read, or the time is up.
Fault wait_readable(int left_ms) {
  pollfd ready{x.file_descriptor(state.c), POLLIN, 0};
  static_cast<void>(poll(&ready, 1, left_ms));
  return Fault::none;
}

// The reply to one request, for the caller to free, or null for an error.
Fault await(unsigned sequence, void **reply) {
  *reply = nullptr;
  Fault const fault = wait_until(
      answer_timeout_ms, no_answer,
      [sequence, reply] {
        xcb_generic_error_t *error = nullptr;
        bool const answered = x.poll_for_reply(state.c, sequence, reply, &error) != 0;
        std::free(error);
        return answered;
      },
      wait_readable);
  if (fault == Fault::none && !lost()) {
    return Fault::none;
  }
  std::free(*reply);
  *reply = nullptr;
  return fault == Fault::none ? no_display : fault;
}

// The server answers in order: once a step's last reply is in, the others
// wait in xcb's queue and are taken at once.
Fault await_in_turn(unsigned const *sequences, std::size_t count, void **replies) {
  for (std::size_t i = count; i-- > 0;) {
    Fault const fault = sequences[i] == 0 ? Fault::none : await(sequences[i], &replies[i]);
    if (fault != Fault::none) {
      for (std::size_t j = i + 1; j < count; ++j) {
        std::free(replies[j]);
        replies[j] = nullptr;
      }
      return fault;
    }
  }
  return Fault::none;
}

// xcb_connect takes the display and its cookie from DISPLAY and XAUTHORITY,
// and waits for the server's greeting with no end: it runs on a thread of its
// own, which the layer gives up on when the time is up (the process ends soon
// after). The one slot stays busy until that thread is done.
struct Connecting {
  std::atomic<bool> busy{false};
  xcb_connection_t *connection = nullptr;
  int done = -1; // an eventfd the thread writes last
};

Connecting connecting;

void *connect_in_background(void * /*unused*/) {
  connecting.connection = x.connect(nullptr, nullptr);
  int const done = connecting.done;
  connecting.busy.store(false, std::memory_order_release);
  std::uint64_t const one = 1;
  // An eventfd takes every 8-byte write until its count overflows.
  ssize_t const written = write(done, &one, sizeof one);
  static_cast<void>(written);
  return nullptr;
}

Fault connect_in_time() {
  if (connecting.busy.exchange(true, std::memory_order_acquire)) {
    return no_answer; // an earlier try is still waiting for the same server
  }
  connecting.connection = nullptr;
  connecting.done = eventfd(0, EFD_CLOEXEC);
  pthread_t thread{};
  if (connecting.done < 0 || pthread_create(&thread, nullptr, connect_in_background, nullptr) != 0) {
    if (connecting.done >= 0) {
      close(connecting.done);
    }
    connecting.busy.store(false);
    return no_display;
  }
  static_cast<void>(pthread_detach(thread));
  bool finished = false;
  Fault const fault = wait_until(
      answer_timeout_ms, no_answer, [&finished] { return finished; },
      [&finished](int left_ms) {
        pollfd ready{connecting.done, POLLIN, 0};
        finished = poll(&ready, 1, left_ms) > 0;
        return Fault::none;
      });
  if (fault != Fault::none) {
    return fault; // the thread still owns its eventfd
  }
  close(connecting.done);
  // Pairs with the thread's release: its connection is complete here.
  static_cast<void>(connecting.busy.load(std::memory_order_acquire));
  state.c = connecting.connection;
  return lost() ? no_display : Fault::none;
}

// libxcb writes a refusing server's reason ("No protocol specified",
// "Authorization required, ...") to file descriptor 2 itself, with no way
// to ask it not to: the connection is made with that descriptor on /dev/null.
Fault connect_quietly() {
  int const saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  int const null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0) {
    static_cast<void>(dup2(null, STDERR_FILENO));
  }
  Fault const fault = connect_in_time();
  if (saved >= 0) {
    static_cast<void>(dup2(saved, STDERR_FILENO));
    close(saved);
  }
  if (null >= 0) {
    close(null);
  }
  return fault;
}

// The named indicators, asked for together; 0 for a name the server has no atom for.
void ask_indicators(unsigned (&sequences)[key_count]) {
  for (std::size_t i = 0; i < key_count; ++i) {
    sequences[i] =
        state.atoms[i] == xcb_atom_t{XCB_ATOM_NONE}
            ? 0U
            : x.get_named_indicator(state.c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_LED_CLASS_DFLT_XI_CLASS,
                                    XCB_XKB_ID_DFLT_XI_ID, state.atoms[i])
                  .sequence;
  }
}

void take_indicators(void *(&replies)[key_count]) {
  for (std::size_t i = 0; i < key_count; ++i) {
    auto const *reply = static_cast<xcb_xkb_get_named_indicator_reply_t const *>(replies[i]);
    state.indicators[i] = Indicator{};
    if (reply != nullptr && reply->found != 0) {
      state.indicators[i] = Indicator{true, reply->on != 0, reply->ndx};
      state.device = reply->deviceID;
    }
    std::free(replies[i]);
  }
}

// The first keycode whose keysyms hold the key, in Xlib's order: column by column.
xcb_keycode_t keycode_of(xcb_get_keyboard_mapping_reply_t const &mapping, xcb_keysym_t keysym) {
  unsigned const per = mapping.keysyms_per_keycode;
  unsigned const keys = per == 0 ? 0 : mapping.length / per;
  auto const *keysyms = reinterpret_cast<xcb_keysym_t const *>(&mapping + 1);
  unsigned const first = x.get_setup(state.c)->min_keycode;
  for (unsigned column = 0; column < per; ++column) {
    for (unsigned key = 0; key < keys; ++key) {
      if (keysyms[key * per + column] == keysym) {
        return static_cast<xcb_keycode_t>(first + key);
      }
    }
  }
  return 0;
}

// After the greeting, one step asks for both extensions and the
// indicators' atoms; the next makes XKB ready, asks for its events, reads
// every indicator and fetches the keymap. What a run reads comes from there.
Fault start() {
  xcb_connection_t *c = state.c;
  x.prefetch_extension(c, x.xkb);
  x.prefetch_extension(c, x.xtest);
  unsigned atoms[key_count];
  for (std::size_t i = 0; i < key_count; ++i) {
    char const *name = x11_keys[i].indicator;
    atoms[i] = x.intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name).sequence;
  }
  void *replies[key_count] = {};
  Fault fault = x.flush(c) > 0 ? await_in_turn(atoms, key_count, replies) : no_display;
  if (fault != Fault::none) {
    return fault;
  }
  for (std::size_t i = 0; i < key_count; ++i) {
    auto const *reply = static_cast<xcb_intern_atom_reply_t const *>(replies[i]);
    state.atoms[i] = reply == nullptr ? xcb_atom_t{XCB_ATOM_NONE} : reply->atom;
    std::free(replies[i]);
  }
  // Their replies came before the atoms': these calls no longer wait.
  xcb_query_extension_reply_t const *xkb = x.extension(c, x.xkb);
  xcb_query_extension_reply_t const *xtest = x.extension(c, x.xtest);
  if (lost()) {
    return no_display;
  }
  if (xkb == nullptr || xkb->present == 0) {
    return no_xkb;
  }
  if (xtest == nullptr || xtest->present == 0) {
    return no_xtest;
  }
  state.xkb_events = xkb->first_event;

  // XKB answers nothing but UseExtension before it, and takes them in order.
  unsigned const use = x.use_xkb(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION).sequence;
  std::uint8_t const no_details[16] = {};
  x.select_events(c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_EVENT_TYPE_INDICATOR_STATE_NOTIFY, 0,
                  XCB_XKB_EVENT_TYPE_INDICATOR_STATE_NOTIFY, 0, 0, no_details);
  unsigned reads[key_count];
  ask_indicators(reads);
  xcb_setup_t const *setup = x.get_setup(c);
  unsigned const mapping =
      x.get_keyboard_mapping(c, setup->min_keycode,
                             static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1))
          .sequence;
  void *mapping_reply = nullptr;
  fault = x.flush(c) > 0 ? await(mapping, &mapping_reply) : no_display;
  void *use_reply = nullptr;
  if (fault == Fault::none) {
    fault = await(use, &use_reply);
  }
  if (fault == Fault::none) {
    fault = await_in_turn(reads, key_count, replies);
  }
  if (fault == Fault::none) {
    take_indicators(replies);
    auto const *used = static_cast<xcb_xkb_use_extension_reply_t const *>(use_reply);
    fault = used == nullptr || used->supported == 0 ? no_xkb : Fault::none;
  }
  if (fault == Fault::none && mapping_reply != nullptr) {
    for (std::size_t i = 0; i < key_count; ++i) {
      state.keycodes[i] = keycode_of(*static_cast<xcb_get_keyboard_mapping_reply_t const *>(mapping_reply),
                                     x11_keys[i].keysym);
    }
  }
  std::free(use_reply);
  std::free(mapping_reply);
  return fault;
}

Fault connect() {
  if (!load_x_libraries()) {
    return no_x_libraries;
  }
  Fault const fault = connect_quietly();
  return fault != Fault::none ? fault : start();
}

Fault connected() {
  if (!state.tried) {
    state.tried = true;
    state.connection = connect();
  }
  return state.connection;
}

Opening open() { return {connected(), true}; }

Fault read(LockKey key, bool *on) {
  *on = false;
  Fault const fault = connected();
  if (fault != Fault::none) {
    return fault;
  }
  Indicator const &indicator = state.indicators[key_index(key)];
  *on = indicator.known && indicator.on;
  return Fault::none;
}

// Every indicator read again, in one round trip.
Fault read_indicators() {
  unsigned reads[key_count];
  ask_indicators(reads);
  void *replies[key_count] = {};
  Fault const fault = x.flush(state.c) > 0 ? await_in_turn(reads, key_count, replies) : no_display;
  if (fault == Fault::none) {
    take_indicators(replies);
    for (unsigned const sequence : reads) {
      state.read_at = sequence != 0 ? sequence : state.read_at;
    }
  }
  return fault;
}

// Takes in XKB's indicator events sent since the last read, waiting at most
// left_ms for the first.
Fault take_indicator_events(int left_ms) {
  xcb_generic_event_t *event = x.poll_for_event(state.c);
  if (event == nullptr) {
    static_cast<void>(wait_readable(left_ms));
    event = x.poll_for_event(state.c);
  }
  for (; event != nullptr; event = x.poll_for_event(state.c)) {
    auto const *notify = reinterpret_cast<xcb_xkb_indicator_state_notify_event_t const *>(event);
    if ((event->response_type & 0x7FU) == state.xkb_events &&
        notify->xkbType == XCB_XKB_INDICATOR_STATE_NOTIFY && notify->deviceID == state.device &&
        event->full_sequence >= state.read_at) {
      for (Indicator &indicator : state.indicators) {
        indicator.on = indicator.known && (notify->state >> indicator.index & 1U) != 0;
      }
    }
    std::free(event);
  }
  return lost() ? no_display : Fault::none;
}

Fault tap(LockKey key) {
  Fault const fault = connected();
  if (fault != Fault::none) {
    return fault;
  }
  std::size_t const index = key_index(key);
  xcb_keycode_t const keycode = state.keycodes[index];
  if (keycode == 0) {
    return no_keycode;
  }
  // A key that locks nothing (ScrollLock), or a keymap without the
  // indicator, shows nothing: such a tap cannot be seen.
  Indicator const before = state.indicators[index];
  bool const seen = evdev(key).tap_shows && before.known;
  x.fake_input(state.c, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
  x.fake_input(state.c, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
  // The server takes XTest's events in before its next request: reading
  // the indicators back shows the tap, and makes sure the server has it
  // before lpk exits.
  Fault const answered = read_indicators();
  if (answered != Fault::none || !seen) {
    return answered;
  }
  // Under another client's grab the keyboard is frozen and the tap waits
  // with it. XKB tells the new state once the grab ends, but not always
  // (not the first XTest key a server takes): each quiet spell ends in
  // another read.
  return wait_until(
      show_timeout_ms, indicator_not_shown,
      [index, before] { return state.indicators[index].on != before.on; },
      [index, before](int left_ms) {
        Fault const heard = take_indicator_events(left_ms < reread_ms ? left_ms : reread_ms);
        return heard != Fault::none || state.indicators[index].on != before.on ? heard : read_indicators();
      });
}

// Closing sends nothing: the read-back after the last tap was the round
// trip that made sure the server has every request.
Fault finish() {
  if (state.c != nullptr) {
    x.disconnect(state.c);
  }
  state = State{};
  return Fault::none;
}

} // namespace

extern Layer const x11_layer{"x11", open, read, tap, finish};

} // namespace lpk::platform
