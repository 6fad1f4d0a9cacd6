"""End-to-end tests of the real lpk.exe under Wine; LPK_EXE may name lpkw.exe instead."""

import subprocess
import tempfile
import unittest

from winerun import LPK_EXE, USAGE_BYTES, key_calls, message, run, run_raw, start_wineserver, wine_env

VK = {"num": 0x90, "caps": 0x14, "scroll": 0x91}


class Usage(unittest.TestCase):
    def test_no_arguments_and_slash_question_write_the_usage_to_a_pipe(self):
        self.assertEqual(len(USAGE_BYTES), 1024)
        for args in ([], ["/?"]):
            with self.subTest(args=args):
                result = run(args)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stdout, USAGE_BYTES)
                self.assertEqual(result.stderr, b"")

    def test_usage_to_a_file_is_the_same_bytes(self):
        with tempfile.TemporaryFile() as out:
            result = run(["/?"], stdout=out)
            out.seek(0)
            self.assertEqual(result.returncode, 0)
            self.assertEqual(out.read(), USAGE_BYTES)

    def test_slash_question_with_another_argument_is_an_unknown_switch(self):
        result = run(["/?", "/scroll:change", "/scroll:change"])
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        self.assertEqual(result.stderr, message(b"/?"))


class UnknownSwitches(unittest.TestCase):
    def test_each_unknown_argument_is_echoed_in_order_with_status_1(self):
        args = ["abc", "", "-num:on", "/num:on ", "/num=on", "/num", "100%", "%s%n%%d", "/num:change", "/NUM:CHANGE"]
        result = run(args)
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        expected = b"".join(message(a.encode()) for a in args[:-2])
        self.assertEqual(result.stderr, expected)
        self.assertEqual(len(message(b"abc")), 22)
        self.assertEqual(len(message(b"")), 19)

    def test_the_linux_options_are_unknown_switches_here_even_alone(self):
        for option in ("--help", "-h", "--version", "--status"):
            with self.subTest(option=option):
                result = run([option])
                self.assertEqual((result.returncode, result.stdout, result.stderr), (1, b"", message(option.encode())))

    def test_japanese_argument_is_echoed_in_code_page_932(self):
        # 表 and ソ have 0x5C as their trail byte.
        result = run(["日本語", "表示ソフト", "/caps:change", "/caps:change"], lang="ja_JP.UTF-8")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, message("日本語".encode("cp932")) + message("表示ソフト".encode("cp932")))

    def test_a_very_long_argument_and_many_arguments(self):
        long_arg = "x" * 30000
        result = run([long_arg])
        self.assertEqual((result.returncode, result.stderr), (1, message(long_arg.encode())))
        many = ["y"] * 10000
        result = run(many)
        self.assertEqual((result.returncode, result.stderr), (1, message(b"y") * 10000))


class KeyCalls(unittest.TestCase):
    """Wine's relay trace shows every GetKeyState and keybd_event call."""

    def calls_for(self, args):
        result = run(args, debug="+relay")
        self.assertEqual(result.returncode, 0 if all(a.startswith("/") and ":" in a for a in args) else 1)
        self.assertEqual(result.stdout, b"")
        return key_calls(result.stderr.decode("latin-1"))

    def expect_decisions(self, args, calls):
        """Checks the calls against the rules, taking each GetKeyState result as
        Wine reported it; returns, per switch, (toggled before or None, pressed)."""
        outcomes = []
        rest = list(calls)
        for arg in args:
            key, _, action = arg.lstrip("/").lower().partition(":")
            if key not in VK:
                outcomes.append(None)
                continue
            vk = VK[key]
            toggled = None
            if action != "change":
                name, call_args, state = rest.pop(0)
                self.assertEqual((name, call_args), ("GetKeyState", [vk]))
                toggled = bool(state & 1)
            pressed = action == "change" or toggled != (action == "on")
            if pressed:
                self.assertEqual([c[:2] for c in rest[:2]], [["keybd_event", [vk, 0, 0, 0]], ["keybd_event", [vk, 0, 2, 0]]])
                del rest[:2]
            outcomes.append((toggled, pressed))
        self.assertEqual(rest, [], "calls nobody asked for")
        return outcomes

    def test_on_and_off_read_then_press_only_when_needed(self):
        # Whether a press shows in the next GetKeyState depends on when Wine
        # delivers it, and some key state outlives a process in Wine's server;
        # so every decision is checked against what GetKeyState answered, and
        # runs repeat until each of the four branches has been taken.
        args = ["/caps:off", "/caps:on", "/caps:on", "/caps:off", "/caps:off"]
        wanted = {("/caps:on", False, True), ("/caps:on", True, False), ("/caps:off", True, True), ("/caps:off", False, False)}
        seen = set()
        for _ in range(10):
            outcomes = self.expect_decisions(args, self.calls_for(args))
            seen |= {(arg, toggled, pressed) for arg, (toggled, pressed) in zip(args, outcomes)}
            if seen == wanted:
                break
        self.assertEqual(seen, wanted)

    def test_change_presses_without_reading(self):
        for key in VK:
            args = [f"/{key}:change", f"/{key}:on"]
            with self.subTest(key=key):
                outcomes = self.expect_decisions(args, self.calls_for(args))
                self.assertEqual(outcomes[0], (None, True))

    def test_a_bad_argument_between_two_good_ones(self):
        args = ["/num:change", "/num=on", "/Scroll:Change"]
        outcomes = self.expect_decisions(args, self.calls_for(args))
        self.assertEqual(outcomes, [(None, True), None, (None, True)])

    def test_usage_touches_no_key(self):
        result = run(["/?"], debug="+relay")
        self.assertEqual(key_calls(result.stderr.decode("latin-1")), [])


class RawCommandLines(unittest.TestCase):
    """The start-up's own splitting, reached through CreateProcessA."""

    CASES = [
        (b'lpk a\\\\"b c" d', [b"a\\b c", b"d"]),
        (b'lpk a\\"b \\\\\\"c', [b'a"b', b'\\"c']),
        (b'lpk a\\b\\\\c\\ "x y"', [b"a\\b\\\\c\\", b"x y"]),
        (b'lpk "a""b c" "" """"', [b'a"b c', b"", b'"']),
        (b"lpk\ta\t \tb", [b"a", b"b"]),
        (b'lpk "unclosed \\ quote', [b"unclosed \\ quote"]),
        (b'lpk a "', [b"a", b""]),
        # The program name follows its own rule: the backslash does not escape.
        (b'a\\"b c" d', [b"d"]),
        (b'"C:\\Program Files\\lpk.exe" x', [b"x"]),
        (b"", []),
    ]

    def test_arguments_come_back_exactly_as_split(self):
        for line, args in self.CASES:
            with self.subTest(line=line):
                result = run_raw(line)
                self.assertEqual(result.returncode, 1 if args else 0)
                self.assertEqual(result.stderr, b"".join(message(a) for a in args))

    def test_code_page_932_trail_byte_5c_is_no_backslash(self):
        line = b'lpk "\x83\x5c" \x95\x5c\\"x'
        result = run_raw(line, lang="ja_JP.UTF-8")
        self.assertEqual(result.stderr, message(b"\x83\x5c") + message(b'\x95\x5c"x'))

    def test_command_lines_at_the_windows_limit(self):
        # CreateProcessA takes at most 32,767 characters with the terminator.
        longest = b"x " + b"a" * 32764
        result = run_raw(longest)
        self.assertEqual((result.returncode, result.stderr), (1, message(b"a" * 32764)))
        # The most arguments such a line can hold: empty ones, three characters each.
        densest = b"x" + b' ""' * 10921
        result = run_raw(densest)
        self.assertEqual((result.returncode, result.stderr), (1, message(b"") * 10921))

    def test_a_line_feed_inside_an_argument_goes_out_as_crlf(self):
        result = run_raw(b'lpk "a\nb"')
        self.assertEqual(result.stderr, b"\x95\x73\x96\xbe\x82\xc8\x83\x58\x83\x43\x83\x62\x83\x60 - a\r\nb\r\n")


class ClosedStreams(unittest.TestCase):
    def setUp(self):
        start_wineserver()

    def run_closed(self, args, fd):
        return subprocess.run(
            ["sh", "-c", f'wine "$0" "$@" {fd}>&-', LPK_EXE, *args],
            env=wine_env(),
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            timeout=120,
        )

    def test_usage_with_standard_output_closed_still_returns_0(self):
        result = self.run_closed(["/?"], 1)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, b"")

    def test_unknown_switch_with_standard_error_closed_still_returns_1(self):
        result = self.run_closed(["bad"], 2)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")

    def test_a_full_pipe_reader_gone_changes_nothing(self):
        proc = subprocess.Popen(["wine", LPK_EXE], stdout=subprocess.PIPE, env=wine_env())
        proc.stdout.close()
        self.assertEqual(proc.wait(timeout=120), 0)


class NoStandardHandles(unittest.TestCase):
    """As from a shortcut or a scheduled task: the texts are dropped, nothing else changes."""

    def test_same_exit_status_and_key_calls_without_handles(self):
        for line, status in ((b"lpk", 0), (b"lpk /?", 0), (b"lpk bad /scroll:change /scroll:change", 1)):
            with self.subTest(line=line):
                result = run_raw(line, debug="+relay", no_handles=True)
                self.assertEqual(result.returncode, status)
                self.assertEqual(result.stdout, b"")
                calls = key_calls(result.stderr.decode("latin-1"))
                self.assertEqual([c[0] for c in calls], ["keybd_event"] * 4 if status else [])

    def test_never_asks_for_a_console(self):
        result = run_raw(b"lpk /? bad", debug="+relay", no_handles=True)
        trace = result.stderr.decode("latin-1")
        self.assertIn("Call KERNEL32.ExitProcess(00000001)", trace, "the trace shows lpk's own calls")
        self.assertNotRegex(trace, r"(?i)Call (kernel32|kernelbase)\.(AllocConsole|AttachConsole)")


if __name__ == "__main__":
    unittest.main()
