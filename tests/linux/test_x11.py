"""End-to-end tests of the Linux lpk on a real X server (Xvfb), read back with xset."""

import os
import re
import subprocess
import unittest

from linux_texts import LPK, locale_env, message, usage


class Xvfb:
    """A private X server; -noreset keeps the locks when the last client leaves."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp"],
            pass_fds=[write_end],
            stderr=subprocess.DEVNULL,
        )
        os.close(write_end)
        with os.fdopen(read_end) as f:
            self.display = ":" + f.readline().strip()

    def env(self, lang="C"):
        return locale_env(lang, DISPLAY=self.display)

    def run(self, *command):
        return self.run_in("C", *command)

    def run_in(self, lang, *command):
        return subprocess.run(command, env=self.env(lang), capture_output=True, timeout=60)

    def locks(self):
        out = self.run("xset", "q").stdout.decode()
        return {name: state == "on" for name, state in re.findall(r"(Caps Lock|Num Lock|Scroll Lock):\s+(on|off)", out)}

    def tap(self, keysym):
        subprocess.run(["xdotool", "key", keysym], env=self.env(), check=True, timeout=60)

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=30)


class XTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = Xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    def lpk(self, *args):
        return self.x.run(LPK, *args)

    def set_lock(self, name, keysym, on):
        if self.x.locks()[name] != on:
            self.x.tap(keysym)
        self.assertEqual(self.x.locks()[name], on)


class Switches(XTestCase):
    def test_on_off_change_from_both_states(self):
        for key, name, keysym in (("caps", "Caps Lock", "Caps_Lock"), ("num", "Num Lock", "Num_Lock")):
            for action in ("on", "off", "change"):
                for start in (False, True):
                    with self.subTest(switch=f"/{key}:{action}", start=start):
                        self.set_lock(name, keysym, start)
                        result = self.lpk(f"/{key}:{action}")
                        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                        want = {"on": True, "off": False, "change": not start}[action]
                        self.assertEqual(self.x.locks()[name], want)

    def test_a_switch_given_twice(self):
        self.set_lock("Caps Lock", "Caps_Lock", False)
        self.assertEqual(self.lpk("/caps:change", "/CAPS:CHANGE").returncode, 0)
        self.assertFalse(self.x.locks()["Caps Lock"])
        self.assertEqual(self.lpk("/caps:on", "/caps:on").returncode, 0)
        self.assertTrue(self.x.locks()["Caps Lock"])

    def test_a_bad_argument_between_two_good_ones(self):
        self.set_lock("Caps Lock", "Caps_Lock", False)
        self.set_lock("Num Lock", "Num_Lock", False)
        result = self.lpk("/num:on", "/caps=on", "/caps:on")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (1, b"", message(b"/caps=on")))
        self.assertEqual(self.x.locks(), {"Caps Lock": True, "Num Lock": True, "Scroll Lock": False})


class ScrollLock(XTestCase):
    def test_default_keymap_lights_nothing_so_every_run_presses(self):
        for _ in range(2):
            self.assertEqual(self.lpk("/scroll:on").returncode, 0)
            self.assertFalse(self.x.locks()["Scroll Lock"])

    def test_bound_to_a_free_modifier_it_locks(self):
        self.x.run("xmodmap", "-e", "add mod3 = Scroll_Lock")
        try:
            for switch, want in (("/scroll:on", True), ("/scroll:on", True), ("/scroll:change", False), ("/scroll:off", False)):
                self.assertEqual(self.lpk(switch).returncode, 0)
                self.assertEqual(self.x.locks()["Scroll Lock"], want, switch)
        finally:
            self.x.run("xmodmap", "-e", "remove mod3 = Scroll_Lock")


class Status(XTestCase):
    """--status names the switches that put the locks back, whoever changed them."""

    def status(self, lang="C"):
        result = self.x.run_in(lang, LPK, "--status")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        return result.stdout.decode("ascii")

    def test_it_follows_the_taps_of_another_program(self):
        self.set_lock("Num Lock", "Num_Lock", False)
        self.set_lock("Caps Lock", "Caps_Lock", False)
        self.assertEqual(self.status(), "/num:off /caps:off /scroll:off\n")
        self.x.tap("Num_Lock")
        self.assertEqual(self.status(), "/num:on /caps:off /scroll:off\n")
        self.x.tap("Caps_Lock")
        self.x.tap("Num_Lock")
        self.assertEqual(self.status(), "/num:off /caps:on /scroll:off\n")
        # The line is the switches' own texts, in every language.
        self.assertEqual(self.status("ja_JP.UTF-8"), "/num:off /caps:on /scroll:off\n")

    def test_a_saved_state_comes_back(self):
        # ScrollLock bound to a free modifier, so that it too has a state to save.
        self.x.run("xmodmap", "-e", "add mod3 = Scroll_Lock")
        try:
            for num, caps, scroll in ((True, False, True), (False, True, False), (True, True, True), (False, False, False)):
                with self.subTest(num=num, caps=caps, scroll=scroll):
                    for name, keysym, on in (("Num Lock", "Num_Lock", num), ("Caps Lock", "Caps_Lock", caps),
                                             ("Scroll Lock", "Scroll_Lock", scroll)):
                        self.set_lock(name, keysym, on)
                    before = self.x.locks()
                    saved = self.status()
                    # Changed behind lpk's back, and by lpk itself.
                    self.x.tap("Num_Lock")
                    result = self.lpk("/caps:change", "/scroll:change")
                    self.assertEqual(result.returncode, 0)
                    self.assertNotEqual(self.x.locks(), before)
                    result = self.lpk(*saved.split())
                    self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                    self.assertEqual(self.x.locks(), before)
                    self.assertEqual(self.status(), saved)
        finally:
            self.x.run("xmodmap", "-e", "remove mod3 = Scroll_Lock")

    def test_a_scroll_lock_that_locks_nothing_reads_off(self):
        self.x.tap("Scroll_Lock")
        self.assertTrue(self.status().endswith(" /scroll:off\n"))

    def test_not_alone_it_is_an_unknown_switch(self):
        self.set_lock("Num Lock", "Num_Lock", False)
        for args in (("--status", "--status"), ("--status", "x"), ("/num:on", "--status"), ("--STATUS",)):
            with self.subTest(args=args):
                result = self.lpk(*args)
                unknown = b"".join(message(arg.encode()) for arg in args if arg != "/num:on")
                self.assertEqual((result.returncode, result.stdout, result.stderr), (1, b"", unknown))
        # The switch beside it still ran.
        self.assertTrue(self.x.locks()["Num Lock"])


class WithoutDisplay(unittest.TestCase):
    def run_lpk(self, *args, display=None):
        env = locale_env("C")
        env.pop("DISPLAY", None)
        if display is not None:
            env["DISPLAY"] = display
        return subprocess.run([LPK, *args], env=env, capture_output=True, timeout=60)

    def test_usage_and_messages_need_no_display(self):
        self.assertEqual(self.run_lpk().stdout, usage())
        result = self.run_lpk("/?")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, usage(), b""))
        result = self.run_lpk("bad", "")
        self.assertEqual((result.returncode, result.stderr), (1, message(b"bad") + message(b"")))

    def test_without_any_session_it_is_uinput_that_fails(self):
        # This machine has no /dev/uinput, or none this user may write.
        result = self.run_lpk("x", "/num:on", "/caps:on")
        self.assertEqual(result.returncode, 2)
        self.assertRegex(result.stderr, rb"^Unknown switch - x\nlpk: /num:on: .*/dev/uinput.*\n$")

    def test_a_switch_with_a_display_that_cannot_be_opened_fails_with_status_2(self):
        for display in (":", "unix:/nonexistent/socket"):
            with self.subTest(display=display):
                result = self.run_lpk("x", "/num:on", "/caps:on", display=display)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr, message(b"x") + b"lpk: /num:on: cannot open the X display\n")

    def test_status_where_no_layer_can_read_is_status_2_and_one_line(self):
        for lang in ("C", "ja_JP.UTF-8"):
            with self.subTest(lang=lang):
                env = locale_env(lang, LPK_KEYBOARD="x11")
                env.pop("DISPLAY", None)
                env.pop("WAYLAND_DISPLAY", None)
                # No controlling terminal and no terminal on standard input: on no virtual terminal.
                result = subprocess.run([LPK, "--status"], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                        start_new_session=True, timeout=60)
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                # The same line a switch gets; the catalog may not translate it yet.
                if lang == "C":
                    self.assertEqual(result.stderr, b"lpk: --status: cannot open the X display\n")
                self.assertRegex(result.stderr, rb"^lpk: --status: [^\n]+\n$")
                switch = subprocess.run([LPK, "/num:on"], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                        start_new_session=True, timeout=60)
                self.assertEqual(result.stderr, switch.stderr.replace(b"/num:on", b"--status", 1))

    def test_a_reader_gone_does_not_kill_the_usage_path(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            self.assertEqual(subprocess.run([LPK], stdout=write_end, timeout=60).returncode, 0)
        finally:
            os.close(write_end)


if __name__ == "__main__":
    unittest.main()
