"""The release archive: its files, its checksum, and the images inside it."""

import hashlib
import os
import re
import unittest
import zipfile

BUILD = os.environ["LPK_WINDOWS_BUILD"]
ARCHIVE = os.path.join(BUILD, "packages", "lpk-1.4.0.10-win64.zip")


class Archive(unittest.TestCase):
    def test_files_and_checksum(self):
        with open(ARCHIVE, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        with open(ARCHIVE + ".sha256", encoding="ascii") as f:
            self.assertEqual(f.read().split(), [digest, "lpk-1.4.0.10-win64.zip"])
        with zipfile.ZipFile(ARCHIVE) as archive:
            self.assertIsNone(archive.testzip())
            self.assertEqual(sorted(archive.namelist()), ["LICENSE.txt", "README.txt", "lpk.exe", "lpkw.exe"])
            for image in ("lpk.exe", "lpkw.exe"):
                with open(os.path.join(BUILD, image), "rb") as f:
                    self.assertEqual(archive.read(image), f.read(), image)

    def test_read_me_for_windows_users(self):
        with zipfile.ZipFile(ARCHIVE) as archive:
            readme = archive.read("README.txt")
            license_text = archive.read("LICENSE.txt").decode("ascii")
        self.assertTrue(readme.startswith(b"\xef\xbb\xbf"), "a BOM, so that old Notepads read UTF-8")
        self.assertNotIn(b"\n", readme.replace(b"\r\n", b""), "CR LF line ends only")
        text = readme.decode("utf-8-sig")
        self.assertIn("書式：lpk {[/num:<on|off|change>][/caps:<on|off|change>][/scroll:<on|off|change>]}", text)
        self.assertIn("Usage: lpk {[/num:<on|off|change>]", text)
        self.assertRegex(text, r"schtasks /create .*/sc onlogon .*lpkw\.exe")
        self.assertRegex(text, re.compile(r"^0 .*^1 ", re.S | re.M))
        self.assertIn("MIT License", license_text)
        self.assertIn("The lpk authors", license_text)


if __name__ == "__main__":
    unittest.main()
