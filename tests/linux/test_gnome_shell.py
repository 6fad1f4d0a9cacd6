"""The mutter layer under a real GNOME Shell, nested in Xvfb on private buses:
a tap while the session runs, GNOME's refusal while the lock screen is up, and
--status, which reads without starting a session.

A real lock needs GDM, so a small extension puts the shell in its lock
screen's session mode (what the screen shield does on a lock) and takes it
out again; from there on it is GNOME Shell that tells mutter to refuse
remote desktop sessions. The same extension reads the lock state from the
shell's own keymap, apart from lpk, and counts the remote-access handles that
started sessions show as GNOME's indicator. A headless shell never refuses, so the
shell runs nested, on an X window of Xvfb."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from linux_texts import LPK, fault, locale_env
from test_x11 import Xvfb

EXTENSION_METADATA = """{"uuid": "lock@lpk", "name": "lpk test", "description": "the lock screen on request",
 "shell-version": ["43"], "session-modes": ["user", "unlock-dialog"]}
"""
EXTENSION = """const { Clutter, Gio } = imports.gi;
const Main = imports.ui.main;
const IFACE = `<node><interface name="org.lpk.Test">
  <method name="Lock"/><method name="Unlock"/>
  <method name="Locks"><arg type="b" direction="out"/><arg type="b" direction="out"/></method>
  <method name="Handles"><arg type="u" direction="out"/></method>
</interface></node>`;
let exported = null;
function init() {
    return {
        enable() {
            if (exported)
                return;
            const keymap = Clutter.get_default_backend().get_default_seat().get_keymap();
            // A remote-access handle comes with each started session: what GNOME's indicator shows.
            let handles = 0;
            global.backend.get_remote_access_controller().connect('new-handle', () => { handles++; });
            exported = Gio.DBusExportedObject.wrapJSObject(IFACE, {
                Lock() { Main.sessionMode.pushMode('unlock-dialog'); },
                Unlock() { Main.sessionMode.popMode('unlock-dialog'); },
                Locks() { return [keymap.get_num_lock_state(), keymap.get_caps_lock_state()]; },
                Handles() { return handles; },
            });
            exported.export(Gio.DBus.session, '/org/lpk/Test');
            printerr('LPK-TEST ready');
        },
        disable() {},
    };
}
"""
# GNOME Shell asks logind on the system bus; with no system bus it does not start.
SYSTEM_BUS = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/></policy>
</busconfig>
"""
REFUSED = ("GNOME refused a remote desktop session, as it does on the lock and login screens: unlock the screen "
           "and run lpk again")


def bus(config):
    """Starts a D-Bus daemon; gives it and its address."""
    daemon = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return daemon, daemon.stdout.readline().strip()


class GnomeShell(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="lpk-gnome-shell-")
        home, runtime = os.path.join(cls.work, "home"), os.path.join(cls.work, "runtime")
        extension = os.path.join(home, ".local/share/gnome-shell/extensions/lock@lpk")
        settings = os.path.join(home, ".config/glib-2.0/settings")
        for folder in (extension, settings, runtime):
            os.makedirs(folder, mode=0o700)
        for name, text in (("metadata.json", EXTENSION_METADATA), ("extension.js", EXTENSION)):
            with open(os.path.join(extension, name), "w") as f:
                f.write(text)
        with open(os.path.join(settings, "keyfile"), "w") as f:
            f.write("[org/gnome/shell]\nenabled-extensions=['lock@lpk']\n")
        system_conf = os.path.join(cls.work, "system.conf")
        with open(system_conf, "w") as f:
            f.write(SYSTEM_BUS)
        cls.x = Xvfb()
        system_bus, system_address = bus(system_conf)
        session_bus, session_address = bus("/usr/share/dbus-1/session.conf")
        cls.buses = [system_bus, session_bus]
        # LPK_KEYBOARD: as root /dev/uinput may be writable, and this is the mutter layer's test.
        cls.env = locale_env("C", DISPLAY=cls.x.display, HOME=home, XDG_RUNTIME_DIR=runtime,
                             GSETTINGS_BACKEND="keyfile", DBUS_SYSTEM_BUS_ADDRESS=system_address,
                             DBUS_SESSION_BUS_ADDRESS=session_address, WAYLAND_DISPLAY="wayland-lpk",
                             LPK_KEYBOARD="mutter")
        cls.log = os.path.join(cls.work, "shell.log")
        with open(cls.log, "wb") as log:
            cls.shell = subprocess.Popen(["gnome-shell", "--nested", "--wayland", "--wayland-display", "wayland-lpk"],
                                         env=cls.env, stdout=log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 120
        while b"LPK-TEST ready" not in cls.shell_log():
            if cls.shell.poll() is not None or time.monotonic() > deadline:
                log = cls.shell_log().decode("utf-8", "replace")[-4000:]
                cls.tearDownClass()
                raise RuntimeError(f"GNOME Shell did not start:\n{log}")
            time.sleep(0.1)

    @classmethod
    def shell_log(cls):
        with open(cls.log, "rb") as f:
            return f.read()

    @classmethod
    def tearDownClass(cls):
        if cls.shell.poll() is None:
            cls.shell.terminate()
            try:
                cls.shell.wait(timeout=30)
            except subprocess.TimeoutExpired:
                cls.shell.kill()
                cls.shell.wait()
        cls.x.close()
        for daemon in cls.buses:
            daemon.terminate()
            daemon.wait(timeout=30)
            daemon.stdout.close()
        shutil.rmtree(cls.work)

    def call(self, method):
        return subprocess.run(["gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                               "/org/lpk/Test", "--method", f"org.lpk.Test.{method}"],
                              env=self.env, capture_output=True, text=True, check=True, timeout=60).stdout

    def locks(self):
        """NumLock and CapsLock as GNOME Shell's keymap has them."""
        return tuple(word == "true" for word in re.findall(r"true|false", self.call("Locks")))

    def lpk(self, *args, lang="C"):
        return subprocess.run([LPK, *args], env=dict(self.env, LANG=lang), capture_output=True, timeout=60)

    def test_a_tap_then_the_lock_screen_refuses_then_unlocked_again(self):
        num, caps = self.locks()
        result = self.lpk("/caps:change")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(self.locks(), (num, not caps))

        self.call("Lock")
        try:
            for args, lang, language in ((("/caps:change",), "C", "en"), (("/caps:change", "/num:change"), "C", "en"),
                                         (("/caps:change",), "ja_JP.UTF-8", "ja")):
                with self.subTest(args=args, lang=lang):
                    result = self.lpk(*args, lang=lang)
                    self.assertEqual(result.returncode, 2)
                    self.assertEqual(result.stderr, fault(b"/caps:change", REFUSED, language))
                    self.assertEqual(self.locks(), (num, not caps))
        finally:
            self.call("Unlock")

        result = self.lpk("/caps:change", "/num:change")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(self.locks(), (not num, caps))

    def handles(self):
        return int(re.search(r"uint32 (\d+)", self.call("Handles")).group(1))

    def test_status_reads_without_starting_a_session(self):
        handles = self.handles()
        for _ in range(2):
            num, caps = self.locks()
            result = self.lpk("--status")
            self.assertEqual((result.returncode, result.stderr), (0, b""))
            want = f"/num:{'on' if num else 'off'} /caps:{'on' if caps else 'off'} /scroll:off\n"
            self.assertEqual(result.stdout.decode(), want)
            self.assertEqual(self.handles(), handles)
            # A tap starts one, which the next read must follow.
            self.assertEqual(self.lpk("/num:change").returncode, 0)
            handles += 1
            self.assertEqual(self.handles(), handles)
        self.assertEqual(self.lpk(*want.split()).returncode, 0)
        self.assertEqual(self.locks(), (num, caps))

        self.call("Lock")
        try:
            result = self.lpk("--status")
            self.assertEqual((result.returncode, result.stdout), (2, b""))
            self.assertEqual(result.stderr, fault(b"--status", REFUSED, "en"))
        finally:
            self.call("Unlock")
        self.assertEqual(self.handles(), handles + 1)


if __name__ == "__main__":
    unittest.main()
