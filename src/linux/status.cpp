// lpk --status: the three locks, read as a run of switches reads them, as the switches that restore them.
#include "linux/status.h"

#include <cstring>

#include "linux/keyboard.h"

namespace lpk {
namespace {

// The row of the switch table that sets the key as it is now; every key has an on and an off row.
Switch const &restoring(LockKey key, bool on) {
  LockAction const action = on ? LockAction::on : LockAction::off;
  for (Switch const &row : switch_table) {
    if (row.key == key && row.action == action) {
      return row;
    }
  }
  return switch_table[0];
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
  // In the switch table's order.
  constexpr LockKey keys[] = {LockKey::num, LockKey::caps, LockKey::scroll};
  Fault fault = Fault::none;
  platform::only_reading();
  for (LockKey const key : keys) {
    unsigned short state = 0;
    fault = platform::read_key_state(static_cast<unsigned char>(key), &state);
    if (fault != Fault::none) {
      break;
    }
    append(line, restoring(key, (state & 1U) != 0).text, key == LockKey::scroll ? '\n' : ' ');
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
