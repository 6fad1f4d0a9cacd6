#!/bin/sh
# Runs every test of lpk: unit tests (also under ASan and UBSan), bounded fuzz
# runs, lpk.exe under Wine, its image, and the Linux command under Xvfb.
# Extra arguments go to both ctest runs, e.g. ./test.sh -R wine
set -eu
cd "$(dirname "$0")"
status=0
ctest --test-dir build/sanitize --output-on-failure -j "$(nproc)" "$@" || status=1
ctest --test-dir build/host --output-on-failure -j "$(nproc)" "$@" || status=1
exit $status
