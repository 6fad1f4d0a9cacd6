// Standard streams and switch comparison for the Linux command.
#include <cerrno>
#include <unistd.h>

#include "platform.h"

namespace lpk::platform {
namespace {

int fold(char c) {
  auto const byte = static_cast<unsigned char>(c);
  return byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte;
}

} // namespace

// The switches are ASCII: only ASCII letters fold, whatever the user's locale.
int compare_ignoring_case(char const *a, char const *b) {
  for (;; ++a, ++b) {
    int const x = fold(*a);
    int const y = fold(*b);
    if (x != y || x == 0) {
      return x - y;
    }
  }
}

void write_stream(Stream stream, char const *bytes, std::size_t size) {
  int const fd = stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO;
  while (size != 0) {
    ssize_t const written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

} // namespace lpk::platform
