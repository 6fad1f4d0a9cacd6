// Process entry for the Linux command, with the options Linux users expect.
#include <csignal>
#include <cstring>

#include "lpk.h"
#include "output.h"
#include "platform.h"

namespace {

bool is_only_argument(int argc, char **argv, char const *option) {
  return argc == 2 && std::strcmp(argv[1], option) == 0;
}

} // namespace

int main(int argc, char **argv) {
  // A reader that went away must not kill us: writes fail quietly instead.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  // Alone, like /?; anywhere else they are unknown switches, as on Windows.
  if (is_only_argument(argc, argv, "--help") || is_only_argument(argc, argv, "-h")) {
    lpk::write_usage();
    return 0;
  }
  if (is_only_argument(argc, argv, "--version")) {
    constexpr char version[] = "lpk " LPK_VERSION "\n";
    lpk::platform::write_stream(lpk::Stream::out, version, sizeof version - 1);
    return 0;
  }
  return lpk::run(argc, argv);
}
