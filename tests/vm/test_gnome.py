"""The Linux lpk in a GNOME session (mutter 43) on a real kernel under QEMU.

lpk runs as the session's unprivileged user, first without write access to
/dev/uinput (so through its mutter layer: mutter's RemoteDesktop on the
session bus), then with it (so through its uinput layer), then with no
uinput access and RemoteDesktop refused or not on lpk's bus. The state is
read back from the LEDs mutter writes to QEMU's PS/2 keyboard, from every
keyboard's LEDs in sysfs (a virtio keyboard beside it) and from the locked
modifiers wev, the focused Wayland client, is sent; and after every run,
from mutter's objects on the bus, that no RemoteDesktop session was left
behind, and from a monitor of the session bus, how many the run started
(none for --status, none through uinput). LPK_LINUX names the command under
test."""

import os
import re
import unittest

import desktop
import vm

LPK = os.environ["LPK_LINUX"]
LAYERS = {
    "mutter": ["uinput_access off"],
    "uinput": ["uinput_access on"],
}
# mutter alone cannot be made to refuse a session (GNOME Shell inhibits
# remote access on its lock screen); the session bus refuses CreateSession
# here instead, with the same error, org.freedesktop.DBus.Error.AccessDenied.
DENY = b"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <policy context="mandatory">
    <deny send_destination="org.gnome.Mutter.RemoteDesktop" send_interface="org.gnome.Mutter.RemoteDesktop"
          send_member="CreateSession"/>
  </policy>
</busconfig>
"""
PRELUDE = r"""
# Every Start of a RemoteDesktop session, as the session bus carries it.
as_user dbus-monitor --session \
  "type='method_call',interface='org.gnome.Mutter.RemoteDesktop.Session',member='Start'" >/tmp/starts 2>&1 &
# It prints the bus's NameLost once it has become a monitor.
wait_for /tmp/starts NameLost 300 && echo "MONITOR ready" || echo "MONITOR $(head -c 300 /tmp/starts)"
starts_before=0
# after_case NAME: how many RemoteDesktop sessions mutter still has after a
# run, and how many the run started. mutter ends one whose client left the
# bus when it next dispatches, so this waits (5 s at most) for none.
after_case() {
  local i=0 n starts
  while n=$(as_user busctl --user tree --list org.gnome.Mutter.RemoteDesktop 2>/dev/null | grep -c /Session/)
        [ "$n" -gt 0 ] && [ $i -lt 50 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  starts=$(grep -c "^method call.*member=Start$" /tmp/starts)
  echo "SESSIONS $1 $n $((starts - starts_before))"
  starts_before=$starts
}
# deny_create_session on|off: the session bus refuses CreateSession, or no longer.
deny_create_session() {
  if [ "$1" = on ]; then
    cp /run/lpk/deny.conf /etc/dbus-1/session.d/lpk-deny.conf
  else
    rm -f /etc/dbus-1/session.d/lpk-deny.conf
  fi
  as_user dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ReloadConfig >/dev/null
  echo "DENY $1 $?"
}
"""
REFUSED = rb"^lpk: /num:change: GNOME refused a remote desktop session, .*unlock the screen.*\n$"
NO_WAY_IN = rb"^lpk: /num:change: this Wayland session offers lpk no keyboard: .*udev rule.*\n$"


def cases():
    script = desktop.Cases(LAYERS)
    script.lines.append(PRELUDE)
    script.layer("mutter")
    script.layer("uinput")
    # No uinput access, and RemoteDesktop refused, then not on lpk's bus (a
    # bus of its own): the state the uinput cases left must stay.
    script.lines.append("uinput_access off")
    script.lines.append("deny_create_session on")
    script.run("refused", "/num:change", changes=False)
    script.lines.append("deny_create_session off")
    script.run("absent", "/num:change", changes=False, command=f"dbus-run-session -- {desktop.IN_VM}")
    return script.script()


class Gnome(desktop.LayerChecks, unittest.TestCase):
    LAYERS = LAYERS

    @classmethod
    def setUpClass(cls):
        cls.serial = desktop.boot("gnome", cases(), {"lpk": LPK, "deny.conf": DENY},
                                  os.path.join(vm.CACHE, "gnome-serial.log"))
        cls.results = vm.results(cls.serial)
        cls.sessions = {name: (left, started) for name, left, started in
                        re.findall(r"SESSIONS (\S+) (\d+) (\d+)", cls.serial)}

    def after_run(self, name):
        self.assertEqual(self.sessions.get(name, ("-",))[0], "0", f"{name}: RemoteDesktop sessions left in mutter")

    def test_status_and_the_uinput_layer_start_no_remote_desktop_session(self):
        # A tap through the mutter layer starts one: the monitor sees Start.
        self.assertIn("MONITOR ready", self.serial)
        self.assertEqual(self.sessions["mutter_num_on_from_off"][1], "1")
        for layer in LAYERS:
            for name in (f"{layer}_status_num_off_caps_on", f"{layer}_status_num_on_caps_off"):
                with self.subTest(name):
                    self.assertEqual(self.sessions[name], ("0", "0"), f"{name}: sessions left, sessions started")
        uinput = [name for name in self.sessions if name.startswith("uinput_")]
        self.assertTrue(uinput)
        for name in uinput:
            with self.subTest(name):
                self.assertEqual(self.sessions[name][1], "0", f"{name}: RemoteDesktop sessions started")

    def test_without_remote_desktop_or_uinput_status_2_one_line_and_nothing_changed(self):
        _, _, before, _, _ = self.readings("uinput_caps_change_after_scroll")
        self.assertIn("DENY on 0", self.serial)
        for name, message in (("refused", REFUSED), ("absent", NO_WAY_IN)):
            with self.subTest(name):
                self.expect_unchanged(name, before, message)


if __name__ == "__main__":
    unittest.main()
