// The floor for lpk.exe's timing: an image that does nothing but exit.
#include <windows.h>

extern "C" [[noreturn]] void mainCRTStartup() { ExitProcess(0); }
