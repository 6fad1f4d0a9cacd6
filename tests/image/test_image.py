"""lpk.exe's and lpkw.exe's headers, imports and version resource, read with pefile.

IMAGE names the image under test: lpk (console) or lpkw (windowless)."""

import os
import unittest

import pefile

BUILD = os.environ["LPK_WINDOWS_BUILD"]
IMAGE = os.environ["IMAGE"]
PATH = os.path.join(BUILD, IMAGE + ".exe")
SUBSYSTEM = {"lpk": 3, "lpkw": 2}[IMAGE]  # console, windows


def load():
    return pefile.PE(PATH)


class Headers(unittest.TestCase):
    def test_kind_and_settings(self):
        pe = load()
        header = pe.OPTIONAL_HEADER
        self.assertEqual(pe.FILE_HEADER.Machine, 0x8664)
        self.assertEqual(header.Magic, 0x20B, "PE32+")
        self.assertEqual(header.Subsystem, SUBSYSTEM)
        self.assertEqual((header.MajorOperatingSystemVersion, header.MinorOperatingSystemVersion), (5, 2))
        self.assertEqual((header.MajorSubsystemVersion, header.MinorSubsystemVersion), (5, 2))
        # Dynamic base, NX compatible, terminal-server aware; no high-entropy VA.
        self.assertEqual(header.DllCharacteristics, 0x8140)
        self.assertTrue(pe.FILE_HEADER.Characteristics & 0x0020, "large-address aware")
        self.assertFalse(pe.FILE_HEADER.Characteristics & 0x0001, "relocations must stay for dynamic base")
        self.assertEqual((header.SizeOfStackReserve, header.SizeOfStackCommit), (0x100000, 0x1000))
        self.assertEqual((header.SizeOfHeapReserve, header.SizeOfHeapCommit), (0x100000, 0x1000))

    def test_no_time_stamp(self):
        self.assertEqual(load().FILE_HEADER.TimeDateStamp, 0)

    def test_at_the_size_floor(self):
        # Code, read-only data, imports and the base relocation block share one
        # section; the headers fit one 512-byte block.
        pe = load()
        self.assertEqual([s.Name.rstrip(b"\0") for s in pe.sections], [b".text", b".rsrc"])
        self.assertEqual(pe.OPTIONAL_HEADER.SizeOfHeaders, 0x200)
        self.assertLessEqual(os.path.getsize(PATH), 6144)

    def test_checksum(self):
        # The directory is written after the link; the checksum must cover it.
        pe = load()
        self.assertEqual(pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum())


class BaseRelocations(unittest.TestCase):
    """Windows moves an image only if it has a base relocation directory.
    tests/wine/test_relocation.py moves the image by it and runs it."""

    def setUp(self):
        self.pe = load()
        self.directory = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]

    def test_present_and_parses(self):
        self.assertNotEqual(self.directory.VirtualAddress, 0)
        self.assertGreaterEqual(self.directory.Size, 8, "at least one block")
        self.assertEqual(self.pe.get_warnings(), [])
        blocks = self.pe.DIRECTORY_ENTRY_BASERELOC
        self.assertGreaterEqual(len(blocks), 1)
        self.assertEqual(sum(b.struct.SizeOfBlock for b in blocks), self.directory.Size, "the blocks fill the directory")
        # The loader reads the directory from the mapped image: it lies in a
        # section's file data, not in bytes the loader fills with zeros.
        start, end = self.directory.VirtualAddress, self.directory.VirtualAddress + self.directory.Size
        self.assertTrue(any(s.VirtualAddress <= start and end <= s.VirtualAddress + min(s.Misc_VirtualSize, s.SizeOfRawData) for s in self.pe.sections))

    def test_each_entry_is_dir64_inside_the_image_or_padding(self):
        size_of_image = self.pe.OPTIONAL_HEADER.SizeOfImage
        for block in self.pe.DIRECTORY_ENTRY_BASERELOC:
            with self.subTest(page=hex(block.struct.VirtualAddress)):
                self.assertEqual(block.struct.VirtualAddress % 0x1000, 0)
                self.assertLess(block.struct.VirtualAddress, size_of_image)
                self.assertEqual(block.struct.SizeOfBlock % 4, 0, "each block starts on a 32-bit boundary")
                for entry in block.entries:
                    kind = pefile.RELOCATION_TYPE[entry.type]
                    self.assertIn(kind, ("IMAGE_REL_BASED_DIR64", "IMAGE_REL_BASED_ABSOLUTE"))
                    if kind == "IMAGE_REL_BASED_DIR64":
                        self.assertLessEqual(entry.rva + 8, size_of_image)


class Directories(unittest.TestCase):
    def test_imports_only_kernel32_and_user32(self):
        pe = load()
        imports = {entry.dll.decode().lower(): sorted(i.name.decode() for i in entry.imports) for entry in pe.DIRECTORY_ENTRY_IMPORT}
        self.assertEqual(
            imports,
            {
                "kernel32.dll": ["ExitProcess", "GetCommandLineA", "GetStdHandle", "IsDBCSLeadByte", "WriteFile", "lstrcmpiA"],
                "user32.dll": ["GetKeyState", "keybd_event"],
            },
        )

    def test_no_exports_tls_or_delay_imports(self):
        pe = load()
        for name in ("IMAGE_DIRECTORY_ENTRY_EXPORT", "IMAGE_DIRECTORY_ENTRY_TLS", "IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"):
            with self.subTest(directory=name):
                entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY[name]]
                self.assertEqual((entry.VirtualAddress, entry.Size), (0, 0))

    def test_the_version_resource_is_the_only_resource(self):
        found = []
        for kind in load().DIRECTORY_ENTRY_RESOURCE.entries:
            for name in kind.directory.entries:
                for language in name.directory.entries:
                    found.append((kind.id, name.id, language.id))
        self.assertEqual(found, [(pefile.RESOURCE_TYPE["RT_VERSION"], 1, 0x0411)])


class VersionResource(unittest.TestCase):
    def setUp(self):
        self.pe = load()

    def test_fixed_part(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (0x00010004, 0x0000000A))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (0x00010004, 0x0000000A))
        self.assertEqual(fixed.FileFlagsMask, 0x1F)
        self.assertEqual(fixed.FileFlags, 0x8)
        self.assertEqual(fixed.FileOS, 0x4)
        self.assertEqual(fixed.FileType, 0x1)
        self.assertEqual(fixed.FileSubtype, 0)
        self.assertEqual((fixed.FileDateMS, fixed.FileDateLS), (0, 0))

    def test_string_table_in_order(self):
        tables = [st for info in self.pe.FileInfo[0] if hasattr(info, "StringTable") for st in info.StringTable]
        self.assertEqual([t.LangID for t in tables], [b"041104b0"])
        entries = [(k.decode(), v.decode()) for k, v in tables[0].entries.items()]
        # The maker's fields are whatever the Windows tree was configured with.
        with open(os.path.join(BUILD, "maker.txt"), encoding="utf-8") as f:
            maker = f.read().split("\n")
        self.assertEqual(
            entries,
            [
                ("Comments", "NumLock, CapsLock, ScrollLockキー状態を変更します。[URL]" + maker[2]),
                ("CompanyName", maker[0]),
                ("FileDescription", "Lampkeyコマンド"),
                ("FileVersion", "1.4.0.10"),
                ("InternalName", IMAGE),
                ("LegalCopyright", maker[1]),
                ("OriginalFilename", IMAGE + ".exe"),
                ("PrivateBuild", "2019/06/01"),
                ("ProductName", "Lampkeyコマンド"),
                ("ProductVersion", "1.4.0.10"),
                ("SpecialBuild", " "),
            ],
        )

    def test_translation(self):
        variables = [var.entry for info in self.pe.FileInfo[0] if hasattr(info, "Var") for var in info.Var]
        self.assertEqual(variables, [{b"Translation": "0x0411 0x04b0"}])


if __name__ == "__main__":
    unittest.main()
