#!/bin/sh
# Measures the run lock of the Linux lpk; not a test. Run after ./build.sh:
#   bench/run_lock.sh [REVISION] > /tmp/run_lock.md
# REVISION, a commit without the lock, is built aside and timed beside this
# tree's lpk on the same Xvfb. Copy the tables into docs/benchmarks.md.
set -eu
cd "$(dirname "$0")/.."
. bench/earlier.sh
command -v hyperfine >/dev/null || { echo "bench/run_lock.sh needs hyperfine: apt-get install hyperfine" >&2; exit 1; }
revision=${1:-}
cmake --build build/host --target lpk_linux bench_run_lock_cost bench_lpk_timed_lock >/dev/null
work=$(mktemp -d)
# lpk's lock does not follow XDG_RUNTIME_DIR; a private one still keeps the
# other programs of the session out of the runs.
runtime=$(mktemp -d /dev/shm/lpk-bench.XXXXXX 2>/dev/null || mktemp -d)
xvfb=""
trap '[ -z "$xvfb" ] || kill "$xvfb"; remove_earlier "$work"; rm -rf "$work" "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"

before=""
if [ -n "$revision" ]; then
  build_earlier "$revision" "$work" lpk_linux
  before="$work/before-build/bin/lpk"
fi

Xvfb -displayfd 3 -noreset -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
while [ ! -s "$work/display" ]; do sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

echo "## The run lock (Linux)"
echo
echo "### A lone tap run on Xvfb"
echo
if [ -n "$before" ]; then
  echo "\`before\` is lpk built from $(git rev-parse --short "$revision"), without the lock."
  echo
fi
# Before and after take turns, three times 100 runs each, so that the
# machine's drift falls on both alike; the rows pool each one's runs.
after="build/host/bin/lpk /caps:change"
hyperfine -N --warmup 20 --runs 100 --style none --export-json "$work/lone.json" \
  ${before:+"$before /caps:change"} "$after" ${before:+"$before /caps:change"} "$after" \
  ${before:+"$before /caps:change"} "$after" >/dev/null
python3 bench/distribution.py "$work/lone.json" "$work/before-build/bin/lpk"
echo

echo "### The lock's own cost"
echo
echo "| where the lock file is | take() and release(), mean µs of 100000 |"
echo "|---|---:|"
# Where lpk finds this user's lock: /run/user/UID where that is the user's, else /tmp/lpk-UID.
home=/run/user/$(id -u)
[ -d "$home" ] && [ ! -L "$home" ] && [ -O "$home" ] || home=/tmp/lpk-$(id -u)
echo "| \`$home\` on $(findmnt -n -o FSTYPE --target "$(dirname "$home")" | head -n 1) |" \
  "$(build/host/bench_run_lock_cost 100000) |"
# root has no /run/user/0 here: a user id of its own with one, as logind makes it, shows that path too.
if [ "$(id -u)" = 0 ] && [ -d /run/user ]; then
  uid=45999
  mkdir -m 0700 "/run/user/$uid" && chown "$uid:$uid" "/run/user/$uid"
  echo "| \`/run/user/UID\` on $(findmnt -n -o FSTYPE --target /run/user | head -n 1) (user $uid) |" \
    "$(setpriv --reuid=$uid --regid=$uid --clear-groups build/host/bench_run_lock_cost 100000) |"
  rm -rf "/run/user/$uid"
fi
echo

echo "### The wait for the lock when runs start together"
echo
python3 bench/run_lock.py build/host/bin/bench_lpk_timed_lock 60
