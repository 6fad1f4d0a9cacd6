#!/bin/sh
# Sets up a Debian machine for lpk and builds both trees:
#   build/win       lpk.exe for 64-bit Windows
#   build/host      the Linux command, the unit and end-to-end tests
#   build/sanitize  the unit tests and fuzzers under ASan and UBSan (clang)
set -eu
cd "$(dirname "$0")"

packages="cmake make g++ libgtest-dev g++-mingw-w64-x86-64 wine wine64 locales gettext
  python3 python3-pefile xvfb xauth x11-xserver-utils xdotool python3-xlib libxcb1-dev libxcb-xkb-dev libxcb-xtest0-dev
  libwayland-dev libwayland-bin plasma-wayland-protocols libsystemd-dev
  clang libclang-rt-14-dev clang-format clang-tidy cppcheck git
  dpkg-dev file lintian man-db desktop-file-utils
  qemu-system-x86 busybox-static kbd cpio util-linux kmod mmdebstrap e2fsprogs xz-utils zstd"
# GNOME Shell for one test, and a headless weston for the fault tests (a
# Wayland session with no way open to lpk), without what they recommend:
# that would bring a whole desktop, GDM included, onto the build machine.
lean_packages="gnome-shell libgl1-mesa-dri dbus libglib2.0-bin weston"

not_installed() {
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || printf ' %s' "$package"
  done
}
missing=$(not_installed $packages)
missing_lean=$(not_installed $lean_packages)
if [ -n "$missing$missing_lean" ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update
    [ -z "$missing" ] || DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
    [ -z "$missing_lean" ] || DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing_lean
  else
    echo "lpk needs these packages; install them with:" >&2
    [ -z "$missing" ] || echo "  sudo apt-get install$missing" >&2
    [ -z "$missing_lean" ] || echo "  sudo apt-get install --no-install-recommends$missing_lean" >&2
    exit 1
  fi
fi

# Wine takes its ANSI code page from the locale (ja_JP gives 932); the
# Linux command's texts are tested in Japanese and English, UTF-8 and EUC-JP.
for wanted in ja_JP.UTF-8 en_US.UTF-8 ja_JP.EUC-JP; do
  normalised=$(echo "$wanted" | tr 'A-Z' 'a-z' | tr -d '-')
  if ! locale -a 2>/dev/null | tr 'A-Z' 'a-z' | tr -d '-' | grep -qx "$normalised"; then
    if [ "$(id -u)" = 0 ]; then
      localedef -i "${wanted%%.*}" -f "${wanted#*.}" "$wanted"
    else
      echo "the tests need the $wanted locale: sudo localedef -i ${wanted%%.*} -f ${wanted#*.} $wanted" >&2
      exit 1
    fi
  fi
done

jobs=$(nproc)
cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=MinSizeRel
cmake --build build/win -j "$jobs"
cmake --build build/win --target zip
cmake -S . -B build/host -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLPK_WINDOWS_BUILD="$PWD/build/win"
cmake --build build/host -j "$jobs"
cmake --build build/host --target deb
# The unit tests and fuzzers again, under AddressSanitizer and UBSan.
CC=clang CXX=clang++ cmake -S . -B build/sanitize -DLPK_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/sanitize -j "$jobs"
echo "built: build/win/lpk.exe, build/win/lpkw.exe and build/host/bin/lpk"
