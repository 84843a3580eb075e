"""The benchmark's containers: their offset table, the bounds of their
pieces, the report dolmer prints for them, the names of the piece files,
and cases (folders of containers of one size)."""

import os
from dataclasses import dataclass

from .common import MIB, log

TABLE_SIZE = 48
PIECES = 12
# Relative piece sizes: uneven on purpose, from tiny to a third of the file.
WEIGHTS = (1, 3, 2, 8, 5, 13, 1, 21, 4, 34, 2, 55)


def piece_bounds(size):
    """The (start, end) of each piece of a benchmark container of `size` bytes."""
    total = sum(WEIGHTS)
    starts = []
    at = TABLE_SIZE
    for weight in WEIGHTS:
        starts.append(at)
        at += (size - TABLE_SIZE) * weight // total
    return list(zip(starts, starts[1:] + [size]))


def offset_table(size):
    return b"".join(start.to_bytes(4, "big") for start, _ in piece_bounds(size))


FILL = os.urandom(MIB)


def make_container(path, size):
    with open(path, "wb") as container:
        first = offset_table(size) + FILL[TABLE_SIZE:]
        container.write(first[:size])
        left = size - min(size, len(first))
        while left > 0:
            chunk = FILL[: min(left, len(FILL))]
            container.write(chunk)
            left -= len(chunk)


def report_text(size):
    return "".join(
        f"cur : {start:05x} next : {end:05x} - length : {end - start:04x}\n"
        for start, end in piece_bounds(size)
    )


def piece_names(name):
    base = name.split(".", 1)[0]
    return [f"{base}{k:02d}.m" for k in range(1, PIECES + 1)]


@dataclass(frozen=True)
class Case:
    """A folder of containers of one size, all processed by one command."""
    key: str
    title: str
    folder: str
    names: list[str]
    size: int

    def path(self, name):
        return os.path.join(self.folder, name)


def make_case(key, title, folder, names, size):
    """A case with its containers made in the new folder `folder`."""
    log(f"making {title}")
    os.mkdir(folder)
    case = Case(key, title, folder, names, size)
    for name in names:
        make_container(case.path(name), size)
    return case
