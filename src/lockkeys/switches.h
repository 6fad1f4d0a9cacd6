// The nine switches lpk understands and what carrying one out does to its key.
#pragma once

#include <cstddef>

#include "platform.h"

namespace lpk {

// Each key is named by its Windows virtual-key code, whatever the platform.
enum class LockKey : unsigned char { num = 0x90, caps = 0x14, scroll = 0x91 };

// Every lock key, once, in the order the switch table and --status name them.
inline constexpr LockKey lock_keys[] = {LockKey::num, LockKey::caps, LockKey::scroll};
inline constexpr std::size_t lock_key_count = sizeof lock_keys / sizeof lock_keys[0];

// The key's place in lock_keys. Every LockKey is one of them (the Linux
// keyboard takes only these codes from the core), so the last place stands
// for no other key and the index is always inside a table of the keys.
constexpr std::size_t key_index(LockKey key) {
  std::size_t index = 0;
  while (index + 1 < lock_key_count && lock_keys[index] != key) {
    ++index;
  }
  return index;
}

// Whether a table keyed by lock key (rows with a `key`) has one row for each
// lock key, in lock_keys' order. Beside each such table,
// `static_assert(lists_every_key(table));` fails the build of one that lacks a key.
template <typename Row, std::size_t count> constexpr bool lists_every_key(Row const (&rows)[count]) {
  if (count != lock_key_count) {
    return false;
  }
  for (std::size_t index = 0; index < count; ++index) {
    if (rows[index].key != lock_keys[index]) {
      return false;
    }
  }
  return true;
}

// The key's row of a table that lists_every_key.
template <typename Row, std::size_t count>
constexpr Row const &row_of(Row const (&rows)[count], LockKey key) {
  static_assert(count == lock_key_count, "a table of the lock keys has one row per key");
  return rows[key_index(key)];
}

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
