// The keyboard layers and the choice between them, apart so that their tests can ask them.
#pragma once

#include "linux/layer.h"

namespace lpk::platform {

// Each layer's row, defined in its own file.
extern Layer const kwin_layer;
extern Layer const console_layer;
extern Layer const uinput_layer;
extern Layer const mutter_eis_layer;
extern Layer const mutter_layer;
extern Layer const x11_layer;

// What the session tells about the keyboard: its variables, null when unset.
struct Session {
  char const *choice; // LPK_KEYBOARD
  char const *wayland_display;
  char const *display;
  char const *desktop; // XDG_CURRENT_DESKTOP
};

// The layer LPK_KEYBOARD names, or else the first of this session's layers
// that is open to lpk. A fault for an unknown name, and for a Wayland session
// where no way is open.
Fault choose_layer(Session const &session, Layer const **layer);

} // namespace lpk::platform
