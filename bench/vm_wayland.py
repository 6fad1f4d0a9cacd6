"""Times lpk in the Wayland VM (sway, weston): from its start to the compositor
showing the new state, against lpk /? and against the compositor's own attach
time, measured apart by bench_attach_time. Prints Markdown tables.

  bench/vm_wayland.py LPK ATTACH_TIME [RUNS]"""

import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "vm"))
import distribution  # noqa: E402
import test_wayland  # noqa: E402
import vm  # noqa: E402

lpk, attach_time = sys.argv[1], sys.argv[2]
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 30

scenario = ["t() { s=$(date +%s%N); \"$@\" >/dev/null 2>&1; e=$(date +%s%N); echo $(((e - s) / 1000)); }"]
for compositor, command in test_wayland.COMPOSITORS.items():
    scenario.append(f"start_compositor {compositor} {command}")
    scenario.append(f"for i in $(seq {runs}); do")
    scenario.append(f"  echo \"TIME {compositor} usage $(t as_user /run/lpk/lpk /?)\"")
    scenario.append(f"  echo \"TIME {compositor} tap $(t as_user /run/lpk/lpk /caps:change)\"")
    scenario.append(f"  echo \"TIME {compositor} attach $(as_user /run/lpk/attach_time)\"")
    scenario.append("done")
    scenario.append("stop_compositor")
scenario.append("echo o > /proc/sysrq-trigger")
scenario.append("sleep 10")

serial = test_wayland.boot_session("\n".join(scenario) + "\n", {"lpk": lpk, "attach_time": attach_time},
                                   os.path.join(vm.CACHE, "bench-serial.log"))

times = {}
for line in serial.splitlines():
    if "TIME " in line:
        fields = line[line.index("TIME "):].split()
        compositor, what, values = fields[1], fields[2], fields[3:]
        if what == "attach" and len(values) == 2:
            times.setdefault((compositor, "created"), []).append(float(values[0]))
            times.setdefault((compositor, "attach"), []).append(float(values[1]))
        elif what != "attach" and values:
            times.setdefault((compositor, what), []).append(int(values[0]) / 1000)

labels = {
    "usage": "`lpk /?` (usage, no key)",
    "tap": "`lpk /caps:change`, start to the LEDs showing it",
    "created": "virtual keyboard created (bench_attach_time)",
    "attach": "compositor takes it (bench_attach_time)",
}
print(f"{runs} runs of each in the VM (QEMU TCG, 1 vCPU). lpk is timed from outside, including the")
print("`setpriv` that starts it as the session user; the attach times are measured inside bench_attach_time.")
print()
for compositor in test_wayland.COMPOSITORS:
    print(f"### {compositor}")
    print()
    print(distribution.HEADER)
    for what in ("usage", "tap", "created", "attach"):
        print(distribution.row(labels[what], times.get((compositor, what), [])))
    tap = times.get((compositor, "tap"), [])
    attach = times.get((compositor, "attach"), [])
    usage = times.get((compositor, "usage"), [])
    if tap and attach and usage:
        beyond = statistics.median(tap) - statistics.median(usage) - statistics.median(attach)
        print()
        print(f"Median tap run beyond `lpk /?` and the compositor's attach time: {beyond:.1f} ms.")
    print()
