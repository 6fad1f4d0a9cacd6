"""The run lock's wait when lpk runs start together on an X display: each
run's time in take(), from lpk built with take() timed (bench_lpk_timed_lock).
Prints a Markdown table.

  bench/run_lock.py TIMED_LPK [ROUNDS]   (DISPLAY and XDG_RUNTIME_DIR set)"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import distribution  # noqa: E402

lpk = sys.argv[1]
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 30


def start_together(count, waits):
    """count runs of /caps:change, each held in a shell until one pipe closes, then let go at once."""
    read_end, write_end = os.pipe()
    env = dict(os.environ, LPK_BENCH_WAITS=waits)
    runs = [subprocess.Popen(["sh", "-c", 'read -r _; exec "$0" /caps:change', lpk], stdin=read_end, env=env)
            for _ in range(count)]
    os.close(read_end)
    os.close(write_end)
    return [run.wait(timeout=60) for run in runs]


print(f"{rounds} rounds of each: every run is `lpk /caps:change`; a row is every run's wait for the lock, "
      "in ms.\n")
print(distribution.HEADER)
failed = 0
with tempfile.TemporaryDirectory() as work:
    for count in (1, 2, 4, 8):
        waits_file = os.path.join(work, f"waits-{count}")
        for _ in range(rounds):
            failed += sum(status != 0 for status in start_together(count, waits_file))
        with open(waits_file) as f:
            waits = [int(line) / 1000 for line in f]
        if count == 1:
            lone = sorted(waits)
        label = "a lone run" if count == 1 else f"{count} runs started together"
        print(distribution.row(label, waits))
print(f"\nA lone run's take(), the first in a fresh process: median {lone[len(lone) // 2] * 1000:.0f} µs, "
      f"most {lone[-1] * 1000:.0f} µs.")
print(f"Runs that did not end with status 0: {failed}.")
