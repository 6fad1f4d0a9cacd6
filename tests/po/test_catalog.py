"""Every message in lpk's sources has its Japanese: ja.po merged against the
template the build extracts (lpk.pot), checked by msgfmt."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

POT = os.environ["LPK_POT"]
JA_PO = os.environ["LPK_JA_PO"]

COMPLETE = re.compile(r"^\d+ translated messages?\.$")


def check(pot, po, work):
    """msgfmt's statistics line for the catalog merged against the template, and whether it is complete."""
    merged = os.path.join(work, "merged.po")
    subprocess.run(["msgmerge", "--quiet", "-o", merged, po, pot], check=True, timeout=60)
    result = subprocess.run(["msgfmt", "--check", "--statistics", "-o", os.devnull, merged],
                            capture_output=True, text=True, timeout=60)
    statistics = result.stderr.strip()
    return statistics, result.returncode == 0 and COMPLETE.match(statistics) is not None


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def write(work, name, text):
    path = os.path.join(work, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


class JaComplete(unittest.TestCase):
    def test_every_message_in_the_code_has_japanese(self):
        with tempfile.TemporaryDirectory() as work:
            statistics, complete = check(POT, JA_PO, work)
        self.assertTrue(complete, f"po/ja.po against {POT}: {statistics}")


class CheckCatchesGaps(unittest.TestCase):
    """The check itself: each way a message can lack its Japanese fails it."""

    def test_each_gap_fails_the_check(self):
        pot, po = read(POT), read(JA_PO)
        # A message the code has and the catalog does not, one whose
        # translation was emptied, one whose English changed under it, one
        # marked fuzzy.
        cases = [
            ("a new message in the code", pot + '\nmsgid "a message nobody translated"\nmsgstr ""\n', po),
            ("an empty translation", pot, re.sub(r'(msgid "lost the connection to KWin"\nmsgstr )"[^"]*"',
                                                 r'\1""', po)),
            ("changed English", pot.replace("lost the connection to KWin", "lost the connection to KWin!"), po),
            ("a fuzzy translation", pot, po.replace('msgid "lost the connection to KWin"',
                                                    '#, fuzzy\nmsgid "lost the connection to KWin"')),
        ]
        for name, pot_text, po_text in cases:
            with self.subTest(gap=name), tempfile.TemporaryDirectory() as work:
                self.assertNotEqual((pot_text, po_text), (pot, po), "the case must change something")
                statistics, complete = check(write(work, "lpk.pot", pot_text), write(work, "ja.po", po_text), work)
                self.assertFalse(complete, statistics)
                self.assertRegex(statistics, r"untranslated|fuzzy")


if __name__ == "__main__":
    unittest.main()
