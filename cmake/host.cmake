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

# The X11 layer speaks XCB with its XKB and XTest extensions, opened on first use.
find_path(XCB_INCLUDE_DIR xcb/xcb.h)
find_path(XCB_XKB_INCLUDE_DIR xcb/xkb.h)
find_path(XCB_XTEST_INCLUDE_DIR xcb/xtest.h)
if(NOT XCB_INCLUDE_DIR OR NOT XCB_XKB_INCLUDE_DIR OR NOT XCB_XTEST_INCLUDE_DIR)
  message(FATAL_ERROR "lpk needs the XCB, XKB and XTest headers (libxcb1-dev, libxcb-xkb-dev, libxcb-xtest0-dev)")
endif()
# The X11 layer waits for a server's greeting on a thread of its own.
find_package(Threads REQUIRED)

# sd-bus reaches mutter's RemoteDesktop under GNOME; libsystemd is opened on first use too.
find_path(SD_BUS_INCLUDE_DIR systemd/sd-bus.h)
if(NOT SD_BUS_INCLUDE_DIR)
  message(FATAL_ERROR "lpk needs the sd-bus header (libsystemd-dev)")
endif()

include(GNUInstallDirs)

# KWin's fake-input and keystate protocols: wayland-scanner writes their
# client code from the XML of plasma-wayland-protocols when lpk is built.
enable_language(C)
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
find_package(PlasmaWaylandProtocols REQUIRED)
find_path(WAYLAND_CLIENT_INCLUDE_DIR wayland-client-core.h REQUIRED)
set(kwin_protocols "")
foreach(protocol fake-input keystate)
  set(xml ${PLASMA_WAYLAND_PROTOCOLS_DIR}/${protocol}.xml)
  add_custom_command(
    OUTPUT ${generated}/${protocol}-client-protocol.h ${generated}/${protocol}-protocol.c
    COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${generated}/${protocol}-client-protocol.h
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${generated}/${protocol}-protocol.c
    DEPENDS ${xml}
    COMMENT "Generating the client code of KWin's ${protocol} protocol")
  list(APPEND kwin_protocols ${generated}/${protocol}-protocol.c)
endforeach()
# Only the interface tables: every call goes through libwayland-client,
# which the KWin layer opens on first use.
add_library(lpk_kwin_protocols STATIC ${kwin_protocols})
target_include_directories(lpk_kwin_protocols PUBLIC ${generated} ${WAYLAND_CLIENT_INCLUDE_DIR})

# The keyboard layers: one file each, behind them the system calls their tests replace.
set(lpk_linux_layers
  src/linux/keyboard_x11.cpp
  src/linux/keyboard_console.cpp
  src/linux/keyboard_uinput.cpp
  src/linux/uinput_leds.cpp
  src/linux/uinput_device.cpp
  src/linux/keyboard_kwin.cpp
  src/linux/kwin_protocol.cpp
  src/linux/keyboard_mutter.cpp
  src/linux/mutter_bus.cpp
  src/linux/mutter_offers.cpp
  src/linux/keyboard_mutter_eis.cpp
  src/linux/mutter_eis.cpp)
set(lpk_linux_sources
  src/linux/main.cpp
  src/linux/streams.cpp
  src/linux/texts.cpp
  src/linux/clock.cpp
  src/linux/keyboard.cpp
  src/linux/run_lock.cpp
  src/linux/run_lock_texts.cpp
  src/linux/status.cpp
  ${lpk_linux_layers})
add_executable(lpk_linux ${lpk_linux_sources})
# bin/ and share/ in the build tree as where it is installed: the command
# finds its catalogs relative to itself, so the tests need no install.
set_target_properties(lpk_linux PROPERTIES OUTPUT_NAME lpk RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
target_compile_definitions(lpk_linux PRIVATE
  LPK_VERSION="${PROJECT_VERSION}"
  LPK_LOCALEDIR="${CMAKE_INSTALL_FULL_LOCALEDIR}")
# The X libraries and libsystemd are opened with dlopen on first use; only their headers are needed here.
target_include_directories(lpk_linux PRIVATE ${XCB_INCLUDE_DIR} ${XCB_XKB_INCLUDE_DIR} ${XCB_XTEST_INCLUDE_DIR} ${SD_BUS_INCLUDE_DIR})
target_compile_options(lpk_linux PRIVATE -fno-exceptions -fno-rtti)
target_link_libraries(lpk_linux PRIVATE lpk_core lpk_kwin_protocols Threads::Threads ${CMAKE_DL_LIBS})
target_link_options(lpk_linux PRIVATE -Wl,--as-needed)
if(NOT LPK_SANITIZE)
  # Debian's hardening, which lintian looks for in a packaged binary.
  target_compile_options(lpk_linux PRIVATE -fstack-protector-strong)
  target_compile_definitions(lpk_linux PRIVATE _FORTIFY_SOURCE=2)
  target_link_options(lpk_linux PRIVATE -Wl,-z,relro,-z,now)
endif()

# The benchmark's measure of a compositor's attach time; built on request only.
add_executable(bench_attach_time EXCLUDE_FROM_ALL bench/attach_time.cpp src/linux/uinput_device.cpp src/linux/clock.cpp)
target_include_directories(bench_attach_time PRIVATE src)
target_link_libraries(bench_attach_time PRIVATE lpk_warnings)
# The same for mutter: its RemoteDesktop session's set-up, step by step.
add_executable(bench_mutter_session EXCLUDE_FROM_ALL bench/mutter_session.cpp src/linux/mutter_bus.cpp
  src/linux/mutter_offers.cpp src/linux/clock.cpp)
target_include_directories(bench_mutter_session PRIVATE src ${SD_BUS_INCLUDE_DIR})
target_link_libraries(bench_mutter_session PRIVATE lpk_warnings ${CMAKE_DL_LIBS})

# The run lock's own cost, and lpk itself with each run's wait for the lock
# written down (take() wrapped by the linker): built on request only.
add_executable(bench_run_lock_cost EXCLUDE_FROM_ALL bench/run_lock_cost.cpp src/linux/run_lock.cpp src/linux/clock.cpp)
target_include_directories(bench_run_lock_cost PRIVATE src)
target_link_libraries(bench_run_lock_cost PRIVATE lpk_warnings)
add_executable(bench_lpk_timed_lock EXCLUDE_FROM_ALL ${lpk_linux_sources} bench/timed_take.cpp)
set_target_properties(bench_lpk_timed_lock PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
target_compile_definitions(bench_lpk_timed_lock PRIVATE
  LPK_VERSION="${PROJECT_VERSION}"
  LPK_LOCALEDIR="${CMAKE_INSTALL_FULL_LOCALEDIR}")
target_include_directories(bench_lpk_timed_lock PRIVATE ${XCB_INCLUDE_DIR} ${XCB_XKB_INCLUDE_DIR} ${XCB_XTEST_INCLUDE_DIR} ${SD_BUS_INCLUDE_DIR})
target_link_libraries(bench_lpk_timed_lock PRIVATE lpk_core lpk_kwin_protocols Threads::Threads ${CMAKE_DL_LIBS})
target_link_options(bench_lpk_timed_lock PRIVATE -Wl,--wrap=_ZN3lpk8platform8run_lock4takeEv)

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

# The template of every message in the sources, for the catalogs' check
# (tests/po) and for translators: build/host/po/lpk.pot.
find_program(XGETTEXT xgettext REQUIRED)
file(GLOB_RECURSE message_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.h)
set(LPK_POT ${PROJECT_BINARY_DIR}/po/lpk.pot)
add_custom_command(
  OUTPUT ${LPK_POT}
  COMMAND ${CMAKE_COMMAND} -DXGETTEXT=${XGETTEXT} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${LPK_POT}
          -DVERSION=${PROJECT_VERSION} -DDATE_EPOCH=${LPK_SOURCE_DATE_EPOCH} -P ${PROJECT_SOURCE_DIR}/cmake/lpk_pot.cmake
  DEPENDS ${message_sources} ${PROJECT_SOURCE_DIR}/cmake/lpk_pot.cmake
  COMMENT "Extracting lpk's messages into po/lpk.pot")
add_custom_target(lpk_pot ALL DEPENDS ${LPK_POT})

# Man pages go compressed, as Debian's policy asks; -n keeps the time out.
find_program(GZIP gzip REQUIRED)
set(compressed ${PROJECT_BINARY_DIR}/compressed)
set(man_pages "")
foreach(page lpk.1 lpk.ja.1)
  add_custom_command(
    OUTPUT ${compressed}/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${compressed}
    COMMAND ${GZIP} -9n -c ${PROJECT_SOURCE_DIR}/docs/${page} > ${compressed}/${page}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/${page})
  list(APPEND man_pages ${compressed}/${page}.gz)
endforeach()
add_custom_command(
  OUTPUT ${compressed}/changelog.gz
  COMMAND ${GZIP} -9n -c ${PROJECT_SOURCE_DIR}/res/debian/changelog > ${compressed}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/res/debian/changelog)
add_custom_target(lpk_compressed_docs ALL DEPENDS ${man_pages} ${compressed}/changelog.gz)

install(TARGETS lpk_linux RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${compressed}/lpk.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${compressed}/lpk.ja.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1 RENAME lpk.1.gz)
install(FILES res/linux/lpk.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME lpk)
install(FILES res/debian/copyright ${compressed}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES res/linux/60-lpk-uinput.rules DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# KWin compares Exec with the path of the program that asks, so the file
# names lpk wherever this install puts it (/usr/bin in the package).
install(CODE "
  file(READ \"${PROJECT_SOURCE_DIR}/res/linux/lpk.desktop.in\" desktop)
  string(REPLACE \"@BINDIR@\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\" desktop \"\${desktop}\")
  file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/lpk.desktop\" \"\${desktop}\")
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/lpk.desktop\")")

# The Debian package: cmake --build build/host --target deb
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lpk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The lpk authors <lpk@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "set NumLock, CapsLock and ScrollLock from the command line")
set(CPACK_PACKAGE_DESCRIPTION "lpk sets the keyboard's three lock keys from switches such as\n\
/num:on /caps:off /scroll:change. For on and off it reads the key's state\n\
and taps the key only where it differs; for change it taps the key.\n\
It speaks English and Japanese and is the Linux twin of lpk.exe.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries of the X11, KWin and mutter layers are opened on first use, so
# dpkg-shlibdeps cannot see them. Debian 12 has no libei1: there lpk reaches
# mutter by starting a remote desktop session instead.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libxcb1, libxcb-xkb1, libxcb-xtest0, libwayland-client0, libsystemd0, libei1, libxkbcommon0")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
include(CPack)
lpk_release_target(deb DEB lpk_${PROJECT_VERSION}_amd64.deb lpk_linux lpk_catalogs lpk_compressed_docs)

enable_testing()
find_package(GTest REQUIRED)
add_subdirectory(tests)
