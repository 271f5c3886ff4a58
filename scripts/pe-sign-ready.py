#!/usr/bin/env python3
"""Pads a Windows program to a multiple of 8 bytes and sets its PE header
checksum, as Authenticode signing does, so that a signed file with its
signature removed (osslsigncode remove-signature) is the unsigned file byte
for byte. Neither the stripped programs nor NSIS's installer and
uninstaller come with either.
    scripts/pe-sign-ready.py PROGRAM.exe..."""
import struct
import sys


def checksum(data: bytes, field: int) -> int:
    """The PE checksum: the file's 16-bit words summed with carries folded,
    the checksum field counted as zero, plus the file's length."""
    words = bytearray(data)
    words[field:field + 4] = b"\0\0\0\0"
    if len(words) % 2:
        words.append(0)
    total = sum(struct.unpack(f"<{len(words) // 2}H", words))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


for path in sys.argv[1:]:
    with open(path, "rb") as f:
        data = bytearray(f.read())
    if data[:2] != b"MZ":
        sys.exit(f"pe-sign-ready: {path} is no Windows program")
    header = struct.unpack_from("<I", data, 0x3C)[0]
    if data[header:header + 4] != b"PE\0\0":
        sys.exit(f"pe-sign-ready: {path} is no Windows program")
    data += b"\0" * (-len(data) % 8)
    field = header + 4 + 20 + 64  # the signature, the file header, then the checksum's place
    struct.pack_into("<I", data, field, checksum(data, field))
    with open(path, "wb") as f:
        f.write(data)
