// A second floor: exits at once like floor.cpp, but imports user32 as lpk.exe does.
#include <windows.h>

extern "C" [[noreturn]] void mainCRTStartup() {
  // Never true; it keeps user32 in the import table.
  if (GetCommandLineA() == nullptr) {
    GetKeyState(VK_NUMLOCK);
  }
  ExitProcess(0);
}
