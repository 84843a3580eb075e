"""dolmer-cut in a GNU parallel batch: the job log and a retry of the failed.

usage: cut_with_parallel.py DOLMER_CUT

A batch of containers, one of them broken, is cut with
`parallel --will-cite --joblog LOG dolmer-cut --beside ::: *.bin`: the log
must show a non-zero exit value for the broken one only, and its pieces
must not exist. Once it is mended, `parallel --will-cite --retry-failed
--joblog LOG dolmer-cut --beside ::: *.bin` must cut it and nothing else:
every other piece file keeps its inode and modification time. Exits 77
(skipped) with the reason where parallel is not installed.
"""

import os
import random
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # leave no cache behind in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cut_against_dolmer as cut  # noqa: E402

SKIPPED = 77
PAST_NS = 1_000_000_000 * 10**9
NAMES = ["%s.bin" % letter for letter in "abcdefgh"]
BROKEN = "d.bin"


def job_log(path):
    """Exit value by container, the last line of each job winning: a retry
    appends its own line."""
    with open(path) as log:
        lines = log.read().splitlines()
    header, rows = lines[0].split("\t"), [line.split("\t") for line in lines[1:]]
    exit_at, command_at = header.index("Exitval"), header.index("Command")
    values = {}
    for row in rows:
        values[shlex.split(row[command_at])[-1]] = int(row[exit_at])
    return values, len(rows)


def pieces_state(folder, names):
    """(inode, modification time) of every piece file there is."""
    state = {}
    for name in names:
        for k in range(1, 13):
            path = os.path.join(folder, "%s%02d.m" % (name.split(".")[0], k))
            if os.path.lexists(path):
                info = os.lstat(path)
                state[path] = (info.st_ino, info.st_mtime_ns)
    return state


def main():
    if len(sys.argv) != 2:
        print(__doc__.splitlines()[2])
        return 2
    parallel = shutil.which("parallel")
    if parallel is None:
        print("skipped: GNU parallel is not installed (Debian's package parallel)")
        return SKIPPED
    cutter = os.path.abspath(sys.argv[1])
    problems = []
    rng = random.Random("parallel batch")
    with tempfile.TemporaryDirectory(prefix="dolmer-cut-parallel-") as folder:
        contents = {}
        for name in NAMES:
            contents[name] = cut.container(rng, "valid")
            with open(os.path.join(folder, name), "wb") as f:
                f.write(contents[name] if name != BROKEN else cut.container(rng, "end past the end"))
        log = os.path.join(folder, "LOG")
        environment = {"LC_ALL": "C", "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                       "HOME": folder}
        command = "%s --will-cite --joblog LOG %s --beside ::: *.bin" % (
            shlex.quote(parallel), shlex.quote(cutter))
        done = subprocess.run(["/bin/sh", "-c", command], cwd=folder, capture_output=True,
                              env=environment, timeout=120)
        values, rows = job_log(log)
        failed = sorted(name for name, value in values.items() if value != 0)
        if sorted(values) != NAMES or failed != [BROKEN]:
            problems.append("first run: the log gives %r, failed %r" % (values, failed))
        if done.returncode != 1:
            problems.append("first run: parallel exits %d, not 1 (one job failed)" % done.returncode)
        if not done.stderr.decode(errors="replace").startswith("dolmer-cut: %s: " % BROKEN):
            problems.append("first run: standard error %r" % done.stderr)
        if pieces_state(folder, [BROKEN]):
            problems.append("first run: the broken container left piece files")

        for path in pieces_state(folder, NAMES):
            os.utime(path, ns=(PAST_NS, PAST_NS))
        kept = pieces_state(folder, NAMES)
        if len(kept) != 12 * (len(NAMES) - 1):
            problems.append("first run: %d piece files, not %d" % (len(kept), 12 * (len(NAMES) - 1)))
        with open(os.path.join(folder, BROKEN), "wb") as f:
            f.write(contents[BROKEN])

        command = "%s --will-cite --retry-failed --joblog LOG %s --beside ::: *.bin" % (
            shlex.quote(parallel), shlex.quote(cutter))
        done = subprocess.run(["/bin/sh", "-c", command], cwd=folder, capture_output=True,
                              env=environment, timeout=120)
        values, rows_now = job_log(log)
        if done.returncode != 0 or done.stderr:
            problems.append("retry: parallel exits %d, %r" % (done.returncode, done.stderr))
        if rows_now != rows + 1 or any(values.values()):
            problems.append("retry: %d jobs logged, not 1; the log gives %r"
                            % (rows_now - rows, values))
        if pieces_state(folder, [n for n in NAMES if n != BROKEN]) != kept:
            problems.append("retry: the other containers' piece files were touched")
        data = contents[BROKEN]
        pieces, _, _ = cut.dolmer_cut_of(data)
        for k, piece in enumerate(pieces, 1):
            path = os.path.join(folder, "%s%02d.m" % (BROKEN.split(".")[0], k))
            if not os.path.isfile(path):
                problems.append("retry: no piece file %s" % os.path.basename(path))
                continue
            with open(path, "rb") as f:
                if f.read() != piece:
                    problems.append("retry: %s does not hold piece %d" % (os.path.basename(path), k))
    for problem in problems:
        print(problem)
    print("the batch under GNU parallel: %s" % ("held" if not problems else "failed"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
