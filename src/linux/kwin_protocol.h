// The Wayland calls of the KWin layer, apart so that its tests can play KWin.
#pragma once

namespace lpk::platform::kwin_protocol {

// How a call went.
enum class Answer : unsigned char {
  ok,
  no_library,  // libwayland-client.so.0 could not be loaded
  no_display,  // the session's Wayland display cannot be reached
  not_offered, // KWin does not show lpk both its fake input and its keystate
  failed,      // the connection broke
  no_answer,   // the compositor did not answer within the wait's bound
};

// The locks as KWin's keystate last told them.
struct Locks {
  bool num;
  bool caps;
  bool scroll;
};

// Loads libwayland-client on the first call, connects to the session's
// display, binds KWin's fake input and keystate where it offers both to lpk,
// and asks for every lock's state, which `locks` then holds; the compositor
// has timeout_ms for all of it. On a fault the connection is closed again.
Answer connect(int timeout_ms, Locks *locks);

// Takes what KWin has sent, waiting at most timeout_ms for the first of it;
// `locks` follows every change KWin told.
Answer take_events(int timeout_ms, Locks *locks);

// One key event of a tap, by its evdev code.
void send_key(unsigned code, bool pressed);

// A round trip of at most timeout_ms: KWin has read every request sent before it.
Answer sync(int timeout_ms);

// Closes the connection.
void disconnect();

} // namespace lpk::platform::kwin_protocol
