"""The image moved to another base by its own base relocation directory, run under Wine.

Wine loads an executable at its preferred base, so the move is made here, as
Windows would make it: ImageBase becomes the new base and each DIR64 fix-up
the directory lists gets the difference. The moved copy must behave as the
original; a copy whose directory lost or misplaced a fix-up must not.
LPK_EXE_FIXUPS is how many fix-ups the image must list: none for lpk.exe and
lpkw.exe, one for the test helper lpk_absolute_entry.exe."""

import os
import re
import struct
import tempfile
import unittest

import pefile

from winerun import LPK_EXE, USAGE_BYTES, key_calls, message, spawn

DIR64 = pefile.RELOCATION_TYPE["IMAGE_REL_BASED_DIR64"]
ABSOLUTE = pefile.RELOCATION_TYPE["IMAGE_REL_BASED_ABSOLUTE"]
FIXUPS = int(os.environ["LPK_EXE_FIXUPS"])
# Above 4 GiB and below 2 GiB, each 64 KiB aligned as Windows places images.
BASES = (0x150000000, 0x10000000)
# Only changes, each twice: the calls do not hang on the keys' state, which
# outlives a process in Wine's server, and the state ends as it began.
KEY_RUN = b"lpk /num:change /scroll:change /num:change /scroll:change"


def fix_ups(pe):
    return [entry for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []) for entry in block.entries if entry.type == DIR64]


def moved(image: bytes, base: int) -> bytes:
    """The image as a loader places it at base, following its relocation directory."""
    pe = pefile.PE(data=image)
    delta = base - pe.OPTIONAL_HEADER.ImageBase
    out = bytearray(image)
    struct.pack_into("<Q", out, pe.OPTIONAL_HEADER.get_field_absolute_offset("ImageBase"), base)
    for entry in fix_ups(pe):
        offset = pe.get_offset_from_rva(entry.rva)
        (address,) = struct.unpack_from("<Q", out, offset)
        struct.pack_into("<Q", out, offset, (address + delta) % 2**64)
    return bytes(out)


def behaviour(path):
    """Where Wine mapped the image, and what a user sees of it: the usage, an
    unknown switch, and the key calls of a run."""
    usage = spawn(path, b"lpk", debug="+module")
    name = re.escape(os.path.basename(path))
    mapped = re.search(rf'mapping PE file L"[^"]*{name}" at 0x([0-9a-f]+)-', usage.stderr.decode("latin-1"), re.I)
    unknown = spawn(path, b"lpk bad")
    keys = spawn(path, KEY_RUN, debug="+relay")
    seen = (
        (usage.returncode, usage.stdout),
        (unknown.returncode, unknown.stdout, unknown.stderr),
        (keys.returncode, keys.stdout, key_calls(keys.stderr.decode("latin-1"))),
    )
    return int(mapped.group(1), 16) if mapped else None, seen


class Relocated(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(LPK_EXE, "rb") as f:
            cls.image = f.read()
        cls.pe = pefile.PE(data=cls.image)
        cls.base, cls.original = behaviour(LPK_EXE)

    def run_moved(self, image, base):
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, os.path.basename(LPK_EXE))
            with open(path, "wb") as f:
                f.write(moved(image, base))
            return behaviour(path)

    def test_the_original_is_worth_comparing_with(self):
        # Two crashes would compare equal too.
        self.assertEqual(self.base, self.pe.OPTIONAL_HEADER.ImageBase)
        vk = (0x90, 0x91, 0x90, 0x91)
        presses = [["keybd_event", [key, 0, flags, 0], None] for key in vk for flags in (0, 2)]
        self.assertEqual(self.original, ((0, USAGE_BYTES), (1, b"", message(b"bad")), (0, b"", presses)))

    def test_moved_copy_behaves_as_the_original(self):
        for base in BASES:
            with self.subTest(base=hex(base)):
                self.assertEqual(self.run_moved(self.image, base), (base, self.original))

    def test_a_lost_or_misplaced_fix_up_is_caught(self):
        entries = fix_ups(self.pe)
        self.assertEqual(len(entries), FIXUPS)
        for entry in entries:
            page_offset = entry.rva - entry.base_rva
            faults = {
                "lost": ABSOLUTE << 12 | page_offset,
                "misplaced": DIR64 << 12 | (page_offset + 8) % 0x1000,
            }
            for fault, word in faults.items():
                with self.subTest(rva=hex(entry.rva), fault=fault):
                    image = bytearray(self.image)
                    struct.pack_into("<H", image, entry.struct.get_file_offset(), word)
                    base, seen = self.run_moved(bytes(image), BASES[0])
                    self.assertEqual(base, BASES[0])
                    self.assertNotEqual(seen, self.original)


if __name__ == "__main__":
    unittest.main()
