"""The Linux lpk in a GNOME session (mutter 43 on bookworm, 48 on trixie) on a real kernel under QEMU.

lpk runs as the session's unprivileged user, first without write access to
/dev/uinput, then with it, then with no uinput access and RemoteDesktop
refused or not on lpk's bus. Where the root has libei (trixie), every run
goes through mutter's EIS, uinput access or not, and starts nothing; on
bookworm (mutter 43, no libei) the first runs go through the mutter layer,
which starts a RemoteDesktop session to tap, and the others through uinput.
The state is read back from the LEDs mutter writes to QEMU's PS/2 keyboard,
from every keyboard's LEDs in sysfs (a virtio keyboard beside it) and from
the locked modifiers wev, the focused Wayland client, is sent; and after
every run, from mutter's objects on the bus, that no RemoteDesktop session
was left behind, and from a monitor of the session bus, how many sessions
the run started and how many EIS connections it asked for. LPK_LINUX names
the command under test."""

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
# Every Start of a RemoteDesktop session and every ConnectToEIS, as the session bus carries them.
as_user dbus-monitor --session \
  "type='method_call',interface='org.gnome.Mutter.RemoteDesktop.Session',member='Start'" \
  "type='method_call',interface='org.gnome.Mutter.RemoteDesktop.Session',member='ConnectToEIS'" >/tmp/starts 2>&1 &
# It prints the bus's NameLost once it has become a monitor.
wait_for /tmp/starts NameLost 300 && echo "MONITOR ready" || echo "MONITOR $(head -c 300 /tmp/starts)"
starts_before=0
eis_before=0
# after_case NAME: how many RemoteDesktop sessions mutter still has after a
# run, how many the run started and for how many it asked an EIS
# connection. mutter ends one whose client left the bus when it next
# dispatches, so this waits (5 s at most) for none.
after_case() {
  local i=0 n starts eis
  while n=$(as_user busctl --user tree --list org.gnome.Mutter.RemoteDesktop 2>/dev/null | grep -c /Session/)
        [ "$n" -gt 0 ] && [ $i -lt 50 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  starts=$(grep -c "^method call.*member=Start$" /tmp/starts)
  eis=$(grep -c "^method call.*member=ConnectToEIS$" /tmp/starts)
  echo "SESSIONS $1 $n $((starts - starts_before)) $((eis - eis_before))"
  starts_before=$starts
  eis_before=$eis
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


# Where the root has libei, lpk reaches mutter through its EIS (mutter 45 and later).
QUIET = vm.RELEASE != "bookworm"
# mutter 48 tells the locks in its session's properties alone (later ones
# mark them deprecated and tell them through EIS): --status reads them there.
READS_PROPERTIES_ALONE = vm.RELEASE == "trixie"


class Gnome(desktop.LayerChecks, unittest.TestCase):
    LAYERS = LAYERS

    @classmethod
    def setUpClass(cls):
        cls.serial = desktop.boot("gnome", cases(), {"lpk": LPK, "deny.conf": DENY},
                                  os.path.join(vm.CACHE, "gnome-serial.log"))
        cls.results = vm.results(cls.serial)
        cls.sessions = {name: (left, started, eis) for name, left, started, eis in
                        re.findall(r"SESSIONS (\S+) (\d+) (\d+) (\d+)", cls.serial)}

    def after_run(self, name):
        self.assertEqual(self.sessions.get(name, ("-",))[0], "0", f"{name}: RemoteDesktop sessions left in mutter")

    def test_what_each_run_started_and_how_it_reached_mutter(self):
        self.assertIn("MONITOR ready", self.serial)
        runs = [name for name in self.sessions if name.startswith(tuple(f"{layer}_" for layer in LAYERS))]
        self.assertTrue(runs)
        for name in runs:
            _, started, eis = self.sessions[name]
            with self.subTest(name):
                if QUIET:
                    # Every run, with uinput access too, through mutter's
                    # EIS (one connection for each lpk started that may
                    # tap), never Start.
                    self.assertEqual(started, "0", f"{name}: RemoteDesktop sessions started")
                    if "_status_" in name and READS_PROPERTIES_ALONE:
                        self.assertEqual(eis, "0", f"{name}: EIS connections")
                    else:
                        self.assertGreaterEqual(int(eis), 1, f"{name}: EIS connections")
                else:
                    self.assertEqual(eis, "0", f"{name}: EIS connections")
                    # A tap through the mutter layer starts one; --status and
                    # uinput runs none.
                    if "_status_" in name or name.startswith("uinput_"):
                        self.assertEqual(started, "0", f"{name}: RemoteDesktop sessions started")
        if not QUIET:
            self.assertEqual(self.sessions["mutter_num_on_from_off"][1], "1")

    def test_without_remote_desktop_or_uinput_status_2_one_line_and_nothing_changed(self):
        _, _, before, _, _ = self.readings("uinput_caps_change_after_scroll")
        self.assertIn("DENY on 0", self.serial)
        for name, message in (("refused", REFUSED), ("absent", NO_WAY_IN)):
            with self.subTest(name):
                self.expect_unchanged(name, before, message)


if __name__ == "__main__":
    unittest.main()
