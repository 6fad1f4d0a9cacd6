// Standard streams and string comparison on POSIX systems.
#include <cerrno>
#include <strings.h>
#include <unistd.h>

#include "platform.h"
#include "texts_cp932.h"

namespace lpk::platform {

TextBytes text(Text which) {
  return which == Text::usage ? TextBytes{texts::usage, sizeof texts::usage}
                              : TextBytes{texts::unknown_switch, sizeof texts::unknown_switch};
}

char const *line_end() { return "\r\n"; }

// The C locale is never changed, so this folds ASCII letters only.
int compare_ignoring_case(char const *a, char const *b) { return strcasecmp(a, b); }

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
