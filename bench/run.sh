#!/bin/sh
# Measures lpk's size and speed; not a test. Run after ./build.sh:
#   bench/run.sh > /tmp/bench.md
# and copy the tables into docs/benchmarks.md.
set -eu
cd "$(dirname "$0")/.."
for tool in hyperfine numlockx xdotool; do
  command -v "$tool" >/dev/null || { echo "bench/run.sh needs $tool: apt-get install hyperfine numlockx xdotool" >&2; exit 1; }
done
cmake --build build/win --target floor floor_user32 lpk lpkw >/dev/null
work=$(mktemp -d)
xvfb=""
trap 'wineserver -k 2>/dev/null || true; [ -z "$xvfb" ] || kill "$xvfb"; rm -rf "$work"' EXIT

# An image's row: its size, the bytes of .text against the whole 512-byte
# blocks they take in the file, and the base relocation directory.
image_row() {
  text=$((0x$(x86_64-w64-mingw32-objdump -h "build/win/$1" | awk '$2 == ".text" { print $3 }')))
  directory=$(x86_64-w64-mingw32-objdump -p "build/win/$1" | awk '$1 == "Entry" && $2 == "5" { print $3, $4 }')
  echo "| $2 | $(wc -c <"build/win/$1") | $text of $(((text + 511) / 512 * 512)) |" \
    "$((0x${directory#* })) bytes at RVA 0x$(printf %x $((0x${directory% *}))) |"
}
echo "## Image size"
echo
echo "| image | bytes | .text used of its file bytes | base relocation directory |"
echo "|---|---|---|---|"
image_row lpk.exe lpk.exe
image_row lpkw.exe lpkw.exe
image_row floor.exe "floor.exe (ExitProcess(0) only)"
image_row floor_user32.exe "floor_user32.exe (the same, importing user32)"
echo

# A persistent wineserver, so each run pays for process start-up only.
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all
unset DISPLAY
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot --init >/dev/null 2>&1
echo "## lpk.exe under Wine"
echo
# A run now and then ends with status 1 from Wine itself; count them apart
# rather than let one stop the timing.
for command in "build/win/floor.exe" "build/win/floor_user32.exe" "build/win/lpk.exe /?" "build/win/lpkw.exe /?"; do
  failed=0
  for _ in $(seq 20); do
    # shellcheck disable=SC2086
    wine $command >/dev/null 2>&1 || failed=$((failed + 1))
  done
  echo "- \`wine $command\`: $failed of 20 runs ended with a non-zero status"
done
echo
hyperfine -N -i --warmup 5 --runs 100 --style none --export-markdown "$work/wine.md" \
  "wine build/win/floor.exe" "wine build/win/floor_user32.exe" "wine build/win/lpk.exe /?" "wine build/win/lpk.exe /caps:change" \
  "wine build/win/lpk.exe /num:on /caps:off /scroll:off" \
  "wine build/win/lpkw.exe /?" "wine build/win/lpkw.exe /caps:change" >/dev/null
cat "$work/wine.md"
echo

Xvfb -displayfd 3 -noreset -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
while [ ! -s "$work/display" ]; do sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
echo "## Linux lpk against its peers on Xvfb"
echo
hyperfine -N --warmup 20 --runs 300 --style none --export-markdown "$work/x11.md" \
  "/bin/true" "build/host/bin/lpk /?" "build/host/bin/lpk /caps:change" "xdotool key Caps_Lock" \
  "build/host/bin/lpk /num:on" "build/host/bin/lpk --status" "numlockx on" >/dev/null
cat "$work/x11.md"
echo

# The goal for --status is within 1.1x of /num:on with no tap to make: on a
# busy machine one table cannot tell 10 %, so the two run in pairs, round
# after round, and each round gives its ratios.
echo "## lpk --status against lpk /num:on (no tap), paired"
echo
build/host/bin/lpk /num:on
for round in $(seq 30); do
  hyperfine -N --warmup 10 --runs 100 --style none --export-json "$work/status-$round.json" \
    "build/host/bin/lpk /num:on" "build/host/bin/lpk --status" >/dev/null
done
python3 - "$work"/status-*.json <<'EOF'
import json, statistics, sys
ratios = {"medians": [], "means": [], "minimums": []}
for path in sys.argv[1:]:
    num_on, status = (result["times"] for result in json.load(open(path))["results"])
    ratios["medians"].append(statistics.median(status) / statistics.median(num_on))
    ratios["means"].append(statistics.mean(status) / statistics.mean(num_on))
    ratios["minimums"].append(min(status) / min(num_on))
print(f"{len(sys.argv) - 1} rounds of 100 runs each; the median over the rounds of `--status` over `/num:on`: "
      + ", ".join(f"{statistics.median(values):.3f} for the {what}" for what, values in ratios.items()) + ".")
EOF
echo

# The usage path reads the locale and the catalog: against /bin/true started the same way.
echo "## Linux lpk's usage path in each language"
echo
hyperfine -N --warmup 20 --runs 300 --style none --export-markdown "$work/texts.md" \
  "env LANG=C /bin/true" "env LANG=C build/host/bin/lpk /?" \
  "env LANG=ja_JP.UTF-8 /bin/true" "env LANG=ja_JP.UTF-8 build/host/bin/lpk /?" >/dev/null
cat "$work/texts.md"
echo

echo "## Linux lpk in Wayland sessions (VM)"
echo
cmake --build build/host --target bench_attach_time lpk_linux >/dev/null
LPK_LINUX="$PWD/build/host/bin/lpk" LPK_VM_CACHE="$PWD/build/host/vm-cache" python3 bench/vm_wayland.py build/host/bin/lpk build/host/bench_attach_time 30

echo
echo "## Linux lpk under KDE Plasma (VM)"
echo
LPK_LINUX="$PWD/build/host/bin/lpk" LPK_VM_CACHE="$PWD/build/host/vm-cache" python3 bench/vm_kde.py build/host/bin/lpk 30

echo
echo "## Linux lpk under GNOME (VM)"
echo
cmake --build build/host --target bench_attach_time bench_mutter_session >/dev/null
LPK_LINUX="$PWD/build/host/bin/lpk" LPK_VM_CACHE="$PWD/build/host/vm-cache" python3 bench/vm_gnome.py build/host/bin/lpk build/host/bench_mutter_session build/host/bench_attach_time 30
