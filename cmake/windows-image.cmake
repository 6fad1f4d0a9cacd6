# lpk.exe and lpkw.exe: no C runtime, imports from kernel32 and user32 only.

# Nothing may pull in the C runtime: no exceptions, RTTI, unwind tables or
# stack checks, and no loops turned into memset/memcpy calls.
set(freestanding
  -Oz -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
  -fno-stack-protector -fno-stack-check -fno-tree-loop-distribute-patterns -fno-ident)
target_compile_options(lpk_core PRIVATE ${freestanding})

# CMake's default Windows libraries would only widen what the linker may import.
set(CMAKE_CXX_STANDARD_LIBRARIES "")

# The maker's fields of the version resource; packagers set their own.
set(LPK_COMPANY_NAME "The lpk authors" CACHE STRING "CompanyName of the version resource")
set(LPK_LEGAL_COPYRIGHT "Copyright (C) 2019-2026 The lpk authors" CACHE STRING "LegalCopyright of the version resource")
set(LPK_WEB_ADDRESS "https://example.org/lpk" CACHE STRING "Web address ending the Comments of the version resource")
# For the image tests, which check the resource against these settings.
file(WRITE ${PROJECT_BINARY_DIR}/maker.txt "${LPK_COMPANY_NAME}\n${LPK_LEGAL_COPYRIGHT}\n${LPK_WEB_ADDRESS}")

# Start-up, streams and keyboard, shared by both images.
add_library(lpk_win STATIC src/win/startup.cpp src/win/streams.cpp src/win/keyboard.cpp)
target_compile_options(lpk_win PRIVATE ${freestanding})
target_link_libraries(lpk_win PUBLIC lpk_core PRIVATE lpk_texts_cp932)

set(image_options
  -nostdlib -s
  -Wl,--entry=mainCRTStartup
  -Wl,--major-os-version=5,--minor-os-version=2
  # x64 images are large-address aware without asking.
  -Wl,--dynamicbase,--nxcompat,--tsaware
  # On by default for x64 images in binutils, and not a flag lpk.exe carries.
  -Wl,--disable-high-entropy-va
  "SHELL:-Xlinker --stack=0x100000,0x1000"
  "SHELL:-Xlinker --heap=0x100000,0x1000"
  # Same sources, same bytes: no link time in the image.
  -Wl,--no-insert-timestamp
  -Wl,--gc-sections
  -Wl,-T,${PROJECT_SOURCE_DIR}/cmake/windows-image.ld)

# After each link: the base relocation directory, which ld leaves empty
# when nothing holds an absolute address (see cmake/windows-image.ld).
find_program(PYTHON3 python3 REQUIRED)
set(relocation_directory ${PROJECT_SOURCE_DIR}/cmake/pe_relocation_directory.py)
function(lpk_image_relocations target)
  add_custom_command(TARGET ${target} POST_BUILD COMMAND ${PYTHON3} ${relocation_directory} $<TARGET_FILE:${target}>)
  set_target_properties(${target} PROPERTIES
    LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/windows-image.ld;${relocation_directory}")
endfunction()

# lpk.exe for the console; lpkw.exe, the same command as a GUI-subsystem
# image, for logon tasks and shortcuts that must not open a console window.
enable_language(RC)
foreach(image lpk lpkw)
  if(image STREQUAL "lpk")
    set(subsystem console)
  else()
    set(subsystem windows)
  endif()
  configure_file(res/lpk.rc.in ${PROJECT_BINARY_DIR}/${image}.rc @ONLY)
  add_executable(${image} ${PROJECT_BINARY_DIR}/${image}.rc)
  # The entry lives in a library; whole-archive keeps it from being dropped.
    # libgcc only for ___chkstk_ms, the stack probe of the entry's large frame.
  target_link_libraries(${image} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,lpk_win>" kernel32 user32 gcc)
  target_link_options(${image} PRIVATE ${image_options} -Wl,--subsystem=${subsystem}:5.2)
  lpk_image_relocations(${image})
endforeach()

# The benchmark's floors, linked like lpk.exe; built on request only.
foreach(floor floor floor_user32)
  add_executable(${floor} EXCLUDE_FROM_ALL bench/${floor}.cpp)
  target_compile_options(${floor} PRIVATE ${freestanding})
  target_link_libraries(${floor} PRIVATE kernel32 user32)
  target_link_options(${floor} PRIVATE ${image_options} -Wl,--subsystem=console:5.2)
  lpk_image_relocations(${floor})
endforeach()

# Test helper: lpk.exe entered through one absolute address, which a base
# relocation must fix up (tests/wine/test_relocation.py).
add_executable(lpk_absolute_entry tests/wine/absolute_entry.cpp)
target_compile_options(lpk_absolute_entry PRIVATE ${freestanding})
target_link_libraries(lpk_absolute_entry PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,lpk_win>" kernel32 user32 gcc)
target_link_options(lpk_absolute_entry PRIVATE ${image_options} -Wl,--subsystem=console:5.2 -Wl,--entry=absolute_entry)
lpk_image_relocations(lpk_absolute_entry)

# Test helpers with an ordinary C runtime: one starts a program with a raw
# command line, the other prints the arguments the runtime split.
foreach(helper spawn print_argv)
  add_executable(${helper} tests/wine/${helper}.cpp)
  target_link_libraries(${helper} PRIVATE lpk_warnings)
  target_link_options(${helper} PRIVATE -static)
endforeach()

# The release archive: cmake --build build/win --target zip
# The read-me carries the usage in both languages, taken from the catalog,
# with the CR LF line ends Notepad expects.
include(${PROJECT_SOURCE_DIR}/cmake/read_po.cmake)
read_po_texts(${PROJECT_SOURCE_DIR}/po/ja.po "usage+usage, last line on Windows" USAGE_EN USAGE_JA)
string(STRIP "${USAGE_EN}" USAGE_EN)
string(STRIP "${USAGE_JA}" USAGE_JA)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/po/ja.po)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/res/windows/README.txt.in)
file(READ res/windows/README.txt.in readme)
string(CONFIGURE "${readme}" readme @ONLY)
string(REPLACE "\n" "\r\n" readme "${readme}")
file(WRITE ${PROJECT_BINARY_DIR}/release/README.txt "${readme}")
configure_file(LICENSE ${PROJECT_BINARY_DIR}/release/LICENSE.txt NEWLINE_STYLE CRLF)
install(TARGETS lpk lpkw RUNTIME DESTINATION .)
install(FILES ${PROJECT_BINARY_DIR}/release/README.txt ${PROJECT_BINARY_DIR}/release/LICENSE.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME lpk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME lpk-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
include(CPack)
lpk_release_target(zip ZIP lpk-${PROJECT_VERSION}-win64.zip lpk lpkw)
