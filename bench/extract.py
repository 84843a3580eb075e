#!/usr/bin/env python3
"""dolmer's job done the straightforward way in Python, for comparison:
read each container whole, slice out the twelve pieces, write each into its
piece file, print the report lines. Handles the benchmark's well-formed
containers; no failure handling."""
import struct
import sys

TABLE_SIZE = 48
PIECES = 12


def extract(name):
    with open(name, "rb") as container:
        data = container.read()
    if len(data) <= TABLE_SIZE:
        print("length too short!")
        return
    ends = list(struct.unpack(">12I", data[:TABLE_SIZE]))[1:] + [len(data)]
    base = name.split(".", 1)[0]
    start = struct.unpack(">I", data[:4])[0]
    for k, end in enumerate(ends, start=1):
        print(f"cur : {start:05x} next : {end:05x} - length : {end - start:04x}")
        with open(f"{base}{k:02d}.m", "wb") as piece:
            piece.write(data[start:end])
        start = end


def main():
    for name in sys.argv[1:]:
        extract(name)


if __name__ == "__main__":
    main()
