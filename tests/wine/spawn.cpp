// Test helper: starts a program with a raw command line of the test's choosing.
//
// spawn.exe APPLICATION HEX_COMMAND_LINE
// The command line arrives hex-encoded so that no splitting or quoting on the
// way can change a byte of it; the child shares our standard handles and its
// exit status becomes ours.
#include <windows.h>

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

char line[3 * 32768];

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    return 100;
  }
  char const *hex = argv[2];
  unsigned size = 0;
  for (; hex[0] != '\0' && hex[1] != '\0'; hex += 2) {
    int const high = hex_digit(hex[0]);
    int const low = hex_digit(hex[1]);
    if (high < 0 || low < 0 || size + 1 >= sizeof line) {
      return 101;
    }
    line[size++] = static_cast<char>(high * 16 + low);
  }
  line[size] = '\0';

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(argv[1], line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    return 102;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 103;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
