"""Points an image's empty base relocation directory at the block that ends .text.

   pe_relocation_directory.py IMAGE

ld fills the base relocation directory only from a section called .reloc,
which it makes only when something holds an absolute address; an image
without the directory counts as fixed-base. cmake/windows-image.ld ends
.text with a block that lists no address; this writes the directory entry
for it and the checksum that covers it. An image whose directory ld filled
is left as it is. Standard library only: it runs in the Windows build."""

import struct
import sys

RELOCS_STRIPPED = 0x0001
BASE_RELOCATION = 5


def checksum(data, field):
    """The PE checksum: 16-bit words summed with end-around carry, skipping
    the checksum field itself, plus the file's length."""
    total = 0
    for offset in range(0, len(data) - 1, 2):
        if field <= offset < field + 4:
            continue
        total += data[offset] | data[offset + 1] << 8
        total = (total & 0xFFFF) + (total >> 16)
    if len(data) % 2:
        total += data[-1]
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def main(path):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe : pe + 4] != b"PE\0\0":
        sys.exit(f"{path}: not a PE image")
    sections, optional_size, characteristics = struct.unpack_from("<H12xHH", data, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x20B:
        sys.exit(f"{path}: not PE32+")
    if characteristics & RELOCS_STRIPPED:
        sys.exit(f"{path}: ld marked the relocations stripped")
    directory = optional + 112 + 8 * BASE_RELOCATION
    if struct.unpack_from("<II", data, directory) != (0, 0):
        return
    for header in range(optional + optional_size, optional + optional_size + 40 * sections, 40):
        if data[header : header + 8].rstrip(b"\0") == b".text":
            virtual_size, address, _, raw_offset = struct.unpack_from("<IIII", data, header + 8)
            break
    else:
        sys.exit(f"{path}: no .text section")
    block = address + virtual_size - 8
    expected = struct.pack("<II", block & ~0xFFF, 8)
    found = data[raw_offset + virtual_size - 8 : raw_offset + virtual_size]
    if found != expected:
        sys.exit(f"{path}: .text ends with {found.hex()}, not the relocation block {expected.hex()}")
    struct.pack_into("<II", data, directory, block, 8)
    struct.pack_into("<I", data, optional + 64, checksum(data, optional + 64))
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
