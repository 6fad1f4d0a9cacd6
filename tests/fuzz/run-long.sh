#!/bin/sh
# A longer fuzzing run than CI's, both targets side by side:
#   tests/fuzz/run-long.sh [SECONDS]     (default 600; after ./build.sh)
# New inputs stay in build/sanitize/tests/fuzz/corpus/, findings in .../findings/.
set -eu
cd "$(dirname "$0")/../.."
seconds=${1:-600}
fuzz=build/sanitize/tests/fuzz
for target in split run; do
  mkdir -p "$fuzz/corpus/$target" "$fuzz/findings"
  "$fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$fuzz/findings/$target-" "$fuzz/corpus/$target" "tests/fuzz/corpus/$target" \
    >"$fuzz/$target.log" 2>&1 &
done
wait
for target in split run; do
  echo "fuzz_$target: $(grep -E '^Done' "$fuzz/$target.log")," \
    "corpus $(ls "$fuzz/corpus/$target" | wc -l) files," \
    "findings $(ls "$fuzz/findings" | grep -c "^$target-" || true)"
done
