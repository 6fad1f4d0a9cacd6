"""The Linux command's texts: the user's language and charset, LF line ends, its own options."""

import os
import subprocess
import unittest

from linux_texts import JAPANESE_LAST_LINE, LPK, locale_env, message, usage

# (LANG, language of the texts, charset of the bytes)
LOCALES = [
    ("C", "en", "ascii"),
    ("C.UTF-8", "en", "utf-8"),
    ("en_US.UTF-8", "en", "utf-8"),
    ("ja_JP.UTF-8", "ja", "utf-8"),
    ("ja_JP.EUC-JP", "ja", "euc_jp"),
]


def run(args, env):
    # No display: the texts must not need one, and no key is touched by mistake.
    env = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    return subprocess.run([LPK, *args], env=env, capture_output=True, timeout=60)


class Texts(unittest.TestCase):
    def test_usage_in_the_language_and_charset_of_the_locale(self):
        for lang, language, charset in LOCALES:
            for args in ([], ["/?"], ["--help"], ["-h"]):
                with self.subTest(lang=lang, args=args):
                    result = run(args, locale_env(lang))
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    self.assertEqual(result.stdout, usage(language, charset))

    def test_unknown_switches_echo_the_bytes_as_given(self):
        args = [b"abc", b"", b"100%s%n", "日本語".encode("cp932"), b"\xff\xfe", "表".encode()]
        for lang, language, charset in LOCALES:
            with self.subTest(lang=lang):
                result = run(args, locale_env(lang))
                self.assertEqual((result.returncode, result.stdout), (1, b""))
                self.assertEqual(result.stderr, b"".join(message(a, language, charset) for a in args))

    def test_the_c_locale_is_plain_ascii(self):
        result = run(["/?", "x"], locale_env("C"))
        result_usage = run([], locale_env("POSIX"))
        for output in (result.stderr, result_usage.stdout):
            self.assertTrue(output.isascii())

    def test_language_variables_in_their_order(self):
        cases = [
            (locale_env("en_US.UTF-8", LANGUAGE="ja"), "ja"),
            (locale_env("en_US.UTF-8", LC_MESSAGES="ja_JP.UTF-8"), "ja"),
            (locale_env("ja_JP.UTF-8", LC_ALL="en_US.UTF-8"), "en"),
            (locale_env("ja_JP.UTF-8", LC_ALL="C", LANGUAGE="ja"), "en"),
        ]
        for env, language in cases:
            with self.subTest(env={k: env[k] for k in ("LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES") if k in env}):
                self.assertEqual(run([], env).stdout, usage(language))

    def test_version(self):
        result = run(["--version"], locale_env("ja_JP.UTF-8"))
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"lpk 1.4.0.10\n", b""))

    def test_linux_options_only_alone(self):
        options = [b"--help", b"--version", b"-h", b"/?", b"--status"]
        result = run(options, locale_env("C"))
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        self.assertEqual(result.stderr, b"".join(message(a) for a in options))

    def test_usage_and_messages_load_nothing_beyond_libc(self):
        # The keyboard layers' libraries (X11, Wayland, D-Bus) wait for the first key operation.
        for args in (["/?"], ["bad", "/num=on"]):
            with self.subTest(args=args):
                env = dict(locale_env("ja_JP.UTF-8"), LD_DEBUG="libs", WAYLAND_DISPLAY="wayland-0", DISPLAY=":0")
                result = subprocess.run([LPK, *args], env=env, capture_output=True, timeout=60)
                loaded = sorted({os.path.basename(line.split("calling init: ")[1])
                                 for line in result.stderr.decode().splitlines()
                                 if "calling init: " in line})
                self.assertEqual(loaded, ["ld-linux-x86-64.so.2", "libc.so.6"])

    def test_a_closed_pipe_still_returns_0(self):
        for lang in ("C", "ja_JP.UTF-8"):
            read_end, write_end = os.pipe()
            os.close(read_end)
            try:
                result = subprocess.run([LPK], stdout=write_end, env=locale_env(lang), timeout=60)
                self.assertEqual(result.returncode, 0)
            finally:
                os.close(write_end)


class SameTextsAsWindows(unittest.TestCase):
    def test_japanese_texts_are_lpk_exe_texts_in_utf8_with_lf(self):
        from winerun import USAGE_LINES, run as run_exe

        # All but the usage's last line: lpk.exe only simulates key presses, the Linux command waits to see them.
        last_lines = {"windows": USAGE_LINES[-1].encode(), "linux": JAPANESE_LAST_LINE.encode()}

        for args in ([], ["/?"], ["abc", "", "100%s", "/num", "日本語"]):
            with self.subTest(args=args):
                windows = run_exe(args, lang="ja_JP.UTF-8")
                linux = run([a.encode("cp932") for a in args], locale_env("ja_JP.UTF-8"))

                def converted(data):
                    # The echoed arguments are bytes as given: leave them in code page 932.
                    return data.replace(b"\r\n", b"\n").replace("不明なスイッチ - ".encode("cp932"), "不明なスイッチ - ".encode())

                self.assertEqual(linux.returncode, windows.returncode)
                self.assertEqual(linux.stderr, converted(windows.stderr))
                windows_stdout = windows.stdout.decode("cp932").replace("\r\n", "\n").encode()
                self.assertEqual(linux.stdout.count(last_lines["linux"]), windows_stdout.count(last_lines["windows"]))
                self.assertEqual(linux.stdout.replace(last_lines["linux"], b"<last line>"),
                                 windows_stdout.replace(last_lines["windows"], b"<last line>"))


if __name__ == "__main__":
    unittest.main()
