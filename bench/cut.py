"""dolmer-cut beside dolmer and the floors: the timing of bench/cut.sh.

Every timed run starts the same way: the outputs of the run before
removed, `sync`, the containers read once (in the page cache). One
untimed run of each contender comes first, and its outputs are checked
(every piece file against the container's bytes); then ROUNDS rounds, in
each of which every contender runs once, in an order shuffled anew (fixed
seed). A figure is the median over the rounds; `× floor` is the median of
the ratios to the floor of the same round.
"""

import argparse
import hashlib
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # leave no cache behind in the source tree
from dolmerbench import measuring  # noqa: E402

ENVIRONMENT = {"LC_ALL": "C", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
MIB = 1 << 20
TABLE = 48
WEIGHTS = [1, 3, 2, 8, 5, 13, 1, 21, 4, 34, 2, 55]  # as bench/README.md's containers


def spawn(argv, cwd, stdout=os.devnull):
    """Seconds and rusage of one run of argv in cwd."""
    return measuring.spawn(argv, stdout, cwd)


def entries_of(data):
    return [int.from_bytes(data[4 * k : 4 * k + 4], "big") for k in range(12)] + [len(data)]


def piece_digests(data):
    entries = entries_of(data)
    return [hashlib.sha256(data[entries[k] : entries[k + 1]]).digest() for k in range(12)]


def remove_pieces(folder):
    for entry in os.scandir(folder):
        if entry.name.endswith(".m") or entry.name.endswith(".out"):
            os.unlink(entry.path)


def warm(paths):
    for path in paths:
        with open(path, "rb", buffering=0) as f:
            while f.read(16 * MIB):
                pass


class Case:
    """A folder of containers, and what a run needs before it starts."""

    def __init__(self, folder, names, existing):
        self.folder, self.names, self.existing = folder, names, existing
        self.paths = [os.path.join(folder, n) for n in names]

    def prepare(self, dolmer):
        remove_pieces(self.folder)
        if self.existing:
            spawn([dolmer] + self.names, self.folder)
        os.sync()
        warm(self.paths)

    def check(self, digests, what):
        """Every piece file of every container holds its piece's bytes."""
        for name in self.names:
            base = name.split(".")[0]
            for k in range(12):
                path = os.path.join(self.folder, "%s%02d.m" % (base, k + 1))
                with open(path, "rb") as f:
                    if hashlib.sha256(f.read()).digest() != digests[name][k]:
                        sys.exit("bench: %s wrote a wrong %s" % (what, path))


def rounds_of(case, contenders, floor, rounds, dolmer, check):
    """Median wall, user, system per contender, and median × floor."""
    for name, argv in contenders.items():
        case.prepare(dolmer)
        spawn(argv, case.folder)
        check(name)
    samples = {name: [] for name in contenders}
    order = list(contenders)
    shuffle = random.Random(28)
    for _ in range(rounds):
        shuffle.shuffle(order)
        for name in order:
            case.prepare(dolmer)
            elapsed, usage = spawn(contenders[name], case.folder)
            samples[name].append((elapsed, usage.ru_utime, usage.ru_stime))
    results = {}
    for name, runs in samples.items():
        ratios = [run[0] / samples[floor][k][0] for k, run in enumerate(runs)]
        results[name] = tuple(statistics.median(r[i] for r in runs) for i in range(3)) + (
            statistics.median(ratios),)
    return results


def peak_rss(case, argv, dolmer):
    """KiB, from /usr/bin/time; None where it is not installed."""
    if not os.path.exists("/usr/bin/time"):
        return None
    case.prepare(dolmer)
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, cwd=case.folder,
                          capture_output=True, env=ENVIRONMENT, check=True)
    return int(done.stderr.decode().strip().splitlines()[-1])


def system_calls(case, argv, dolmer, count):
    """Calls and microseconds in them per container, by call: from perf
    trace -s where it works, else from strace -f -c -w; the tool's name
    and the figures, or nothing where neither is there."""
    tools = []
    if shutil.which("perf"):
        tools.append(("perf trace -s", ["perf", "trace", "-s", "-o"]))
    if shutil.which("strace"):
        tools.append(("strace -f -c -w", ["strace", "-f", "-c", "-w", "-o"]))
    for tool, command in tools:
        case.prepare(dolmer)
        with tempfile.NamedTemporaryFile("r", suffix=".calls") as log:
            done = subprocess.run(command + [log.name] + argv, cwd=case.folder,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  env=ENVIRONMENT)
            text = log.read()
        calls = {}
        for line in text.splitlines():
            fields = line.split()
            if tool.startswith("perf") and len(fields) == 8 and fields[1].isdigit():
                calls[fields[0]] = (int(fields[1]) / count, float(fields[3]) * 1e3 / count)
            elif (tool.startswith("strace") and len(fields) >= 5
                  and re.fullmatch(r"[\d.]+", fields[0]) and fields[-1] != "total"):
                calls[fields[-1]] = (int(fields[3]) / count, float(fields[1]) * 1e6 / count)
        if done.returncode == 0 and calls:
            return tool, calls
    return None, {}


def ms(seconds):
    return "%.1f ms" % (seconds * 1e3) if seconds < 1 else "%.3f s" % seconds


def table(title, results, rss=None):
    print("\n### %s\n" % title)
    print("| contender | median wall | × floor | user | system |" + (" peak RSS |" if rss else ""))
    print("|---|---:|---:|---:|---:|" + ("---:|" if rss else ""))
    for name, (wall, user, system, ratio) in results.items():
        line = "| %s | %s | %.2f | %s | %s |" % (name, ms(wall), ratio, ms(user), ms(system))
        if rss:
            line += " %s |" % ("%.1f MiB" % (rss[name] / 1024) if rss.get(name) else "–")
        print(line)


def calls_table(title, columns, count):
    print("\n### %s\n" % title)
    kinds = sorted({k for calls in columns.values() for k in calls},
                   key=lambda k: -max(c.get(k, (0, 0))[1] for c in columns.values()))
    print("| system call | " + " | ".join("%s: calls | µs" % n for n in columns) + " |")
    print("|---|" + "---:|---:|" * len(columns))
    for kind in kinds:
        cells = []
        for calls in columns.values():
            number, micro = calls.get(kind, (0, 0))
            cells.append("%.2f | %.1f" % (number, micro))
        print("| `%s` | %s |" % (kind, " | ".join(cells)))
    totals = [(sum(c[0] for c in calls.values()), sum(c[1] for c in calls.values()))
              for calls in columns.values()]
    print("| **all** | " + " | ".join("%.2f | %.1f" % t for t in totals) + " |")
    print("\nPer container: (calls for %d containers) / %d, start-up included; µs is the"
          " time inside the calls of that kind while traced, which slows every call by about"
          " the same amount." % (count, count))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--sample", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--count", type=int, default=10000)
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--rounds", type=int, default=5)
    arguments = parser.parse_args()
    binaries = os.path.abspath(arguments.bin)
    dolmer, cutter = os.path.join(binaries, "dolmer"), os.path.join(binaries, "dolmer-cut")
    floor = os.path.join(binaries, "syscall_floor")
    copy_floor = os.path.join(binaries, "piece_copy_floor")
    started = time.monotonic()
    load = os.getloadavg()[0]
    print("dolmer-cut beside dolmer: %d processors, Linux %s, load average %.2f at the start"
          % (os.cpu_count(), os.uname().release, load))

    # Many small containers, piece names new and there already.
    small = os.path.join(arguments.work, "small")
    os.makedirs(small)
    with open(arguments.sample, "rb") as f:
        sample = f.read()
    names = ["c%05d.bin" % i for i in range(arguments.count)]
    for name in names:
        with open(os.path.join(small, name), "wb") as f:
            f.write(sample)
    digests = {name: piece_digests(sample) for name in names}
    contenders = {"syscall floor": [floor] + names, "dolmer": [dolmer] + names,
                  "dolmer-cut": [cutter] + names}
    calls = {}
    for existing in (False, True):
        case = Case(small, names, existing)
        results = rounds_of(case, contenders, "syscall floor", arguments.rounds, dolmer,
                            lambda what, c=case: c.check(digests, what))
        rss = {n: peak_rss(case, argv, dolmer) for n, argv in contenders.items()}
        state = "there already" if existing else "new"
        table("%d containers of %d bytes, piece names %s" % (arguments.count, len(sample), state),
              results, rss)
        cut_over_dolmer = results["dolmer-cut"][0] / results["dolmer"][0]
        print("\ndolmer-cut takes %.2f× dolmer's median time (%s)." % (
            cut_over_dolmer, "piece files new" if not existing else "piece files there"))
        for name in ("dolmer", "dolmer-cut"):
            tool, counted = system_calls(case, contenders[name], dolmer, arguments.count)
            if counted:
                calls["%s, %s" % (name, "new" if not existing else "there")] = counted
    if calls:
        calls_table("System calls per container (%s)" % tool, calls, arguments.count)

    # One large container against the copy floor.
    large = os.path.join(arguments.work, "large")
    os.makedirs(large)
    size = arguments.mib * MIB
    body = size - TABLE
    entries, at = [], TABLE
    for weight in WEIGHTS:
        entries.append(at)
        at += body * weight // sum(WEIGHTS)
    path = os.path.join(large, "big.bin")
    with open(path, "wb") as f:
        f.write(b"".join(e.to_bytes(4, "big") for e in entries))
        with open("/dev/urandom", "rb") as noise:
            left = body
            while left:
                chunk = noise.read(min(left, 16 * MIB))
                f.write(chunk)
                left -= len(chunk)
    with open(path, "rb") as f:
        data = f.read()
    digests = {"big.bin": piece_digests(data)}
    del data
    shell = "/bin/sh"
    contenders = {
        "the pieces' copy floor (their kernel's copy, nothing else)": [copy_floor, "big.bin",
                                                                        "floor"],
        "cat > OUT (one copy of the file from byte 0)": [shell, "-c", "cat big.bin > copy.out"],
        "dd bs=64K (a copy through a small buffer)": ["dd", "if=big.bin", "of=copy.out", "bs=64K",
                                                      "status=none"],
        "dolmer": [dolmer, "big.bin"],
        "dolmer-cut": [cutter, "big.bin"],
    }
    case = Case(large, ["big.bin"], False)

    def check_large(what):
        if what.startswith("the pieces'"):
            Case(large, ["floor.bin"], False).check({"floor.bin": digests["big.bin"]}, what)
        elif what.startswith("cat") or what.startswith("dd"):
            if os.path.getsize(os.path.join(large, "copy.out")) != size:
                sys.exit("bench: %s copied a wrong size" % what)
        else:
            case.check(digests, what)

    results = rounds_of(case, contenders, next(iter(contenders)), arguments.rounds, dolmer,
                        check_large)
    rss = {n: peak_rss(case, argv, dolmer) for n, argv in contenders.items()
           if not argv[0] == shell}
    table("One container of %d MiB" % arguments.mib, results, rss)
    print("\ndolmer-cut takes %.2f× the pieces' copy floor's time and %.2f× dolmer's; its peak RSS is"
          " %s against dolmer's %s." % (
              results["dolmer-cut"][3], results["dolmer-cut"][0] / results["dolmer"][0],
              "%.1f MiB" % (rss["dolmer-cut"] / 1024) if rss.get("dolmer-cut") else "–",
              "%.1f MiB" % (rss["dolmer"] / 1024) if rss.get("dolmer") else "–"))
    print("\n%d rounds; load average %.2f at the end; %.0f s in all."
          % (arguments.rounds, os.getloadavg()[0], time.monotonic() - started))


if __name__ == "__main__":
    main()
