// Recognising a switch and turning it into at most one tap of its key.
#include "lockkeys/switches.h"

namespace lpk {

Switch const *find_switch(char const *argument) {
  for (Switch const &row : switch_table) {
    if (platform::compare_ignoring_case(argument, row.text) == 0) {
      return &row;
    }
  }
  return nullptr;
}

namespace {

Fault tap(LockKey key) {
  auto const vk = static_cast<unsigned char>(key);
  Fault const fault = platform::send_key_event(vk, 0, 0, 0);
  if (fault != Fault::none) {
    return fault;
  }
  return platform::send_key_event(vk, 0, platform::key_up_flag, 0);
}

} // namespace

Fault carry_out(Switch const &row) {
  if (row.action != LockAction::change) {
    unsigned short state = 0;
    Fault const fault = platform::read_key_state(static_cast<unsigned char>(row.key), &state);
    if (fault != Fault::none) {
      return fault;
    }
    bool const toggled = (state & 1U) != 0;
    if (toggled == (row.action == LockAction::on)) {
      return Fault::none;
    }
  }
  return tap(row.key);
}

} // namespace lpk
