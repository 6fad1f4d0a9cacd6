// The keyboard on Linux: which layer drives the lock keys, chosen on the first key operation, and the one
// place that turns the core's key down and key up into a layer's tap.
#include "linux/keyboard.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "linux/keyboard_uinput.h"
#include "linux/run_lock.h"
#include "linux/texts.h"

namespace lpk::platform {

// Every layer that waits to see a tap says this when it does not.
constexpr Fault not_shown = why("the compositor did not show the new lock state");

namespace {

constexpr Fault no_wayland_keyboard =
    why("this Wayland session offers lpk no keyboard: under KDE Plasma install lpk's package or its "
        "lpk.desktop file (see 'man lpk'); elsewhere see 'man lpk' for the udev rule that grants access to "
        "/dev/uinput");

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

unsigned where(Environment const &environment) {
  if (set(environment.wayland_display)) {
    return in_wayland | (lists_gnome(environment.desktop) ? in_gnome : 0U);
  }
  return set(environment.display) ? in_x11 : in_text;
}

// This run's use of the keyboard; finish_keyboard forgets it.
struct Run {
  bool chosen = false;
  Fault why_none = Fault::none; // why no layer could be had
  Layer const *layer = nullptr;
  Layer const *lent = nullptr; // a layer handed to the chosen one, let go with it
  bool key_down = false;
  LockKey pressed = LockKey::num;
  bool only_reads = false; // no switch: --status
};

Run run;

// Hands the chosen layer what its row says it leans on. On a virtual
// terminal the console's state is what counts, not a compositor's.
void hand_over(Environment const &environment, Layer const *layer) {
  for (LayerRow const &row : layers) {
    if (&row.layer != layer || row.lean_on == nullptr) {
      continue;
    }
    bool const on_console = console_layer.open().why_not == Fault::none;
    static_cast<void>(console_layer.finish());
    run.lent = on_console || (where(environment) & in_gnome) == 0 ? nullptr : row.gnome_reader;
    row.lean_on(on_console, run.lent);
  }
}

// The names LPK_KEYBOARD may give, as the table has them, in the user's line.
Fault bad_choice() {
  char names[128] = "";
  std::size_t used = 0;
  for (LayerRow const &row : layers) {
    int const written =
        std::snprintf(names + used, sizeof names - used, used == 0 ? "%s" : ", %s", row.layer.name);
    used = written < 0 ? used : std::min(used + static_cast<std::size_t>(written), sizeof names - 1);
  }
  static char line[512];
  static_cast<void>(std::snprintf(line, sizeof line,
                                  translate("LPK_KEYBOARD must name one of lpk's keyboards: %s"), names));
  return Fault{line};
}

Fault choose() {
  if (!run.chosen) {
    run.chosen = true;
    run.why_none = run_lock::fault(run_lock::take());
    if (run.why_none != Fault::none) {
      return run.why_none;
    }
    Environment const environment{std::getenv("LPK_KEYBOARD"), std::getenv("WAYLAND_DISPLAY"),
                                  std::getenv("DISPLAY"), std::getenv("XDG_CURRENT_DESKTOP")};
    run.why_none = choose_layer(environment, &run.layer);
    hand_over(environment, run.layer);
  }
  return run.why_none;
}

// The core names each key by its Windows virtual-key code.
bool lock_key(unsigned char vk, LockKey *key) {
  *key = static_cast<LockKey>(vk);
  return lock_keys[key_index(*key)] == *key;
}

} // namespace

Fault choose_layer(Environment const &environment, Layer const **layer) {
  *layer = nullptr;
  if (set(environment.choice)) {
    for (LayerRow const &row : layers) {
      if (std::strcmp(environment.choice, row.layer.name) == 0) {
        *layer = &row.layer;
        return Fault::none;
      }
    }
    return bad_choice();
  }
  unsigned const here = where(environment);
  Fault cause = Fault::none;
  Layer const *last = nullptr;
  for (LayerRow const &row : layers) {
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
    if (opening.stalled) {
      static_cast<void>(row.layer.finish());
      return opening.why_not;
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

void only_reading() { run.only_reads = true; }

bool only_reads() { return run.only_reads; }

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
  // cppcheck takes the layer's answer for a Fault made from &on; a layer's words never point there.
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
