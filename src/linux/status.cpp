// lpk --status: the three locks, read as a run of switches reads them, as the switches that restore them.
#include "linux/status.h"

#include <cstring>

#include "linux/keyboard.h"

namespace lpk {
namespace {

constexpr std::size_t switch_count = sizeof switch_table / sizeof switch_table[0];

// The place in the switch table of the row that sets the key so.
constexpr std::size_t switch_index(LockKey key, LockAction action) {
  std::size_t index = 0;
  while (index < switch_count && !(switch_table[index].key == key && switch_table[index].action == action)) {
    ++index;
  }
  return index;
}

constexpr bool every_key_has_on_and_off() {
  std::size_t found = 0;
  for (LockKey const key : lock_keys) {
    bool const both =
        switch_index(key, LockAction::on) < switch_count && switch_index(key, LockAction::off) < switch_count;
    found += both ? 1 : 0;
  }
  return found == lock_key_count;
}
static_assert(every_key_has_on_and_off(), "--status needs an on and an off switch for every lock key");

// The row of the switch table that sets the key as it is now.
Switch const &restoring(LockKey key, bool on) {
  return switch_table[switch_index(key, on ? LockAction::on : LockAction::off)];
}

void append(StatusLine *line, char const *text, char end) {
  std::size_t const size = std::strlen(text);
  std::memcpy(line->bytes + line->size, text, size);
  line->size += size;
  line->bytes[line->size++] = end;
}

} // namespace

Fault read_status(StatusLine *line) {
  *line = StatusLine{};
  Fault fault = Fault::none;
  platform::only_reading();
  for (LockKey const key : lock_keys) {
    unsigned short state = 0;
    fault = platform::read_key_state(static_cast<unsigned char>(key), &state);
    if (fault != Fault::none) {
      break;
    }
    bool const last = key == lock_keys[lock_key_count - 1];
    append(line, restoring(key, (state & 1U) != 0).text, last ? '\n' : ' ');
  }
  // As a run of switches ends: the keyboard is let go after a fault too, and
  // what that finds matters only when nothing failed before.
  Fault const finished = platform::finish_keyboard();
  if (fault == Fault::none) {
    fault = finished;
  }
  if (fault != Fault::none) {
    *line = StatusLine{};
  }
  return fault;
}

} // namespace lpk
