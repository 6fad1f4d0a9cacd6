// Test helper built with mingw's ordinary C runtime: prints the arguments its
// start-up split, one hex line each, to compare with lpk.exe's own splitting.
#include <cstdio>

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    for (unsigned char const *p = reinterpret_cast<unsigned char const *>(argv[i]); *p != 0; ++p) {
      std::printf("%02x", *p);
    }
    std::printf("\n");
  }
  return 0;
}
