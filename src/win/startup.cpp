// Process entry for lpk.exe: the little of a C runtime's start-up that lpk needs.
#include <windows.h>

#include "cmdline.h"
#include "lpk.h"

namespace {

// GetCommandLineA holds at most 32,767 UTF-16 units, each at most three
// bytes in an ANSI code page (UTF-8). Every argument but the last ends at a
// blank of one unit, so there are at most half as many arguments as units,
// plus the program name; each split argument is no longer than its source
// bytes plus its terminator.
constexpr std::size_t longest_units = 32767;
constexpr std::size_t most_arguments = longest_units / 2 + 2;

bool is_lead_byte(unsigned char byte) { return IsDBCSLeadByte(byte) != FALSE; }

} // namespace

// The linker's entry point; no C runtime runs before or after it, so there
// is nothing to flush and no static constructor may exist.
extern "C" [[noreturn]] void mainCRTStartup() {
  // About 240 KiB of the 1 MiB stack, rather than a .bss section: one
  // section header fewer keeps the image's headers in one 512-byte block.
  // The frame is committed page by page through libgcc's stack probe.
  char arg_bytes[3 * longest_units + most_arguments];
  char const *arg_vector[most_arguments + 1];
  int const argc = lpk::split_command_line(
      GetCommandLineA(), is_lead_byte,
      lpk::ArgvBuffer{arg_bytes, sizeof arg_bytes, arg_vector, sizeof arg_vector / sizeof *arg_vector});
  ExitProcess(static_cast<UINT>(lpk::run(argc, arg_vector)));
}
