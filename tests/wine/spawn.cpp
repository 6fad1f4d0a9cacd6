// Test helper: starts a program with a raw command line of the test's choosing.
//
// spawn.exe APPLICATION [--no-handles] < COMMAND_LINE
// The command line arrives on standard input, so that no splitting or
// quoting on the way can change a byte of it and it may be as long as
// CreateProcessA allows; the child shares our standard output and error
// (or, with --no-handles, has no standard handles at all, as a program
// started from a shortcut or a scheduled task), and its exit status becomes ours.
#include <windows.h>

namespace {

// CreateProcessA's limit is 32,767 characters; a byte more shows it refusing.
char line[3 * 32768];

} // namespace

int main(int argc, char **argv) {
  bool const no_handles = argc == 3 && lstrcmpA(argv[2], "--no-handles") == 0;
  if (argc != 2 && !no_handles) {
    return 100;
  }
  HANDLE const input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD size = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(input, line + size, static_cast<DWORD>(sizeof line - 1 - size), &got, nullptr) ||
        got == 0) {
      break;
    }
    size += got;
  }
  line[size] = '\0';

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = no_handles ? nullptr : GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = no_handles ? nullptr : GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(argv[1], line, nullptr, nullptr, no_handles ? FALSE : TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return 102;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 103;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
