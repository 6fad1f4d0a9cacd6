#!/bin/sh
# Times lpk, lpk built from an earlier revision, numlockx and xdotool over an
# X link that holds each direction 20 ms (a remote display, as ssh -X gives),
# with the round trips each made; not a test. Run after ./build.sh:
#   bench/x11_link.sh REVISION [ROUNDS] > /tmp/x11_link.md
# Then, on the same Xvfb with no link between, this lpk against the earlier
# one in pairs, round after round (hyperfine, 50 runs each a round), each
# round giving its ratio: on a busy machine one table cannot tell 10 %.
# Needs numlockx and xdotool (apt-get install numlockx xdotool), and what the
# earlier revision builds with (libx11-dev and libxtst-dev for an Xlib-era lpk).
set -eu
cd "$(dirname "$0")/.."
. bench/earlier.sh
for tool in hyperfine numlockx xdotool Xvfb; do
  command -v "$tool" >/dev/null || { echo "bench/x11_link.sh needs $tool: apt-get install hyperfine numlockx xdotool xvfb" >&2; exit 1; }
done
revision=$1
rounds=${2:-20}
cmake --build build/host --target lpk_linux lpk_catalogs >/dev/null
work=$(mktemp -d)
runtime=$(mktemp -d)
xvfb=""
trap '[ -z "$xvfb" ] || kill "$xvfb"; remove_earlier "$work"; rm -rf "$work" "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
build_earlier "$revision" "$work" lpk_linux lpk_catalogs
echo "\`before\` is lpk built from $(git rev-parse --short "$revision"); \`lpk\` is this tree's; $rounds rounds."
echo
/usr/bin/python3 bench/x11_link.py build/host/bin/lpk "$work/before-build/bin/lpk" "$rounds"

before="$work/before-build/bin/lpk"
after="build/host/bin/lpk"
Xvfb -displayfd 3 -noreset -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
while [ ! -s "$work/display" ]; do sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
"$after" /num:on
echo
echo "Locally, this lpk over the earlier one, $rounds rounds of 50 runs each, NumLock on:"
echo
echo "| command | median of the rounds' ratios of medians | rounds where this lpk was faster |"
echo "|---|---:|---:|"
for args in /caps:change /num:on --status /?; do
  for round in $(seq "$rounds"); do
    hyperfine -N --warmup 5 --runs 50 --style none --export-json "$work/pair-$round.json" \
      "$before $args" "$after $args" >/dev/null
  done
  python3 - "$args" "$work"/pair-*.json <<'PY'
import json, statistics, sys
ratios = []
for path in sys.argv[2:]:
    before, after = (result["times"] for result in json.load(open(path))["results"])
    ratios.append(statistics.median(after) / statistics.median(before))
print(f"| `lpk {sys.argv[1]}` | {statistics.median(ratios):.2f} | {sum(r < 1 for r in ratios)} of {len(ratios)} |")
PY
  rm -f "$work"/pair-*.json
done
