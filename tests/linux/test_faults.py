"""Every way lpk can fail to reach a keyboard that this machine can stage:
exactly one line on standard error, lpk's own, in the user's language,
nothing on standard output, and status 2. What the libraries underneath
would print themselves (libxcb's refusals, Xlib's lost connection,
libwayland's log) must not reach the terminal."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from linux_texts import LPK, fault

NO_LAYER = "LPK_KEYBOARD must be x11, console, uinput, kwin, mutter-eis or mutter"
NO_X_LIBRARIES = "cannot load the X11 libraries libX11.so.6 and libXtst.so.6"
NO_DISPLAY = "cannot open the X display"
NO_XKB = "the X server has no XKEYBOARD extension"
NO_XTEST = "the X server has no XTEST extension"
NO_KEYCODE = "no key of the X keymap is this lock key"
CONSOLE_DENIED = ("cannot set the console's lock keys: run lpk on that virtual terminal as the user logged in there, "
                  "or as root")
NO_UINPUT = "there is no /dev/uinput: load the uinput module (modprobe uinput)"
NO_WAYLAND_LIBRARY = "cannot load the Wayland library libwayland-client.so.0"
NO_WAYLAND_DISPLAY = "cannot connect to the Wayland display"
KWIN_NOT_OFFERED = ("KWin does not offer lpk its fake-input and keystate protocols: install lpk's package or its "
                    "lpk.desktop file (see 'man lpk')")
KWIN_FAILED = "lost the connection to KWin"
NO_SYSTEMD_LIBRARY = "cannot load libsystemd.so.0, which lpk needs to reach GNOME: install libsystemd0"
NO_MUTTER = ("GNOME's remote desktop service (mutter) is not on the session bus: run lpk in a GNOME session, "
             "as its user")
NO_WAYLAND_KEYBOARD = ("this Wayland session offers lpk no keyboard: under KDE Plasma install lpk's package or its "
                       "lpk.desktop file (see 'man lpk'); elsewhere see 'man lpk' for the udev rule that grants "
                       "access to /dev/uinput")

# Where uinput would be open to lpk, the Wayland choice takes it instead of failing.
UINPUT_WRITABLE = os.access("/dev/uinput", os.W_OK)
NO_UINPUT_HERE = "needs a machine where lpk may not write /dev/uinput"

# (the case, the switch, lpk's message in English, the environment for the
# fixtures, what the case needs or None)
CASES = [
    ("LPK_KEYBOARD names no layer", "/num:on", NO_LAYER, lambda f: {"LPK_KEYBOARD": "bogus"}, None),
    ("uinput without /dev/uinput", "/num:on", NO_UINPUT, lambda f: {"LPK_KEYBOARD": "uinput"},
     None if not os.path.exists("/dev/uinput") else "needs a machine without /dev/uinput"),
    ("x11 without DISPLAY", "/num:on", NO_DISPLAY, lambda f: {"LPK_KEYBOARD": "x11"}, None),
    ("x11 without the X libraries", "/num:on", NO_X_LIBRARIES,
     lambda f: {"LPK_KEYBOARD": "x11", "DISPLAY": ":0", "LD_LIBRARY_PATH": f.empty_library("libX11.so.6")}, None),
    ("x11, Xvfb refusing a client without its cookie", "/num:on", NO_DISPLAY,
     lambda f: {"LPK_KEYBOARD": "x11", "DISPLAY": f.xvfb_with_cookie(), "XAUTHORITY": "/nonexistent"}, None),
    ("x11, Xvfb refusing a wrong cookie", "/num:on", NO_DISPLAY,
     lambda f: {"LPK_KEYBOARD": "x11", "DISPLAY": f.xvfb_with_cookie(), "XAUTHORITY": f.wrong_cookie()}, None),
    ("x11, a server answering \"No protocol specified\"", "/num:on", NO_DISPLAY,
     lambda f: {"LPK_KEYBOARD": "x11", "DISPLAY": f.fake_x11("refuse")}, None),
    ("x11, a server hanging up inside XOpenDisplay", "/num:on", NO_DISPLAY,
     lambda f: {"LPK_KEYBOARD": "x11", "DISPLAY": f.fake_x11("hang-up")}, None),
    ("x11, a server hanging up once lpk is connected", "/num:on", NO_DISPLAY,
     lambda f: {"LPK_KEYBOARD": "x11", "DISPLAY": f.fake_x11("hang-up-later")}, None),
    ("x11, a server without XKB", "/num:on", NO_XKB,
     lambda f: {"LPK_KEYBOARD": "x11", "DISPLAY": f.fake_x11("no-xkb")}, None),
    ("x11, Xvfb without XTEST", "/num:on", NO_XTEST,
     lambda f: {"LPK_KEYBOARD": "x11", "DISPLAY": f.xvfb_without_xtest()}, None),
    ("x11, a keymap without NumLock", "/num:change", NO_KEYCODE,
     lambda f: {"LPK_KEYBOARD": "x11", "DISPLAY": f.xvfb_without_num_lock(), "XAUTHORITY": f.right_cookie()}, None),
    ("console off a virtual terminal", "/num:on", CONSOLE_DENIED, lambda f: {"LPK_KEYBOARD": "console"}, None),
    ("kwin without libwayland", "/num:on", NO_WAYLAND_LIBRARY,
     lambda f: {"LPK_KEYBOARD": "kwin", "WAYLAND_DISPLAY": "wayland-0",
                "LD_LIBRARY_PATH": f.empty_library("libwayland-client.so.0")}, None),
    ("kwin, WAYLAND_DISPLAY naming nothing", "/num:on", NO_WAYLAND_DISPLAY,
     lambda f: {"LPK_KEYBOARD": "kwin", "WAYLAND_DISPLAY": "wayland-nothing", "XDG_RUNTIME_DIR": f.empty_runtime()},
     None),
    ("kwin without XDG_RUNTIME_DIR", "/num:on", NO_WAYLAND_DISPLAY,
     lambda f: {"LPK_KEYBOARD": "kwin", "WAYLAND_DISPLAY": "wayland-0"}, None),
    ("kwin under weston", "/num:on", KWIN_NOT_OFFERED, lambda f: dict(f.weston(), LPK_KEYBOARD="kwin"), None),
    ("kwin, a compositor answering with a protocol error", "/num:on", KWIN_FAILED,
     lambda f: {"LPK_KEYBOARD": "kwin", "WAYLAND_DISPLAY": f.fake_wayland()}, None),
    ("Wayland, weston with no way open", "/num:on", NO_WAYLAND_KEYBOARD, lambda f: f.weston(),
     NO_UINPUT_HERE if UINPUT_WRITABLE else None),
    # A display that cannot be reached is the cause, not a missing way in.
    ("Wayland without XDG_RUNTIME_DIR", "/num:on", NO_WAYLAND_DISPLAY, lambda f: {"WAYLAND_DISPLAY": "wayland-0"},
     NO_UINPUT_HERE if UINPUT_WRITABLE else None),
    ("Wayland, WAYLAND_DISPLAY naming nothing", "/num:on", NO_WAYLAND_DISPLAY,
     lambda f: {"WAYLAND_DISPLAY": "wayland-nonexistent", "XDG_RUNTIME_DIR": f.empty_runtime()},
     NO_UINPUT_HERE if UINPUT_WRITABLE else None),
    ("mutter without a session bus", "/num:on", NO_MUTTER, lambda f: {"LPK_KEYBOARD": "mutter"}, None),
    ("mutter, a bus address naming nothing", "/num:on", NO_MUTTER,
     lambda f: {"LPK_KEYBOARD": "mutter", "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}, None),
    ("mutter, a session bus where nobody owns org.gnome.Mutter.RemoteDesktop", "/num:on", NO_MUTTER,
     lambda f: {"LPK_KEYBOARD": "mutter", "DBUS_SESSION_BUS_ADDRESS": f.session_bus()}, None),
    ("mutter without libsystemd", "/num:on", NO_SYSTEMD_LIBRARY,
     lambda f: {"LPK_KEYBOARD": "mutter", "DBUS_SESSION_BUS_ADDRESS": f.session_bus(),
                "LD_LIBRARY_PATH": f.empty_library("libsystemd.so.0")}, None),
]

# (LANG, language of the texts, charset of the bytes)
LOCALES = [("C", "en", "ascii"), ("ja_JP.UTF-8", "ja", "utf-8")]

HERE = os.path.dirname(os.path.abspath(__file__))


def wait_for(condition, what, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError(f"{what} did not come up within {seconds} s")
        time.sleep(0.05)


class Fixtures:
    """The servers and files the cases ask for, each started on first use and stopped at the end."""

    def __init__(self):
        self.work = tempfile.mkdtemp(prefix="lpk-faults-")
        self.processes = []
        self.locks = []
        self.made = {}

    def once(self, key, make):
        if key not in self.made:
            self.made[key] = make()
        return self.made[key]

    def start(self, command, **options):
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **options)
        self.processes.append(process)
        return process

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        for path in self.locks:
            os.unlink(path)
        shutil.rmtree(self.work)

    def path(self, name):
        return os.path.join(self.work, name)

    def xvfb(self, *options, env=None):
        read_end, write_end = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp", *options],
                   pass_fds=[write_end], env=env)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            return ":" + f.readline().strip()

    def cookie(self, name, display, value):
        path = self.path(name)
        subprocess.run(["xauth", "-q", "-f", path, "add", display, ".", value], check=True, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def xvfb_with_cookie(self):
        def make():
            # The server takes every cookie in its file, whatever display the entry names.
            server_file = self.cookie("server.auth", ":0", os.urandom(16).hex())
            display = self.xvfb("-auth", server_file)
            subprocess.run(["xauth", "-q", "-f", server_file, "add", display, ".",
                            self.cookie_value(server_file)], check=True, timeout=60)
            return display
        return self.once("xvfb with cookie", make)

    @staticmethod
    def cookie_value(path):
        listing = subprocess.run(["xauth", "-f", path, "list"], capture_output=True, text=True, check=True,
                                 timeout=60).stdout
        return listing.split()[-1]

    def right_cookie(self):
        self.xvfb_with_cookie()
        return self.path("server.auth")

    def wrong_cookie(self):
        return self.once("wrong cookie", lambda: self.cookie("wrong.auth", self.xvfb_with_cookie(), "00" * 16))

    def xvfb_without_xtest(self):
        return self.once("xvfb without xtest", lambda: self.xvfb("-extension", "XTEST"))

    def xvfb_without_num_lock(self):
        def make():
            display = self.xvfb_with_cookie()
            env = dict(os.environ, DISPLAY=display, XAUTHORITY=self.right_cookie())
            keys = subprocess.run(["xmodmap", "-pke"], env=env, capture_output=True, text=True, check=True,
                                  timeout=60).stdout
            for line in keys.splitlines():
                if "Num_Lock" in line.split():
                    subprocess.run(["xmodmap", "-e", line.split("=")[0] + "="], env=env, check=True, timeout=60)
            return display
        return self.once("xvfb without num lock", make)

    def fake_x11(self, mode):
        def make():
            # A display number no server uses, held with the lock file X servers take, and with
            # its pid as theirs has it, so that a lock left behind is known to be stale.
            for number in range(180, 400):
                lock = f"/tmp/.X{number}-lock"
                try:
                    fd = os.open(lock, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o444)
                except FileExistsError:
                    continue
                os.write(fd, b"%10d\n" % os.getpid())
                os.close(fd)
                self.locks.append(lock)
                socket_path = f"/tmp/.X11-unix/X{number}"
                if os.path.exists(socket_path):
                    continue
                os.makedirs("/tmp/.X11-unix", exist_ok=True)
                self.locks.append(socket_path)
                self.start([sys.executable, os.path.join(HERE, "fake_servers.py"), "x11", socket_path, mode])
                wait_for(lambda: os.path.exists(socket_path), "the fake X server")
                return f":{number}"
            raise RuntimeError("no free X display number")
        return self.once(f"fake x11 {mode}", make)

    def fake_wayland(self):
        def make():
            socket_path = self.path("wayland-fake")
            self.start([sys.executable, os.path.join(HERE, "fake_servers.py"), "wayland", socket_path])
            wait_for(lambda: os.path.exists(socket_path), "the fake Wayland server")
            return socket_path
        return self.once("fake wayland", make)

    def empty_runtime(self):
        def make():
            os.mkdir(self.path("runtime-empty"), 0o700)
            return self.path("runtime-empty")
        return self.once("empty runtime", make)

    def empty_library(self, name):
        """A folder where the library of this name is a shared object with nothing in it."""
        def make():
            folder = self.path("empty-" + name)
            os.mkdir(folder)
            subprocess.run(["cc", "-shared", "-o", os.path.join(folder, name), "-x", "c", "/dev/null"], check=True,
                           timeout=60)
            return folder
        return self.once("empty " + name, make)

    def weston(self):
        def make():
            if shutil.which("weston") is None:
                raise unittest.SkipTest("weston is not installed")
            runtime = self.path("runtime-weston")
            os.mkdir(runtime, 0o700)
            env = {"PATH": os.environ["PATH"], "XDG_RUNTIME_DIR": runtime, "HOME": self.work,
                   "XDG_CONFIG_HOME": self.work}
            self.start(["weston", "--backend=headless-backend.so", "--socket=wayland-lpk", "--idle-time=0"], env=env)
            wait_for(lambda: os.path.exists(os.path.join(runtime, "wayland-lpk.lock"))
                     and os.path.exists(os.path.join(runtime, "wayland-lpk")), "weston")
            return {"XDG_RUNTIME_DIR": runtime, "WAYLAND_DISPLAY": "wayland-lpk"}
        return self.once("weston", make)

    def session_bus(self):
        def make():
            daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            self.processes.append(daemon)
            address = daemon.stdout.readline().strip()
            daemon.stdout.close()
            return address
        return self.once("session bus", make)


class Faults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fixtures = Fixtures()

    @classmethod
    def tearDownClass(cls):
        cls.fixtures.close()

    def test_one_line_in_the_users_language_and_status_2(self):
        for case, switch, english, environment, needs in CASES:
            with self.subTest(case=case):
                if needs is not None:
                    self.skipTest(needs)
                variables = environment(self.fixtures)
                for lang, language, charset in LOCALES:
                    with self.subTest(case=case, lang=lang):
                        # Only the case's variables: no session of the machine's leaks in.
                        env = dict(variables, PATH=os.environ["PATH"], LANG=lang)
                        # No terminal: the console layer must find none, and nothing may be read from one.
                        result = subprocess.run([LPK, switch], env=env, stdin=subprocess.DEVNULL,
                                                capture_output=True, start_new_session=True, timeout=60)
                        self.assertEqual((result.returncode, result.stdout), (2, b""), result.stderr)
                        self.assertEqual(result.stderr, fault(switch.encode(), english, language, charset))


if __name__ == "__main__":
    unittest.main()
