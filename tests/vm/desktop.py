"""Boots a desktop root (desktop_root.sh) under systemd in QEMU to run a test's cases against a real desktop session.

systemd starts two units: the test's user's session (desktop_session.sh: the
compositor and wev), made an active logind session on seat0, VT 1, by its
PAM service; and, as root, the cases (desktop_driver.sh and what the test
appends), which print RESULT lines on the serial console. The VM powers off
when the cases end."""

import os
import re
import shlex
import subprocess

import vm

DESKTOPS = {
    "kde": {
        # QPainter (KWIN_COMPOSE=Q) spares KWin a GL driver under TCG.
        "compositor": "kwin_wayland --no-lockscreen --no-global-shortcuts --no-kactivities --socket wayland-0",
        "display": "wayland-0",
        "environment": {"KWIN_COMPOSE": "Q", "XDG_CURRENT_DESKTOP": "KDE", "XDG_SESSION_DESKTOP": "KDE",
                        # KWin's log then says which desktop file, if any, it found for each client.
                        "QT_LOGGING_RULES": "KWIN_UTILS.debug=true"},
    },
    "gnome": {
        # mutter is the compositor library gnome-shell is built on; its input code is the same.
        "compositor": "mutter --wayland --display-server --no-x11",
        "display": "wayland-0",
        "environment": {"XDG_CURRENT_DESKTOP": "GNOME", "XDG_SESSION_DESKTOP": "gnome"},
    },
}

UNITS = {
    "lpk.target": """[Unit]
Description=lpk's desktop test: the user's session and the cases run against it
Requires=basic.target
After=basic.target
Wants=lpk-session.service lpk-cases.service
""",
    # User=, PAMName= and TTYPath= make it a logind session on seat0, VT 1, as a
    # display manager's would be; the compositors take their devices through it.
    "lpk-session.service": """[Unit]
Description=The desktop session of the test's user
Wants=systemd-logind.service systemd-udev-settle.service
After=systemd-logind.service systemd-udev-settle.service dbus.socket

[Service]
User=user
PAMName=lpk-session
TTYPath=/dev/tty1
TTYReset=yes
TTYVHangup=yes
EnvironmentFile=/run/lpk/desktop.env
ExecStart=/bin/sh /run/lpk/session.sh {display} {compositor}
""",
    "lpk-cases.service": """[Unit]
Description=The test's cases, run as root beside the session
After=lpk-session.service
SuccessAction=poweroff-immediate
FailureAction=poweroff-immediate

[Service]
Type=exec
ExecStart=/bin/bash /run/lpk/cases.sh
StandardOutput=tty
StandardError=inherit
TTYPath=/dev/ttyS0
""",
}
PAM = b"account required pam_permit.so\nsession required pam_systemd.so\n"
# A second keyboard with LEDs beside QEMU's PS/2 one, so that "every
# keyboard" means more than one.
DEVICES = ["-device", "virtio-keyboard-pci"]


def root(desktop):
    """The desktop's root image, built once into the cache."""
    return subprocess.run(["sh", os.path.join(vm.HERE, "desktop_root.sh"), desktop, vm.RELEASE, vm.CACHE],
                          check=True, capture_output=True, text=True, timeout=3600).stdout.split()[-1]


def boot(desktop, cases, payload, log, timeout=1800):
    """Boots the desktop's VM to run these cases (shell, after desktop_driver.sh);
    payload's files (name: path or bytes) land in /run/lpk. Returns the serial output."""
    settings = DESKTOPS[desktop]
    with open(os.path.join(vm.HERE, "desktop_driver.sh"), "rb") as f:
        driver = f.read()
    environment = {"XDG_SESSION_TYPE": "wayland", **settings["environment"]}
    files = {"/run/systemd/system/" + name: text.format(**settings).encode() for name, text in UNITS.items()}
    files.update({
        "/etc/pam.d/lpk-session": PAM,
        "/run/lpk/desktop.env": "".join(f"{k}={shlex.quote(v)}\n" for k, v in environment.items()).encode(),
        "/run/lpk/session.sh": os.path.join(vm.HERE, "desktop_session.sh"),
        "/run/lpk/watch_leds.sh": os.path.join(vm.HERE, "watch_leds.sh"),
        "/run/lpk/cases.sh": f"display={settings['display']}\n".encode() + driver + cases.encode() + b"finish\n",
    })
    files.update({"/run/lpk/" + name: source for name, source in payload.items()})
    return vm.boot_root(root(desktop), "/lib/systemd/systemd", files, log, vm.MODULES + ["virtio_input"],
                        memory=2048, cpus=2, append="systemd.unit=lpk.target systemd.show_status=0",
                        timeout=timeout, devices=DEVICES)


# Where lpk runs from in the VM (a desktop file's Exec= names exactly this).
IN_VM = "/run/lpk/lpk"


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
    that the VM waits for that state (bounded) before reading it back.
    layers: for each layer, the lines that give lpk its way in."""

    def __init__(self, layers):
        self.layers = layers
        self.lines = []
        # Both compositors start with every lock off.
        self.state = (False, False)

    def want(self):
        return ",".join("1" if on else "0" for on in self.state)

    def run(self, name, *switches, changes=True, command=IN_VM):
        if changes:
            self.state = after(self.state, switches)
        self.lines.append(f"run {name} {self.want()} {command} {' '.join(switches)}")

    def together(self, name, count, switch):
        """count runs of lpk with this one switch, started at once."""
        self.state = after(self.state, [switch] * count)
        key = switch.lstrip("/").partition(":")[0]
        self.lines.append(f"together {name} {self.want()} {key} {count} {IN_VM} {switch}")

    def layer(self, layer):
        """The same cases for every layer, their names prefixed with its name."""
        self.lines += self.layers[layer]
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
        # Runs started together take turns: each acts on what the one
        # before left, from NumLock on and CapsLock off.
        self.run(f"{layer}_setup_together", "/num:on", "/caps:off")
        self.together(f"{layer}_num_change_three_together", 3, "/num:change")
        self.together(f"{layer}_caps_on_two_together", 2, "/caps:on")
        # --status from two states, each lock on in one of them.
        self.run(f"{layer}_status_num_off_caps_on", "--status", changes=False)
        self.run(f"{layer}_setup_status", "/num:on", "/caps:off")
        self.run(f"{layer}_status_num_on_caps_off", "--status", changes=False)

    def script(self):
        return "\n".join(self.lines) + "\n"


class LayerChecks:
    """The checks of Cases.layer's cases, for a unittest.TestCase with
    `serial` and `results` (vm.results) and LAYERS, the layers it ran."""

    LAYERS = ()

    @staticmethod
    def state_of(ps2, every, locked):
        """(num, caps) as the PS/2 LEDs, each keyboard's LEDs in sysfs and wev show them."""

        def leds(text):
            return tuple(led == "1" for led in text.split(","))

        wev = None if locked == "-" else (bool(int(locked, 16) & 0x10), bool(int(locked, 16) & 0x2))
        keyboards = [] if every == "-" else [leds(keyboard) for keyboard in every.split("/")]
        return leds(ps2), keyboards, wev

    def readings(self, name):
        """Status (a tuple of them for runs started together), standard
        error, and (num, caps) as the PS/2 LEDs, each keyboard's LEDs in sysfs
        and wev show them."""
        self.assertIn(name, self.results, self.serial[-6000:])
        status, ps2, every, locked, err = self.results[name][:5]
        statuses = tuple(int(one) for one in status.split(","))
        return (statuses[0] if len(statuses) == 1 else statuses, b"" if err == "-" else bytes.fromhex(err),
                *self.state_of(ps2, every, locked))

    def output(self, name):
        out = self.results[name][5]
        return b"" if out == "-" else bytes.fromhex(out)

    def after_run(self, name):
        """What else a test checks after each run; nothing here."""

    def expect(self, name, status, num, caps, err=b""):
        got_status, got_err, ps2, keyboards, wev = self.readings(name)
        self.assertEqual((got_status, got_err), (status, err), name)
        self.assertEqual(ps2, (num, caps), f"{name}: the PS/2 keyboard's LEDs (num, caps)")
        # The PS/2 keyboard and the virtio one, at least.
        self.assertGreaterEqual(len(keyboards), 2, f"{name}: keyboards with LEDs in sysfs")
        for keyboard in keyboards:
            self.assertEqual(keyboard, (num, caps), f"{name}: a keyboard's LEDs in sysfs: {keyboards}")
        self.assertEqual(wev, (num, caps), f"{name}: the locked modifiers wev was told")
        self.after_run(name)

    def expect_unchanged(self, name, before, message):
        """Status 2, one line that matches the message, and the state as before."""
        status, err, ps2, keyboards, wev = self.readings(name)
        self.assertEqual(status, 2)
        self.assertRegex(err, message)
        self.assertEqual(err.count(b"\n"), 1, err)
        self.assertEqual(ps2, before)
        self.assertEqual(keyboards, [before] * len(keyboards))
        self.assertEqual(wev, before)
        self.after_run(name)

    def test_the_session_was_an_active_one_on_seat0_and_ran_every_case(self):
        self.assertIn("SCENARIO DONE", self.serial, self.serial[-6000:])
        self.assertIn("FOCUSED", self.serial, "wev never had the keyboard focus")
        session = re.search(r"SESSION (.*)", self.serial).group(1).split()
        for field in ("Active=yes", "Seat=seat0", "VTNr=1", "Type=wayland", "Class=user"):
            self.assertIn(field, session)

    def test_on_off_and_change_from_both_states(self):
        for layer in self.LAYERS:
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
        for layer in self.LAYERS:
            for key in ("num", "caps"):
                for action in ("on", "off", "change"):
                    name = f"{layer}_{key}_{action}_from_all_off"
                    with self.subTest(name):
                        self.expect(f"{layer}_setup_{key}_{action}_all_off", 0, False, False)
                        self.expect(name, 0, *after((False, False), [f"/{key}:{action}"]))

    def test_a_bad_argument_between_two_good_ones(self):
        for layer in self.LAYERS:
            with self.subTest(layer):
                self.expect(f"{layer}_setup_bad", 0, False, False)
                self.expect(f"{layer}_bad_between_good", 1, True, True, b"Unknown switch - /caps=on\n")

    def test_num_lock_on_leaves_caps_lock_on(self):
        for layer in self.LAYERS:
            with self.subTest(layer):
                self.expect(f"{layer}_setup_keeps", 0, False, True)
                self.expect(f"{layer}_num_on_keeps_caps", 0, True, True)

    def test_runs_started_together_take_turns(self):
        # Three NumLock changes are three presses and three flips, ending
        # the other way round; two CapsLock ons from off are one press.
        for layer in self.LAYERS:
            with self.subTest(layer):
                self.expect(f"{layer}_setup_together", 0, True, False)
                for name, runs, taps, num, caps in ((f"{layer}_num_change_three_together", 3, 3, False, False),
                                                    (f"{layer}_caps_on_two_together", 2, 1, False, True)):
                    self.expect(name, (0,) * runs, num, caps)
                    presses, flips = self.results[name][6:8]
                    self.assertEqual((int(presses), int(flips)), (taps, taps),
                                     f"{name}: the presses wev heard and the flips of its lock")
                    self.assertEqual(self.output(name), b"", name)

    def test_status_prints_the_state_every_reader_shows(self):
        for layer in self.LAYERS:
            for name, num, caps in ((f"{layer}_status_num_off_caps_on", False, True),
                                    (f"{layer}_status_num_on_caps_off", True, False)):
                with self.subTest(name):
                    self.expect(name, 0, num, caps)
                    line = f"/num:{'on' if num else 'off'} /caps:{'on' if caps else 'off'} /scroll:off\n"
                    self.assertEqual(self.output(name), line.encode(), name)

    def test_after_every_uinput_run_every_reader_still_agrees_a_second_later(self):
        later = {}
        for line in self.serial.splitlines():
            if "LATER " in line:
                name, *fields = line[line.rindex("LATER ") + len("LATER "):].split(" ")
                later[name] = fields
        uinput = [name for name in self.results if name.startswith("uinput_")]
        self.assertTrue(uinput)
        self.assertEqual(sorted(later), sorted(uinput), "runs with uinput access, each read again")
        for name in uinput:
            with self.subTest(name):
                _, _, ps2, _, _ = self.readings(name)
                then_ps2, keyboards, wev = self.state_of(*later[name])
                self.assertEqual(then_ps2, ps2, f"{name}: the PS/2 keyboard's LEDs, then and a second later")
                self.assertGreaterEqual(len(keyboards), 2, name)
                self.assertEqual(keyboards, [ps2] * len(keyboards), f"{name}: every keyboard's LEDs a second later")
                self.assertEqual(wev, ps2, f"{name}: wev's locked modifiers a second later")

    def quiet(self):
        """The QUIET lines of the runs of --status: name -> (keys, LED states, keyboards made, keyboards left)."""
        found = {}
        for line in self.serial.splitlines():
            if "QUIET " in line:
                name, *fields = line[line.rindex("QUIET ") + len("QUIET "):].split(" ")
                found[name] = tuple(int(field) for field in fields)
        return found

    def test_status_taps_nothing_changes_no_led_and_leaves_nothing(self):
        quiet = self.quiet()
        statuses = [name for name in self.results if "_status_" in name]
        self.assertTrue(statuses)
        self.assertEqual(sorted(quiet), sorted(statuses), "every run of --status watched")
        for name in statuses:
            with self.subTest(name):
                self.assertEqual(quiet[name], (0, 1, 0, 0),
                                 f"{name}: key events wev heard, LED states seen, virtual keyboards made and left")

    def test_scroll_lock_change_keeps_both_locks_then_caps_lock_change(self):
        for layer in self.LAYERS:
            with self.subTest(layer):
                self.expect(f"{layer}_setup_scroll", 0, True, True)
                self.expect(f"{layer}_scroll_change", 0, True, True)
                self.expect(f"{layer}_caps_change_after_scroll", 0, True, False)
