// What mutter's and the session bus's answers mean to the user, for both of GNOME's layers.
#pragma once

#include "linux/layer.h"
#include "linux/mutter_bus.h"

namespace lpk::platform::mutter_bus {

inline constexpr Fault no_systemd_library =
    why("cannot load libsystemd.so.0, which lpk needs to reach GNOME: install libsystemd0");
inline constexpr Fault no_mutter =
    why("GNOME's remote desktop service (mutter) is not on the session bus: run lpk in "
        "a GNOME session, as its user");
inline constexpr Fault mutter_refused =
    why("GNOME refused a remote desktop session, as it does on the lock and login "
        "screens: unlock the screen and run lpk again");
inline constexpr Fault mutter_failed = why("GNOME ended the remote desktop session or stopped answering");
inline constexpr Fault mutter_silent =
    why("GNOME's remote desktop service (mutter) did not answer lpk: GNOME may be hung");
inline constexpr Fault bus_silent = why("the session bus did not answer lpk: it may be hung");

// Whether mutter or the bus stayed silent: a layer then asks it nothing more.
constexpr bool silent(Answer answer) { return answer == Answer::no_reply || answer == Answer::bus_silent; }

// The fault a call's answer means; a wait for a change that ran out is a tap
// mutter did not show.
inline Fault fault_for(Answer answer) {
  switch (answer) {
  case Answer::ok:
    return Fault::none;
  case Answer::no_library:
    return no_systemd_library;
  case Answer::absent:
    return no_mutter;
  case Answer::refused:
    return mutter_refused;
  case Answer::timed_out:
    return not_shown;
  case Answer::no_reply:
    return mutter_silent;
  case Answer::bus_silent:
    return bus_silent;
  case Answer::failed:
    break;
  }
  return mutter_failed;
}

// The same, noting in *went_silent when mutter or the bus stayed silent.
inline Fault fault_for(Answer answer, bool *went_silent) {
  *went_silent = *went_silent || silent(answer);
  return fault_for(answer);
}

} // namespace lpk::platform::mutter_bus
