// Windows standard streams, texts and string comparison through kernel32.
#include <windows.h>

#include "platform.h"
#include "texts_cp932.h"

namespace lpk::platform {

// The texts are code page 932 whatever the console's code page, as they always were.
TextBytes text(Text which) {
  return which == Text::usage ? TextBytes{texts::usage, sizeof texts::usage}
                              : TextBytes{texts::unknown_switch, sizeof texts::unknown_switch};
}

char const *line_end() { return "\r\n"; }

int compare_ignoring_case(char const *a, char const *b) { return lstrcmpiA(a, b); }

void write_stream(Stream stream, char const *bytes, std::size_t size) {
  HANDLE handle = GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  // A process started without a console or with the stream closed has no handle.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return;
  }
  while (size != 0) {
    DWORD const chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (WriteFile(handle, bytes, chunk, &written, nullptr) == FALSE || written == 0) {
      return;
    }
    bytes += written;
    size -= written;
  }
}

} // namespace lpk::platform
