"""Times lpk in the KDE Plasma VM (KWin 5.27), through each of its ways into KWin:
from its start to KWin's keystate (KWin layer) or the LEDs (uinput layer)
showing a tap, against lpk /? in the same session. Prints Markdown tables.

  bench/vm_kde.py LPK [RUNS]"""

import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "vm"))
import desktop  # noqa: E402
import distribution  # noqa: E402
import test_kde  # noqa: E402
import vm  # noqa: E402

lpk = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 30

# Each tap run ends only once lpk has seen the tap land (keystate or LEDs),
# so its run time (µs), taken from bash's clock without a process, is the time
# from its start to the tap showing. After each the readers must show the
# new CapsLock, or the run counts as wrong.
scenario = [r"""t() { local s=${EPOCHREALTIME/./}; "$@" >/dev/null 2>&1; status=$?; took=$((${EPOCHREALTIME/./} - s)); }
tap() {
  read_state
  want=${ps2%,*},$((1 - ${ps2#*,}))
  t as_user /run/lpk/lpk /caps:change
  settle "$want"
  if [ $status = 0 ] && shows "$want"; then echo "TIME $1 $2 $took"; else echo "WRONG $1 $2 $status $ps2 $every $locked"; fi
}"""]
for layer in test_kde.LAYERS:
    scenario += test_kde.LAYERS[layer]
    # The first tap after the desktop file appears waits for KWin to read it.
    scenario.append(f"tap {layer} first")
    scenario.append(f"for i in $(seq {runs}); do")
    scenario.append(f"  t as_user /run/lpk/lpk /?; echo \"TIME {layer} usage $took\"")
    scenario.append(f"  tap {layer} tap")
    scenario.append("done")

serial = desktop.boot("kde", "\n".join(scenario) + "\n",
                      {"lpk": lpk, "lpk.desktop": test_kde.DESKTOP_FILE.encode()},
                      os.path.join(vm.CACHE, "bench-kde-serial.log"))

times, wrong = {}, {}
for line in serial.splitlines():
    for word in ("TIME ", "WRONG "):
        if word in line:
            fields = line[line.index(word):].split()
            if word == "TIME " and len(fields) == 4:
                times.setdefault((fields[1], fields[2]), []).append(int(fields[3]) / 1000)
            elif word == "WRONG ":
                wrong[fields[1]] = wrong.get(fields[1], 0) + 1

labels = {
    "usage": "`lpk /?` (usage, no key)",
    "tap": "`lpk /caps:change`, start to the tap showing",
    "first": "the first `/caps:change` of the layer",
}
print(f"{runs} runs of each in the VM (QEMU TCG, 2 vCPUs), after one first tap per layer. lpk is timed")
print("from outside, including the `setpriv` and `env` that start it as the session user.")
print()
for layer, title in (("uinput", "uinput layer (write access to /dev/uinput, no desktop file)"),
                     ("kwin", "KWin layer (desktop file, no uinput access)")):
    print(f"### {title}")
    print()
    print(distribution.HEADER)
    for what in ("usage", "tap", "first"):
        print(distribution.row(labels[what], times.get((layer, what), [])))
    print()
    tap, usage = times.get((layer, "tap"), []), times.get((layer, "usage"), [])
    if tap and usage:
        print(f"Median tap run beyond `lpk /?`: {statistics.median(tap) - statistics.median(usage):.1f} ms. ", end="")
    print(f"Tap runs that ended wrong or left a reader behind: {wrong.get(layer, 0)}.")
    print()
