"""The round trip: dolmer, then dolmer-pack, over many generated containers.

usage: round_trip.py DOLMER DOLMER_PACK [--cases N] [--seed S] [--only INDEX]

Each case writes one container into a fresh folder, extracts it with dolmer
and packs the piece files back with dolmer-pack.  A canonical container (one
dolmer extracts with no catch line, whose entry 0 is 48 and whose entries
never fall) must come back byte for byte; any other packed container must
extract to the same twelve pieces.  Every step is also checked against the
independent model of dolmer and a packing model written here from the
container layout: what dolmer prints and writes, what dolmer-pack prints,
writes and refuses, and its exit status.
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # leave no cache behind in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare_with_model  # noqa: E402
import model  # noqa: E402

# data.2024/x.bin: the base name ends in the folder name, so its pieces lie
# beside the folder and dolmer-pack warns of it.
NAMES = [b"c.bin", b"a.b.c", b"data", b"sub/x.bin", b".hidden", b"data.2024/x.bin"]
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "sample.bin")
ENVIRONMENT = {"LC_ALL": "C", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}


def run(binary, arguments, folder):
    done = subprocess.run([binary] + arguments, cwd=folder, capture_output=True, env=ENVIRONMENT)
    return done.stdout, done.stderr, done.returncode


def piece_files(folder, name):
    base = model.base_name_of(name)
    found = {}
    for index in range(1, model.PIECE_COUNT + 1):
        path = os.path.join(folder, os.fsdecode(model.piece_file_name(base, index)))
        if os.path.exists(path):
            with open(path, "rb") as piece:
                found[index] = piece.read()
    return found


def is_canonical(data, extracted_whole):
    if not extracted_whole:
        return False
    entries = [int.from_bytes(data[4 * k : 4 * k + 4], "big") for k in range(12)]
    return entries[0] == model.TABLE_SIZE and entries == sorted(entries)


def folder_warning(name, base):
    """The warning line dolmer-pack prints when the base name ends inside a
    folder name, so that the pieces lie outside the container's folder."""
    dot, separator = name.find(b"."), max(name.rfind(b"/"), name.rfind(b"\\"))
    if dot < 0 or separator < 0 or dot > separator:
        return b""
    first = model.piece_file_name(base, 1)
    last = model.piece_file_name(base, model.PIECE_COUNT)
    return (b"dolmer-pack: %s: warning: its pieces are %s ... %s (the base name ends at the "
            b"first '.', here in a folder name)\n" % (name, first, last))


def predicted_pack(name, pieces):
    """What dolmer-pack writes and prints on stderr: (bytes or None, lines):
    a warning where the pieces lie outside the container's folder, then one
    line for each fault."""
    base = model.base_name_of(name)
    warning = folder_warning(name, base)
    missing = [index for index in range(1, model.PIECE_COUNT + 1) if index not in pieces]
    if len(missing) == model.PIECE_COUNT:
        first = model.piece_file_name(base, 1)
        last = model.piece_file_name(base, model.PIECE_COUNT)
        return None, warning + (b"dolmer-pack: %s: no piece files (%s ... %s): No such file or "
                                b"directory\n" % (name, first, last))
    if missing:
        return None, warning + b"".join(
            b"dolmer-pack: %s: %s: No such file or directory\n"
            % (name, model.piece_file_name(base, index)) for index in missing)
    if not pieces[model.PIECE_COUNT]:
        piece = model.piece_file_name(base, model.PIECE_COUNT)
        reason = b": is empty; dolmer refuses a piece that starts at the end of the container"
        return None, warning + b"dolmer-pack: %s: %s%s\n" % (name, piece, reason)
    ends, end = [], model.TABLE_SIZE
    for index in range(1, model.PIECE_COUNT + 1):
        ends.append(end)
        end += len(pieces[index])
    body = b"".join(pieces[index] for index in range(1, model.PIECE_COUNT + 1))
    return b"".join(e.to_bytes(4, "big") for e in ends) + body, warning


def extraction_by_model(name, data):
    tree = {b"": model.Dir(4096)}
    for folder in compare_with_model.folders_along(name):
        tree[folder] = model.Dir(4096)
    tree[name] = model.File(data)
    return model.run_program([b"dolmer", name], tree, 0o022)


def check_case(dolmer, pack, index, seed):
    rng = random.Random("round trip %d/%d" % (seed, index))
    name = rng.choice(NAMES)
    if index == 0:
        with open(SAMPLE, "rb") as sample:
            data = sample.read()
    else:
        data, _ = compare_with_model.container(rng)
    problems = []
    folder = tempfile.mkdtemp(prefix="dolmer-round-trip-")
    try:
        path = os.path.join(folder, os.fsdecode(name))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)

        out, err, status = run(dolmer, [name], folder)
        predicted = extraction_by_model(name, data)
        if (out, err, status) != (predicted.stdout, predicted.stderr, predicted.status):
            problems.append("dolmer and the model differ on the container")
        pieces = piece_files(folder, name)
        extracted_whole = len(pieces) == model.PIECE_COUNT and b"catch " not in out

        os.remove(path)
        expected_bytes, expected_err = predicted_pack(name, pieces)
        pack_out, pack_err, pack_status = run(pack, [name], folder)
        if pack_err != expected_err or pack_status != (0 if expected_bytes else 1):
            problems.append("dolmer-pack: status %d, stderr %r; expected %r"
                            % (pack_status, pack_err, expected_err))
        if expected_bytes is None:
            left = sorted(os.path.relpath(os.path.join(where, leaf), folder)
                          for where, _, leaves in os.walk(folder) for leaf in leaves)
            expected = sorted(os.path.normpath(os.fsdecode(
                model.piece_file_name(model.base_name_of(name), k))) for k in pieces)
            if left != expected:
                problems.append("a refused container left a file behind")
            return "refused", problems

        with open(path, "rb") as packed_file:
            packed = packed_file.read()
        if packed != expected_bytes:
            problems.append("dolmer-pack wrote other bytes than the packing model")
        if is_canonical(data, extracted_whole) and packed != data:
            problems.append("a canonical container did not come back byte for byte")
        repacked = extraction_by_model(name, packed)
        if pack_out != repacked.stdout:
            problems.append("dolmer-pack printed other lines than dolmer will print")

        for piece in pieces:
            os.remove(os.path.join(folder, os.fsdecode(model.piece_file_name(model.base_name_of(name), piece))))
        again_out, again_err, again_status = run(dolmer, [name], folder)
        if (again_out, again_err, again_status) != (pack_out, b"", 0):
            problems.append("extracting the packed container printed other lines")
        if piece_files(folder, name) != pieces:
            problems.append("extracting the packed container gave other pieces")
        kind = "canonical" if is_canonical(data, extracted_whole) else "packed"
    finally:
        shutil.rmtree(folder)
    return kind, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dolmer")
    parser.add_argument("dolmer_pack")
    parser.add_argument("--cases", type=int, default=400)
    parser.add_argument("--seed", type=int, default=12)
    parser.add_argument("--only", type=int)
    arguments = parser.parse_args()
    dolmer, pack = os.path.abspath(arguments.dolmer), os.path.abspath(arguments.dolmer_pack)
    indexes = [arguments.only] if arguments.only is not None else range(arguments.cases)
    failures, kinds = 0, {"canonical": 0, "packed": 0, "refused": 0}
    for index in indexes:
        kind, problems = check_case(dolmer, pack, index, arguments.seed)
        for problem in problems:
            print("case %d (%s): %s" % (index, kind, problem))
        failures += bool(problems)
        kinds[kind] += 1
    print("%d of %d cases held the round trip (%s)" % (
        len(indexes) - failures, len(indexes), ", ".join("%d %s" % (n, k) for k, n in kinds.items())))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
