"""The Linux lpk on a real kernel's virtual terminals, under QEMU, read back with setleds.

LPK_LINUX names the command under test; LPK_VM_RELEASE the Debian release
whose kernel boots (vm.py)."""

import os
import shutil
import tempfile
import unittest

import vm

LPK = os.environ["LPK_LINUX"]

INIT = r"""#!/bin/sh
export PATH=/usr/bin:/bin:/sbin
mount -t devtmpfs dev /dev
mount -t proc proc /proc
mount -t sysfs sys /sys
""" + vm.LOAD_MODULES + r"""
# As a desktop's udev rule would: the users group may write /dev/uinput.
chgrp 100 /dev/uinput
chmod 0660 /dev/uinput

# The VT's lock flags as setleds reads them: NumLock,off,CapsLock,on,...
flags() { setleds -F < "$1" 2>&1 | sed -n 's/^Current flags: *//p' | tr -s ' ' | tr ' ' ','; }
# The keyboard LEDs the kernel shows in sysfs, for each lock: 0 or 1.
leds() { for led in numlock capslock scrolllock; do cat /sys/class/leds/input*::$led/brightness | head -n 1; done | tr '\n' ','; }
hex() { v=$(xxd -p "$1" | tr -d '\n'); echo "${v:--}"; }
# run NAME TTY COMMAND...: runs it, then reports its status, the TTY's flags, the LEDs and its standard error.
run() {
  name=$1; tty=$2; shift 2
  "$@" > /tmp/out 2> /tmp/err
  status=$?
  echo "RESULT $name $status $(flags "$tty") $(leds) $(hex /tmp/err)"
}
as_user() { /usr/bin/setpriv --reuid=1000 --regid=1000 --clear-groups "$@"; }
as_seat_user() { /usr/bin/setpriv --reuid=1001 --regid=100 --clear-groups "$@"; }

. /scenario.sh
echo "SCENARIO DONE"
poweroff -f
"""

KEYS = {"num": "NumLock", "caps": "CapsLock", "scroll": "ScrollLock"}


def scenario():
    lines = []
    # Root on tty1, the foreground VT: every action from both states.
    for key in ("num", "caps"):
        for action in ("on", "off", "change"):
            for start in ("off", "on"):
                sign = "+" if start == "on" else "-"
                lines.append(f"setleds -F {sign}{key} < /dev/tty1")
                lines.append(f"run root_{key}_{action}_from_{start} /dev/tty1 lpk /{key}:{action} < /dev/tty1")
    lines.append("setleds -F -num -caps < /dev/tty1")
    lines.append("run bad_between_good /dev/tty1 lpk /num:on /caps=on /caps:on < /dev/tty1")
    # ScrollLock sets the flag, and the console's output is not held.
    lines.append("run scroll_on /dev/tty1 lpk /scroll:on < /dev/tty1")
    lines.append("timeout 10 sh -c 'echo not held > /dev/tty1'; echo RESULT scroll_output $?")
    lines.append("run scroll_off /dev/tty1 lpk /scroll:off < /dev/tty1")
    # A user logged in on tty2: it is their controlling terminal.
    lines.append("setleds -F -num -caps < /dev/tty2")
    lines.append("run user_num_on /dev/tty2 setsid -c /usr/bin/setpriv --reuid=1000 --regid=1000 --clear-groups "
                 "lpk /num:on < /dev/tty2")
    lines.append("run user_caps_change /dev/tty2 setsid -c /usr/bin/setpriv --reuid=1000 --regid=1000 --clear-groups "
                 "lpk /caps:change < /dev/tty2")
    # A user handed a VT that is not theirs, and one with neither a VT nor uinput.
    lines.append("chmod 666 /dev/tty3")
    lines.append("run user_other_vt /dev/tty3 as_user lpk /num:on < /dev/tty3")
    lines.append("run user_nothing /dev/tty1 as_user lpk /num:change < /dev/null")
    # The uinput layer on the console: the kernel's console reads the virtual keyboard.
    lines.append("setleds -F -num -caps < /dev/tty1")
    lines.append("run uinput_root_caps_on /dev/tty1 env LPK_KEYBOARD=uinput lpk /caps:on < /dev/tty1")
    lines.append("run uinput_user_num_on /dev/tty1 as_seat_user env LPK_KEYBOARD=uinput lpk /num:on /caps:on "
                 "< /dev/tty1")
    # --status against setleds -F, as root and as the user logged in on tty2; its line as NAME_out.
    lines.append("out() { echo \"RESULT ${1}_out $(hex /tmp/out)\"; }")
    for name, tty, flags, user in (("status_root_num_scroll", "tty1", "+num -caps +scroll", ""),
                                   ("status_root_caps", "tty1", "-num +caps -scroll", ""),
                                   ("status_user", "tty2", "-num +caps +scroll",
                                    "setsid -c /usr/bin/setpriv --reuid=1000 --regid=1000 --clear-groups ")):
        lines.append(f"setleds -F {flags} < /dev/{tty}")
        lines.append(f"run {name} /dev/{tty} {user}lpk --status < /dev/{tty}; out {name}")
    # A state saved, changed, and put back.
    lines.append("setleds -F +num -caps +scroll < /dev/tty1")
    lines.append("lpk --status < /dev/tty1 > /tmp/saved")
    lines.append("setleds -F -num +caps -scroll < /dev/tty1")
    lines.append("run status_restored /dev/tty1 sh -c 'lpk $(cat /tmp/saved)' < /dev/tty1")
    return "\n".join(lines) + "\n"


def flag(state, name):
    fields = state.split(",")
    return fields[fields.index(name) + 1] == "on"


class Console(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        _, vmlinuz, _ = vm.kernel()
        work = tempfile.mkdtemp(prefix="lpk-console-vm-")
        try:
            initrd = os.path.join(work, "initrd.cpio")
            vm.initramfs(initrd, INIT, binaries=[LPK, shutil.which("setleds"), shutil.which("setpriv")], files={
                **vm.staged_modules(["evdev", "uinput"]),
                "/scenario.sh": scenario().encode(),
                "/etc/passwd": b"root:x:0:0::/root:/bin/sh\nuser:x:1000:1000::/tmp:/bin/sh\nseat:x:1001:100::/tmp:/bin/sh\n",
                "/etc/group": b"root:x:0:\nusers:x:100:seat\nuser:x:1000:\n",
            })
            cls.serial = vm.boot(vmlinuz, initrd, log=os.path.join(vm.CACHE, "console-serial.log"))
        finally:
            shutil.rmtree(work)
        cls.results = vm.results(cls.serial)

    def result(self, name):
        self.assertIn(name, self.results, self.serial[-3000:])
        status, state, leds, err = self.results[name]
        return int(status), state, leds, b"" if err == "-" else bytes.fromhex(err)

    def test_the_vm_ran_every_case(self):
        self.assertIn("SCENARIO DONE", self.serial, self.serial[-3000:])

    def test_root_on_a_vt_from_both_states(self):
        for key in ("num", "caps"):
            for action in ("on", "off", "change"):
                for start in (False, True):
                    name = f"root_{key}_{action}_from_{'on' if start else 'off'}"
                    with self.subTest(name):
                        status, state, leds, err = self.result(name)
                        want = {"on": True, "off": False, "change": not start}[action]
                        self.assertEqual((status, err), (0, b""))
                        self.assertEqual(flag(state, KEYS[key]), want)
                        # The keyboard's LEDs follow the foreground VT's flags.
                        self.assertEqual(leds.split(",")[0 if key == "num" else 1], "1" if want else "0")

    def test_a_bad_argument_between_two_good_ones(self):
        status, state, _, err = self.result("bad_between_good")
        self.assertEqual((status, err), (1, b"Unknown switch - /caps=on\n"))
        self.assertTrue(flag(state, "NumLock") and flag(state, "CapsLock"))

    def test_scroll_lock_sets_the_flag_without_holding_the_console(self):
        status, state, leds, _ = self.result("scroll_on")
        self.assertEqual(status, 0)
        self.assertTrue(flag(state, "ScrollLock"))
        self.assertEqual(leds.split(",")[2], "1")
        self.assertEqual(self.results["scroll_output"], ["0"])
        status, state, _, _ = self.result("scroll_off")
        self.assertEqual(status, 0)
        self.assertFalse(flag(state, "ScrollLock"))

    def test_a_user_logged_in_on_the_vt(self):
        status, state, _, err = self.result("user_num_on")
        self.assertEqual((status, err), (0, b""))
        self.assertTrue(flag(state, "NumLock"))
        status, state, _, err = self.result("user_caps_change")
        self.assertEqual((status, err), (0, b""))
        self.assertTrue(flag(state, "CapsLock"))

    def test_a_user_who_cannot_act_gets_status_2_and_the_fix(self):
        status, state, _, err = self.result("user_other_vt")
        self.assertEqual(status, 2)
        self.assertFalse(flag(state, "NumLock"))
        self.assertRegex(err, rb"^lpk: /num:on: cannot set the console's lock keys: .*\n$")
        status, _, _, err = self.result("user_nothing")
        self.assertEqual(status, 2)
        self.assertRegex(err, rb"^lpk: /num:change: no write access to /dev/uinput: .*\n$")

    def test_the_uinput_layer_on_the_console(self):
        status, state, leds, err = self.result("uinput_root_caps_on")
        self.assertEqual((status, err), (0, b""))
        self.assertTrue(flag(state, "CapsLock"))
        self.assertFalse(flag(state, "NumLock"))
        status, state, leds, err = self.result("uinput_user_num_on")
        self.assertEqual((status, err), (0, b""))
        self.assertTrue(flag(state, "NumLock") and flag(state, "CapsLock"))

    def test_status_reads_what_setleds_reads(self):
        for name, want in (("status_root_num_scroll", "/num:on /caps:off /scroll:on\n"),
                           ("status_root_caps", "/num:off /caps:on /scroll:off\n"),
                           ("status_user", "/num:off /caps:on /scroll:on\n")):
            with self.subTest(name):
                status, state, _, err = self.result(name)
                self.assertEqual((status, err), (0, b""))
                self.assertIn(f"{name}_out", self.results)
                self.assertEqual(bytes.fromhex(self.results[f"{name}_out"][0]).decode(), want)
                self.assertEqual(" ".join(f"/{key}:{'on' if flag(state, lock) else 'off'}"
                                          for key, lock in KEYS.items()) + "\n", want)

    def test_a_saved_state_comes_back(self):
        status, state, _, err = self.result("status_restored")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual([flag(state, lock) for lock in KEYS.values()], [True, False, True])


if __name__ == "__main__":
    unittest.main()
