// The keyboard on Linux: which layer drives the lock keys, chosen on the first key operation, and the one
// place that turns the core's key down and key up into a layer's tap.
#include "linux/keyboard.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "linux/keyboard_uinput.h"
#include "linux/run_lock.h"
#include "linux/texts.h"

namespace lpk::platform {

namespace {

constexpr Fault bad_choice = why("LPK_KEYBOARD must be x11, console, uinput, kwin, mutter-eis or mutter");
constexpr Fault no_wayland_keyboard =
    why("this Wayland session offers lpk no keyboard: under KDE Plasma install lpk's package or its "
        "lpk.desktop file (see 'man lpk'); elsewhere see 'man lpk' for the udev rule that grants access to "
        "/dev/uinput");

// The sessions a layer is tried in when LPK_KEYBOARD names none. A GNOME
// session is a Wayland one whose XDG_CURRENT_DESKTOP lists GNOME.
enum Sessions : unsigned { in_wayland = 1U << 0, in_x11 = 1U << 1, in_text = 1U << 2, in_gnome = 1U << 3 };

struct Row {
  Layer const &layer;
  unsigned tried_in;
  // What the layer leans on, handed to it when it is chosen (a virtual
  // keyboard's: whether lpk runs on a virtual terminal, and a layer that
  // reads the compositor's own state), or null.
  void (*lean_on)(bool on_console, Layer const *reader);
  // That reader in a GNOME session: mutter's state, from a session never
  // started, so nothing shows. Elsewhere mutter is not asked, nor its
  // library loaded.
  Layer const *gnome_reader;
};

// In the order they are tried. In a Wayland session the compositor's own way
// comes first, where it is open to lpk and shows nothing (KWin; mutter's EIS,
// which only GNOME has); then a virtual keyboard, which any compositor
// takes; then mutter's remote desktop started, which puts an indicator in
// GNOME's top bar (mutter before 45, or no libei). XTest would reach XWayland
// only, whose state no Wayland client sees. With no graphical session, the
// virtual terminal lpk runs on, then a virtual keyboard.
constexpr Row layers[] = {
    {kwin_layer, in_wayland, nullptr, nullptr},
    {mutter_eis_layer, in_gnome, nullptr, nullptr},
    {console_layer, in_text, nullptr, nullptr},
    {uinput_layer, in_wayland | in_text, uinput::lean_on, &mutter_layer},
    {mutter_layer, in_wayland, nullptr, nullptr},
    {x11_layer, in_x11, nullptr, nullptr},
};

bool set(char const *variable) { return variable != nullptr && *variable != '\0'; }

// Whether XDG_CURRENT_DESKTOP, a colon-separated list, names GNOME.
bool lists_gnome(char const *desktops) {
  if (desktops == nullptr) {
    return false;
  }
  for (char const *name = desktops;; ++name) {
    std::size_t const length = std::strcspn(name, ":");
    if (length == 5 && std::strncmp(name, "GNOME", length) == 0) {
      return true;
    }
    name += length;
    if (*name == '\0') {
      return false;
    }
  }
}

unsigned sessions_here(Session const &session) {
  if (set(session.wayland_display)) {
    return in_wayland | (lists_gnome(session.desktop) ? in_gnome : 0U);
  }
  return set(session.display) ? in_x11 : in_text;
}

// This run's use of the keyboard; finish_keyboard forgets it.
struct Run {
  bool chosen = false;
  Fault why_none = Fault::none; // why no layer could be had
  Layer const *layer = nullptr;
  Layer const *lent = nullptr; // a layer handed to the chosen one, let go with it
  bool key_down = false;
  LockKey pressed = LockKey::num;
};

Run run;

// Hands the chosen layer what its row says it leans on. On a virtual
// terminal the console's state is what counts, not a compositor's.
void hand_over(Session const &session, Layer const *layer) {
  for (Row const &row : layers) {
    if (&row.layer != layer || row.lean_on == nullptr) {
      continue;
    }
    bool const on_console = console_layer.open().why_not == Fault::none;
    static_cast<void>(console_layer.finish());
    run.lent = on_console || (sessions_here(session) & in_gnome) == 0 ? nullptr : row.gnome_reader;
    row.lean_on(on_console, run.lent);
  }
}

// The run lock's faults name the wait, or the file or directory at fault, so
// their line is written when they happen, in the user's language; the
// catalog knows the line no further and leaves it as it is.
char run_lock_line[PATH_MAX + 256];

Fault lock_fault(char const *format, char const *place, char const *detail = nullptr) {
  static_cast<void>(std::snprintf(run_lock_line, sizeof run_lock_line, format, place, detail));
  return Fault{run_lock_line};
}

Fault run_lock_fault(run_lock::Trouble const &trouble) {
  switch (trouble.problem) {
  case run_lock::Problem::file_link:
    return lock_fault(translate("lpk's lock file %s is a symbolic link: remove it and run lpk again"),
                      trouble.path);
  case run_lock::Problem::file_not_regular:
    return lock_fault(translate("lpk's lock file %s is not a regular file: remove it and run lpk again"),
                      trouble.path);
  case run_lock::Problem::file_foreign:
    return lock_fault(translate("lpk's lock file %s belongs to another user: remove it and run lpk again"),
                      trouble.path);
  case run_lock::Problem::file_open:
    return lock_fault(translate("lpk's lock file %s is open to other users: remove it and run lpk again"),
                      trouble.path);
  case run_lock::Problem::directory_link:
    return lock_fault(translate("lpk's lock directory %s is a symbolic link: remove it and run lpk again"),
                      trouble.path);
  case run_lock::Problem::directory_not_directory:
    return lock_fault(translate("lpk's lock directory %s is not a directory: remove it and run lpk again"),
                      trouble.path);
  case run_lock::Problem::directory_foreign:
    return lock_fault(translate("lpk's lock directory %s belongs to another user: have it removed, or set "
                                "XDG_RUNTIME_DIR to a directory of your own"),
                      trouble.path);
  case run_lock::Problem::directory_open:
    return lock_fault(
        translate("lpk's lock directory %s is open to other users: remove it and run lpk again"),
        trouble.path);
  case run_lock::Problem::none:
  case run_lock::Problem::cannot_open:
    break;
  }
  return lock_fault(
      translate("cannot use lpk's lock at %s (%s): set XDG_RUNTIME_DIR to a writable directory of your own"),
      trouble.path, std::strerror(trouble.error));
}

// Another run of the user between this one's reading and tapping would undo
// it, and might count as its confirmation: one run at a time.
Fault take_run_lock() {
  switch (run_lock::take()) {
  case run_lock::Taken::yes:
    return Fault::none;
  case run_lock::Taken::busy:
    static_cast<void>(std::snprintf(
        run_lock_line, sizeof run_lock_line,
        translate("another lpk run of this user held the keyboard for %d s: run lpk again once it has ended"),
        run_lock::wait_seconds));
    return Fault{run_lock_line};
  case run_lock::Taken::unsafe:
  case run_lock::Taken::failed:
    break;
  }
  return run_lock_fault(run_lock::trouble());
}

Fault choose() {
  if (!run.chosen) {
    run.chosen = true;
    run.why_none = take_run_lock();
    if (run.why_none != Fault::none) {
      return run.why_none;
    }
    Session const session{std::getenv("LPK_KEYBOARD"), std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY"),
                          std::getenv("XDG_CURRENT_DESKTOP")};
    run.why_none = choose_layer(session, &run.layer);
    hand_over(session, run.layer);
  }
  return run.why_none;
}

// The core names each key by its Windows virtual-key code.
bool lock_key(unsigned char vk, LockKey *key) {
  switch (static_cast<LockKey>(vk)) {
  case LockKey::num:
  case LockKey::caps:
  case LockKey::scroll:
    *key = static_cast<LockKey>(vk);
    return true;
  }
  return false;
}

} // namespace

Fault choose_layer(Session const &session, Layer const **layer) {
  *layer = nullptr;
  if (set(session.choice)) {
    for (Row const &row : layers) {
      if (std::strcmp(session.choice, row.layer.name) == 0) {
        *layer = &row.layer;
        return Fault::none;
      }
    }
    return bad_choice;
  }
  unsigned const here = sessions_here(session);
  Fault cause = Fault::none;
  Layer const *last = nullptr;
  for (Row const &row : layers) {
    if ((row.tried_in & here) == 0) {
      continue;
    }
    // A layer asked and not taken is let go at once.
    if (last != nullptr) {
      static_cast<void>(last->finish());
    }
    Opening const opening = row.layer.open();
    if (opening.why_not == Fault::none) {
      *layer = &row.layer;
      return Fault::none;
    }
    if (opening.broken && cause == Fault::none) {
      cause = opening.why_not;
    }
    last = &row.layer;
  }
  if ((here & in_wayland) != 0) {
    if (last != nullptr) {
      static_cast<void>(last->finish());
    }
    return cause != Fault::none ? cause : no_wayland_keyboard;
  }
  // Elsewhere the last way tried is all there is; when a key is used, its
  // own fault says how to open it.
  *layer = last;
  return Fault::none;
}

Fault read_key_state(unsigned char vk, unsigned short *state) {
  *state = 0;
  LockKey key = LockKey::num;
  if (!lock_key(vk, &key)) {
    return Fault::none;
  }
  Fault const fault = choose();
  if (fault != Fault::none) {
    return fault;
  }
  bool on = false;
  Fault const read = run.layer->read(key, &on);
  *state = on ? 1 : 0;
  // A fault points to constant text only, never to `on`, whatever cppcheck fears.
  // cppcheck-suppress returnDanglingLifetime
  return read;
}

// The key goes to the layer whole, as one tap, when it is released: a layer
// that sees the result must see the whole tap, and one that may lose a tap
// must be able to tap it again.
Fault send_key_event(unsigned char vk, unsigned char /*scan*/, unsigned long flags, unsigned long /*extra*/) {
  LockKey key = LockKey::num;
  if (!lock_key(vk, &key)) {
    return Fault::none;
  }
  Fault const fault = choose();
  if (fault != Fault::none) {
    return fault;
  }
  if ((flags & key_up_flag) == 0) {
    run.key_down = true;
    run.pressed = key;
    return Fault::none;
  }
  if (!run.key_down || run.pressed != key) {
    return Fault::none;
  }
  run.key_down = false;
  return run.layer->tap(key);
}

Fault finish_keyboard() {
  Fault const fault = run.layer != nullptr ? run.layer->finish() : Fault::none;
  if (run.lent != nullptr) {
    static_cast<void>(run.lent->finish());
  }
  run_lock::release();
  run = Run{};
  return fault;
}

} // namespace lpk::platform
