"""dolmer-cut against dolmer itself, over many generated containers.

usage: cut_against_dolmer.py DOLMER DOLMER_CUT DOLMER_LIST [--cases N] [--seed S] [--only INDEX]

Each case makes one container (valid, or malformed in one of the ways the
offset table can be: too short, a piece that starts past the end or at
the end, one that ends before it starts or past the end, entries with the
top bit set) under one of a few names with folders and dots, sometimes
with old piece files already there, and copies that folder once for each
run. dolmer cuts it in one copy; dolmer-cut in the others, with no
options, with --beside and with -C out.

Where dolmer cuts in full and its piece names lie in the container's own
folder with a name of their own, dolmer-cut with no options must leave the
same files, byte for byte, under the same names, and say nothing. Where
dolmer stops part way, or its names would stray, dolmer-cut must leave
every file as it was (bytes, modification time, inode; no new name, no
temporary file), exit 1 and give one line "dolmer-cut: NAME: REASON".
--json's "dolmer" field must be dolmer's own line, and dolmer-list
--compare must find every piece the same after a cut.
"""

import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # leave no cache behind in the source tree

ENVIRONMENT = {"LC_ALL": "C", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
U32 = 1 << 32
U64 = 1 << 64
TABLE_SIZE = 48
PIECES = 12
# Every file's modification time is set to this moment before a run, so a
# write shows even within one tick of the clock.
PAST_NS = 1_000_000_000 * 10**9

NAMES = ["a/one.bin", "./a/one.bin", "data.v2/inner.bin", ".hidden", "x", "a.b.c", "c.bin"]
KINDS = ["valid", "valid", "too short", "start past the end", "start at the end",
         "end before start", "end past the end", "top bit"]


# --- Containers ------------------------------------------------------------


def entries_of(data):
    return [int.from_bytes(data[4 * k : 4 * k + 4], "big") for k in range(PIECES)]


def with_entries(entries, body):
    return b"".join((e % U32).to_bytes(4, "big") for e in entries) + body


def container(rng, kind):
    """Bytes of a container of the kind: every malformed kind breaks one
    piece of an otherwise sound table."""
    if kind == "too short":
        return rng.randbytes(rng.choice([0, 1, 20, 47, 48]))
    # Around 64 KiB the cut changes from one read of the container to the
    # kernel's copy of each piece: sizes on both sides of it.
    size = rng.choice([rng.randrange(49, 120), rng.randrange(120, 5000),
                       rng.randrange(65530, 65543), rng.randrange(65543, 300000)])
    body = rng.randbytes(size - TABLE_SIZE)
    entries = [TABLE_SIZE] + sorted(rng.randrange(TABLE_SIZE, size) for _ in range(11))
    k = rng.randrange(PIECES)
    if kind == "start past the end":
        # Only the first piece can start past the end with the pieces before
        # it sound: any other start is the end of the piece in front.
        entries[:] = [size + rng.randrange(1, 5000)] * PIECES
    elif kind == "start at the end":
        entries[k:] = [size] * (PIECES - k)
    elif kind == "end before start":
        k = rng.randrange(1, PIECES)
        entries[k] = rng.randrange(0, entries[k - 1]) if entries[k - 1] else 0
        if entries[k - 1] == 0:
            entries[k - 1] = TABLE_SIZE
    elif kind == "end past the end":
        k = rng.randrange(1, PIECES)
        entries[k:] = [size + rng.randrange(1, 5000)] * (PIECES - k)
        entries[k - 1] = rng.randrange(TABLE_SIZE, size)
        entries[: k - 1] = sorted(min(e, entries[k - 1]) for e in entries[: k - 1])
    elif kind == "top bit":
        entries[k] = rng.choice([0x80000000, 0xFFFFFFFF, 0x80000030, rng.randrange(0x80000000, U32)])
    return with_entries(entries, body)


def signed(entry):
    return entry | 0xFFFFFFFF00000000 if entry & 0x80000000 else entry


def dolmer_cut_of(data):
    """(pieces, dolmer's line, the piece it stops at): the twelve pieces'
    bytes by dolmer's rule when it cuts in full, else None and its line."""
    if len(data) <= TABLE_SIZE:
        return None, "length too short!", None
    entries = [signed(e) for e in entries_of(data)] + [len(data)]
    pieces = []
    for k in range(1, PIECES + 1):
        start, end = entries[k - 1], entries[k]
        offset, count = start % U32, ((end - start) % U64) % U32
        if offset >= len(data) or offset + count > len(data):
            return None, "catch ArrayBoundsError dolmer(36)", k
        pieces.append(data[offset : offset + count])
    return pieces, "", None


def expected_reasons(data, stopped_at):
    """The reasons dolmer-cut may give for the table: the issue's exact
    texts where the case is one of its three, else the piece it names."""
    if len(data) <= TABLE_SIZE:
        return ["too short for the offset table (%d byte%s; more than 48 needed)"
                % (len(data), "" if len(data) == 1 else "s")]
    entries = entries_of(data) + [len(data)]
    start, end = entries[stopped_at - 1], entries[stopped_at]
    if start < 0x80000000 and start > len(data):
        return ["piece %d starts past the end of the container (start %#x, size %#x)"
                % (stopped_at, start, len(data))]
    if start < len(data) and end < start and end < 0x80000000:
        return ["piece %d ends before it starts (start %#x, end %#x)" % (stopped_at, start, end)]
    return ["piece %d " % stopped_at]


# --- Names -------------------------------------------------------------------


def leaf_base(name):
    leaf = name.rsplit("/", 1)[-1]
    return leaf.split(".", 1)[0]


def folder_of(name):
    return os.path.normpath(os.path.dirname(name) or ".")


def dolmer_names(name):
    base = name.split(".", 1)[0]
    return ["%s%02d.m" % (base, k) for k in range(1, PIECES + 1)]


def stray_reason(name):
    """Why dolmer's piece names stray, as dolmer-cut says it; None when they lie
    in the container's folder with a name of their own."""
    names = dolmer_names(name)
    base = name.split(".", 1)[0]
    outside = len(base) < len(name) - len(name.rsplit("/", 1)[-1])
    empty = base.rsplit("/", 1)[-1] == ""
    if not outside and not empty:
        return None
    return "dolmer would write its pieces as %s … %s, %s; use --beside or -C DIR" % (
        names[0], names[-1], "outside its folder" if outside else "with no name of their own")


def placed_names(name, mode):
    """The piece names dolmer-cut writes in a mode, None where the leaf gives
    no name of its own."""
    if mode == "plain":
        return dolmer_names(name)
    base = leaf_base(name)
    if base == "":
        return None
    folder = os.path.dirname(name) if mode == "beside" else "out"
    return [os.path.join(folder, "%s%02d.m" % (base, k)) for k in range(1, PIECES + 1)]


# --- Folders -----------------------------------------------------------------


def state_of(folder):
    """Every entry under folder: (kind, bytes, mtime, inode) by relative path."""
    found = {}
    for here, dirs, files in os.walk(folder):
        for entry in dirs + files:
            path = os.path.join(here, entry)
            info = os.lstat(path)
            key = os.path.normpath(os.path.relpath(path, folder))
            if os.path.isdir(path) and not os.path.islink(path):
                found[key] = ("folder", None, None, None)
            else:
                with open(path, "rb") as f:
                    found[key] = ("file", f.read(), info.st_mtime_ns, info.st_ino)
    return found


def backdate(folder):
    for here, _, files in os.walk(folder):
        for entry in files:
            os.utime(os.path.join(here, entry), ns=(PAST_NS, PAST_NS))


def run(binary, arguments, folder):
    done = subprocess.run([binary] + arguments, cwd=folder, capture_output=True,
                          env=ENVIRONMENT, timeout=60)
    return done.stdout, done.stderr, done.returncode


# --- One case ------------------------------------------------------------------


def arrange(root, name, data, rng):
    """The container, and in some cases old piece files where dolmer and
    dolmer-cut would write."""
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path) or root, exist_ok=True)
    os.makedirs(os.path.join(root, "out"), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if rng.random() < 0.4:
        olds = set(dolmer_names(name))
        for mode in ("beside", "in folder"):
            olds.update(placed_names(name, mode) or [])
        for piece in sorted(olds):
            if rng.random() < 0.5:
                target = os.path.join(root, piece)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    f.write(b"old " + piece.encode())


def check_untouched(before, after, what, problems):
    if before != after:
        changed = sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))
        problems.append("%s: files changed although refused: %r" % (what, changed))


def check_cut(before, after, names, pieces, what, problems):
    """Every piece at its name, every other file as it was, nothing new."""
    expected = dict(before)
    for piece_name, piece in zip(names, pieces):
        expected[os.path.normpath(piece_name)] = piece
    got = {k: (v[1] if k in {os.path.normpath(n) for n in names} else v)
           for k, v in after.items()}
    if got != expected:
        wrong = sorted(k for k in set(expected) | set(got) if expected.get(k) != got.get(k))
        problems.append("%s: files other than expected: %r" % (what, wrong))


def check_refusal_line(err, name, reasons, what, problems):
    lines = err.decode(errors="replace").splitlines()
    prefix = "dolmer-cut: %s: " % name
    if len(lines) != 1 or not lines[0].startswith(prefix):
        problems.append("%s: standard error %r, not one line %r..." % (what, err, prefix))
        return
    reason = lines[0][len(prefix):]
    # A reason ending in a space, or empty, is the start of the text.
    if not any(reason == r or ((r == "" or r.endswith(" ")) and reason.startswith(r))
               for r in reasons):
        problems.append("%s: reason %r, not one of %r" % (what, reason, reasons))


def compare_after(lister, name, options, folder, what, problems):
    out, err, status = run(lister, ["--compare"] + options + ["--", name], folder)
    if status != 0:
        problems.append("%s: dolmer-list --compare %s: status %d, %r %r"
                        % (what, " ".join(options), status, out[-300:], err))


def check_case(tools, index, seed, scratch):
    dolmer, cutter, lister, list_places = tools
    rng = random.Random("cut against dolmer %d/%d" % (seed, index))
    name = NAMES[index % len(NAMES)]
    kind = KINDS[(index // len(NAMES)) % len(KINDS)]
    data = container(rng, kind)
    pieces, dolmer_line, stopped_at = dolmer_cut_of(data)
    problems = []
    origin = os.path.join(scratch, "case%d" % index)
    arrange(origin, name, data, rng)
    backdate(origin)
    copies = {}
    for mode in ("dolmer", "plain", "beside", "in folder", "json"):
        copies[mode] = os.path.join(scratch, "case%d-%s" % (index, mode.replace(" ", "-")))
        shutil.copytree(origin, copies[mode], symlinks=True)
        backdate(copies[mode])
    # Each copy's own state: inodes differ from copy to copy.
    states = {mode: state_of(folder) for mode, folder in copies.items()}

    # dolmer, and this script's reading of its rule, agree.
    out, err, status = run(dolmer, [name], copies["dolmer"])
    lines = out.decode(errors="replace").splitlines()
    last = lines[-1] if lines else ""
    if status != 0 or err:
        problems.append("dolmer: status %d, %r" % (status, err))
    if pieces is not None:
        if len(lines) != PIECES:
            problems.append("dolmer printed %r, this script expected a full cut" % lines)
        got = state_of(copies["dolmer"])
        for piece_name, piece in zip(dolmer_names(name), pieces):
            if got.get(os.path.normpath(piece_name), (None, None))[1] != piece:
                problems.append("dolmer's %s is not the piece this script expected" % piece_name)
    elif last != dolmer_line:
        problems.append("dolmer ends with %r, this script expected %r" % (last, dolmer_line))

    stray = stray_reason(name)
    table_reasons = [] if pieces is not None else expected_reasons(data, stopped_at)

    # No options: the same files as dolmer, or nothing touched.
    out, err, status = run(cutter, ["--", name], copies["plain"])
    after = state_of(copies["plain"])
    if pieces is not None and stray is None:
        if status != 0 or out or err:
            problems.append("no options: status %d, %r %r for a full cut" % (status, out, err))
        dolmers = state_of(copies["dolmer"])
        wrong = sorted(k for k in set(after) | set(dolmers)
                       if (after.get(k) or (0, 0))[:2] != (dolmers.get(k) or (0, 0))[:2])
        if wrong:
            problems.append("no options: files other than dolmer's: %r" % wrong)
        compare_after(lister, name, [], copies["plain"], "no options", problems)
    else:
        if status != 1 or out:
            problems.append("no options: status %d, %r for a refusal" % (status, out))
        check_untouched(states["plain"], after, "no options", problems)
        check_refusal_line(err, name, table_reasons + ([stray] if stray else []),
                           "no options", problems)

    # --beside and -C out: the piece rule alone decides.
    for mode, options in (("beside", ["--beside"]), ("in folder", ["-C", "out"])):
        out, err, status = run(cutter, options + ["--", name], copies[mode])
        after = state_of(copies[mode])
        names = placed_names(name, mode)
        if pieces is not None and names is not None:
            if status != 0 or out or err:
                problems.append("%s: status %d, %r %r for a full cut" % (mode, status, out, err))
            check_cut(states[mode], after, names, pieces, mode, problems)
            if mode in list_places:
                compare_after(lister, name, options, copies[mode], mode, problems)
        else:
            if status != 1 or out:
                problems.append("%s: status %d, %r for a refusal" % (mode, status, out))
            check_untouched(states[mode], after, mode, problems)
            # A leaf with no name in front of its first "." may be said in
            # any words; the table's refusal, where there is one, as above.
            check_refusal_line(err, name, table_reasons + ([""] if names is None else []),
                               mode, problems)

    # --json: one line, and dolmer's own line in its "dolmer" field.
    out, err, status = run(cutter, ["--json", "--beside", "--", name], copies["json"])
    try:
        records = [json.loads(line) for line in out.splitlines()]
    except ValueError:
        records = []
    if len(records) != 1:
        problems.append("--json: %r, not one JSON line" % out)
    else:
        record = records[0]
        field = record.get("dolmer", "missing")
        if (field or "") != dolmer_line:
            problems.append("--json: dolmer %r, not %r" % (field, dolmer_line))
        if record.get("container") != name:
            problems.append("--json: container %r" % record.get("container"))
        if record.get("size") != len(data):
            problems.append("--json: size %r, not %d" % (record.get("size"), len(data)))
        if pieces is not None and len(record.get("pieces", [])) != PIECES:
            problems.append("--json: %d pieces listed" % len(record.get("pieces", [])))
    expected_status = 0 if pieces is not None and placed_names(name, "beside") else 1
    if status != expected_status:
        problems.append("--json: status %d, not %d" % (status, expected_status))

    for folder in [origin] + list(copies.values()):
        shutil.rmtree(folder)
    return kind, problems


def check_same_files_twice(tools, scratch):
    """Two containers of one run whose pieces are the same files: the later
    is refused, the earlier cut."""
    _, cutter, _, _ = tools
    problems = []
    folder = os.path.join(scratch, "twice")
    rng = random.Random("twice")
    first, second = container(rng, "valid"), container(rng, "valid")
    os.makedirs(folder)
    for name, data in (("one.bin", first), ("one.txt", second)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    out, err, status = run(cutter, ["one.bin", "one.txt"], folder)
    expected = ("dolmer-cut: one.txt: its pieces one01.m … one12.m were cut from one.bin "
                "earlier in this run\n")
    if status != 1 or out or err.decode(errors="replace") != expected:
        problems.append("two containers, one set of pieces: status %d, %r" % (status, err))
    pieces, _, _ = dolmer_cut_of(first)
    for k, piece in enumerate(pieces, 1):
        with open(os.path.join(folder, "one%02d.m" % k), "rb") as f:
            if f.read() != piece:
                problems.append("one%02d.m does not hold one.bin's piece" % k)
    shutil.rmtree(folder)
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dolmer")
    parser.add_argument("dolmer_cut")
    parser.add_argument("dolmer_list")
    parser.add_argument("--cases", type=int, default=168)
    parser.add_argument("--seed", type=int, default=28)
    parser.add_argument("--only", type=int)
    arguments = parser.parse_args()
    dolmer, cutter, lister = (os.path.abspath(p) for p in
                              (arguments.dolmer, arguments.dolmer_cut, arguments.dolmer_list))
    # dolmer-list predicts dolmer-cut's places once it takes the same options.
    help_text = run(lister, ["--help"], ".")[0].decode(errors="replace")
    list_places = [mode for mode, option in (("beside", "--beside"), ("in folder", "--directory"))
                   if option in help_text]
    tools = (dolmer, cutter, lister, list_places)
    indexes = [arguments.only] if arguments.only is not None else range(arguments.cases)
    started = time.monotonic()
    failures, kinds, twice = 0, {}, []
    with tempfile.TemporaryDirectory(prefix="dolmer-cut-property-") as scratch:
        for index in indexes:
            kind, problems = check_case(tools, index, arguments.seed, scratch)
            for problem in problems:
                print("case %d (%s, %s): %s" % (index, NAMES[index % len(NAMES)], kind, problem))
            failures += bool(problems)
            kinds[kind] = kinds.get(kind, 0) + 1
        if arguments.only is None:
            twice = check_same_files_twice(tools, scratch)
            for problem in twice:
                print(problem)
    print("%d of %d cases held (%s); dolmer-list --compare with %s; %.1f s"
          % (len(indexes) - failures, len(indexes),
             ", ".join("%d %s" % (n, k) for k, n in sorted(kinds.items())),
             ", ".join(list_places) or "no options only", time.monotonic() - started))
    return 1 if failures or twice else 0


if __name__ == "__main__":
    sys.exit(main())
