// Process entry for the Linux command, with the options Linux users expect.
#include <csignal>
#include <cstring>

#include "linux/status.h"
#include "lpk.h"
#include "output.h"
#include "platform.h"

namespace {

// As the switches' run ends when no keyboard can be had.
constexpr int no_keyboard = 2;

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
  // The line is ASCII in every language: the switches that put the locks back.
  if (is_only_argument(argc, argv, "--status")) {
    lpk::StatusLine line{};
    lpk::Fault const fault = lpk::read_status(&line);
    if (fault != lpk::Fault::none) {
      lpk::write_fault(fault, argv[1]);
      return no_keyboard;
    }
    lpk::platform::write_stream(lpk::Stream::out, line.bytes, line.size);
    return 0;
  }
  return lpk::run(argc, argv);
}
