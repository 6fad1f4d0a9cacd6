// Process entry for lpk.exe: the little of a C runtime's start-up that lpk needs.
#include <windows.h>

#include "cmdline.h"
#include "lpk.h"

namespace {

// GetCommandLineA holds at most 32,767 UTF-16 units, each at most three
// bytes in an ANSI code page (UTF-8); the splitter needs twice that room.
constexpr std::size_t longest_line = 3 * 32767 + 1;
char arg_bytes[2 * longest_line];
char const *arg_vector[longest_line / 2 + 2];

bool is_lead_byte(unsigned char byte) { return IsDBCSLeadByte(byte) != FALSE; }

} // namespace

// The linker's entry point; no C runtime runs before or after it, so there
// is nothing to flush and no static constructor may exist.
extern "C" [[noreturn]] void mainCRTStartup() {
  int const argc = lpk::split_command_line(
      GetCommandLineA(), is_lead_byte,
      lpk::ArgvBuffer{arg_bytes, sizeof arg_bytes, arg_vector, sizeof arg_vector / sizeof *arg_vector});
  ExitProcess(static_cast<UINT>(lpk::run(argc, arg_vector)));
}
