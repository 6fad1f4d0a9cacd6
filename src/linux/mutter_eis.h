// Where GNOME's EIS happens: libei on the socket mutter's ConnectToEIS gives, apart so that tests can play
// mutter.
#pragma once

namespace lpk::platform::mutter_eis {

// How a call went.
enum class Answer : unsigned char {
  ok,
  no_library, // libei.so.1 (1.4 or later) could not be loaded
  failed,     // mutter closed the connection, or took away its seat or keyboard
};

// What mutter's EIS has told so far.
struct Seen {
  bool resumed;   // its keyboard takes keys now
  bool modifiers; // it has told the locked modifiers, in a keymap lpk can read
  bool num;       // NumLock and CapsLock, as the modifiers last told them
  bool caps;
  unsigned pongs; // answers to ping()
};

// Loads libei on the first call; true when every function lpk needs is there.
bool load();

// Speaks to mutter's EIS on this socket, which it takes: binds the keyboard
// of the seat mutter offers.
Answer begin(int fd, Seen *seen);

// Waits at most timeout_ms until mutter's EIS, or `also` (another descriptor,
// or -1), has something to read, then takes in every event mutter sent.
Answer next(int timeout_ms, int also, Seen *seen);

// A round trip: its pong comes after mutter has read every request before it.
Answer ping();

// One press and release of the key, by its evdev code, as one emulation.
Answer tap(unsigned code);

// Lets mutter's EIS go: its connection closes now, or with the process
// where libei cannot close it yet.
void end();

} // namespace lpk::platform::mutter_eis
