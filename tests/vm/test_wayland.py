"""The Linux lpk in Wayland sessions (sway and weston) on a real kernel under QEMU.

lpk runs as the session's unprivileged user through the uinput layer; the
state is read back from the LEDs the compositor writes to QEMU's PS/2
keyboard and from the locked modifiers wev, a Wayland client, is sent, and
again a second later from every keyboard's LEDs and wev. Under sway also
--status, and a second layout shown by the ScrollLock LED. LPK_LINUX names
the command under test."""

import os
import subprocess
import unittest

import vm

LPK = os.environ["LPK_LINUX"]
WESTON = "weston --backend=drm-backend.so --shell=kiosk-shell.so --use-pixman"
COMPOSITORS = {
    # sway refuses root and needs virtio's GPU; pixman spares it a GL driver.
    "sway": "env WLR_RENDERER=pixman WLR_NO_HARDWARE_CURSORS=1 sway -c /run/lpk/sway.config",
    # Debian 12's weston 10 has no seatd launcher: it opens its devices
    # through logind, which this VM has none of, or as root, on a VT of its
    # own. Later westons take them through seatd, as the user.
    "weston": f"as_root {WESTON} --tty=1" if vm.RELEASE == "bookworm" else WESTON,
}
# wev's locked modifiers: CapsLock is Lock, NumLock is Mod2.
LOCK, MOD2 = 0x2, 0x10


# --status from two states; then a second layout made active, which xkb's
# grp_led:scroll shows on the ScrollLock LED, with NumLock and CapsLock off.
SWAY_CASES = [
    "run sway_setup_status_a /num:on /caps:off",
    "run sway_status_num_on_caps_off --status",
    "run sway_setup_status_b /num:off /caps:on",
    "run sway_status_num_off_caps_on --status",
    """sway_command 'input type:keyboard xkb_layout "us,de"'""",
    "sway_command 'input type:keyboard xkb_options grp_led:scroll'",
    "run sway_setup_layout /num:off /caps:off",
    "sway_command 'input type:keyboard xkb_switch_layout 1'",
    "layout sway_layout_before",
    "run sway_layout_num_on /num:on",
    "layout sway_layout_after",
]


def cases():
    lines = []
    for compositor, command in COMPOSITORS.items():
        lines.append(f"start_compositor {compositor} {command}")
        for key in ("num", "caps"):
            for action in ("on", "off", "change"):
                for start in ("off", "on"):
                    lines.append(f"run {compositor}_setup_{key}_{action}_{start} /{key}:{start}")
                    lines.append(f"run {compositor}_{key}_{action}_from_{start} /{key}:{action}")
        lines.append(f"run {compositor}_setup_bad /num:off /caps:off")
        lines.append(f"run {compositor}_bad_between_good /num:on /caps=on /caps:on")
        lines.append(f"run {compositor}_setup_keeps /num:off /caps:on")
        lines.append(f"run {compositor}_num_on_keeps_caps /num:on")
        lines.append(f"run {compositor}_scroll /scroll:on /scroll:change")
        lines.append("chmod 0600 /dev/uinput")
        lines.append(f"run {compositor}_no_access /num:change")
        lines.append("chmod 0660 /dev/uinput")
        if compositor == "sway":
            lines += SWAY_CASES
        lines.append("stop_compositor")
    lines.append("echo SCENARIO DONE")
    lines.append("echo o > /proc/sysrq-trigger")
    return "\n".join(lines) + "\n"


def boot_session(cases_script, payload, log):
    """Boots the Wayland VM to run the session with these cases; payload's
    files (name: path or bytes) land in /run/lpk beside it. Returns the serial output."""
    image = subprocess.run(["sh", os.path.join(vm.HERE, "wayland_root.sh"), vm.RELEASE, vm.CACHE], check=True,
                           capture_output=True, text=True, timeout=1800).stdout.split()[-1]
    with open(os.path.join(vm.HERE, "wayland_session.sh"), "rb") as f:
        session = f.read() + cases_script.encode()
    files = {"/run/lpk/session.sh": session, "/run/lpk/sway.config": b"xwayland disable\n",
             "/run/lpk/watch_leds.sh": os.path.join(vm.HERE, "watch_leds.sh")}
    files.update({"/run/lpk/" + name: source for name, source in payload.items()})
    return vm.boot_root(image, "/bin/sh /run/lpk/session.sh", files, log, vm.MODULES)


class Wayland(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.serial = boot_session(cases(), {"lpk": LPK}, os.path.join(vm.CACHE, "wayland-serial.log"))
        cls.results = vm.results(cls.serial)

    def result(self, name):
        self.assertIn(name, self.results, self.serial[-4000:])
        status, leds, locked, err, _ = self.results[name]
        num, caps = (led == "1" for led in leds.split(","))
        locked = None if locked == "-" else int(locked, 16)
        return int(status), num, caps, locked, b"" if err == "-" else bytes.fromhex(err)

    def lines(self, kind):
        """The lines "KIND name fields...": name -> fields."""
        found = {}
        for line in self.serial.splitlines():
            if f"{kind} " in line:
                name, *fields = line[line.rindex(f"{kind} ") + len(kind) + 1:].split(" ")
                found[name] = fields
        return found

    def expect(self, name, status, num, caps, err=b""):
        got_status, got_num, got_caps, locked, got_err = self.result(name)
        self.assertEqual((got_status, got_err), (status, err), name)
        self.assertEqual((got_num, got_caps), (num, caps), f"{name}: the keyboard's LEDs")
        self.assertEqual((bool(locked & MOD2), bool(locked & LOCK)), (num, caps), f"{name}: what wev was told")

    def test_the_vm_ran_every_case(self):
        self.assertIn("SCENARIO DONE", self.serial, self.serial[-4000:])
        # Each compositor, not one left over from before, ran its cases to the end.
        for compositor in COMPOSITORS:
            self.assertIn(f"STOPPED {compositor} {compositor}\n", self.serial)

    def test_after_every_run_every_reader_still_agrees_a_second_later(self):
        later = self.lines("LATER")
        self.assertEqual(sorted(later), sorted(self.results), "every run read again")
        for name, (every, locked) in later.items():
            with self.subTest(name):
                _, num, caps, _, _ = self.result(name)
                keyboards = [tuple(led == "1" for led in keyboard.split(",")) for keyboard in every.split("/")]
                self.assertEqual(keyboards, [(num, caps)] * len(keyboards), f"{name}: every keyboard's LEDs a second later")
                locked = int(locked, 16)
                self.assertEqual((bool(locked & MOD2), bool(locked & LOCK)), (num, caps),
                                 f"{name}: wev's locked modifiers a second later")

    def test_status_under_sway_prints_the_state_every_reader_shows(self):
        for name, num, caps in (("sway_status_num_on_caps_off", True, False),
                                ("sway_status_num_off_caps_on", False, True)):
            with self.subTest(name):
                self.expect(name, 0, num, caps)
                line = f"/num:{'on' if num else 'off'} /caps:{'on' if caps else 'off'} /scroll:off\n"
                self.assertEqual(bytes.fromhex(self.results[name][4]), line.encode())

    def test_status_under_sway_taps_nothing_changes_no_led_and_leaves_nothing(self):
        quiet = self.lines("QUIET")
        self.assertEqual(sorted(quiet), ["sway_status_num_off_caps_on", "sway_status_num_on_caps_off"])
        for name, fields in quiet.items():
            with self.subTest(name):
                self.assertEqual(tuple(int(field) for field in fields), (0, 1, 0, 0),
                                 f"{name}: key events wev heard, LED states seen, virtual keyboards made and left")

    def test_under_sway_a_second_layout_on_the_scroll_lock_led_stays_while_num_lock_goes_on(self):
        self.expect("sway_setup_layout", 0, False, False)
        layouts = self.lines("LAYOUT")
        for when in ("before", "after"):
            with self.subTest(when):
                scroll, index = layouts[f"sway_layout_{when}"]
                self.assertEqual(set(scroll.split("/")), {"1"}, "every keyboard's ScrollLock LED")
                self.assertEqual(set(index.split("/")), {"1"}, "the active layout of every keyboard sway has")
        self.expect("sway_layout_num_on", 0, True, False)

    def test_on_off_and_change_from_both_states(self):
        for compositor in COMPOSITORS:
            for key in ("num", "caps"):
                for action in ("on", "off", "change"):
                    for start in (False, True):
                        name = f"{compositor}_{key}_{action}_from_{'on' if start else 'off'}"
                        with self.subTest(name):
                            _, num, caps, _, _ = self.result(f"{compositor}_setup_{key}_{action}_{'on' if start else 'off'}")
                            self.assertEqual(num if key == "num" else caps, start, "the state before")
                            want = {"on": True, "off": False, "change": not start}[action]
                            other = caps if key == "num" else num
                            self.expect(name, 0, want if key == "num" else other, want if key == "caps" else other)

    def test_a_bad_argument_between_two_good_ones(self):
        for compositor in COMPOSITORS:
            with self.subTest(compositor):
                self.expect(f"{compositor}_bad_between_good", 1, True, True, b"Unknown switch - /caps=on\n")

    def test_num_lock_on_leaves_caps_lock_on(self):
        for compositor in COMPOSITORS:
            with self.subTest(compositor):
                self.expect(f"{compositor}_setup_keeps", 0, False, True)
                self.expect(f"{compositor}_num_on_keeps_caps", 0, True, True)

    def test_scroll_lock_taps_without_waiting_for_a_light(self):
        for compositor in COMPOSITORS:
            with self.subTest(compositor):
                status, num, caps, _, err = self.result(f"{compositor}_scroll")
                self.assertEqual((status, err, num, caps), (0, b"", True, True))

    def test_without_uinput_access_status_2_and_how_to_grant_it(self):
        for compositor in COMPOSITORS:
            with self.subTest(compositor):
                status, num, caps, _, err = self.result(f"{compositor}_no_access")
                self.assertEqual((status, num, caps), (2, True, True))
                # Neither KWin's protocols nor mutter's remote desktop: both fixes are named.
                self.assertRegex(err, rb"^lpk: /num:change: .*lpk\.desktop.*udev rule.*\n$")


if __name__ == "__main__":
    unittest.main()
