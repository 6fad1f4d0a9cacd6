#!/bin/sh
# Runs every test of lpk: unit tests, lpk.exe under Wine, the image, the Linux command under Xvfb.
set -eu
cd "$(dirname "$0")"
ctest --test-dir build/host --output-on-failure -j "$(nproc)" "$@"
