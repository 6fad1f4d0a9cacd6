// Fuzzes the command-line splitter: any bytes as a command line, under a
// single-byte code page and under code page 932, with exact-size buffers so
// that the sanitizer sees any read or write out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cmdline.h"

namespace {

bool single_byte(unsigned char) { return false; }
bool cp932(unsigned char b) { return (b >= 0x81 && b <= 0x9f) || (b >= 0xe0 && b <= 0xfc); }
// A code page where every high byte leads: the most trail bytes possible.
bool all_high_lead(unsigned char b) { return b >= 0x80; }

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  lpk::LeadByteTest const tests[] = {single_byte, cp932, all_high_lead};
  lpk::LeadByteTest const is_lead = tests[data[0] % 3];
  // The line ends at its first zero byte, as GetCommandLineA's does.
  std::size_t const length = strnlen(reinterpret_cast<char const *>(data + 1), size - 1);
  std::vector<char> line(data + 1, data + 1 + length);
  line.push_back('\0');

  std::vector<char> bytes(2 * (length + 1));
  std::vector<char const *> argv(length / 2 + 2);
  int const argc =
      lpk::split_command_line(line.data(), is_lead, {bytes.data(), bytes.size(), argv.data(), argv.size()});

  // With the room the header promises, nothing is ever left out.
  check(argc >= 1 && static_cast<std::size_t>(argc) < argv.size());
  check(argv[argc] == nullptr);
  std::size_t argument_bytes = 0;
  for (int i = 0; i < argc; ++i) {
    check(argv[i] >= bytes.data() && argv[i] < bytes.data() + bytes.size());
    argument_bytes += std::strlen(argv[i]);
  }
  check(argument_bytes <= length);
  return 0;
}
