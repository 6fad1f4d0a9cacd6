// The argument loop: usage or switches, and the exit status.
#include "lpk.h"

#include "lockkeys/switches.h"
#include "output.h"

namespace lpk {

namespace exit_status {
inline constexpr int ok = 0;
inline constexpr int unknown_switch = 1;
inline constexpr int no_keyboard = 2;
} // namespace exit_status

int run(int argc, char const *const *argv) {
  if (argc <= 1 || (argc == 2 && platform::compare_ignoring_case(argv[1], "/?") == 0)) {
    write_usage();
    return exit_status::ok;
  }
  int status = exit_status::ok;
  char const *last_switch = nullptr;
  for (int i = 1; i < argc; ++i) {
    Switch const *row = find_switch(argv[i]);
    if (row == nullptr) {
      status = exit_status::unknown_switch;
      write_unknown_switch(argv[i]);
      continue;
    }
    Fault const fault = carry_out(*row);
    // Without a keyboard no later switch can work either.
    if (fault != Fault::none) {
      write_fault(fault, argv[i]);
      static_cast<void>(platform::finish_keyboard());
      return exit_status::no_keyboard;
    }
    last_switch = argv[i];
  }
  // The last switch is the one whose keys are still in flight when the keyboard is let go.
  if (last_switch != nullptr) {
    Fault const fault = platform::finish_keyboard();
    if (fault != Fault::none) {
      write_fault(fault, last_switch);
      return exit_status::no_keyboard;
    }
  }
  return status;
}

} // namespace lpk
