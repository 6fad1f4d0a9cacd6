#!/bin/sh
# Times lpk, lpk built from an earlier revision, numlockx and xdotool over an
# X link that holds each direction 20 ms (a remote display, as ssh -X gives),
# with the round trips each made; not a test. Run after ./build.sh:
#   bench/x11_link.sh REVISION [ROUNDS] > /tmp/x11_link.md
# Needs numlockx and xdotool (apt-get install numlockx xdotool), and what the
# earlier revision builds with (libx11-dev and libxtst-dev for an Xlib-era lpk).
set -eu
cd "$(dirname "$0")/.."
for tool in numlockx xdotool Xvfb; do
  command -v "$tool" >/dev/null || { echo "bench/x11_link.sh needs $tool: apt-get install numlockx xdotool xvfb" >&2; exit 1; }
done
revision=$1
rounds=${2:-20}
cmake --build build/host --target lpk_linux lpk_catalogs >/dev/null
work=$(mktemp -d)
runtime=$(mktemp -d)
trap 'git worktree remove --force "$work/before" 2>/dev/null; rm -rf "$work" "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
git worktree add --detach "$work/before" "$revision" >/dev/null 2>&1
cmake -S "$work/before" -B "$work/before-build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLPK_WINDOWS_BUILD="$PWD/build/win" >/dev/null
cmake --build "$work/before-build" --target lpk_linux lpk_catalogs -j "$(nproc)" >/dev/null
echo "\`before\` is lpk built from $(git rev-parse --short "$revision"); \`lpk\` is this tree's; $rounds rounds."
echo
/usr/bin/python3 bench/x11_link.py build/host/bin/lpk "$work/before-build/bin/lpk" "$rounds"
