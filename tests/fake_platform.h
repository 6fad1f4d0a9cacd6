// A platform that records every call the core makes and keeps toggle bits of its own.
#pragma once

#include <string>
#include <vector>

#include "platform.h"

namespace fake {

// A fault of the keyboard, as any platform may have one.
inline constexpr lpk::Fault keyboard_gone{"keyboard gone"};

// Forgets all calls, output and faults; every key toggled off.
void reset();

void set_toggled(unsigned char vk, bool on);
bool toggled(unsigned char vk);

// From now on every key operation fails with this fault.
void fail_with(lpk::Fault fault);

// Letting go of the keyboard at the end fails with this fault.
void fail_finish_with(lpk::Fault fault);

// Every call in order, e.g. "GetKeyState(0x14)", "keybd_event(0x14,0,0x2,0)",
// "lstrcmpiA(/x,/?)", "finish_keyboard()".
std::vector<std::string> const &calls();

// Only the GetKeyState and keybd_event calls.
std::vector<std::string> key_calls();

std::string const &out();
std::string const &err();

} // namespace fake
