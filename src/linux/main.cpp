// Process entry for the Linux command.
#include <csignal>

#include "lpk.h"

int main(int argc, char **argv) {
  // A reader that went away must not kill us: writes fail quietly instead.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  return lpk::run(argc, argv);
}
