"""lpk, an earlier lpk, numlockx and xdotool over an X link that holds each
direction 20 ms, side by side on one Xvfb; bench/x11_link.sh runs it.

    python3 bench/x11_link.py LPK BEFORE_LPK ROUNDS

Each round runs every command once, taking turns, so that the machine's
drift falls on all alike. A row gives the wall time of its runs and the
round trips the proxy counted on their connections."""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "linux"))
from delaying_proxy import DelayingProxy  # noqa: E402


def xvfb():
    read_end, write_end = os.pipe()
    process = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp"],
                               pass_fds=[write_end], stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        return process, ":" + f.readline().strip()


def main():
    lpk, before, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    server, display = xvfb()
    proxy = DelayingProxy(display)
    local = dict(os.environ, DISPLAY=display)
    linked = dict(os.environ, DISPLAY=proxy.display)

    def lock(switch):
        # Set directly on the server, by this tree's lpk.
        return lambda: subprocess.run([lpk, switch], env=local, check=True)

    nothing = lambda: None  # noqa: E731
    # (label, command, what makes the state the command starts from)
    commands = []
    for name, program in (("lpk", lpk), ("before", before)):
        commands += [
            (f"{name} /num:on (a tap)", [program, "/num:on"], lock("/num:off")),
            (f"{name} /num:on (no tap)", [program, "/num:on"], lock("/num:on")),
            (f"{name} /caps:change", [program, "/caps:change"], nothing),
            (f"{name} --status", [program, "--status"], nothing),
        ]
    commands += [
        ("numlockx on (a tap)", ["numlockx", "on"], lock("/num:off")),
        ("numlockx on (no tap)", ["numlockx", "on"], lock("/num:on")),
        ("xdotool key Caps_Lock", ["xdotool", "key", "Caps_Lock"], nothing),
    ]
    times = {label: [] for label, _, _ in commands}
    trips = {label: [] for label, _, _ in commands}
    try:
        for _ in range(rounds):
            for label, command, prepare in commands:
                prepare()
                connections = len(proxy.round_trips)
                started = time.monotonic()
                subprocess.run(command, env=linked, check=True, stdout=subprocess.DEVNULL)
                times[label].append((time.monotonic() - started) * 1000)
                trips[label].append(sum(proxy.round_trips[connections:]))
    finally:
        proxy.close()
        server.terminate()
        server.wait()
    print("| command | median ms | p10 | p90 | round trips |")
    print("|---|---:|---:|---:|---:|")
    for label, _, _ in commands:
        values = sorted(times[label])
        counts = sorted(set(trips[label]))
        counted = str(counts[0]) if len(counts) == 1 else f"{counts[0]} to {counts[-1]}"
        print(f"| `{label}` | {statistics.median(values):.0f} | {values[len(values) // 10]:.0f} "
              f"| {values[len(values) * 9 // 10]:.0f} | {counted} |")

if __name__ == "__main__":
    main()
