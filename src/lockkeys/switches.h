// The nine switches lpk understands and what carrying one out does to its key.
#pragma once

#include "platform.h"

namespace lpk {

// Each key is named by its Windows virtual-key code, whatever the platform.
enum class LockKey : unsigned char { num = 0x90, caps = 0x14, scroll = 0x91 };

enum class LockAction : unsigned char { on, off, change };

struct Switch {
  // Held in the row rather than pointed to: lpk.exe then needs no relocations.
  char text[16];
  LockKey key;
  LockAction action;
};

inline constexpr Switch switch_table[] = {
    {"/num:on", LockKey::num, LockAction::on},
    {"/num:off", LockKey::num, LockAction::off},
    {"/num:change", LockKey::num, LockAction::change},
    {"/caps:on", LockKey::caps, LockAction::on},
    {"/caps:off", LockKey::caps, LockAction::off},
    {"/caps:change", LockKey::caps, LockAction::change},
    {"/scroll:on", LockKey::scroll, LockAction::on},
    {"/scroll:off", LockKey::scroll, LockAction::off},
    {"/scroll:change", LockKey::scroll, LockAction::change},
};

// The first row whose text equals the argument ignoring case, or null.
Switch const *find_switch(char const *argument);

// Reads the key where the action needs it and taps it where its state must change.
Fault carry_out(Switch const &row);

} // namespace lpk
