"""Times lpk in the GNOME VM (mutter 43): from its start to mutter showing the
new state, through the mutter layer (no uinput access) and through the uinput
layer, against lpk /? in the same session; the set-up each layer waits for
(mutter's RemoteDesktop session; mutter taking a virtual keyboard) is timed
apart by bench_mutter_session and bench_attach_time. Prints Markdown tables.

  bench/vm_gnome.py LPK MUTTER_SESSION ATTACH_TIME [RUNS]"""

import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "vm"))
import desktop  # noqa: E402
import distribution  # noqa: E402
import vm  # noqa: E402

lpk, mutter_session, attach_time = sys.argv[1:4]
runs = int(sys.argv[4]) if len(sys.argv) > 4 else 30

# What each layer's set-up program prints, in order.
SETUP = {
    "mutter": ("/run/lpk/mutter_session", ("connect", "create", "read_locks", "start", "tap_shown", "stop")),
    "uinput": ("/run/lpk/attach_time", ("created", "attach")),
}
# Microseconds of one command as the session's user, setpriv included.
scenario = ["t() { s=$(date +%s%N); as_user \"$@\" >/dev/null 2>&1; e=$(date +%s%N); echo $(((e - s) / 1000)); }",
            # mutter's main thread lags for a while after it starts: a few
            # untimed runs first, and every lock off.
            "uinput_access off",
            "for i in 1 2 3 4 5 6; do as_user /run/lpk/lpk /caps:change; done",
            "as_user /run/lpk/lpk /num:off /caps:off"]
for layer, access in (("mutter", "off"), ("uinput", "on")):
    program, _ = SETUP[layer]
    scenario += [f"uinput_access {access}",
                 f"for i in $(seq {runs}); do",
                 f"  echo \"TIME {layer} usage $(t /run/lpk/lpk /?)\"",
                 f"  echo \"TIME {layer} tap $(t /run/lpk/lpk /caps:change)\"",
                 # NumLock stays off: a run that reads and needs no tap.
                 f"  echo \"TIME {layer} read $(t /run/lpk/lpk /num:off)\"",
                 # All three locks read: CreateSession and its properties, never Start.
                 f"  echo \"TIME {layer} status $(t /run/lpk/lpk --status)\"",
                 f"  echo \"TIME {layer} setup $(as_user {program})\"",
                 "done"]

serial = desktop.boot("gnome", "\n".join(scenario) + "\n",
                      {"lpk": lpk, "mutter_session": mutter_session, "attach_time": attach_time},
                      os.path.join(vm.CACHE, "bench-gnome-serial.log"), timeout=3600)

times = {}
for line in serial.splitlines():
    if "TIME " not in line:
        continue
    fields = line[line.index("TIME "):].split()
    layer, what, values = fields[1], fields[2], fields[3:]
    if what == "setup":
        steps = SETUP[layer][1]
        if len(values) == len(steps):
            for step, value in zip(steps, values):
                times.setdefault((layer, step), []).append(float(value))
    elif values:
        times.setdefault((layer, what), []).append(int(values[0]) / 1000)

labels = {
    "usage": "`lpk /?` (usage, no key)",
    "tap": "`lpk /caps:change`, start to mutter showing it",
    "read": "`lpk /num:off` with NumLock off (a read, no tap)",
    "status": "`lpk --status` (three locks read, no tap)",
    "connect": "session bus connection (bench_mutter_session)",
    "create": "CreateSession",
    "read_locks": "NumLockState and CapsLockState read",
    "start": "Start",
    "tap_shown": "a tap until the property shows it",
    "stop": "Stop",
    "created": "virtual keyboard created (bench_attach_time)",
    "attach": "mutter takes it (bench_attach_time)",
}
titles = {
    "mutter": "mutter layer (no access to /dev/uinput)",
    "uinput": "uinput layer (with access to /dev/uinput)",
}
print(f"{runs} runs of each in the GNOME VM (QEMU TCG, 2 vCPUs, mutter 43). lpk is timed from outside,")
print("including the `setpriv` that starts it as the session user; the set-up steps are timed inside")
print("bench_mutter_session and bench_attach_time, each from the end of the one before.")
print()
for layer in ("mutter", "uinput"):
    print(f"### {titles[layer]}")
    print()
    print(distribution.HEADER)
    for what in ("usage", "tap", "read", "status") + SETUP[layer][1]:
        print(distribution.row(labels[what], times.get((layer, what), [])))
    tap, read, status, usage = (times.get((layer, what), []) for what in ("tap", "read", "status", "usage"))
    if tap and read and status and usage:
        print()
        print(f"Medians beyond `lpk /?`: a tap run {statistics.median(tap) - statistics.median(usage):.1f} ms, "
              f"a read {statistics.median(read) - statistics.median(usage):.1f} ms, "
              f"--status {statistics.median(status) - statistics.median(usage):.1f} ms.")
    print()
