// Which keyboard layer drives the lock keys: chosen from the session on the first key operation.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "linux/keyboard_layers.h"
#include "linux/run_lock.h"
#include "linux/texts.h"

namespace lpk::platform {

namespace {

struct Choice {
  char const *name;
  Layer layer;
};

constexpr Choice choices[] = {
    {"x11", Layer::x11},   {"console", Layer::console}, {"uinput", Layer::uinput},
    {"kwin", Layer::kwin}, {"mutter", Layer::mutter},
};

} // namespace

Fault choose_layer(Session const &session, Layer *layer) {
  auto const set = [](char const *variable) { return variable != nullptr && *variable != '\0'; };
  if (set(session.choice)) {
    for (Choice const &choice : choices) {
      if (std::strcmp(session.choice, choice.name) == 0) {
        *layer = choice.layer;
        return Fault::none;
      }
    }
    return Fault::bad_choice;
  }
  if (set(session.wayland_display)) {
    // XTest would reach XWayland only, whose state no Wayland client sees.
    // The compositor's own way first, where it is open to lpk and shows
    // nothing; then a virtual keyboard, which any compositor takes; then
    // mutter's remote desktop, which puts an indicator in GNOME's top bar.
    if (session.kwin_offered()) {
      *layer = Layer::kwin;
    } else if (session.uinput_writable()) {
      *layer = Layer::uinput;
    } else if (session.mutter_offered()) {
      *layer = Layer::mutter;
    } else {
      return Fault::no_wayland_keyboard;
    }
  } else if (set(session.display)) {
    *layer = Layer::x11;
  } else if (session.on_console()) {
    *layer = Layer::console;
  } else {
    // With no session at all nothing else is left, and without access the
    // message says how to grant it.
    *layer = Layer::uinput;
  }
  return Fault::none;
}

namespace {

struct Operations {
  Fault (*read_key_state)(unsigned char vk, unsigned short *state);
  Fault (*send_key_event)(unsigned char vk, unsigned char scan, unsigned long flags, unsigned long extra);
  Fault (*finish)(); // null where there is nothing to take down
};

// In the order of Layer.
constexpr Operations layers[] = {
    {x11::read_key_state, x11::send_key_event, nullptr},
    {console::read_key_state, console::send_key_event, nullptr},
    {uinput::read_key_state, uinput::send_key_event, uinput::finish},
    {kwin::read_key_state, kwin::send_key_event, nullptr},
    {mutter::read_key_state, mutter::send_key_event, mutter::finish},
};

Operations const *chosen = nullptr;

// Another run of the user between this one's reading and tapping would
// undo it, and might count as its confirmation: one run at a time.
Fault take_run_lock() {
  switch (run_lock::take()) {
  case run_lock::Taken::yes:
    return Fault::none;
  case run_lock::Taken::busy:
    return Fault::run_lock_busy;
  case run_lock::Taken::unsafe:
    return Fault::run_lock_unsafe;
  case run_lock::Taken::failed:
    break;
  }
  return Fault::run_lock_failed;
}

Fault choose() {
  if (chosen != nullptr) {
    return Fault::none;
  }
  if (Fault const held = take_run_lock(); held != Fault::none) {
    return held;
  }
  Session const session{std::getenv("LPK_KEYBOARD"),
                        std::getenv("WAYLAND_DISPLAY"),
                        std::getenv("DISPLAY"),
                        console::available,
                        kwin::available,
                        uinput::available,
                        mutter::available};
  Layer layer = Layer::x11;
  Fault const fault = choose_layer(session, &layer);
  if (fault == Fault::none) {
    chosen = &layers[static_cast<unsigned char>(layer)];
  }
  return fault;
}

} // namespace

Fault read_key_state(unsigned char vk, unsigned short *state) {
  *state = 0;
  Fault const fault = choose();
  return fault != Fault::none ? fault : chosen->read_key_state(vk, state);
}

Fault send_key_event(unsigned char vk, unsigned char scan, unsigned long flags, unsigned long extra) {
  Fault const fault = choose();
  return fault != Fault::none ? fault : chosen->send_key_event(vk, scan, flags, extra);
}

Fault finish_keyboard() {
  Fault const fault = chosen == nullptr || chosen->finish == nullptr ? Fault::none : chosen->finish();
  run_lock::release();
  return fault;
}

namespace {

// The texts about the run lock, which name its path or the wait.
char const *describe_run_lock(Fault fault) {
  static char line[PATH_MAX + 256];
  if (fault == Fault::run_lock_busy) {
    static_cast<void>(std::snprintf(
        line, sizeof line,
        translate("another lpk run of this user held the keyboard for %d s: run lpk again once it has ended"),
        run_lock::wait_seconds));
    return line;
  }
  run_lock::Trouble const trouble = run_lock::trouble();
  char const *format = nullptr;
  switch (trouble.problem) {
  case run_lock::Problem::file_link:
    format = translate("lpk's lock file %s is a symbolic link: remove it and run lpk again");
    break;
  case run_lock::Problem::file_not_regular:
    format = translate("lpk's lock file %s is not a regular file: remove it and run lpk again");
    break;
  case run_lock::Problem::file_foreign:
    format = translate("lpk's lock file %s belongs to another user: remove it and run lpk again");
    break;
  case run_lock::Problem::file_open:
    format = translate("lpk's lock file %s is open to other users: remove it and run lpk again");
    break;
  case run_lock::Problem::directory_link:
    format = translate("lpk's lock directory %s is a symbolic link: remove it and run lpk again");
    break;
  case run_lock::Problem::directory_not_directory:
    format = translate("lpk's lock directory %s is not a directory: remove it and run lpk again");
    break;
  case run_lock::Problem::directory_foreign:
    format = translate("lpk's lock directory %s belongs to another user: have it removed, or set "
                       "XDG_RUNTIME_DIR to a directory of your own");
    break;
  case run_lock::Problem::directory_open:
    format = translate("lpk's lock directory %s is open to other users: remove it and run lpk again");
    break;
  case run_lock::Problem::none:
  case run_lock::Problem::cannot_open:
    static_cast<void>(std::snprintf(line, sizeof line,
                                    translate("cannot use lpk's lock at %s (%s): set XDG_RUNTIME_DIR to a "
                                              "writable directory of your own"),
                                    trouble.path, std::strerror(trouble.error)));
    return line;
  }
  static_cast<void>(std::snprintf(line, sizeof line, format, trouble.path));
  return line;
}

} // namespace

// Each says what went wrong and what the user can do about it.
char const *describe_fault(Fault fault) {
  switch (fault) {
  case Fault::none:
    break;
  case Fault::bad_choice:
    return translate("LPK_KEYBOARD must be x11, console, uinput, kwin or mutter");
  case Fault::no_x_libraries:
    return translate("cannot load the X11 libraries libX11.so.6 and libXtst.so.6");
  case Fault::no_display:
    return translate("cannot open the X display");
  case Fault::no_xkb:
    return translate("the X server has no XKEYBOARD extension");
  case Fault::no_xtest:
    return translate("the X server has no XTEST extension");
  case Fault::no_keycode:
    return translate("no key of the X keymap is this lock key");
  case Fault::console_denied:
    return translate("cannot set the console's lock keys: run lpk on that virtual terminal as the user "
                     "logged in there, or as root");
  case Fault::no_uinput:
    return translate("there is no /dev/uinput: load the uinput module (modprobe uinput)");
  case Fault::uinput_denied:
    return translate("no write access to /dev/uinput: see 'man lpk' for the udev rule that grants it");
  case Fault::uinput_failed:
    return translate("cannot create a virtual keyboard on /dev/uinput");
  case Fault::not_taken:
    return translate("the compositor did not take lpk's virtual keyboard");
  case Fault::not_restored:
    return translate("the compositor reset the lock keys when lpk's virtual keyboard appeared, and they "
                     "could not be put back");
  case Fault::not_shown:
    return translate("the compositor did not show the new lock state");
  case Fault::state_unknown:
    return translate("no keyboard shows this lock's LED and the compositor did not tell lpk's virtual "
                     "keyboard, so its state cannot be known");
  case Fault::no_wayland_library:
    return translate("cannot load the Wayland library libwayland-client.so.0");
  case Fault::no_wayland_display:
    return translate("cannot connect to the Wayland display");
  case Fault::kwin_not_offered:
    return translate("KWin does not offer lpk its fake-input and keystate protocols: install lpk's package "
                     "or its lpk.desktop file (see 'man lpk')");
  case Fault::kwin_failed:
    return translate("lost the connection to KWin");
  case Fault::no_systemd_library:
    return translate("cannot load libsystemd.so.0, which lpk needs to reach GNOME: install libsystemd0");
  case Fault::no_mutter:
    return translate("GNOME's remote desktop service (mutter) is not on the session bus: run lpk in a GNOME "
                     "session, as its user");
  case Fault::mutter_refused:
    return translate("GNOME refused a remote desktop session, as it does on the lock and login screens: "
                     "unlock the screen and run lpk again");
  case Fault::mutter_failed:
    return translate("GNOME ended the remote desktop session or stopped answering");
  case Fault::no_wayland_keyboard:
    return translate("this Wayland session offers lpk no keyboard: under KDE Plasma install lpk's package "
                     "or its lpk.desktop file (see 'man lpk'); elsewhere see 'man lpk' for the udev rule "
                     "that grants access to /dev/uinput");
  case Fault::run_lock_busy:
  case Fault::run_lock_unsafe:
  case Fault::run_lock_failed:
    return describe_run_lock(fault);
  }
  return translate("unknown failure");
}

} // namespace lpk::platform
