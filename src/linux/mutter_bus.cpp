// The mutter layer's D-Bus calls, through sd-bus from libsystemd, loaded on first use.
#include "linux/mutter_bus.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "linux/clock.h"
#include "linux/library.h"

namespace lpk::platform::mutter_bus {
namespace {

constexpr char service[] = "org.gnome.Mutter.RemoteDesktop";
constexpr char service_path[] = "/org/gnome/Mutter/RemoteDesktop";
constexpr char session_interface[] = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr char properties_interface[] = "org.freedesktop.DBus.Properties";
constexpr char introspectable_interface[] = "org.freedesktop.DBus.Introspectable";

// libsystemd is loaded on the first use of the layer, as the X libraries
// are: usage and messages then load nothing beyond libc.
struct SdBus {
  decltype(&sd_bus_open_user) open_user;
  decltype(&sd_bus_set_method_call_timeout) set_method_call_timeout;
  decltype(&sd_bus_call_method) call_method;
  decltype(&sd_bus_get_property_trivial) get_property_trivial;
  decltype(&sd_bus_match_signal) match_signal;
  decltype(&sd_bus_process) process;
  decltype(&sd_bus_wait) wait;
  decltype(&sd_bus_is_ready) is_ready;
  decltype(&sd_bus_close_unref) close_unref;
  decltype(&sd_bus_message_is_signal) message_is_signal;
  decltype(&sd_bus_message_read) message_read;
  decltype(&sd_bus_message_skip) message_skip;
  decltype(&sd_bus_message_enter_container) message_enter_container;
  decltype(&sd_bus_message_exit_container) message_exit_container;
  decltype(&sd_bus_message_unref) message_unref;
  decltype(&sd_bus_error_has_name) error_has_name;
  decltype(&sd_bus_error_free) error_free;
  decltype(&sd_bus_get_fd) get_fd;
};

SdBus sd{};
library::Loaded loaded = library::Loaded::not_yet;

bool load() {
  return library::load(loaded, [] {
    using library::bind;
    void *systemd = library::open("libsystemd.so.0");
    return systemd != nullptr && bind(systemd, "sd_bus_open_user", sd.open_user) &&
           bind(systemd, "sd_bus_set_method_call_timeout", sd.set_method_call_timeout) &&
           bind(systemd, "sd_bus_call_method", sd.call_method) &&
           bind(systemd, "sd_bus_get_property_trivial", sd.get_property_trivial) &&
           bind(systemd, "sd_bus_match_signal", sd.match_signal) &&
           bind(systemd, "sd_bus_process", sd.process) && bind(systemd, "sd_bus_wait", sd.wait) &&
           bind(systemd, "sd_bus_is_ready", sd.is_ready) &&
           bind(systemd, "sd_bus_close_unref", sd.close_unref) &&
           bind(systemd, "sd_bus_message_is_signal", sd.message_is_signal) &&
           bind(systemd, "sd_bus_message_read", sd.message_read) &&
           bind(systemd, "sd_bus_message_skip", sd.message_skip) &&
           bind(systemd, "sd_bus_message_enter_container", sd.message_enter_container) &&
           bind(systemd, "sd_bus_message_exit_container", sd.message_exit_container) &&
           bind(systemd, "sd_bus_message_unref", sd.message_unref) &&
           bind(systemd, "sd_bus_error_has_name", sd.error_has_name) &&
           bind(systemd, "sd_bus_error_free", sd.error_free) && bind(systemd, "sd_bus_get_fd", sd.get_fd);
  });
}

// The connection and its session; disconnect forgets them.
struct State {
  sd_bus *bus = nullptr;
  // The session's object path, as CreateSession gave it.
  char session_path[256] = "";
  // The signals are dispatched only while next_locks waits: it points this at
  // the locks it updates. sd-bus queues them meanwhile, during other calls too.
  Locks *updating = nullptr;
  bool changed = false;
  bool closed = false;
};

State state;

// What an error reply means for the user: mutter refuses a session while
// GNOME inhibits remote access (the lock screen, the login screen), and the
// bus answers for a name nobody owns.
Answer answer(int result, sd_bus_error const &error) {
  if (result >= 0) {
    return Answer::ok;
  }
  if (result == -ETIMEDOUT || sd.error_has_name(&error, SD_BUS_ERROR_NO_REPLY) != 0) {
    return Answer::no_reply;
  }
  if (sd.error_has_name(&error, SD_BUS_ERROR_ACCESS_DENIED) != 0) {
    return Answer::refused;
  }
  if (sd.error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) != 0 ||
      sd.error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER) != 0) {
    return Answer::absent;
  }
  return Answer::failed;
}

// Readies the connection for a call that must end within timeout_ms. sd-bus
// would wait for the bus's greeting with no end of lpk's choosing, and for a
// reply as long as the connection's call timeout says: so the greeting is
// awaited here, and the timeout set to what is left.
Answer prepare(int timeout_ms) {
  long long const deadline = now_ms() + timeout_ms;
  Answer const greeted = wait_until(
      timeout_ms, Answer::bus_silent, [] { return sd.is_ready(state.bus) > 0; },
      [](int left_ms) {
        int const processed = sd.process(state.bus, nullptr);
        if (processed < 0) {
          return Answer::absent;
        }
        if (processed == 0 && sd.wait(state.bus, static_cast<std::uint64_t>(left_ms) * 1000) < 0) {
          return Answer::absent;
        }
        return Answer::ok;
      });
  if (greeted != Answer::ok) {
    return greeted;
  }
  long long const left = deadline - now_ms();
  if (left <= 0) {
    return Answer::no_reply;
  }
  return sd.set_method_call_timeout(state.bus, static_cast<std::uint64_t>(left) * 1000) < 0 ? Answer::failed
                                                                                            : Answer::ok;
}

// Readies a call on the session: there must be one, and the reply is given
// what is left of timeout_ms.
Answer prepare_session_call(int timeout_ms) {
  if (state.bus == nullptr || state.session_path[0] == '\0') {
    return Answer::failed;
  }
  return prepare(timeout_ms);
}

// Calls a method of the session that takes the types given and returns nothing.
template <typename... Arguments>
Answer call_session(int timeout_ms, char const *member, char const *types, Arguments... arguments) {
  Answer const prepared = prepare_session_call(timeout_ms);
  if (prepared != Answer::ok) {
    return prepared;
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int const result = sd.call_method(state.bus, service, state.session_path, session_interface, member, &error,
                                    nullptr, types, arguments...);
  Answer const got = answer(result, error);
  sd.error_free(&error);
  return got;
}

// Takes NumLockState and CapsLockState from a PropertiesChanged of the session
// (sa{sv}as): mutter's GDBus skeleton sends the values that changed with it.
void take_properties(sd_bus_message *message) {
  char const *interface = nullptr;
  if (sd.message_read(message, "s", &interface) < 0 || std::strcmp(interface, session_interface) != 0 ||
      sd.message_enter_container(message, 'a', "{sv}") <= 0) {
    return;
  }
  while (sd.message_enter_container(message, 'e', "sv") > 0) {
    char const *name = nullptr;
    int value = 0;
    if (sd.message_read(message, "s", &name) < 0) {
      return;
    }
    bool *const lock = state.updating == nullptr                 ? nullptr
                       : std::strcmp(name, "NumLockState") == 0  ? &state.updating->num
                       : std::strcmp(name, "CapsLockState") == 0 ? &state.updating->caps
                                                                 : nullptr;
    if (lock == nullptr) {
      if (sd.message_skip(message, "v") < 0) {
        return;
      }
    } else if (sd.message_read(message, "v", "b", &value) >= 0) {
      *lock = value != 0;
      state.changed = true;
    } else {
      return;
    }
    if (sd.message_exit_container(message) < 0) {
      return;
    }
  }
}

int on_session_signal(sd_bus_message *message, void * /*data*/, sd_bus_error * /*error*/) {
  if (sd.message_is_signal(message, session_interface, "Closed") > 0) {
    state.closed = true;
  } else if (sd.message_is_signal(message, properties_interface, "PropertiesChanged") > 0) {
    take_properties(message);
  }
  return 0;
}

// Where sd_bus_open_user looks: without either there is no bus to find, and
// libsystemd, with the libraries it pulls in, need not be loaded to learn it.
bool session_bus_named() {
  char const *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') {
    return true;
  }
  char const *runtime = std::getenv("XDG_RUNTIME_DIR");
  char path[4096];
  return runtime != nullptr && *runtime != '\0' &&
         std::snprintf(path, sizeof path, "%s/bus", runtime) < static_cast<int>(sizeof path) &&
         access(path, F_OK) == 0;
}

// Takes in every message sd-bus has queued or can read without waiting,
// until one changes the locks.
Answer take_queued(Locks *locks) {
  for (;;) {
    state.updating = locks;
    int const processed = sd.process(state.bus, nullptr);
    state.updating = nullptr;
    if (processed < 0 || state.closed) {
      return Answer::failed;
    }
    if (processed == 0 || state.changed) {
      return Answer::ok;
    }
  }
}

} // namespace

Answer connect() {
  if (state.bus != nullptr) {
    return Answer::ok;
  }
  if (!session_bus_named()) {
    return Answer::absent;
  }
  if (!load()) {
    return Answer::no_library;
  }
  // sd_bus_open_user finds the bus from DBUS_SESSION_BUS_ADDRESS or
  // XDG_RUNTIME_DIR; a bus that is not there shows on the first call.
  sd_bus *opened = nullptr;
  if (sd.open_user(&opened) < 0) {
    return Answer::absent;
  }
  state.bus = opened;
  return Answer::ok;
}

Answer find_service(int timeout_ms) {
  if (state.bus == nullptr) {
    return Answer::absent;
  }
  Answer const prepared = prepare(timeout_ms);
  if (prepared != Answer::ok) {
    return prepared == Answer::no_reply ? Answer::bus_silent : prepared;
  }
  // mutter is not D-Bus activatable: an owner is there or it is not running.
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message *reply = nullptr;
  int owned = 0;
  int result = sd.call_method(state.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s", service);
  // The bus daemon answers this itself: its silence is the bus's.
  Answer const got = answer(result, error) == Answer::no_reply ? Answer::bus_silent : Answer::absent;
  if (result >= 0) {
    result = sd.message_read(reply, "b", &owned);
  }
  sd.message_unref(reply);
  sd.error_free(&error);
  return result < 0 ? got : owned != 0 ? Answer::ok : Answer::absent;
}

Answer create_session(int timeout_ms) {
  if (state.bus == nullptr) {
    return Answer::absent;
  }
  Answer const prepared = prepare(timeout_ms);
  if (prepared != Answer::ok) {
    return prepared;
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message *reply = nullptr;
  char const *path = nullptr;
  int result = sd.call_method(state.bus, service, service_path, service, "CreateSession", &error, &reply, "");
  Answer got = answer(result, error);
  if (got == Answer::ok) {
    result = sd.message_read(reply, "o", &path);
    got = result < 0 || std::snprintf(state.session_path, sizeof state.session_path, "%s", path) >=
                            static_cast<int>(sizeof state.session_path)
              ? Answer::failed
              : Answer::ok;
  }
  if (got == Answer::ok) {
    state.changed = false;
    state.closed = false;
    // Every signal of the session, by its path, which is lpk's alone: its
    // PropertiesChanged shows a tap, its Closed that GNOME ended it (the
    // screen locked meanwhile). mutter signals its state once more right
    // after CreateSession; that repeats what read_locks tells and harms no wait.
    if (sd.match_signal(state.bus, nullptr, nullptr, state.session_path, nullptr, nullptr, on_session_signal,
                        nullptr) < 0) {
      got = Answer::failed;
    }
  }
  sd.message_unref(reply);
  sd.error_free(&error);
  return got;
}

Answer offers(int timeout_ms, mutter_offers::Offers *offers) {
  *offers = {};
  Answer const prepared = prepare_session_call(timeout_ms);
  if (prepared != Answer::ok) {
    return prepared;
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message *reply = nullptr;
  char const *introspection = nullptr;
  int result = sd.call_method(state.bus, service, state.session_path, introspectable_interface, "Introspect",
                              &error, &reply, "");
  Answer got = answer(result, error);
  if (got == Answer::ok) {
    result = sd.message_read(reply, "s", &introspection);
    got = result < 0 ? Answer::failed : Answer::ok;
  }
  if (got == Answer::ok) {
    *offers = mutter_offers::offers_in(introspection);
  }
  sd.message_unref(reply);
  sd.error_free(&error);
  return got;
}

Answer read_locks(int timeout_ms, Locks *locks) {
  *locks = {};
  if (state.bus == nullptr || state.session_path[0] == '\0') {
    return Answer::failed;
  }
  long long const deadline = now_ms() + timeout_ms;
  Answer prepared = prepare(timeout_ms);
  if (prepared != Answer::ok) {
    return prepared;
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int num = 0;
  int caps = 0;
  int result = sd.get_property_trivial(state.bus, service, state.session_path, session_interface,
                                       "NumLockState", &error, 'b', &num);
  if (result >= 0) {
    // The second property has what is left of the time.
    prepared = prepare(static_cast<int>(deadline - now_ms()));
    if (prepared != Answer::ok) {
      sd.error_free(&error);
      return prepared;
    }
    result = sd.get_property_trivial(state.bus, service, state.session_path, session_interface,
                                     "CapsLockState", &error, 'b', &caps);
  }
  Answer const got = answer(result, error);
  sd.error_free(&error);
  *locks = {num != 0, caps != 0};
  return got;
}

Answer start(int timeout_ms) { return call_session(timeout_ms, "Start", ""); }

Answer notify_key(int timeout_ms, unsigned code, bool pressed) {
  return call_session(timeout_ms, "NotifyKeyboardKeycode", "ub", static_cast<std::uint32_t>(code),
                      pressed ? 1 : 0);
}

Answer next_locks(int timeout_ms, Locks *locks) {
  if (state.bus == nullptr) {
    return Answer::failed;
  }
  state.changed = false;
  // What has come already counts even with no time left to wait: the EIS
  // layer asks with none, beside its own wait.
  Answer const queued = take_queued(locks);
  if (queued != Answer::ok || state.changed) {
    return queued;
  }
  return wait_until(
      timeout_ms, Answer::timed_out, [] { return state.changed; },
      [locks](int left_ms) {
        if (sd.wait(state.bus, static_cast<std::uint64_t>(left_ms) * 1000) < 0) {
          return Answer::failed;
        }
        return take_queued(locks);
      });
}

Answer stop(int timeout_ms) { return call_session(timeout_ms, "Stop", ""); }

// No flush: every message lpk sends is a call whose reply it waited for, and
// sd-bus's flush would wait without end for a bus that never greeted lpk.
void disconnect() {
  if (state.bus != nullptr) {
    static_cast<void>(sd.close_unref(state.bus));
  }
  state = State{};
}

Answer connect_to_eis(int timeout_ms, int *fd) {
  *fd = -1;
  Answer const prepared = prepare_session_call(timeout_ms);
  if (prepared != Answer::ok) {
    return prepared;
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message *reply = nullptr;
  int socket = -1;
  // device-types: mutter's bit for a keyboard.
  int result = sd.call_method(state.bus, service, state.session_path, session_interface, "ConnectToEIS",
                              &error, &reply, "a{sv}", 1, "device-types", "u", std::uint32_t{1});
  Answer got = answer(result, error);
  if (got == Answer::ok) {
    // The reply owns the descriptor it carries.
    result = sd.message_read(reply, "h", &socket);
    *fd = result < 0 ? -1 : fcntl(socket, F_DUPFD_CLOEXEC, 3);
    got = *fd < 0 ? Answer::failed : Answer::ok;
  }
  sd.message_unref(reply);
  sd.error_free(&error);
  return got;
}

int descriptor() { return state.bus != nullptr ? sd.get_fd(state.bus) : -1; }

} // namespace lpk::platform::mutter_bus
