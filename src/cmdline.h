// Splitting a Windows command line into arguments the way the C runtime's start-up does.
#pragma once

#include <cstddef>

namespace lpk {

// True for a lead byte of a double-byte character in the ANSI code page.
using LeadByteTest = bool (*)(unsigned char byte);

// Caller-owned room for the split arguments.
struct ArgvBuffer {
  char *bytes;
  std::size_t bytes_size;
  char const **argv;
  std::size_t argv_size;
};

// Fills argv (ended by a null pointer) and returns its count. Room for
// 2 * (strlen(line) + 1) bytes and strlen(line) / 2 + 2 pointers always
// suffices; with less, the arguments that do not fit are left out.
int split_command_line(char const *line, LeadByteTest is_lead_byte, ArgvBuffer out);

} // namespace lpk
