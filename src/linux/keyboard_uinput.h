// What the uinput layer leans on elsewhere in lpk, handed over by keyboard.cpp when it chooses it.
#pragma once

#include "linux/layer.h"

namespace lpk::platform::uinput {

// on_console: lpk runs on a virtual terminal, whose console reads every
// keyboard the moment it appears. compositor: a layer that reads the
// compositor's own NumLock and CapsLock without side effects (mutter's, under
// GNOME), or null; where it fails, the LEDs tell.
void lean_on(bool on_console, Layer const *compositor);

} // namespace lpk::platform::uinput
