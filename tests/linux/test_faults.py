"""Every way lpk can fail to reach a keyboard that this machine can stage:
exactly one line on standard error, lpk's own, in the user's language,
nothing on standard output, and status 2. What the libraries underneath
would print themselves (libxcb's refusals, Xlib's lost connection,
libwayland's log) must not reach the terminal."""

import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from linux_texts import LPK, fault

NO_LAYER = "LPK_KEYBOARD must name one of lpk's keyboards: %s", "kwin, mutter-eis, console, uinput, mutter, x11"
NO_X_LIBRARIES = "cannot load the X11 libraries libxcb.so.1, libxcb-xkb.so.1 and libxcb-xtest.so.0"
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
WAYLAND_SILENT = "the Wayland compositor did not answer lpk: it may be hung"
MUTTER_SILENT = "GNOME's remote desktop service (mutter) did not answer lpk: GNOME may be hung"
BUS_SILENT = "the session bus did not answer lpk: it may be hung"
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
     lambda f: {"LPK_KEYBOARD": "x11", "DISPLAY": ":0", "LD_LIBRARY_PATH": f.empty_library("libxcb.so.1")}, None),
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


# A peer that stops answering ends a run within lpk's bound (3 s) and inside 5 s.
BOUND = 5


@unittest.skipUnless(os.geteuid() == 0, "needs root to run lpk and the stalled peers as a user of their own")
class StalledPeers(unittest.TestCase):
    """A compositor and a bus that take lpk's requests and never answer: status 2 within the bound, one line
    naming what did not answer, and the run lock let go. lpk and the peers run as nobody, so that the lock is
    not root's, which the other tests' runs share; dbus-daemon needs an account."""

    @classmethod
    def setUpClass(cls):
        cls.uid = pwd.getpwnam("nobody").pw_uid
        cls.made_lock_directory = not os.path.lexists(f"/tmp/lpk-{cls.uid}")
        cls.as_user = ["setpriv", f"--reuid={cls.uid}", f"--regid={cls.uid}", "--clear-groups"]
        cls.work = tempfile.mkdtemp(prefix="lpk-stalled-")
        os.chown(cls.work, cls.uid, cls.uid)
        cls.processes = []
        # The same silence serves as a compositor and as a bus that never greets lpk.
        wayland = os.path.join(cls.work, "wayland-silent")
        silent_bus = os.path.join(cls.work, "bus-silent")
        for path in (wayland, silent_bus):
            cls.start([sys.executable, os.path.join(HERE, "fake_servers.py"), "wayland", path, "silent"])
            wait_for(lambda: os.path.exists(path), "a silent server")
        daemon = cls.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE)
        address = daemon.stdout.readline().strip()
        owner = cls.start([sys.executable, os.path.join(HERE, "fake_servers.py"), "silent-owner", address,
                           "org.gnome.Mutter.RemoteDesktop"], stdout=subprocess.PIPE)
        if owner.stdout.readline().strip() != "ready":
            raise RuntimeError("the silent owner did not take its name")
        # (the case, lpk's message in English, the environment)
        cls.cases = [
            ("a Wayland compositor that never answers", WAYLAND_SILENT, {"WAYLAND_DISPLAY": wayland}),
            ("the same, as the kwin layer", WAYLAND_SILENT, {"WAYLAND_DISPLAY": wayland, "LPK_KEYBOARD": "kwin"}),
            ("mutter that never replies", MUTTER_SILENT,
             {"DBUS_SESSION_BUS_ADDRESS": address, "LPK_KEYBOARD": "mutter"}),
            ("a session bus that never answers", BUS_SILENT,
             {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + silent_bus, "LPK_KEYBOARD": "mutter"}),
        ]

    @classmethod
    def start(cls, command, stdout=subprocess.DEVNULL):
        process = subprocess.Popen(cls.as_user + command, stdout=stdout, stderr=subprocess.DEVNULL, text=True,
                                   start_new_session=True)
        cls.processes.append(process)
        return process

    @classmethod
    def tearDownClass(cls):
        for process in reversed(cls.processes):
            process.kill()
            process.wait()
            if process.stdout is not None:
                process.stdout.close()
        shutil.rmtree(cls.work)
        if cls.made_lock_directory:
            shutil.rmtree(f"/tmp/lpk-{cls.uid}", ignore_errors=True)

    def run_lpk(self, argument, variables, lang):
        env = dict(variables, PATH=os.environ["PATH"], LANG=lang)
        return subprocess.Popen(self.as_user + [LPK, argument], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)

    def test_each_run_ends_with_status_2_within_the_bound_and_one_line(self):
        for case, english, variables in self.cases:
            for argument in ("/num:on", "--status"):
                for lang, language, charset in LOCALES:
                    with self.subTest(case=case, argument=argument, lang=lang):
                        started = time.monotonic()
                        run = self.run_lpk(argument, variables, lang)
                        out, err = run.communicate(timeout=60)
                        self.assertLess(time.monotonic() - started, BOUND)
                        self.assertEqual((run.returncode, out), (2, b""), err)
                        self.assertEqual(err, fault(argument.encode(), english, language, charset))

    def test_a_stalled_run_lets_the_next_one_have_the_lock(self):
        # Two runs at once: the second waits for the first's lock, which goes with its fault, and then meets
        # the silent peer itself, well before the lock's wait of 5 s would end.
        for case, english, variables in self.cases:
            with self.subTest(case=case):
                started = time.monotonic()
                runs = [self.run_lpk("/num:on", variables, "C") for _ in range(2)]
                results = [(run.returncode, *run.communicate(timeout=60)) for run in runs]
                results = [(run.wait(), out, err) for run, (_, out, err) in zip(runs, results)]
                self.assertLess(time.monotonic() - started, 2 * BOUND)
                self.assertEqual(results, [(2, b"", fault(b"/num:on", english))] * 2)


if __name__ == "__main__":
    unittest.main()
