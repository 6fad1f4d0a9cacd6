"""The Linux lpk in a KDE Plasma session (KWin 5.27) on a real kernel under QEMU.

lpk runs as the session's unprivileged user, first with write access to
/dev/uinput and no desktop file (so through its uinput layer), then with
neither, then with a desktop file that grants KWin's fake-input and keystate
protocols and no uinput access (so through its KWin layer). The state is read
back from the LEDs KWin writes to QEMU's PS/2 keyboard, from every keyboard's
LEDs in sysfs (a virtio keyboard beside it) and from the locked modifiers wev,
the focused Wayland client, is sent. LPK_LINUX names the command under test."""

import os
import unittest

import desktop
import vm

LPK = os.environ["LPK_LINUX"]
DESKTOP_FILE = f"""[Desktop Entry]
Type=Application
Name=lpk
Exec={desktop.IN_VM}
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


def cases():
    script = desktop.Cases(LAYERS)
    script.layer("uinput")
    # No keyboard on lpk's seat: NumLock has no LED to read, and --status
    # makes no virtual keyboard to ask KWin.
    script.run("uinput_status_seat1", "--status", changes=False, command=f"env XDG_SEAT=seat1 {desktop.IN_VM}")
    # The virtio keyboard on seat1 by its udev ID_SEAT: that one is read.
    script.lines.append("virtio_seat seat1")
    script.run("uinput_status_virtio_on_seat1", "--status", changes=False,
               command=f"env XDG_SEAT=seat1 {desktop.IN_VM}")
    script.lines.append("virtio_seat -")
    # Neither way in: the state the uinput cases left must stay.
    script.lines.append("uinput_access off")
    script.run("neither", "/num:change", changes=False)
    script.layer("kwin")
    return script.script()


class Kde(desktop.LayerChecks, unittest.TestCase):
    LAYERS = LAYERS

    @classmethod
    def setUpClass(cls):
        cls.serial = desktop.boot("kde", cases(), {"lpk": LPK, "lpk.desktop": DESKTOP_FILE.encode()},
                                  os.path.join(vm.CACHE, "kde-serial.log"))
        cls.results = vm.results(cls.serial)

    def test_status_with_no_keyboard_on_its_seat_status_2_one_line_and_nothing_changed(self):
        _, _, before, _, _ = self.readings("uinput_status_num_on_caps_off")
        self.expect_unchanged("uinput_status_seat1", before,
                              rb"^lpk: --status: no keyboard of this seat has a NumLock LED.*\n$")

    def test_status_reads_a_keyboard_udev_puts_on_its_seat(self):
        self.assertRegex(self.serial, r"SEAT input\d+ 1\n", "the virtio keyboard on seat1 in udev's database")
        self.expect("uinput_status_virtio_on_seat1", 0, True, False)
        self.assertEqual(self.output("uinput_status_virtio_on_seat1"), b"/num:on /caps:off /scroll:off\n")

    def test_with_neither_way_in_status_2_one_line_and_nothing_changed(self):
        _, _, before, _, _ = self.readings("uinput_caps_change_after_scroll")
        self.expect_unchanged("neither", before, NO_WAY_IN)


if __name__ == "__main__":
    unittest.main()
