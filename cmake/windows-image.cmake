# lpk.exe: no C runtime, imports from kernel32 and user32 only.

# Nothing may pull in the C runtime: no exceptions, RTTI, unwind tables or
# stack checks, and no loops turned into memset/memcpy calls.
set(freestanding
  -Os -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
  -fno-stack-protector -fno-stack-check -fno-tree-loop-distribute-patterns -fno-ident)
target_compile_options(lpk_core PRIVATE ${freestanding})

# CMake's default Windows libraries would only widen what the linker may import.
set(CMAKE_CXX_STANDARD_LIBRARIES "")

add_executable(lpk
  src/win/startup.cpp
  src/win/console.cpp
  src/lockkeys/keyboard_win.cpp)
target_compile_options(lpk PRIVATE ${freestanding})
target_link_libraries(lpk PRIVATE lpk_core kernel32 user32)
target_link_options(lpk PRIVATE
  -nostdlib -s
  -Wl,--entry=mainCRTStartup
  -Wl,--subsystem=console:5.2
  -Wl,--gc-sections)

# Test helper with an ordinary C runtime: starts lpk.exe with raw command lines.
add_executable(spawn tests/wine/spawn.cpp)
target_link_libraries(spawn PRIVATE lpk_warnings)
target_link_options(spawn PRIVATE -static)
