"""lpk on X11 as a remote display sees it: the round trips of a run over a
link that holds each direction 20 ms, a server that stops answering, and a
tap that a keyboard grab holds back."""

import signal
import subprocess
import time
import unittest

from delaying_proxy import DelayingProxy
from linux_texts import LPK, fault
import test_x11

# lpk gives a silent server 3 s for one answer; the user may be kept at most 5 s.
SILENT_SERVER_BOUND = 5
LOCALES = [("C", "en", "ascii"), ("ja_JP.UTF-8", "ja", "utf-8")]
NO_ANSWER = "the X server did not answer"


class RoundTrips(test_x11.XTestCase):
    """Each step's requests go out together: a run waits for the server at most
    once for the greeting, once for the extensions, once for XKB's state, and
    once for a tap."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.proxy = DelayingProxy(cls.x.display)

    @classmethod
    def tearDownClass(cls):
        cls.proxy.close()
        super().tearDownClass()

    def through_proxy(self, *args):
        count = len(self.proxy.round_trips)
        result = subprocess.run([LPK, *args], env=dict(self.x.env(), DISPLAY=self.proxy.display),
                                capture_output=True, timeout=60)
        self.assertEqual(len(self.proxy.round_trips), count + 1, "lpk made one connection")
        return result, self.proxy.round_trips[-1]

    def test_a_run_waits_for_the_server_at_most_as_often_as_it_must(self):
        # (switch, the NumLock and CapsLock before, the most round trips, the locks after)
        cases = [
            ("/num:on", (True, False), 3, (True, False)),
            ("/num:on", (False, False), 4, (True, False)),
            ("/caps:change", (True, False), 4, (True, True)),
            ("/caps:change", (True, True), 4, (True, False)),
            ("--status", (False, True), 3, (False, True)),
        ]
        for switch, (num, caps), most, (num_after, caps_after) in cases:
            with self.subTest(switch=switch, num=num, caps=caps):
                self.set_lock("Num Lock", "Num_Lock", num)
                self.set_lock("Caps Lock", "Caps_Lock", caps)
                result, round_trips = self.through_proxy(switch)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                if switch == "--status":
                    self.assertEqual(result.stdout, b"/num:off /caps:on /scroll:off\n")
                self.assertLessEqual(round_trips, most)
                locks = self.x.locks()
                self.assertEqual((locks["Num Lock"], locks["Caps Lock"]), (num_after, caps_after))


class SilentServer(test_x11.XTestCase):
    """A server that stops answering ends the run with status 2 and one line,
    within the bound, and lets the next run have the keyboard."""

    def run_timed(self, lang, *args, display=None):
        env = self.x.env(lang)
        if display is not None:
            env["DISPLAY"] = display
        env["LPK_KEYBOARD"] = "x11"
        started = time.monotonic()
        result = subprocess.run([LPK, *args], env=env, capture_output=True, timeout=60)
        return result, time.monotonic() - started

    def assert_no_answer(self, switch, display=None):
        for lang, language, charset in LOCALES:
            with self.subTest(switch=switch, lang=lang):
                result, seconds = self.run_timed(lang, switch, display=display)
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                self.assertEqual(result.stderr, fault(switch.encode(), NO_ANSWER, language, charset))
                self.assertLess(seconds, SILENT_SERVER_BOUND)

    def test_a_stopped_server_then_the_same_server_going_on(self):
        self.set_lock("Num Lock", "Num_Lock", False)
        self.x.process.send_signal(signal.SIGSTOP)
        try:
            for switch in ("/num:on", "--status"):
                self.assert_no_answer(switch)
        finally:
            self.x.process.send_signal(signal.SIGCONT)
        result, _ = self.run_timed("C", "/num:on")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assertTrue(self.x.locks()["Num Lock"])

    def test_a_server_that_greets_and_then_says_nothing(self):
        # Past the connection's setup lpk waits on its own requests' replies.
        proxy = DelayingProxy(self.x.display)
        self.addCleanup(proxy.close)
        proxy.answer_turns = 1
        for switch in ("/num:on", "--status"):
            self.assert_no_answer(switch, display=proxy.display)


class LateIndicator(test_x11.XTestCase):
    """A keyboard frozen by another client's grab takes lpk's tap only when
    the grab ends; lpk waits for it rather than calling it lost."""

    def test_a_tap_held_back_by_a_grab_counts_once_it_shows(self):
        try:
            from Xlib import X, display
        except ImportError:
            self.skipTest("needs python3-xlib")
        for name, keysym in (("Num Lock", "Num_Lock"), ("Caps Lock", "Caps_Lock")):
            with self.subTest(lock=name):
                self.set_lock(name, keysym, False)
                switch = "/num:on" if name == "Num Lock" else "/caps:on"
                client = display.Display(self.x.display)
                try:
                    # Keyboard events wait until the grab is let go: the keyboard is frozen.
                    grabbed = client.screen().root.grab_keyboard(False, X.GrabModeAsync, X.GrabModeSync,
                                                                  X.CurrentTime)
                    self.assertEqual(grabbed, X.GrabSuccess)
                    client.sync()
                    run = subprocess.Popen([LPK, switch], env=self.x.env(), stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE)
                    time.sleep(0.2)
                    # An lpk that took the tap as lost would have ended by now, with status 2.
                    self.assertIsNone(run.poll(), "lpk waited while the keyboard was frozen")
                    client.ungrab_keyboard(X.CurrentTime)
                    client.sync()
                    stdout, stderr = run.communicate(timeout=60)
                finally:
                    client.close()
                self.assertEqual((run.returncode, stdout, stderr), (0, b"", b""))
                self.assertTrue(self.x.locks()[name])


if __name__ == "__main__":
    unittest.main()
