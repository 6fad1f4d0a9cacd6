// The command itself, given its arguments as the C runtime would split them.
#pragma once

namespace lpk {

// Writes usage or carries out each switch in turn; returns the exit status.
int run(int argc, char const *const *argv);

} // namespace lpk
