// The keyboard layers and the choice between them, apart so that their tests can ask them.
#pragma once

#include "linux/layer.h"

namespace lpk::platform {

// Each layer's row, defined in its own file.
extern Layer const kwin_layer;
extern Layer const console_layer;
extern Layer const uinput_layer;
extern Layer const mutter_layer;
extern Layer const x11_layer;

// Where a layer is tried when LPK_KEYBOARD names none.
enum Where : unsigned { in_wayland = 1U << 0, in_x11 = 1U << 1, in_text = 1U << 2 };

struct LayerRow {
  Layer const &layer;
  unsigned tried_in; // Where bits
};

// Every layer, in the order they are tried. In a Wayland session the
// compositor's own way comes first, where it is open to lpk and shows nothing
// (KWin); then a virtual keyboard, which any compositor takes; then mutter's
// remote desktop, which puts an indicator in GNOME's top bar. XTest would
// reach XWayland only, whose state no Wayland client sees. With no graphical
// session, the virtual terminal lpk runs on, then a virtual keyboard.
inline constexpr LayerRow layers[] = {
    {kwin_layer, in_wayland},   {console_layer, in_text}, {uinput_layer, in_wayland | in_text},
    {mutter_layer, in_wayland}, {x11_layer, in_x11},
};

// What the environment tells about the keyboard: its variables, null when unset.
struct Environment {
  char const *choice; // LPK_KEYBOARD
  char const *wayland_display;
  char const *display;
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
