"""Runs dolmer and its model on many generated containers and compares them.

usage: compare_with_model.py BINARY [--cases N] [--seed S] [--only INDEX]

Every case builds a fresh work directory (containers, folders, piece files
left over from earlier runs, links to /dev/full and the like), runs the binary
there, and compares standard output, standard error, exit status and every
file's bytes with what the model predicts.
"""

import argparse
import difflib
import os
import random
import re
import shutil
import stat
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field

sys.dont_write_bytecode = True  # leave no cache behind in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model  # noqa: E402

SHRINKING_FILE = b"/sys/devices/system/cpu/online"  # directory entry says 4096, reads a few bytes
SHARED_MEMORY = "/dev/shm"  # a tmpfs on most Linux systems


# --- What a case sets up ---------------------------------------------------------


@dataclass
class Case:
    description: str
    args: list = field(default_factory=list)  # command-line arguments after element 0
    files: dict = field(default_factory=dict)  # path -> bytes
    dirs: set = field(default_factory=set)
    links: dict = field(default_factory=dict)  # path -> link target
    hard_links: dict = field(default_factory=dict)  # path -> the file's other path
    modes: dict = field(default_factory=dict)  # path -> permission bits, where not the default
    on_tmpfs: bool = False
    stdout_closed: bool = False
    umask: int = 0o022

    def taken(self, path):
        return path in self.files or path in self.dirs or path in self.links or path in self.hard_links

    def add_dir(self, path):
        self.dirs.add(path)

    def add_file(self, argument, data):
        """Creates the file an argument names, with the folders on its way."""
        for folder in folders_along(argument):
            self.dirs.add(folder)
        self.files[os.path.normpath(argument)] = data

    def can_hold(self, argument):
        """Whether a new file can be put where the argument leads."""
        folders = folders_along(argument)
        blocked = any(folder in self.files or folder in self.links for folder in folders)
        return not blocked and not self.taken(os.path.normpath(argument))

    def folder_exists(self, path):
        folder = os.path.dirname(os.path.normpath(path))
        return folder in (b"", b".") or folder in self.dirs


def folders_along(argument):
    """Every folder an argument passes through, as paths from the work directory."""
    here, folders = [], []
    for part in argument.split(b"/")[:-1]:
        if part in (b"", b"."):
            continue
        if part == b"..":
            here.pop()
            continue
        here.append(part)
        folders.append(b"/".join(here))
    return folders


# --- Container contents ------------------------------------------------------------


def table(entries):
    return b"".join((entry % model.U32).to_bytes(4, "big") for entry in entries)


def pick_size(rng):
    ranges = [(49, 65), (49, 400), (400, 4096), (4096, 20000), (0x100000, 0x110000)]
    low, high = rng.choices(ranges, weights=[20, 40, 20, 20, 1])[0]
    return rng.randrange(low, high)


def well_formed_entries(rng, size):
    first = rng.choice([48, 48, rng.randrange(0, 48), rng.randrange(48, size)])
    return [first] + sorted(rng.randrange(first, size) for _ in range(11))


TOP_BIT_VALUES = [0x80000000, 0xFFFFFFFF, 0xFFFFFFF0, 0x80000030]


def damage(rng, entries, size):
    """One kind of damage to an otherwise sound offset table."""
    kind = rng.choice(
        [
            "swap",
            "beyond",
            "empty last",
            "equal",
            "top bit",
            "garbage",
            "small garbage",
            "backwards",
            "at end",
        ]
    )
    k = rng.randrange(12)
    if kind == "swap":
        j = rng.randrange(12)
        entries[k], entries[j] = entries[j], entries[k]
    elif kind == "beyond":
        entries[k] = size + rng.choice([0, 1, rng.randrange(1, 5000)])
    elif kind == "empty last":
        entries[11] = size
    elif kind == "equal":
        entries[k] = entries[k - 1] if k else entries[1]
    elif kind == "top bit":
        entries[k] = rng.choice(TOP_BIT_VALUES + [rng.randrange(0x80000000, model.U32)])
    elif kind == "garbage":
        entries[:] = [rng.randrange(model.U32) for _ in range(12)]
    elif kind == "small garbage":
        entries[:] = [rng.randrange(0, 2 * size) for _ in range(12)]
    elif kind == "backwards" and k:
        entries[k] = rng.randrange(0, entries[k - 1] + 1)
    elif kind == "at end":
        entries[k:] = [size - 1] * (12 - k)
    return kind


def container(rng):
    """Contents and a few words on what kind of container it is."""
    size = pick_size(rng)
    if rng.random() < 0.08:
        size = rng.choice([0, 1, 47, 48])
        return rng.randbytes(size), "too short (%d)" % size
    entries = well_formed_entries(rng, size)
    what = "well formed"
    if rng.random() < 0.5:
        what = "damaged: " + damage(rng, entries, size)
    data = table(entries) + rng.randbytes(size - model.TABLE_SIZE)
    return data, "%s, %d bytes" % (what, size)


# --- Names -----------------------------------------------------------------------------

NAME_STYLES = [  # "#" stands for the container's number within its case
    b"c#.bin",
    b"c#.bin",
    b"a#.b.c",
    b"data#",
    b"data#.",
    b".hidden#",  # empty base name: pieces 01.m to 12.m
    b"./x#.bin",  # empty base name too
    b"dir#/x.bin",  # pieces inside dir#
    b"dir#.old/x.bin",  # the dot in the folder ends the base name
    b"sub#/../y.bin",  # base name sub#/
    b"-v#.bin",
    b"--#",
    b"-",
    b"--",
    b"50%d%s%n#.bin",
    b"sp ace #.bin",
    "\u00fc#.bin".encode(),
    b"\xff#.bin",  # not UTF-8: names are bytes and pass unchanged
]


def container_name(rng, number):
    return rng.choice(NAME_STYLES).replace(b"#", b"%d" % number)


# --- Decorations: what lies where the piece files go ---------------------------------


def decorate_piece_files(rng, case, argument):
    """Old piece files, folders and links under the names a container's pieces get."""
    try:
        base = model.base_name_of(argument)
    except model.Failure:
        return
    for index in range(1, model.PIECE_COUNT + 1):
        name = model.piece_file_name(base, index)
        if case.taken(os.path.normpath(name)) or not case.folder_exists(name):
            continue
        roll = rng.random()
        if roll < 0.25:
            case.files[name] = b"old " * rng.randrange(1, 200)
            case.modes[name] = rng.choice([0o600, 0o640, 0o664])
        elif roll < 0.27:
            case.dirs.add(name)
        elif roll < 0.29:
            case.links[name] = b"/dev/full"
        elif roll < 0.31:
            case.links[name] = b"/dev/null"
        elif roll < 0.33:
            case.links[name] = b"no-such-folder/target"
        elif roll < 0.34 and os.path.dirname(name) == os.path.dirname(os.path.normpath(argument)):
            # The container itself under a piece name.
            if rng.random() < 0.5:
                case.hard_links[name] = os.path.normpath(argument)
            else:
                case.links[name] = os.path.basename(os.path.normpath(argument))


# --- Case generators -------------------------------------------------------------------------


def add_container(rng, case, number, notes):
    name = container_name(rng, number)
    if not case.can_hold(name):
        name = b"c%d.bin" % number
    data, what = container(rng)
    case.add_file(name, data)
    notes.append("%r: %s" % (name, what))
    return name


def add_odd_argument(rng, case, number, notes):
    """An argument that is no readable container."""
    kind = rng.choice(["missing", "missing folder", "through a file", "trailing slash", "empty", "folder", "folder/", "null"])
    notes.append(kind)
    if kind == "missing":
        return container_name(rng, number)
    if kind == "missing folder":
        return b"nowhere%d/x.bin" % number
    if kind in ("through a file", "trailing slash"):
        name = b"f%d.bin" % number
        case.add_file(name, rng.randbytes(rng.randrange(0, 100)))
        return name + (b"/x" if kind == "through a file" else b"/")
    if kind == "empty":
        return b""
    if kind == "null":
        case.links[b"null%d.bin" % number] = b"/dev/null"
        return b"null%d.bin" % number
    folder = b"folder%d.d" % number
    case.add_dir(folder)
    for entry in range(rng.choice([0, 0, 1, 3])):
        case.files[folder + b"/e%d" % entry] = b""
    return folder + (b"/" if kind == "folder/" else b"")


def mixed_run(rng):
    """A few containers of every kind, failing and not, in one run."""
    case, notes = Case("mixed run", on_tmpfs=rng.random() < 0.2), []
    for number in range(rng.randrange(1, 7)):
        if rng.random() < 0.75:
            name = add_container(rng, case, number, notes)
            if rng.random() < 0.4:
                decorate_piece_files(rng, case, name)
        else:
            name = add_odd_argument(rng, case, number, notes)
        case.args.append(name)
        if rng.random() < 0.1:
            case.args.append(rng.choice(case.args))
            notes.append("repeated")
    case.description += ": " + "; ".join(notes)
    return case


def shared_base_name(rng):
    """Two containers whose pieces land in the same files."""
    case = Case("two containers, one base name")
    first, second = rng.choice([(b"a.x", b"a.y"), (b".one", b"./two.bin"), (b"d.1", b"d.old/z")])
    for name in (first, second):
        case.add_file(name, container(rng)[0])
        case.args.append(name)
    decorate_piece_files(rng, case, first)
    return case


def piece_over_later_container(rng):
    """An earlier container's piece file is a later argument."""
    case = Case("piece file read as a later container")
    size = rng.randrange(200, 2000)
    entries = well_formed_entries(rng, size)
    case.add_file(b"p.bin", table(entries) + rng.randbytes(size - model.TABLE_SIZE))
    later = model.piece_file_name(b"p", rng.randrange(1, 13))
    case.add_file(later, container(rng)[0])
    case.args = [b"p.bin", later]
    return case


def piece_is_container(rng):
    """A piece name that leads to the container itself, then another container."""
    case = Case("a piece name is the container")
    index = rng.randrange(1, 13)
    kind = rng.choice(["hard link", "symbolic link", "link to a hard link", "empty base name"])
    if kind == "empty base name":
        name = model.piece_file_name(b"", index)
        case.add_file(name, container(rng)[0])
        case.args.append(rng.choice([b"./", b"././"]) + name)
    else:
        name = b"k.bin"
        case.add_file(name, container(rng)[0])
        piece = model.piece_file_name(b"k", index)
        if kind == "hard link":
            case.hard_links[piece] = name
        elif kind == "symbolic link":
            case.links[piece] = name
        else:
            case.hard_links[b"other"] = name
            case.links[piece] = b"other"
        case.args.append(name)
    decorate_piece_files(rng, case, case.args[0])
    case.args.append(add_container(rng, case, 1, []))
    case.description += ": %s, piece %d" % (kind, index)
    return case


def folder_sizes(rng):
    """Folders as arguments: their recorded size decides the size gate."""
    case = Case("folders as arguments", on_tmpfs=rng.random() < 0.5)
    for number in range(3):
        case.args.append(add_odd_argument(rng, case, number, []))
    case.args.insert(rng.randrange(len(case.args) + 1), add_container(rng, case, 9, []))
    case.description += " (on tmpfs)" if case.on_tmpfs else ""
    return case


def file_that_reads_short(rng):
    case = Case("directory entry larger than the file reads")
    case.links[b"cpus.txt"] = SHRINKING_FILE
    case.args = [b"cpus.txt", add_container(rng, case, 0, [])]
    return case


def no_arguments(rng):
    """Only the program's own name: nothing happens."""
    case = Case("no arguments")
    add_container(rng, case, 0, [])
    return case


def closed_stdout(rng):
    """Nobody reads the report: every piece file is still written."""
    case = Case("standard output closed", stdout_closed=True)
    for number in range(rng.randrange(20, 40)):
        case.args.append(add_container(rng, case, number, []))
    return case


GENERATORS = [
    (mixed_run, 80),
    (shared_base_name, 5),
    (piece_over_later_container, 5),
    (piece_is_container, 5),
    (folder_sizes, 5),
    (closed_stdout, 1),
    (no_arguments, 1),
]
if os.path.exists(SHRINKING_FILE) and os.stat(SHRINKING_FILE).st_size > model.TABLE_SIZE:
    GENERATORS.append((file_that_reads_short, 1))


def generate(seed, index):
    rng = random.Random("%d/%d" % (seed, index))
    generators, weights = zip(*GENERATORS)
    case = rng.choices(generators, weights)[0](rng)
    case.umask = rng.choice([0o022, 0o002, 0o077, 0])
    return case


# --- Work directories and their trees -------------------------------------------------


def materialise(case, root):
    for folder in sorted(case.dirs):
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    for path, data in case.files.items():
        with open(os.path.join(root, path), "wb") as out:
            out.write(data)
    for path, other in case.hard_links.items():
        os.link(os.path.join(root, other), os.path.join(root, path))
    for path, target in case.links.items():
        os.symlink(target, os.path.join(root, path))
    for path, mode in case.modes.items():
        os.chmod(os.path.join(root, path), mode)


def linked_node(path, files):
    """What a link leads to, in the model's terms: a file of the tree is its node."""
    try:
        info = os.stat(path)
    except FileNotFoundError:
        return None
    if stat.S_ISCHR(info.st_mode):
        return model.Device(full=os.path.realpath(path) == b"/dev/full")
    if (info.st_dev, info.st_ino) in files:
        return files[info.st_dev, info.st_ino]
    with open(path, "rb") as source:
        return model.File(source.read(), recorded_size=info.st_size)


def snapshot(root):
    """The work directory as a model tree. One file under several names (hard
    links) is one node under each of its keys, and a link to a file of the
    tree points to that node."""
    tree = {b"": model.Dir(os.stat(root).st_size)}
    files = {}  # (device, inode) -> node
    links = []
    for folder, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(folder, name)
            key = os.path.relpath(path, root)
            if os.path.islink(path):
                links.append((key, path))
            elif os.path.isdir(path):
                tree[key] = model.Dir(os.stat(path).st_size)
            else:
                info = os.lstat(path)
                if (info.st_dev, info.st_ino) not in files:
                    with open(path, "rb") as source:
                        files[info.st_dev, info.st_ino] = model.File(source.read(), mode=stat.S_IMODE(info.st_mode))
                tree[key] = files[info.st_dev, info.st_ino]
    for key, path in links:
        tree[key] = model.Link(os.readlink(path), linked_node(path, files))
    return tree


def comparable(tree):
    """Folder sizes and where links lead are the system's business: leave them out."""
    view = {}
    for key, node in tree.items():
        if isinstance(node, model.File):
            view[key] = ("file", node.data, oct(node.mode))
        elif isinstance(node, model.Link):
            view[key] = ("link", node.target)
        else:
            view[key] = ("folder",)
    return view


# --- Running and comparing -----------------------------------------------------------------


def program_environment():
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k not in ("LANG", "LANGUAGE")}
    env["LC_ALL"] = "C"
    return env


def run_binary(binary, case, root):
    argv = [binary] + case.args
    if not case.stdout_closed:
        done = subprocess.run(argv, cwd=root, env=program_environment(), umask=case.umask, capture_output=True)
        return done.stdout, done.stderr, done.returncode
    reader, writer = os.pipe()
    os.close(reader)
    try:
        done = subprocess.run(
            argv, cwd=root, env=program_environment(), umask=case.umask, stdout=writer, stderr=subprocess.PIPE
        )
    finally:
        os.close(writer)
    return None, done.stderr, done.returncode


def show(data):
    return data.decode("utf-8", "backslashreplace")


def text_diff(label, expected, actual):
    if expected == actual:
        return []
    lines = difflib.unified_diff(
        show(expected).splitlines(), show(actual).splitlines(), "model " + label, "binary " + label, lineterm="", n=2
    )
    return list(lines) or ["%s differs only in line ends: model %r, binary %r" % (label, expected[-20:], actual[-20:])]


def describe(entry):
    if entry is None:
        return "absent"
    if entry[0] == "file":
        return "file of %d bytes %r, mode %s" % (len(entry[1]), entry[1][:24], entry[2])
    return " ".join(show(part) if isinstance(part, bytes) else part for part in entry)


def tree_diff(expected, actual):
    problems = []
    for key in sorted(set(expected) | set(actual)):
        want, got = expected.get(key), actual.get(key)
        if want != got:
            problems.append("%s: model has %s, binary left %s" % (show(key), describe(want), describe(got)))
    return problems


def file_system_of(path):
    """The type of the file system that holds path, from the mount table;
    None where there is no table to read."""
    path = os.path.realpath(path)
    best, kind = "", None
    try:
        with open("/proc/self/mountinfo", encoding="utf-8", errors="replace") as table:
            for line in table:
                fields = line.split()
                # The mount point is field 5, with blanks as octal escapes;
                # the type follows the "-" that ends the optional fields.
                point = re.sub(r"\\([0-7]{3})", lambda escape: chr(int(escape.group(1), 8)), fields[4])
                inside = path == point or path.startswith(point.rstrip("/") + "/")
                if inside and len(point) >= len(best):
                    best, kind = point, fields[fields.index("-") + 1]
    except OSError:
        return None
    return kind


def tmpfs_folder():
    """Where the cases on tmpfs (whose folders record small sizes, 40 bytes
    when empty) make their work directories: the temporary folder when it
    is a tmpfs, else the shared-memory folder when that is one this user
    may write in; None where neither is, and those cases run in the
    temporary folder like the others."""
    for folder in (tempfile.gettempdir(), SHARED_MEMORY):
        if os.path.isdir(folder) and os.access(folder, os.W_OK | os.X_OK) and file_system_of(folder) == "tmpfs":
            return folder
    return None


TMPFS_FOLDER = tmpfs_folder()


def mismatches(binary, case):
    base = TMPFS_FOLDER if case.on_tmpfs else None
    root = tempfile.mkdtemp(prefix="dolmer-model-", dir=base).encode()
    try:
        materialise(case, root)
        predicted = model.run_program([os.fsencode(binary)] + case.args, snapshot(root), case.umask)
        stdout, stderr, status = run_binary(binary, case, root)
        problems = [] if stdout is None else text_diff("stdout", predicted.stdout, stdout)
        problems += text_diff("stderr", predicted.stderr, stderr)
        if status != predicted.status:
            problems.append("exit status: model %d, binary %d" % (predicted.status, status))
        problems += tree_diff(comparable(predicted.tree), comparable(snapshot(root)))
        return problems
    finally:
        shutil.rmtree(root)


def report(seed, index, case, problems):
    print("MISMATCH seed %d case %d: %s" % (seed, index, case.description))
    print("  arguments: %s" % " ".join(repr(arg) for arg in case.args))
    for line in problems[:40]:
        print("  " + line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    parser.add_argument("--cases", type=int, default=2500)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--only", type=int, help="run just this case number")
    options = parser.parse_args()
    binary = os.path.abspath(options.binary)
    indexes = [options.only] if options.only is not None else range(options.cases)

    def check(index):
        case = generate(options.seed, index)
        return index, case, mismatches(binary, case)

    failed = 0
    with ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        for index, case, problems in pool.map(check, indexes):
            if problems:
                failed += 1
                if failed <= 10:
                    report(options.seed, index, case, problems)
    print("cases on tmpfs: in %s" % (TMPFS_FOLDER or "the temporary folder, no tmpfs found"))
    print("model comparison: %d passed, %d failed" % (len(indexes) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
