// lpk --status: the three locks as the switches that put them back.
#pragma once

#include <cstddef>

#include "lockkeys/switches.h"
#include "platform.h"

namespace lpk {

// The longest line --status can print: for each lock key the longer of its
// on and off switches, followed by a space or, after the last, the line feed.
constexpr std::size_t longest_status_line() {
  std::size_t size = 0;
  for (LockKey const key : lock_keys) {
    std::size_t longest = 0;
    for (Switch const &row : switch_table) {
      std::size_t length = 0;
      while (row.text[length] != '\0') {
        ++length;
      }
      if (row.key == key && row.action != LockAction::change && length > longest) {
        longest = length;
      }
    }
    size += longest + 1;
  }
  return size;
}

struct StatusLine {
  char bytes[longest_status_line()];
  std::size_t size;
};

// Reads NumLock, CapsLock and ScrollLock through the keyboard a run of
// switches would use, and lets it go as that run does. On a fault the line
// is empty.
Fault read_status(StatusLine *line);

} // namespace lpk
