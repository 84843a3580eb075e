#!/usr/bin/env python3
"""Writes the seed corpus of driver_fuzzer into fuzz/corpus/: the sample
container and the edge cases of the container layout and of the file system,
each wrapped in the fuzzer's input format (see fuzz/driver_fuzzer.cpp).

usage: fuzz/make_corpus.py   (rewrites fuzz/corpus/ from scratch)
"""
import pathlib
import shutil
import struct

HERE = pathlib.Path(__file__).resolve().parent
SAMPLE = (HERE.parent / "examples" / "sample.bin").read_bytes()

# Indexes into kNames of driver_fuzzer.cpp; CLOSE_FAILS marks a container whose close fails.
A_BIN, A_B_C, HIDDEN, DIR_X, DATA, EMPTY, DIR_OLD_X, DIR = range(8)
CLOSE_FAILS = 0x80
# A size difference of -128 stands for 4 GiB more.
PLUS_4_GIB = -128

# Fault switches of byte 0.
REFUSE_CREATE, WRITE_LIMIT, DISK, NO_MEMORY, OPEN_SIZE, RECORDED_SIZE, READ_LIMIT, STALE = (
    1 << bit for bit in range(8)
)


def header(faults=0, refused_piece=0, refused_name=0, write_limit=0, disk=0,
           open_name=0, open_delta=0, recorded_name=0, recorded_delta=0, read_limit=0):
    return bytes([faults, refused_name << 4 | refused_piece, write_limit]) + struct.pack(
        ">HBbBbB", disk, open_name, open_delta, recorded_name, recorded_delta, read_limit)


def container(name, data):
    return bytes([name]) + struct.pack(">H", len(data)) + data


def table(entries, size, fill=b"\x5a"):
    """A container of `size` bytes with the given offset table."""
    head = b"".join(struct.pack(">I", e & 0xFFFFFFFF) for e in entries)
    return head + fill * (size - len(head))


def with_entries(base, changes):
    data = bytearray(base)
    for k, value in changes.items():
        data[4 * k:4 * k + 4] = struct.pack(">I", value)
    return bytes(data)


SAMPLE_BOUNDS = [0x30, 0x40, 0x58, 0x80, 0xA0, 0xC0, 0xE0, 0x100, 0x120, 0x140, 0x180, 0x1C0]


def seeds():
    plain = header()
    yield "sample", plain + container(A_BIN, SAMPLE)
    yield "sample-every-name", plain + b"".join(
        container(name, SAMPLE) for name in (A_BIN, A_B_C, HIDDEN, DIR_X, DATA, EMPTY, DIR_OLD_X, DIR))
    yield "same-base-twice", plain + container(A_BIN, SAMPLE) + container(A_B_C, table(SAMPLE_BOUNDS, 0x200, b"b"))
    yield "same-name-twice", plain + container(DATA, SAMPLE) + container(DATA, SAMPLE)
    yield "all-entries-48", plain + container(A_BIN, table([48] * 12, 49, b"\x01"))
    yield "exactly-48", plain + container(A_BIN, table([48] * 12, 48))
    yield "empty-file", plain + container(A_BIN, b"")
    yield "top-bit-entry0", plain + container(A_BIN, with_entries(SAMPLE, {0: 0x80000000, 1: 0x40}))
    yield "all-ones-entry0", plain + container(A_BIN, with_entries(SAMPLE, {0: 0xFFFFFFFF, 1: 0x10}))
    yield "top-bit-end", plain + container(A_BIN, with_entries(SAMPLE, {3: 0x80000080}))
    yield "empty-last-piece", plain + container(A_BIN, with_entries(SAMPLE, {11: 0x200}))
    yield "empty-inner-piece", plain + container(A_BIN, with_entries(SAMPLE, {5: 0xC0}))
    yield "piece1-over-table", plain + container(A_BIN, with_entries(SAMPLE, {0: 0}))
    yield "out-of-order", plain + container(A_BIN, with_entries(SAMPLE, {7: 0x100, 8: 0x80}))
    yield "end-past-file", plain + container(A_BIN, with_entries(SAMPLE, {4: 0x300}))
    yield "failure-then-good", plain + container(
        A_BIN, table([48, 60, 70, 80, 90] + [100] * 7, 100)) + container(DATA, SAMPLE)
    # The file shrank below the table after its size was taken: every cut.
    for size in range(48):
        cut = table(SAMPLE_BOUNDS, 48)[:size]
        yield f"table-cut-{size:02d}", header(RECORDED_SIZE, recorded_name=A_BIN,
                                              recorded_delta=100) + container(A_BIN, cut) + container(DATA, SAMPLE)
    yield "shrank-during-read", header(OPEN_SIZE, open_name=A_BIN, open_delta=10) + container(A_BIN, SAMPLE)
    yield "grew-after-open", header(OPEN_SIZE, open_name=A_BIN, open_delta=-100) + container(A_BIN, SAMPLE)
    yield "too-large", header(OPEN_SIZE, open_name=A_BIN, open_delta=PLUS_4_GIB) + (
        container(A_BIN, SAMPLE) + container(DATA, SAMPLE))
    yield "recorded-4-gib", header(RECORDED_SIZE, recorded_name=A_BIN, recorded_delta=PLUS_4_GIB) + (
        container(A_BIN, SAMPLE))
    yield "close-fails", plain + container(A_BIN | CLOSE_FAILS, SAMPLE) + container(DATA, SAMPLE)
    yield "recorded-too-short", header(RECORDED_SIZE, recorded_name=A_BIN, recorded_delta=-127) + (
        container(A_BIN, table(SAMPLE_BOUNDS, 100)))
    yield "refused-piece-3", header(REFUSE_CREATE, refused_piece=3, refused_name=A_BIN) + container(A_BIN, SAMPLE)
    yield "refused-piece-12-stale", header(REFUSE_CREATE | STALE, refused_piece=12, refused_name=DATA) + (
        container(DATA, SAMPLE) + container(A_BIN, SAMPLE))
    yield "short-writes", header(WRITE_LIMIT, write_limit=7) + container(A_BIN, SAMPLE)
    yield "zero-writes", header(WRITE_LIMIT, write_limit=0) + container(A_BIN, SAMPLE)
    yield "full-disk", header(DISK | WRITE_LIMIT, write_limit=50, disk=300) + (
        container(A_BIN, SAMPLE) + container(DATA, SAMPLE))
    yield "no-memory", header(NO_MEMORY) + container(A_BIN, SAMPLE) + container(DATA, b"")
    yield "short-reads", header(READ_LIMIT, read_limit=4) + container(A_BIN, SAMPLE)
    yield "directory", plain + container(DIR, b"x" * 100) + container(DIR, b"x" * 10)
    yield "missing-name", plain + container(EMPTY, SAMPLE) + container(HIDDEN, SAMPLE)
    yield "stale-pieces", header(STALE) + container(A_BIN, with_entries(SAMPLE, {6: 0x1000}))


def main():
    out = HERE / "corpus"
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir()
    for name, data in seeds():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
