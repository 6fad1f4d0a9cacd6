// The texts lpk writes and the streams they go to.
#pragma once

#include "platform.h"

namespace lpk {

// The usage text and one more line end, on standard output.
void write_usage();

// The unknown-switch text with the argument's bytes as received, on standard error.
void write_unknown_switch(char const *argument);

// One line on standard error saying why the argument's key could not be pressed.
void write_fault(Fault fault, char const *argument);

} // namespace lpk
