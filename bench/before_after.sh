#!/bin/sh
# Times the Linux lpk of this tree beside one built from an earlier revision,
# on one Xvfb and in one go; not a test. Run after ./build.sh:
#   bench/before_after.sh REVISION > /tmp/before_after.md
# The runs take turns (three rounds of 100 each), so that the machine's drift
# falls on both alike; each row pools one command's runs. Copy the tables
# into docs/benchmarks.md.
set -eu
cd "$(dirname "$0")/.."
. bench/earlier.sh
command -v hyperfine >/dev/null || { echo "bench/before_after.sh needs hyperfine: apt-get install hyperfine" >&2; exit 1; }
revision=$1
cmake --build build/host --target lpk_linux lpk_catalogs >/dev/null
work=$(mktemp -d)
runtime=$(mktemp -d /dev/shm/lpk-bench.XXXXXX 2>/dev/null || mktemp -d)
xvfb=""
trap '[ -z "$xvfb" ] || kill "$xvfb"; remove_earlier "$work"; rm -rf "$work" "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"

build_earlier "$revision" "$work" lpk_linux lpk_catalogs
before="$work/before-build/bin/lpk"
after="build/host/bin/lpk"

Xvfb -displayfd 3 -noreset -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
while [ ! -s "$work/display" ]; do sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
# NumLock on, so that /num:on needs no tap; CapsLock is tapped by every /caps:change.
"$after" /num:on

# compare TITLE ARGUMENTS...: one table, before and after, each command pooled.
compare() {
  title=$1
  shift
  echo "### $title"
  echo
  set -- "$before $*" "$after $*"
  hyperfine -N --warmup 20 --runs 100 --style none --export-json "$work/times.json" \
    "$1" "$2" "$1" "$2" "$1" "$2" >/dev/null
  python3 bench/distribution.py "$work/times.json" "$before"
  echo
}

echo "\`before\` is lpk built from $(git rev-parse --short "$revision"); the other rows are this tree's."
echo
compare "A tap run on Xvfb" /caps:change
compare "A run that needs no tap on Xvfb" /num:on
compare "--status on Xvfb" --status
export LANG=C
compare "The usage path, English" /?
export LANG=ja_JP.UTF-8
compare "The usage path, Japanese" /?
