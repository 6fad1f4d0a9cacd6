# The host tree: the Linux command, the core's unit tests against a recording
# fake, and the end-to-end tests of both commands.
option(LPK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer (clang), with the fuzzers" OFF)
if(LPK_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "LPK_SANITIZE needs clang for libFuzzer: -DCMAKE_CXX_COMPILER=clang++")
  endif()
  set(sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${sanitizers})
  add_link_options(${sanitizers})
endif()

find_package(X11 REQUIRED)
if(NOT X11_Xtst_FOUND OR NOT X11_Xkb_FOUND)
  message(FATAL_ERROR "lpk needs the XTest and XKB headers (libxtst-dev, libx11-dev)")
endif()

include(GNUInstallDirs)

add_executable(lpk_linux
  src/linux/main.cpp
  src/linux/console.cpp
  src/linux/texts.cpp
  src/linux/keyboard_x11.cpp)
# bin/ and share/ in the build tree as where it is installed: the command
# finds its catalogs relative to itself, so the tests need no install.
set_target_properties(lpk_linux PROPERTIES OUTPUT_NAME lpk RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
target_compile_definitions(lpk_linux PRIVATE
  LPK_VERSION="${PROJECT_VERSION}"
  LPK_LOCALEDIR="${CMAKE_INSTALL_FULL_LOCALEDIR}")
# The X libraries are opened with dlopen on first use; only their headers are needed here.
target_include_directories(lpk_linux PRIVATE ${X11_INCLUDE_DIR} ${X11_Xtst_INCLUDE_PATH})
target_compile_options(lpk_linux PRIVATE -fno-exceptions -fno-rtti)
target_link_libraries(lpk_linux PRIVATE lpk_core ${CMAKE_DL_LIBS})
target_link_options(lpk_linux PRIVATE -Wl,--as-needed)

# The message catalogs, compiled where the command looks for them.
find_program(MSGFMT msgfmt REQUIRED)
set(catalogs "")
foreach(language ja)
  set(catalog ${PROJECT_BINARY_DIR}/share/locale/${language}/LC_MESSAGES/lpk.mo)
  add_custom_command(
    OUTPUT ${catalog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/share/locale/${language}/LC_MESSAGES
    COMMAND ${MSGFMT} --check -o ${catalog} ${PROJECT_SOURCE_DIR}/po/${language}.po
    DEPENDS ${PROJECT_SOURCE_DIR}/po/${language}.po)
  list(APPEND catalogs ${catalog})
  install(FILES ${catalog} DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${language}/LC_MESSAGES)
endforeach()
add_custom_target(lpk_catalogs ALL DEPENDS ${catalogs})

install(TARGETS lpk_linux RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES docs/lpk.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

enable_testing()
find_package(GTest REQUIRED)
add_subdirectory(tests)
