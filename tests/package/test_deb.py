"""The Debian package: lintian, install, use, remove, and a rebuild to the same bytes.

DEB names the package under test; SOURCE_DIR the sources it was built from."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

DEB = os.environ["DEB"]
SOURCE_DIR = os.environ["SOURCE_DIR"]
NINE = ["/num:on", "/num:off", "/num:change", "/caps:on", "/caps:off", "/caps:change",
        "/scroll:on", "/scroll:off", "/scroll:change"]


def sh(*command, **kwargs):
    return subprocess.run(command, capture_output=True, timeout=600, **kwargs)


class ManPages(unittest.TestCase):
    def test_both_pages_format_without_a_warning(self):
        for page, lang in (("lpk.1", "C.UTF-8"), ("lpk.ja.1", "ja_JP.UTF-8"), ("lpk.ja.1", "C.UTF-8")):
            with self.subTest(page=page, lang=lang):
                env = {"PATH": os.environ["PATH"], "LC_ALL": lang, "MANWIDTH": "80"}
                result = sh("man", "--warnings", "-E", "UTF-8", "-l", os.path.join(SOURCE_DIR, "docs", page), env=env)
                self.assertEqual((result.returncode, result.stderr.decode()), (0, ""))
                self.assertIn("EXIT STATUS" if page == "lpk.1" else "終了ステータス", result.stdout.decode())


class Lintian(unittest.TestCase):
    def test_no_errors_or_warnings(self):
        result = sh("lintian", "--fail-on", "error,warning", DEB)
        self.assertEqual(result.returncode, 0, result.stdout.decode() + result.stderr.decode())
        tags = [line for line in result.stdout.decode().splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual(tags, [])


# The package of each library the command opens on first use, which
# dpkg-shlibdeps cannot see.
OPENED = {"libxcb.so.1": "libxcb1", "libxcb-xkb.so.1": "libxcb-xkb1", "libxcb-xtest.so.0": "libxcb-xtest0",
          "libwayland-client.so.0": "libwayland-client0",
          "libsystemd.so.0": "libsystemd0", "libei.so.1": "libei1", "libxkbcommon.so.0": "libxkbcommon0"}


class Dependencies(unittest.TestCase):
    def test_every_library_opened_on_first_use_is_recommended(self):
        with tempfile.TemporaryDirectory() as root:
            self.assertEqual(sh("dpkg-deb", "-x", DEB, root).returncode, 0)
            command = os.path.join(root, "usr", "bin", "lpk")
            needed = sh("objdump", "-p", command).stdout
            with open(command, "rb") as f:
                command = f.read()
        opened = {name.decode() for name in re.findall(rb"lib[A-Za-z0-9_-]+\.so\.[0-9]+", command)}
        opened -= {name.decode() for name in re.findall(rb"NEEDED\s+(\S+)", needed)}
        self.assertEqual(opened - set(OPENED), set(), "a library opened on first use with no package here")
        recommends = {word.strip().split(" ")[0] for word in sh("dpkg-deb", "-f", DEB, "Recommends").stdout.decode().split(",")}
        for library in sorted(opened):
            with self.subTest(library):
                self.assertIn(OPENED[library], recommends)


@unittest.skipUnless(os.geteuid() == 0, "installing a package needs root")
class InstallAndRemove(unittest.TestCase):
    def test_install_use_and_remove_without_a_trace(self):
        result = sh("dpkg", "-i", DEB)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        try:
            files = sh("dpkg-query", "-L", "lpk").stdout.decode().split("\n")
            owned = [f for f in files if f and os.path.isfile(f)]
            self.assertIn("/usr/bin/lpk", owned)

            self.assertEqual(sh("/usr/bin/lpk", "--version").stdout, b"lpk 1.4.0.10\n")
            self.assertEqual(sh("man", "-w", "lpk").stdout.decode().strip(), "/usr/share/man/man1/lpk.1.gz")
            self.assertEqual(sh("man", "-w", "-L", "ja", "lpk").stdout.decode().strip(),
                             "/usr/share/man/ja/man1/lpk.1.gz")
            env = {"PATH": "/usr/bin:/bin", "LANG": "ja_JP.UTF-8"}
            self.assertTrue(sh("/usr/bin/lpk", env=env).stdout.decode().startswith("書式：lpk {"))

            # KWin offers its protocols to the program this file names.
            desktop = "/usr/share/applications/lpk.desktop"
            self.assertIn(desktop, owned)
            result = sh("desktop-file-validate", desktop)
            self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
            with open(desktop, encoding="utf-8") as f:
                lines = f.read().splitlines()
            self.assertIn("Exec=/usr/bin/lpk", lines)
            self.assertIn("NoDisplay=true", lines)
            self.assertIn("X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,org_kde_kwin_keystate", lines)

            # What bash offers after "lpk /" once the installed script is sourced.
            script = ('source /usr/share/bash-completion/completions/lpk; COMP_LINE="lpk /"; COMP_POINT=5; '
                      'COMP_WORDS=(lpk /); COMP_CWORD=1; _lpk; printf "%s\\n" "${COMPREPLY[@]}"; complete -p lpk')
            offered = sh("bash", "-c", script).stdout.decode().splitlines()
            self.assertEqual(offered[:9], NINE)
            self.assertEqual(offered[-1], "complete -F _lpk lpk")
            # The options that stand alone are offered as the first argument only.
            for line, want in (("lpk --", ["--help", "--version", "--status"]), ("lpk --st", ["--status"]),
                               ("lpk /num:on --", [])):
                with self.subTest(line=line):
                    script = (f'source /usr/share/bash-completion/completions/lpk; COMP_LINE="{line}"; '
                              f'COMP_POINT={len(line)}; _lpk; printf "%s\\n" "${{COMPREPLY[@]}}"')
                    self.assertEqual([w for w in sh("bash", "-c", script).stdout.decode().splitlines() if w], want)
        finally:
            removed = sh("dpkg", "-r", "lpk")
        self.assertEqual(removed.returncode, 0, removed.stderr.decode())
        self.assertEqual([f for f in owned if os.path.lexists(f)], [])
        self.assertFalse(os.path.exists("/usr/share/doc/lpk"))


class Reproducible(unittest.TestCase):
    def test_a_second_build_elsewhere_gives_the_same_bytes(self):
        work = tempfile.mkdtemp(prefix="lpk-deb-")
        try:
            source = os.path.join(work, "src")
            shutil.copytree(SOURCE_DIR, source, ignore=shutil.ignore_patterns("build", ".git"))
            build = os.path.join(work, "build")
            result = sh("cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo")
            self.assertEqual(result.returncode, 0, result.stderr.decode())
            result = sh("cmake", "--build", build, "--target", "deb")
            self.assertEqual(result.returncode, 0, result.stdout.decode()[-2000:] + result.stderr.decode())
            again = os.path.join(build, "packages", os.path.basename(DEB))
            with open(DEB, "rb") as a, open(again, "rb") as b:
                self.assertTrue(a.read() == b.read(), "the rebuilt package differs")
        finally:
            shutil.rmtree(work)


if __name__ == "__main__":
    unittest.main()
