#!/usr/bin/env python3
"""Writes examples/sample.bin: a 512-byte container whose twelve pieces hold
readable text, so that `cat sample05.m` shows which piece it is."""
import pathlib
import struct

OFFSETS = [0x30, 0x40, 0x58, 0x80, 0xA0, 0xC0, 0xE0, 0x100, 0x120, 0x140, 0x180, 0x1C0]
SIZE = 0x200


def piece_text(index, length):
    words = f"piece {index:02d} " * length
    return words[: length - 1].encode("ascii") + b"\n"


def main():
    data = bytearray(struct.pack(">12I", *OFFSETS))
    bounds = OFFSETS + [SIZE]
    for index in range(1, 13):
        data += piece_text(index, bounds[index] - bounds[index - 1])
    assert len(data) == SIZE
    out = pathlib.Path(__file__).with_name("sample.bin")
    out.write_bytes(data)


if __name__ == "__main__":
    main()
