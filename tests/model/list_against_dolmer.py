"""What dolmer-list predicts, against what dolmer then does, over many containers.

usage: list_against_dolmer.py DOLMER DOLMER_LIST [--cases N] [--seed S] [--only INDEX]

Each case writes one generated container (valid or malformed) into a fresh
folder, asks `dolmer-list --json` what dolmer will do with it, runs dolmer,
and checks the prediction: the report lines, the catch line, which piece
files are created and with which bytes.  The same prediction is checked
against the independent model of dolmer, and `dolmer-list --compare` after
the cut must find every piece as dolmer wrote it.

Then each kind of piece name that dolmer cannot open or create (a folder, a
name too long, a link into a missing folder, a folder or a file the user
may not write, another user's file in a shared sticky folder) is set up in
a folder of its own around a generated container, and the prediction is
checked against dolmer run by the same user; as root, that user is 65534,
since root writes what others may not.
"""

import argparse
import base64
import functools
import json
import os
import random
import shutil
import stat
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


NOBODY = 65534
SOMEONE_ELSE = 1234


def as_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


# Root without its capabilities (in a container, or under setpriv) can do
# neither; each is tried once, and a case that needs it is skipped.
@functools.lru_cache(maxsize=None)
def cannot_become_nobody():
    """Why this process cannot switch to user 65534; empty when it can."""
    child = os.fork()
    if child == 0:
        try:
            as_nobody()
        except OSError:
            os._exit(1)
        os._exit(0)
    _, status = os.waitpid(child, 0)
    if os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0:
        return ""
    return "needs CAP_SETUID and CAP_SETGID to become user %d" % NOBODY


@functools.lru_cache(maxsize=None)
def cannot_give_away():
    """Why this process cannot give a file to another user; empty when it can."""
    with tempfile.TemporaryDirectory(prefix="dolmer-list-capability-") as folder:
        path = os.path.join(folder, "given")
        open(path, "wb").close()
        try:
            os.chown(path, SOMEONE_ELSE, SOMEONE_ELSE)
        except PermissionError:
            return "needs CAP_CHOWN to give files away"
    return ""


def run(binary, arguments, folder, user=None):
    """Runs the binary in the folder, as the user that user() switches to.

    Another user may not be able to reach the binary by its path (a
    checkout in a folder only its owner may enter): the binary is opened
    before the switch and started from the open file."""
    if user is None:
        done = subprocess.run([binary] + arguments, cwd=folder, capture_output=True,
                              env=ENVIRONMENT)
        return done.stdout, done.stderr, done.returncode
    program = os.open(binary, os.O_PATH | os.O_CLOEXEC)

    def switch_and_start():
        user()
        os.execve(program, [binary] + arguments, ENVIRONMENT)

    try:
        # The child becomes the program inside preexec_fn: the path given to
        # subprocess is never looked up.
        done = subprocess.run([binary] + arguments, cwd=folder, capture_output=True,
                              env=ENVIRONMENT, preexec_fn=switch_and_start)
    finally:
        os.close(program)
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
    """Piece file name -> bytes dolmer leaves in it; a file dolmer cannot
    open is left as it was, and is not among them."""
    files = {}
    for piece in listing["pieces"]:
        if piece["dolmer"] in ("not reached", "open fails"):
            continue
        content = b""
        if piece["dolmer"] == "written":
            content = data[piece["start"] : piece["start"] + piece["length"]]
        # Names of one file, told by the first of them: each later piece is
        # written over what the file held.
        first = piece.get("same_file_as") or piece["piece"]
        for other in listing["pieces"]:
            if (other.get("same_file_as") or other["piece"]) == first and other["report"]:
                files[text_bytes(other, "file")] = content
    return files


def files_in(folder, skip):
    found = {}
    for here, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(here, name)
            key = os.fsencode(os.path.relpath(path, folder))
            if key != skip and not os.path.exists(path):  # a link to nothing
                found[key] = None
            elif key != skip:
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
    opens_fail = [p for p in listing["pieces"] if p["dolmer"] == "open fails"]
    if listing["status"] == "too short" and listing["pieces"]:
        problems.append("pieces listed for status too short")
    if listing["status"] == "error" and listing["pieces"] and len(opens_fail) != 1:
        problems.append("pieces listed for status error, and no piece file failing to open")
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


# --- Piece names that dolmer cannot open or create -----------------------


def make_folder(path, mode, owner=0, group=0):
    os.mkdir(path)
    os.chown(path, owner, group)
    os.chmod(path, mode)


def put(path, data, mode=0o666, owner=None):
    with open(path, "wb") as out:
        out.write(data)
    os.chmod(path, mode)
    if owner is not None:
        os.chown(path, owner, owner)


def protected_regular():
    try:
        with open("/proc/sys/fs/protected_regular") as setting:
            return int(setting.read())
    except (OSError, ValueError):
        return 0


def arrange_folder_at_piece(folder, data):
    put(os.path.join(folder, "x.bin"), data)
    os.mkdir(os.path.join(folder, "x03.m"))
    return "x.bin", 3


def arrange_long_name(folder, data):
    put(os.path.join(folder, "a" * 255), data)
    return "a" * 255, 1


def arrange_link_into_missing_folder(folder, data):
    put(os.path.join(folder, "x.bin"), data)
    os.symlink("missing/y.m", os.path.join(folder, "x02.m"))
    return "x.bin", 2


def arrange_folder_not_writable(folder, data):
    os.mkdir(os.path.join(folder, "ro"))
    put(os.path.join(folder, "ro", "x.bin"), data)
    os.chmod(os.path.join(folder, "ro"), 0o555)
    return "ro/x.bin", 1


def arrange_file_not_writable(folder, data):
    put(os.path.join(folder, "x.bin"), data)
    put(os.path.join(folder, "x06.m"), b"old", 0o444)
    return "x.bin", 6


def arrange_shared_folder(folder, data):
    make_folder(os.path.join(folder, "shared"), 0o1777)
    put(os.path.join(folder, "shared", "x.bin"), data)
    put(os.path.join(folder, "shared", "x04.m"), b"another user's", 0o666, SOMEONE_ELSE)
    return "shared/x.bin", 4 if protected_regular() >= 1 else None


def arrange_one_file_two_names(folder, data):
    put(os.path.join(folder, "x.bin"), data)
    put(os.path.join(folder, "x04.m"), b"")
    os.link(os.path.join(folder, "x04.m"), os.path.join(folder, "x07.m"))
    os.symlink("x04.m", os.path.join(folder, "x09.m"))
    return "x.bin", None


# (name, arrange, held to permissions, root needed to set it up)
PIECE_NAME_CASES = [
    ("a folder at piece 3", arrange_folder_at_piece, False, False),
    ("one file under three names", arrange_one_file_two_names, False, False),
    ("a name of 255 bytes", arrange_long_name, False, False),
    ("a link into a missing folder", arrange_link_into_missing_folder, False, False),
    ("a folder the user may not write", arrange_folder_not_writable, True, False),
    ("a piece file the user may not write", arrange_file_not_writable, True, False),
    ("another user's file in a shared sticky folder", arrange_shared_folder, True, True),
]


def check_piece_name_case(dolmer, lister, case, rng):
    name, arrange, restricted, needs_root = case
    root = os.geteuid() == 0
    if needs_root and not root:
        return "skipped", [], "it needs root"
    why = (root and restricted and cannot_become_nobody()) or (root and needs_root
                                                                and cannot_give_away())
    if why:
        return "skipped", [], why
    user = as_nobody if restricted and root else None
    problems = []
    folder = tempfile.mkdtemp(prefix="dolmer-list-open-")
    try:
        os.chmod(folder, 0o777)
        data, _ = compare_with_model.container(rng)
        while len(data) <= model.TABLE_SIZE:
            data, _ = compare_with_model.container(rng)
        container, failing = arrange(folder, data)
        before = files_in(folder, None)
        out, err, status = run(lister, ["--json", "--", container], folder, user)
        listing = json.loads(out)
        if files_in(folder, None) != before:
            problems.append("dolmer-list changed the folder")
        printed, _, _ = run(dolmer, [container], folder, user)
        lines = predicted_lines(listing)
        if printed.splitlines() != lines:
            problems.append("dolmer prints %r, predicted %r" % (printed.splitlines(), lines))
        left = files_in(folder, None)
        for key, content in predicted_files(listing, data).items():
            if left.get(key) != content:
                problems.append("%r holds other bytes than predicted" % key)
        fails_at = [p["piece"] for p in listing["pieces"] if p["dolmer"] == "open fails"]
        # A piece refused by its start stops dolmer before the open that
        # fails; at the same piece the open comes first.
        if failing is None:
            if fails_at:
                problems.append("predicted the open to fail at %r" % fails_at)
        elif listing["status"] != "refused" and fails_at != [failing]:
            problems.append("predicted the open to fail at %r, not at piece %d" % (fails_at, failing))
        if fails_at and (listing["status"] != "error" or status != 1):
            problems.append("status %s, exit %d for a piece file that fails to open"
                            % (listing["status"], status))
    finally:
        for here, folders, _ in os.walk(folder):
            for sub in folders:
                path = os.path.join(here, sub)
                if not os.path.islink(path):
                    os.chmod(path, stat.S_IRWXU)
        shutil.rmtree(folder)
    return listing["status"], problems, ""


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
    if arguments.only is None:
        rng = random.Random("piece names %d" % arguments.seed)
        for case in PIECE_NAME_CASES:
            status, problems, why = check_piece_name_case(dolmer, lister, case, rng)
            for problem in problems:
                print("piece name case (%s): %s" % (case[0], problem))
            failures += bool(problems)
            print("piece name case (%s): %s" % (case[0], "held" if not problems else "failed")
                  + ("" if status != "skipped" else ", skipped: " + why))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
