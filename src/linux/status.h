// lpk --status: the three locks as the switches that put them back.
#pragma once

#include <cstddef>

#include "lockkeys/switches.h"
#include "platform.h"

namespace lpk {

// "/num:on /caps:off /scroll:off\n" at most: three switch texts, each
// followed by a space or the line feed.
struct StatusLine {
  char bytes[3 * sizeof Switch::text];
  std::size_t size;
};

// Reads NumLock, CapsLock and ScrollLock through the keyboard a run of
// switches would use, and lets it go as that run does. On a fault the line
// is empty.
Fault read_status(StatusLine *line);

} // namespace lpk
