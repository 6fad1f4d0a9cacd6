"""Times lpk in the GNOME VM (mutter 43 on bookworm, 48 on trixie): from its
start to mutter showing the new state, with no uinput access (the mutter
layer; on trixie mutter's EIS) and with it (the uinput layer; on trixie
mutter's EIS still), against lpk /? in the same session, and counts the
RemoteDesktop sessions started and the EIS connections asked for; the set-up each layer waits for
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
            # Every Start and ConnectToEIS, as the session bus carries them.
            "as_user dbus-monitor --session \"type='method_call',interface='org.gnome.Mutter.RemoteDesktop.Session',"
            "member='Start'\" \"type='method_call',interface='org.gnome.Mutter.RemoteDesktop.Session',"
            "member='ConnectToEIS'\" >/tmp/starts 2>&1 &",
            "wait_for /tmp/starts NameLost 300",
            "for i in 1 2 3 4 5 6; do as_user /run/lpk/lpk /caps:change; done",
            "as_user /run/lpk/lpk /num:off /caps:off"]
for layer, access in (("mutter", "off"), ("uinput", "on")):
    program, _ = SETUP[layer]
    scenario += [f"uinput_access {access}",
                 "starts=$(grep -c 'member=Start$' /tmp/starts); eis=$(grep -c 'member=ConnectToEIS$' /tmp/starts)",
                 f"for i in $(seq {runs}); do",
                 f"  echo \"TIME {layer} usage $(t /run/lpk/lpk /?)\"",
                 f"  echo \"TIME {layer} tap $(t /run/lpk/lpk /caps:change)\"",
                 # NumLock stays off: a run that reads and needs no tap.
                 f"  echo \"TIME {layer} read $(t /run/lpk/lpk /num:off)\"",
                 # All three locks read: CreateSession and its properties, never Start.
                 f"  echo \"TIME {layer} status $(t /run/lpk/lpk --status)\"",
                 f"  echo \"TIME {layer} setup $(as_user {program})\"",
                 "done",
                 f"echo \"CALLS {layer} $(($(grep -c 'member=Start$' /tmp/starts) - starts)) "
                 f"$(($(grep -c 'member=ConnectToEIS$' /tmp/starts) - eis))\""]

serial = desktop.boot("gnome", "\n".join(scenario) + "\n",
                      {"lpk": lpk, "mutter_session": mutter_session, "attach_time": attach_time},
                      os.path.join(vm.CACHE, "bench-gnome-serial.log"), timeout=3600)

times = {}
calls = {}
for line in serial.splitlines():
    if "CALLS " in line:
        fields = line[line.index("CALLS "):].split()
        calls[fields[1]] = (fields[2], fields[3]) if len(fields) == 4 else ("-", "-")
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
print(f"{runs} runs of each in the GNOME VM (QEMU TCG, 2 vCPUs, Debian {vm.RELEASE}). lpk is timed from outside,")
print("including the `setpriv` that starts it as the session user; the set-up steps are timed inside")
print("bench_mutter_session and bench_attach_time, each from the end of the one before.")
print()
for layer in ("mutter", "uinput"):
    print(f"### {titles[layer]}")
    print()
    print(distribution.HEADER)
    for what in ("usage", "tap", "read", "status") + SETUP[layer][1]:
        print(distribution.row(labels[what], times.get((layer, what), [])))
    started, eis = calls.get(layer, ("-", "-"))
    print()
    beside = f", and bench_mutter_session's {runs}, which start one each" if layer == "mutter" else ""
    print(f"The session bus carried {started} Start and {eis} ConnectToEIS calls in these {runs * 4} lpk runs"
          f"{beside}.")
    tap, read, status, usage = (times.get((layer, what), []) for what in ("tap", "read", "status", "usage"))
    if tap and read and status and usage:
        print()
        print(f"Medians beyond `lpk /?`: a tap run {statistics.median(tap) - statistics.median(usage):.1f} ms, "
              f"a read {statistics.median(read) - statistics.median(usage):.1f} ms, "
              f"--status {statistics.median(status) - statistics.median(usage):.1f} ms.")
    print()
