// The D-Bus calls of the mutter layer, apart so that its tests can play mutter.
#pragma once

#include "linux/mutter_offers.h"

namespace lpk::platform::mutter_bus {

// How a call went.
enum class Answer : unsigned char {
  ok,
  no_library, // libsystemd.so.0 could not be loaded
  absent,     // no session bus, or nobody on it owns org.gnome.Mutter.RemoteDesktop
  refused,    // org.freedesktop.DBus.Error.AccessDenied: remote access is inhibited
  timed_out,  // next_locks: no change came within its wait
  no_reply,   // mutter did not reply within the call's time
  bus_silent, // the session bus itself did not answer in time
  failed,     // any other error, the session closed, or the connection was lost
};

// mutter's lock state, as its RemoteDesktop session shows it.
struct Locks {
  bool num;
  bool caps;
};

// Loads libsystemd on the first call and opens lpk's one connection to the
// session bus, which every later call uses; again after disconnect.
Answer connect();

// Every call below waits at most timeout_ms for its reply, the bus's
// greeting included on the first.

// Whether org.gnome.Mutter.RemoteDesktop has an owner on the session bus.
Answer find_service(int timeout_ms);

// CreateSession, and a watch on the new session's signals. Nothing shows in
// GNOME's top bar until start.
Answer create_session(int timeout_ms);

// What the session offers, from its introspection.
Answer offers(int timeout_ms, mutter_offers::Offers *offers);

// The session's NumLockState and CapsLockState properties.
Answer read_locks(int timeout_ms, Locks *locks);

// Start: mutter takes key events from here on, and GNOME shows its indicator.
Answer start(int timeout_ms);

// NotifyKeyboardKeycode with an evdev key code.
Answer notify_key(int timeout_ms, unsigned code, bool pressed);

// Waits at most timeout_ms for the session to signal a change of its lock
// properties, and updates *locks with the values it signalled; failed when
// the session closes.
Answer next_locks(int timeout_ms, Locks *locks);

// ConnectToEIS, asking for a keyboard: a socket to mutter's EIS (libei's
// peer in mutter), which sets *fd to lpk's own copy. It needs no Start, so
// GNOME shows nothing. mutter before 45 has no such call: failed.
Answer connect_to_eis(int timeout_ms, int *fd);

// The connection's descriptor, to wait on beside another; -1 with none.
int descriptor();

// Stop: mutter closes the started session.
Answer stop(int timeout_ms);

// Closes the connection, and with it any session still open: mutter closes
// the sessions of a client that leaves the bus.
void disconnect();

} // namespace lpk::platform::mutter_bus
