#!/bin/sh
# Times the Linux lpk of this tree beside one built from an earlier revision
# in the sway/weston, KDE and GNOME VMs; not a test. Run after ./build.sh, on
# a machine with nothing else running (about 25 minutes):
#   bench/vm_before_after.sh REVISION OUT_DIR [SUITE...]
# Each VM boots once per binary, so a run's median moves with the boot: two
# rounds in opposite orders (before first, then after first) let the drift
# fall on both alike. The VMs boot the machine's own Debian release unless
# LPK_VM_RELEASE names another. SUITE (wayland, kde, gnome; all by default)
# picks the VMs. OUT_DIR gets one Markdown table per suite, binary and round;
# copy the figures into docs/benchmarks.md.
set -eu
cd "$(dirname "$0")/.."
. bench/earlier.sh
revision=$1
out=$(realpath "$2")
shift 2
suites=${*:-wayland kde gnome}
# The second round takes the suites in the opposite order too.
# shellcheck disable=SC2086 # one word per suite
reversed=$(printf '%s\n' $suites | tac | tr '\n' ' ')
mkdir -p "$out"
cmake --build build/host --target lpk_linux bench_attach_time bench_mutter_session >/dev/null
work=$(mktemp -d)
trap 'remove_earlier "$work"; rm -rf "$work"' EXIT

build_earlier "$revision" "$work" lpk_linux
cp "$work/before-build/bin/lpk" "$out/lpk-before"
cp build/host/bin/lpk "$out/lpk-after"

export LPK_VM_CACHE="$PWD/build/host/vm-cache"
# bench SUITE WHICH ROUND: one suite's benchmark of one binary.
bench() {
  lpk=$out/lpk-$2
  echo "$1 $2 round $3: $(uptime)" >>"$out/load.log"
  case $1 in
    wayland) LPK_LINUX=$lpk python3 bench/vm_wayland.py "$lpk" build/host/bench_attach_time 30 ;;
    kde) LPK_LINUX=$lpk python3 bench/vm_kde.py "$lpk" 30 ;;
    gnome) LPK_LINUX=$lpk python3 bench/vm_gnome.py "$lpk" build/host/bench_mutter_session \
      build/host/bench_attach_time 30 ;;
  esac >"$out/$1-$2-$3.md"
}
for suite in $suites; do
  bench "$suite" before 1
  bench "$suite" after 1
done
for suite in $reversed; do
  bench "$suite" after 2
  bench "$suite" before 2
done
