// What a Linux keyboard layer offers lpk: the row that keyboard.cpp's table holds for it.
#pragma once

#include <cstddef>

#include "lockkeys/switches.h"
#include "platform.h"

namespace lpk::platform {

// A fault in English, as the catalog finds it; the user reads it translated.
constexpr Fault why(char const *english) { return Fault{english}; }

// Whether lpk may use a layer here and, if not, why.
struct Opening {
  Fault why_not; // Fault::none where lpk may use it
  // The way in is there but does not work (the display cannot be reached),
  // rather than simply not offered here: worth telling the user first.
  bool broken;
  // The compositor or bus behind it did not answer: every other way would
  // wait on the same desktop, so the choice ends here.
  bool stalled = false;
};

// The fault of a tap that the system did not show in time, whatever the layer.
extern Fault const not_shown;

// Whether this run only reads the locks (--status), known before any layer
// is opened: a layer then takes no step that only a tap needs.
bool only_reads();

// One way to the lock keys. Each layer keeps its state in one object, which
// finish takes down and resets, so that a later run in the same process (a
// test) starts afresh.
struct Layer {
  char const *name; // as LPK_KEYBOARD names it
  Opening (*open)();
  // The lock's state as the system shows it now.
  Fault (*read)(LockKey key, bool *on);
  // One press and release of the key; where the layer can see the result, it
  // returns once the system shows the new state, or with a fault.
  Fault (*tap)(LockKey key);
  // Takes down what the layer set up, after the last switch or a fault; what
  // that finds wrong is a fault.
  Fault (*finish)();
};

} // namespace lpk::platform
