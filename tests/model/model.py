"""An independent model of what dolmer does, for comparison with the program.

Given the argument list and the state of the work directory, it predicts the
bytes on standard output and standard error, the exit status, and the files
left behind.  Names, arguments and console text are byte strings, taken
unchanged, as the program takes them.
"""

import copy
import errno
import os
from dataclasses import dataclass

TABLE_SIZE = 48  # twelve entries of four bytes
PIECE_COUNT = 12
U32 = 1 << 32
U64 = 1 << 64


# --- The work directory --------------------------------------------------
#
# A tree is a dict from a path relative to the work directory ("sub/x.bin",
# components joined by "/") to a node; the key b"" is the work directory.


@dataclass
class File:
    data: bytes
    # The size in the directory entry, when reading yields fewer bytes
    # (files of the kernel's attribute file systems do that).
    recorded_size: int | None = None
    mode: int = 0o644  # permission bits

    def size(self):
        return len(self.data) if self.recorded_size is None else self.recorded_size


@dataclass
class Dir:
    recorded_size: int


@dataclass
class Device:
    full: bool  # /dev/full refuses every write; /dev/null swallows it


@dataclass
class Link:
    target: bytes
    points_to: File | Device | None  # None: the target does not exist


class LookupFailed(Exception):
    def __init__(self, code):
        super().__init__(code)
        self.code = code


def lookup(tree, name):
    """Resolves a name as the system would; returns (key, node) or raises LookupFailed."""
    if name == b"":
        raise LookupFailed(errno.ENOENT)
    if name.startswith(b"/"):
        raise ValueError("names outside the work directory are not modelled")
    here = []
    node = tree[b""]
    for part in name.split(b"/"):
        if not isinstance(node, Dir):
            raise LookupFailed(errno.ENOTDIR)
        if part in (b"", b"."):
            continue
        if part == b"..":
            if not here:
                raise ValueError("names above the work directory are not modelled")
            here.pop()
            node = tree[b"/".join(here)]
            continue
        here.append(part)
        node = tree.get(b"/".join(here))
        if isinstance(node, Link):
            node = node.points_to
        if node is None:
            raise LookupFailed(errno.ENOENT)
    return b"/".join(here), node


# --- Failures --------------------------------------------------------------


class Failure(Exception):
    """Any failure caught at the per-container boundary; only its message shows."""

    def __init__(self, message: bytes):
        super().__init__(message)
        self.message = message


def array_bounds_error(number):
    return Failure(b"ArrayBoundsError dolmer(%d)" % number)


def file_error(name, text):
    return Failure(name + b": " + text)


def system_text(code):
    return os.strerror(code).encode()


# --- Reading the container --------------------------------------------------


def query_size(tree, name):
    """The size recorded in the directory entry; the file is not opened."""
    try:
        _, node = lookup(tree, name)
    except LookupFailed as failed:
        raise file_error(name, system_text(failed.code))
    if isinstance(node, Device):
        return 0
    return node.recorded_size if isinstance(node, Dir) else node.size()


def is_too_short(queried_size):
    """The size gate: the offset table alone does not make a container."""
    return queried_size <= TABLE_SIZE


def read_whole(tree, name):
    """The bytes, and the file they came from, which no piece file may be."""
    _, node = lookup(tree, name)
    if isinstance(node, Dir):
        # Opening a directory for reading works; reading it does not.
        raise file_error(name, system_text(errno.EISDIR))
    if node.size() >= U32:
        raise file_error(name, system_text(errno.EFBIG))
    if len(node.data) < node.size():
        raise file_error(name, b"file shrank while being read")
    return node.data, node


# --- Offset table and report line ------------------------------------------


def missing_byte_number(entry, byte_index):
    """Which index check fails when byte b0..b3 of an entry is missing."""
    if entry == 0:
        return 22 if byte_index == 3 else 23
    return 29 if byte_index == 3 else 30


def decode_entry(data, entry):
    """Big-endian 32-bit entry, sign-extended to 64 bits, carried unsigned."""
    value = 0
    for byte_index in range(4):
        position = 4 * entry + byte_index
        if position >= len(data):
            raise array_bounds_error(missing_byte_number(entry, byte_index))
        value = (value << 8) | data[position]
    if value & 0x80000000:
        value |= 0xFFFFFFFF00000000
    return value


def piece_end(data, index):
    return decode_entry(data, index) if index < PIECE_COUNT else len(data)


def report_line(start, end, length):
    return b"cur : %05x next : %05x - length : %04x" % (start, end, length)


def check_piece_start(start, container_size):
    if start % U32 >= container_size:
        raise array_bounds_error(36)


def piece_span(start, length, container_size):
    """The slice handed to the writer; never reaches past the container's end."""
    offset, count = start % U32, length % U32
    if offset + count > container_size:
        raise array_bounds_error(36)
    return offset, count


# --- Piece files --------------------------------------------------------------


def base_name_of(argument):
    if argument == b"":
        raise array_bounds_error(20)
    dot = argument.find(b".")
    return argument if dot < 0 else argument[:dot]


def piece_file_name(base_name, index):
    return base_name + b"%02d" % index + b".m"


class PieceFile:
    def __init__(self, target):
        self.target = target

    def write(self, data):
        if not data:
            return
        if isinstance(self.target, Device):
            if self.target.full:
                raise Failure(b"unable to write to stream")
            return
        self.target.data += data


def create_piece_file(tree, name, umask, container):
    """Creates or empties the named file; no directory is ever made.

    A name that leads to the container itself (a hard link is the same node
    under two keys, a symbolic link points to it, or the name is the
    argument's own) is refused before the file is touched."""
    refused = Failure(b"Cannot open or create file '" + name + b"'")
    folder, slash, leaf = name.rpartition(b"/")
    try:
        folder_key, folder_node = lookup(tree, folder) if slash else (b"", tree[b""])
    except LookupFailed:
        raise refused
    if not isinstance(folder_node, Dir):
        raise refused
    key = folder_key + b"/" + leaf if folder_key else leaf
    node = tree.get(key)
    if isinstance(node, Link):
        node = node.points_to
        if node is None:  # dangling: its target lies in a missing directory
            raise refused
    elif node is None:
        node = tree[key] = File(b"", mode=0o666 & ~umask)  # the system's default for new files
    if isinstance(node, Dir) or node is container:
        raise refused
    if isinstance(node, File):
        node.data = b""
    return PieceFile(node)


# --- The program: the argument loop of runProgram --------------------------------


def extract_pieces(tree, name, data, container, lines, umask):
    base_name = base_name_of(name)
    start = decode_entry(data, 0)
    for index in range(1, PIECE_COUNT + 1):
        end = piece_end(data, index)
        length = (end - start) % U64
        lines.append(report_line(start, end, length))
        piece = create_piece_file(tree, piece_file_name(base_name, index), umask, container)
        check_piece_start(start, len(data))
        offset, count = piece_span(start, length, len(data))
        piece.write(data[offset : offset + count])
        start = end


def process_container(tree, name, lines, umask):
    if is_too_short(query_size(tree, name)):
        lines.append(b"length too short!")
        return
    data, container = read_whole(tree, name)
    extract_pieces(tree, name, data, container, lines, umask)


def process_with_boundary(tree, name, lines, umask):
    """One container's failure costs one line; the run goes on."""
    try:
        process_container(tree, name, lines, umask)
    except Failure as failure:
        lines.append(b"catch " + failure.message)


@dataclass
class Outcome:
    stdout: bytes
    stderr: bytes
    status: int
    tree: dict


def run_program(argv, tree, umask):
    """argv includes element 0, the program's name; the given tree is not changed."""
    tree = copy.deepcopy(tree)
    if not argv:
        return Outcome(b"", b"Error: ArrayBoundsError dolmer(7)\n", 1, tree)
    lines = []
    for name in argv[1:]:
        process_with_boundary(tree, name, lines, umask)
    return Outcome(b"".join(line + b"\n" for line in lines), b"", 0, tree)
