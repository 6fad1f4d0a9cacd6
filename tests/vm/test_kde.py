"""The Linux lpk in a KDE Plasma session (KWin 5.27) on a real kernel under QEMU.

lpk runs as the session's unprivileged user, first with write access to
/dev/uinput and no desktop file (so through its uinput layer), then with
neither, then with a desktop file that grants KWin's fake-input and keystate
protocols and no uinput access (so through its KWin layer). The state is read
back from the LEDs KWin writes to QEMU's PS/2 keyboard, from every keyboard's
LEDs in sysfs (a virtio keyboard beside it) and from the locked modifiers wev,
the focused Wayland client, is sent. LPK_LINUX names the command under test."""

import os
import re
import unittest

import desktop
import vm

LPK = os.environ["LPK_LINUX"]
# Where lpk runs from in the VM: a desktop file's Exec= must name exactly this.
IN_VM = "/run/lpk/lpk"
DESKTOP_FILE = f"""[Desktop Entry]
Type=Application
Name=lpk
Exec={IN_VM}
NoDisplay=true
X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,org_kde_kwin_keystate
"""
APPLICATIONS = "/home/user/.local/share/applications"
# How the session lets lpk in, for each of its layers: by a udev rule for
# /dev/uinput, or by a desktop file (put in place by the user) for KWin's
# protocols. KWin finds desktop files through KService's cache, which looks
# at the disk at most every 1.5 s (ksycoca_ms_between_checks): a file put in
# place sooner after KWin's last look (here the run before) is not seen by
# the next client, and no event tells when it would be. So the cases wait
# out that window once, as a user would between installing and running lpk.
LAYERS = {
    "uinput": ["uinput_access on"],
    "kwin": ["uinput_access off", f"as_user mkdir -p {APPLICATIONS}", f"as_user cp /run/lpk/lpk.desktop {APPLICATIONS}/",
             "sleep 2"],
}
NO_WAY_IN = rb"^lpk: /num:change: .*lpk\.desktop.*udev rule.*\n$"


def after(state, switches):
    """The (num, caps) state the switches ask for, from this one."""
    num, caps = state
    for switch in switches:
        key, _, action = switch.lstrip("/").partition(":")
        if key in ("num", "caps") and action in ("on", "off", "change"):
            old = num if key == "num" else caps
            new = {"on": True, "off": False, "change": not old}[action]
            num, caps = (new, caps) if key == "num" else (num, new)
    return num, caps


class Cases:
    """The case script, which tells each run the state it should end in so
    that the VM waits for that state (bounded) before reading it back."""

    def __init__(self):
        self.lines = []
        # KWin starts with every lock off.
        self.state = (False, False)

    def run(self, name, *switches, changes=True):
        if changes:
            self.state = after(self.state, switches)
        want = ",".join("1" if on else "0" for on in self.state)
        self.lines.append(f"run {name} {want} {IN_VM} {' '.join(switches)}")

    def layer(self, layer):
        self.lines += LAYERS[layer]
        for key in ("num", "caps"):
            for action in ("on", "off", "change"):
                for start in ("off", "on"):
                    self.run(f"{layer}_setup_{key}_{action}_{start}", f"/{key}:{start}")
                    self.run(f"{layer}_{key}_{action}_from_{start}", f"/{key}:{action}")
                self.run(f"{layer}_setup_{key}_{action}_all_off", "/num:off", "/caps:off")
                self.run(f"{layer}_{key}_{action}_from_all_off", f"/{key}:{action}")
        self.run(f"{layer}_setup_bad", "/num:off", "/caps:off")
        self.run(f"{layer}_bad_between_good", "/num:on", "/caps=on", "/caps:on")
        self.run(f"{layer}_setup_keeps", "/num:off", "/caps:on")
        self.run(f"{layer}_num_on_keeps_caps", "/num:on")
        self.run(f"{layer}_setup_scroll", "/num:on", "/caps:on")
        self.run(f"{layer}_scroll_change", "/scroll:change")
        self.run(f"{layer}_caps_change_after_scroll", "/caps:change")


def cases():
    script = Cases()
    script.layer("uinput")
    # Neither way in: the state the uinput cases left must stay.
    script.lines.append("uinput_access off")
    script.run("neither", "/num:change", changes=False)
    script.layer("kwin")
    return "\n".join(script.lines) + "\n"


class Kde(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.serial = desktop.boot("kde", cases(), {"lpk": LPK, "lpk.desktop": DESKTOP_FILE.encode()},
                                  os.path.join(vm.CACHE, "kde-serial.log"))
        cls.results = vm.results(cls.serial)

    def readings(self, name):
        """Status, standard error, and (num, caps) as the PS/2 LEDs, each
        keyboard's LEDs in sysfs and wev show them."""
        self.assertIn(name, self.results, self.serial[-6000:])
        status, ps2, every, locked, err = self.results[name]

        def leds(text):
            return tuple(led == "1" for led in text.split(","))

        wev = None if locked == "-" else (bool(int(locked, 16) & 0x10), bool(int(locked, 16) & 0x2))
        keyboards = [] if every == "-" else [leds(keyboard) for keyboard in every.split("/")]
        return int(status), b"" if err == "-" else bytes.fromhex(err), leds(ps2), keyboards, wev

    def expect(self, name, status, num, caps, err=b""):
        got_status, got_err, ps2, keyboards, wev = self.readings(name)
        self.assertEqual((got_status, got_err), (status, err), name)
        self.assertEqual(ps2, (num, caps), f"{name}: the PS/2 keyboard's LEDs (num, caps)")
        # The PS/2 keyboard and the virtio one, at least.
        self.assertGreaterEqual(len(keyboards), 2, f"{name}: keyboards with LEDs in sysfs")
        for keyboard in keyboards:
            self.assertEqual(keyboard, (num, caps), f"{name}: a keyboard's LEDs in sysfs: {keyboards}")
        self.assertEqual(wev, (num, caps), f"{name}: the locked modifiers wev was told")

    def test_the_session_was_an_active_one_on_seat0_and_ran_every_case(self):
        self.assertIn("SCENARIO DONE", self.serial, self.serial[-6000:])
        self.assertIn("FOCUSED", self.serial, "wev never had the keyboard focus")
        session = re.search(r"SESSION (.*)", self.serial).group(1).split()
        for field in ("Active=yes", "Seat=seat0", "VTNr=1", "Type=wayland", "Class=user"):
            self.assertIn(field, session)

    def test_on_off_and_change_from_both_states(self):
        for layer in LAYERS:
            for key in ("num", "caps"):
                for action in ("on", "off", "change"):
                    for start in ("off", "on"):
                        name = f"{layer}_{key}_{action}_from_{start}"
                        with self.subTest(name):
                            setup = f"{layer}_setup_{key}_{action}_{start}"
                            _, _, (num, caps), _, _ = self.readings(setup)
                            self.expect(setup, 0, *((start == "on", caps) if key == "num" else (num, start == "on")))
                            want = after((num, caps), [f"/{key}:{action}"])
                            self.expect(name, 0, *want)

    def test_on_off_and_change_from_every_lock_off(self):
        for layer in LAYERS:
            for key in ("num", "caps"):
                for action in ("on", "off", "change"):
                    name = f"{layer}_{key}_{action}_from_all_off"
                    with self.subTest(name):
                        self.expect(f"{layer}_setup_{key}_{action}_all_off", 0, False, False)
                        self.expect(name, 0, *after((False, False), [f"/{key}:{action}"]))

    def test_a_bad_argument_between_two_good_ones(self):
        for layer in LAYERS:
            with self.subTest(layer):
                self.expect(f"{layer}_setup_bad", 0, False, False)
                self.expect(f"{layer}_bad_between_good", 1, True, True, b"Unknown switch - /caps=on\n")

    def test_num_lock_on_leaves_caps_lock_on(self):
        for layer in LAYERS:
            with self.subTest(layer):
                self.expect(f"{layer}_setup_keeps", 0, False, True)
                self.expect(f"{layer}_num_on_keeps_caps", 0, True, True)

    def test_scroll_lock_change_keeps_both_locks_then_caps_lock_change(self):
        for layer in LAYERS:
            with self.subTest(layer):
                self.expect(f"{layer}_setup_scroll", 0, True, True)
                self.expect(f"{layer}_scroll_change", 0, True, True)
                self.expect(f"{layer}_caps_change_after_scroll", 0, True, False)

    def test_with_neither_way_in_status_2_one_line_and_nothing_changed(self):
        status, err, ps2, keyboards, wev = self.readings("neither")
        _, _, before, _, _ = self.readings("uinput_caps_change_after_scroll")
        self.assertEqual(status, 2)
        self.assertRegex(err, NO_WAY_IN)
        self.assertEqual(err.count(b"\n"), 1, err)
        self.assertEqual(ps2, before)
        self.assertEqual(keyboards, [before] * len(keyboards))
        self.assertEqual(wev, before)


if __name__ == "__main__":
    unittest.main()
