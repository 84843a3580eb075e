"""What dolmer-list predicts, against what dolmer then does, over many containers.

usage: list_against_dolmer.py DOLMER DOLMER_LIST [--cases N] [--seed S] [--only INDEX]

Each case writes one generated container (valid or malformed) into a fresh
folder, asks `dolmer-list --json` what dolmer will do with it, runs dolmer,
and checks the prediction: the report lines, the catch line, which piece
files are created and with which bytes.  The same prediction is checked
against the independent model of dolmer, and `dolmer-list --compare` after
the cut must find every piece as dolmer wrote it.
"""

import argparse
import base64
import json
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

NAMES = [b"c.bin", b"a.b.c", b"data", b"sub/x.bin", b".hidden", b"data.2024/x.bin",
         "\u00fc.bin".encode(), b"\xff\xfe.bin", b"-v.bin"]
ENVIRONMENT = {"LC_ALL": "C", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}


def run(binary, arguments, folder):
    done = subprocess.run([binary] + arguments, cwd=folder, capture_output=True, env=ENVIRONMENT)
    return done.stdout, done.stderr, done.returncode


def text_bytes(record, field):
    """A text field's exact bytes: its base64 twin where the text is not UTF-8."""
    if field + "_bytes" in record:
        return base64.b64decode(record[field + "_bytes"])
    value = record[field]
    return None if value is None else value.encode()


def predicted_lines(listing):
    if listing["status"] == "too short":
        return [b"length too short!"]
    lines = [piece["report"].encode() for piece in listing["pieces"] if piece["report"] is not None]
    catch = text_bytes(listing, "catch")
    if catch is not None:
        lines.append(b"catch " + catch)
    return lines


def predicted_files(listing, data):
    """Piece file name -> bytes dolmer leaves in it."""
    files = {}
    for piece in listing["pieces"]:
        if piece["dolmer"] == "not reached":
            continue
        content = b""
        if piece["dolmer"] == "written":
            content = data[piece["start"] : piece["start"] + piece["length"]]
        files[text_bytes(piece, "file")] = content
    return files


def files_in(folder, skip):
    found = {}
    for here, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(here, name)
            key = os.fsencode(os.path.relpath(path, folder))
            if key != skip:
                with open(path, "rb") as f:
                    found[key] = f.read()
    return found


def model_files(outcome, name):
    return {key: node.data for key, node in outcome.tree.items()
            if isinstance(node, model.File) and key != os.path.normpath(name)}


def extraction_by_model(name, data):
    tree = {b"": model.Dir(4096)}
    for parent in compare_with_model.folders_along(name):
        tree[parent] = model.Dir(4096)
    tree[os.path.normpath(name)] = model.File(data)
    return model.run_program([b"dolmer", name], tree, 0o022)


def check_listing_shape(listing, name, data, problems):
    if text_bytes(listing, "container") != name:
        problems.append("container field %r" % listing["container"])
    if listing["size"] != len(data):
        problems.append("size %r, not %d" % (listing["size"], len(data)))
    whole = listing["status"] == "ok"
    entries = [int.from_bytes(data[4 * k : 4 * k + 4], "big") for k in range(12)] if whole else []
    canonical = whole and entries[0] == 48 and entries == sorted(entries) and entries[11] < len(data)
    if listing["canonical"] != canonical:
        problems.append("canonical %r, not %r" % (listing["canonical"], canonical))
    if listing["status"] in ("too short", "error") and listing["pieces"]:
        problems.append("pieces listed for status %s" % listing["status"])
    for piece in listing["pieces"]:
        if piece["length"] is not None and piece["length"] != piece["end"] - piece["start"]:
            problems.append("piece %d: length %r" % (piece["piece"], piece["length"]))
        if not 0 <= piece["start"] < model.U32 or not 0 <= piece["end"] < model.U32:
            problems.append("piece %d: a bound outside 32 bits" % piece["piece"])


def check_case(dolmer, lister, index, seed):
    rng = random.Random("list against dolmer %d/%d" % (seed, index))
    name = rng.choice(NAMES)
    data, kind = compare_with_model.container(rng)
    problems = []
    folder = tempfile.mkdtemp(prefix="dolmer-list-property-")
    try:
        path = os.path.join(folder, os.fsdecode(name))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
        before = files_in(folder, None)
        out, err, status = run(lister, ["--json", "--", os.fsdecode(name)], folder)
        if status != 0 or err:
            problems.append("dolmer-list: status %d, %r" % (status, err))
        if files_in(folder, None) != before:
            problems.append("dolmer-list changed the folder")
        listing = json.loads(out)
        check_listing_shape(listing, name, data, problems)

        lines, files = predicted_lines(listing), predicted_files(listing, data)
        outcome = extraction_by_model(name, data)
        if outcome.stdout.splitlines() != lines:
            problems.append("the model prints %r, predicted %r" % (outcome.stdout.splitlines(), lines))
        if model_files(outcome, name) != files:
            problems.append("the model leaves other piece files than predicted")

        printed, err, status = run(dolmer, [os.fsdecode(name)], folder)
        if printed.splitlines() != lines:
            problems.append("dolmer prints %r, predicted %r" % (printed.splitlines(), lines))
        if files_in(folder, os.path.normpath(name)) != files:
            problems.append("dolmer leaves other piece files than predicted")

        out, err, status = run(lister, ["--compare", "--json", "--", os.fsdecode(name)], folder)
        compared = json.loads(out).get("compare", [])
        wrong = [c for c in compared if c["result"] not in ("same", "not reached, absent")]
        if wrong or status != 0:
            problems.append("--compare after dolmer: status %d, %r" % (status, wrong))
    finally:
        shutil.rmtree(folder)
    return kind, listing["status"], problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dolmer")
    parser.add_argument("dolmer_list")
    parser.add_argument("--cases", type=int, default=300)
    parser.add_argument("--seed", type=int, default=18)
    parser.add_argument("--only", type=int)
    arguments = parser.parse_args()
    dolmer, lister = os.path.abspath(arguments.dolmer), os.path.abspath(arguments.dolmer_list)
    indexes = [arguments.only] if arguments.only is not None else range(arguments.cases)
    failures, statuses = 0, {}
    for index in indexes:
        kind, status, problems = check_case(dolmer, lister, index, arguments.seed)
        for problem in problems:
            print("case %d (%s): %s" % (index, kind, problem))
        failures += bool(problems)
        statuses[status] = statuses.get(status, 0) + 1
    print("%d of %d predictions held (%s)" % (len(indexes) - failures, len(indexes),
          ", ".join("%d %s" % (n, s) for s, n in sorted(statuses.items()))))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
