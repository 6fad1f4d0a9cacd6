// The keyboard layers and the choice between them, apart so that their tests can ask them.
#pragma once

#include "linux/keyboard_uinput.h"
#include "linux/layer.h"

namespace lpk::platform {

// Each layer's row, defined in its own file.
extern Layer const kwin_layer;
extern Layer const console_layer;
extern Layer const uinput_layer;
extern Layer const mutter_eis_layer;
extern Layer const mutter_layer;
extern Layer const x11_layer;

// Where a layer is tried when LPK_KEYBOARD names none. GNOME is a Wayland
// display whose XDG_CURRENT_DESKTOP lists GNOME.
enum Where : unsigned { in_wayland = 1U << 0, in_x11 = 1U << 1, in_text = 1U << 2, in_gnome = 1U << 3 };

struct LayerRow {
  Layer const &layer;
  unsigned tried_in; // Where bits
  // What the layer leans on, handed to it when it is chosen (a virtual
  // keyboard's: whether lpk runs on a virtual terminal, and a layer that
  // reads the compositor's own state), or null.
  void (*lean_on)(bool on_console, Layer const *reader);
  // That reader under GNOME: mutter's state, from a remote desktop session
  // never started, so nothing shows. Elsewhere mutter is not asked, nor its
  // library loaded.
  Layer const *gnome_reader;
};

// Every layer, in the order they are tried. Under Wayland the
// compositor's own way comes first, where it is open to lpk and shows nothing
// (KWin; mutter's EIS, which only GNOME has); then a virtual keyboard, which
// any compositor takes; then mutter's remote desktop started, which puts an
// indicator in GNOME's top bar (mutter before 45, or no libei). XTest would
// reach XWayland only, whose state no Wayland client sees. With no graphical
// session, the virtual terminal lpk runs on, then a virtual keyboard.
inline constexpr LayerRow layers[] = {
    {kwin_layer, in_wayland, nullptr, nullptr},
    {mutter_eis_layer, in_gnome, nullptr, nullptr},
    {console_layer, in_text, nullptr, nullptr},
    {uinput_layer, in_wayland | in_text, uinput::lean_on, &mutter_layer},
    {mutter_layer, in_wayland, nullptr, nullptr},
    {x11_layer, in_x11, nullptr, nullptr},
};

// What the environment tells about the keyboard: its variables, null when unset.
struct Environment {
  char const *choice; // LPK_KEYBOARD
  char const *wayland_display;
  char const *display;
  char const *desktop; // XDG_CURRENT_DESKTOP
};

// The layer LPK_KEYBOARD names, or else the first of the layers tried here
// that is open to lpk. A fault for an unknown name, for a Wayland session
// where no way is open, and where a compositor or bus did not answer.
Fault choose_layer(Environment const &environment, Layer const **layer);

// Marks this run as one that reads the locks and taps none (--status), before
// its first key operation: no layer then takes a step that only a tap needs.
// finish_keyboard forgets it.
void only_reading();

} // namespace lpk::platform
