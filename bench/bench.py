#!/usr/bin/env python3
"""Times dolmer against the copy floor and the alternatives and writes the
figures into bench/README.md. bench/run.sh builds the binaries and calls this;
see bench/README.md for what is measured and how."""

import argparse
import csv
import datetime
import json
import os
import platform
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from functools import cached_property
from typing import Callable

KIB = 1 << 10
MIB = 1 << 20
GIB = 1 << 30
TABLE_SIZE = 48
PIECES = 12
# Relative piece sizes: uneven on purpose, from tiny to a third of the file.
WEIGHTS = (1, 3, 2, 8, 5, 13, 1, 21, 4, 34, 2, 55)
BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
RESULTS_BEGIN = "<!-- results begin: written by bench.py -->"
RESULTS_END = "<!-- results end -->"
ENVIRONMENT = dict(os.environ, LC_ALL="C")


def log(text):
    stamp = datetime.datetime.now().strftime("%H:%M:%S")
    print(f"[{stamp}] {text}", file=sys.stderr, flush=True)


# --- Containers -------------------------------------------------------------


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


def human_size(size):
    for unit, scale in (("GiB", GIB), ("MiB", MIB), ("KiB", KIB)):
        if size >= scale:
            return f"{size // scale} {unit}"
    return f"{size} B"


# --- Cases and contenders ---------------------------------------------------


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


@dataclass(frozen=True)
class Contender:
    """One way of doing the job. `command(names)` gives the argument list;
    `kind` says what to check afterwards: "extract" (piece files and report),
    "copy" (copy.out) or "stdout-copy" (the copy on stdout). `subset` limits
    the run to the first containers, and its time is scaled up."""
    key: str
    label: str
    command: Callable[[list[str]], list[str]]
    kind: str
    subset: int | None = None

    def names_for(self, case):
        return case.names[: self.subset] if self.subset else case.names

    def scale_for(self, case):
        return len(case.names) / len(self.names_for(case))

    def label_for(self, case):
        if self.subset and self.subset < len(case.names):
            return f"{self.label} (on {self.subset}, ×{self.scale_for(case):g})"
        return self.label


@dataclass(frozen=True)
class Build:
    """A binary that does dolmer's job, under the label the tables give it."""
    label: str
    path: str


def builds(pairs):
    """Builds from LABEL=PATH arguments."""
    return [Build(label, os.path.abspath(path)) for label, path in (p.split("=", 1) for p in pairs)]


def dd_floor():
    return Contender("dd", "dd bs=64K (streaming floor)",
                     lambda names: ["dd", f"if={names[0]}", "of=copy.out", "bs=64K", "status=none"],
                     "copy")


def cat_copy():
    return Contender("cat", "cat > OUT (kernel copy)", lambda names: ["cat", names[0]], "stdout-copy")


def extractor(key, label, binary, subset=None):
    return Contender(key, label, lambda names: [binary] + names, "extract", subset)


def python_script():
    script = os.path.join(BENCH_DIR, "extract.py")
    return Contender("python", "python3 extract.py",
                     lambda names: [sys.executable, script] + names, "extract")


def shell_script(subset=None):
    script = os.path.join(BENCH_DIR, "extract.sh")
    return Contender("shell", "extract.sh (dd per piece)",
                     lambda names: ["bash", script] + names, "extract", subset)


# --- Running ----------------------------------------------------------------


@dataclass(frozen=True)
class Sample:
    """One timed run, in seconds and faults; a run on a subset of the
    containers is scaled up to all of them."""
    wall: float
    user: float
    system: float
    faults: float

    @classmethod
    def scaled(cls, wall, usage, scale):
        return cls(wall * scale, usage.ru_utime * scale, usage.ru_stime * scale,
                   usage.ru_minflt * scale)


def spawn(argv, stdout_path, cwd):
    """Runs argv in cwd with stdout into stdout_path; returns (seconds, rusage)."""
    out = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    previous = os.getcwd()
    os.chdir(cwd)
    try:
        start = time.perf_counter()
        pid = os.posix_spawnp(argv[0], argv, ENVIRONMENT,
                              file_actions=[(os.POSIX_SPAWN_DUP2, out, 1)])
        _, status, usage = os.wait4(pid, 0)
        elapsed = time.perf_counter() - start
    finally:
        os.chdir(previous)
        os.close(out)
    if status != 0:
        sys.exit(f"bench: {' '.join(argv[:3])} ... failed with status {status}")
    return elapsed, usage


def remove_outputs(case):
    for name in ["copy.out", "report.out"] + [p for n in case.names for p in piece_names(n)]:
        try:
            os.unlink(case.path(name))
        except FileNotFoundError:
            pass


def warm_page_cache(case):
    for name in case.names:
        with open(case.path(name), "rb", buffering=0) as container:
            while container.read(16 * MIB):
                pass


def prepare(case):
    """Same start for every run: no outputs of earlier runs, nothing dirty
    waiting for writeback, the containers in the page cache."""
    remove_outputs(case)
    os.sync()
    warm_page_cache(case)


def run_in(case, argv):
    """One run of argv on the case, prepared, with the report into report.out."""
    prepare(case)
    return spawn(argv, case.path("report.out"), case.folder)


def run_once(case, contender):
    elapsed, usage = run_in(case, contender.command(contender.names_for(case)))
    return Sample.scaled(elapsed, usage, contender.scale_for(case))


def same_bytes(path, container, start, end, whole):
    """Whether the file at path holds the container's bytes from start to end;
    large files are compared at their first and last MiB and their size."""
    if os.path.getsize(path) != end - start:
        return False
    with open(path, "rb") as piece, open(container, "rb") as source:
        length = end - start
        spans = [(0, length)] if whole else [(0, min(MIB, length)), (max(0, length - MIB), min(MIB, length))]
        for offset, length in spans:
            piece.seek(offset)
            source.seek(start + offset)
            if piece.read(length) != source.read(length):
                return False
    return True


def verify(case, contender):
    """Checks the outputs of the run that just ended."""
    names = contender.names_for(case)
    whole = case.size <= 16 * MIB
    failures = []
    if contender.kind == "extract":
        with open(case.path("report.out")) as report:
            if report.read() != report_text(case.size) * len(names):
                failures.append("report lines differ")
        for name in names:
            for piece, (start, end) in zip(piece_names(name), piece_bounds(case.size)):
                if not same_bytes(case.path(piece), case.path(name), start, end, whole):
                    failures.append(f"{piece} is wrong")
    else:
        copy = "copy.out" if contender.kind == "copy" else "report.out"
        if not same_bytes(case.path(copy), case.path(names[0]), 0, case.size, whole):
            failures.append("the copy is wrong")
    if failures:
        sys.exit(f"bench: {contender.label} on {case.title}: {'; '.join(failures[:5])}")


def median(values):
    return statistics.median(values)


@dataclass(frozen=True)
class CaseResult:
    """The rounds of one case: per contender key, one sample a round."""
    case: Case
    contenders: list[Contender]
    samples: dict[str, list[Sample]]
    floor: str
    load: float  # the load average when the case was done

    def has(self, key):
        return key in self.samples

    def walls(self, key):
        return [sample.wall for sample in self.samples[key]]

    def median_wall(self, key):
        return median(self.walls(key))

    def times_over(self, key, other):
        """How many times the time of `other` that of `key` is, median of the rounds."""
        return median(mine / theirs for mine, theirs in zip(self.walls(key), self.walls(other)))

    def times_floor(self, key):
        return self.times_over(key, self.floor)


def measure(case, contenders, rounds, floor_key, skipped=frozenset()):
    """Warm-up and check, then rounds in an order shuffled anew for each round,
    so that no contender always runs after the same other one (what a run
    leaves behind in memory changes what the next one costs)."""
    contenders = [c for c in contenders if c.key not in skipped or c.key == floor_key]
    log(f"{case.title}: warm-up and output check")
    for contender in contenders:
        run_once(case, contender)
        verify(case, contender)
    samples = {c.key: [] for c in contenders}
    for round_index in range(rounds):
        log(f"{case.title}: round {round_index + 1} of {rounds}")
        order = list(contenders)
        random.Random(round_index).shuffle(order)
        for contender in order:
            samples[contender.key].append(run_once(case, contender))
    remove_outputs(case)
    return CaseResult(case, contenders, samples, floor_key, os.getloadavg()[0])


# --- Tables -----------------------------------------------------------------


def seconds_text(value):
    if value >= 1:
        return f"{value:.3f} s"
    if value >= 1e-3:
        return f"{value * 1e3:.1f} ms"
    return f"{value * 1e6:.0f} µs"


def span_text(values):
    return f"{seconds_text(min(values))}–{seconds_text(max(values))}"


def case_table(result):
    lines = [
        "| contender | median wall | × floor | fastest–slowest | user | system | minor faults |",
        "|---|---:|---:|---:|---:|---:|---:|",
    ]
    for contender in result.contenders:
        runs = result.samples[contender.key]
        lines.append(
            f"| {contender.label_for(result.case)} | {seconds_text(result.median_wall(contender.key))} "
            f"| {result.times_floor(contender.key):.2f} | {span_text(result.walls(contender.key))} "
            f"| {seconds_text(median(s.user for s in runs))} "
            f"| {seconds_text(median(s.system for s in runs))} "
            f"| {median(s.faults for s in runs):,.0f} |")
    return "\n".join(lines)


def relative_speed(ratio):
    """dolmer against another contender, from the other's time over dolmer's."""
    return f"{ratio:.2f}× faster" if ratio >= 1 else f"{1 / ratio:.2f}× slower"


def comparison(result):
    """dolmer against the scripts, the streaming floor and the syscall floor
    with its buffer, as sentences."""
    names = {"python": "the Python script", "shell": "the shell script"}
    parts = [f"{relative_speed(result.times_over(key, 'dolmer'))} than {text}"
             for key, text in names.items() if result.has(key)]
    text = ("dolmer is " + " and ".join(parts) + " (median of per-round ratios). ") if parts else ""
    if result.has("dd"):
        fastest = min(result.walls("dolmer"))
        floor = min(result.walls("dd"))
        text += (f"Fastest runs: dolmer {seconds_text(fastest)}, dd {seconds_text(floor)} "
                 f"(dolmer {relative_speed(floor / fastest)}). ")
    if result.has("floor-huge"):
        text += (f"dolmer is {relative_speed(result.times_over('floor-huge', 'dolmer'))} than the "
                 "syscall floor with the same buffer. ")
    return text


def case_section(result, subtitle, intro="", notes=""):
    return (f"### {result.case.title}, {subtitle}\n\n" + intro + case_table(result) + "\n\n"
            + comparison(result) + notes + f"Load average at the end: {result.load:.2f}.")


# --- What the sections share ------------------------------------------------


OTHER_FLOORS = {"floor-huge": "syscall floor, huge-page buffer",
                "floor64k": "syscall floor, 64 KiB stdout buffer"}


@dataclass
class Run:
    """What the sections share: the options, the binaries, the scratch folder,
    the cases made so far and the results of (a), which the sweep reuses."""
    args: argparse.Namespace
    scratch: str
    dolmer: str
    floor: str
    other_floors: dict[str, str]
    baselines: list[Build]
    variants: list[Build]
    results: dict[str, CaseResult] = field(default_factory=dict)

    @property
    def big(self):
        return self.args.big_mib * MIB

    @cached_property
    def big_case(self):
        return make_case("a", f"(a) one container of {human_size(self.big)}",
                         os.path.join(self.scratch, "big"), ["big.bin"], self.big)

    @cached_property
    def batch_case(self):
        count = self.args.batch
        return make_case("b", f"(b) {count:,} containers of 4 KiB", os.path.join(self.scratch, "batch"),
                         [f"c{i:04d}.bin" for i in range(count)], 4 * KIB)

    def measure(self, case, contenders, rounds, floor_key):
        skipped = frozenset(filter(None, self.args.skip.split(",")))
        return measure(case, contenders, rounds, floor_key, skipped)

    def floors(self, other):
        """The syscall floor and, where it was built, its variant `other`."""
        found = [extractor("floor", "syscall floor (C, heap buffer)", self.floor)]
        if other in self.other_floors:
            found.append(extractor(other, OTHER_FLOORS[other], self.other_floors[other]))
        return found

    def dolmers(self, variants=()):
        """dolmer, the given other links of it and the baseline builds."""
        return ([extractor("dolmer", "dolmer", self.dolmer)]
                + [extractor(f"variant{i}", b.label, b.path) for i, b in enumerate(variants)]
                + [extractor(f"baseline{i}", b.label, b.path) for i, b in enumerate(self.baselines)])


def make_run(args, scratch):
    other_floors = {key: os.path.abspath(path) for key, path in
                    (("floor-huge", args.floor_huge), ("floor64k", args.floor_big_stdout)) if path}
    return Run(args, scratch, os.path.abspath(args.dolmer), os.path.abspath(args.floor),
               other_floors, builds(args.baseline), builds(args.link_variant))


def streaming_contenders(run):
    """(a) and the sweep: the copy floors, the syscall floors, dolmer, the scripts."""
    return ([dd_floor(), cat_copy()] + run.floors("floor-huge") + run.dolmers(run.variants[:1])
            + [python_script(), shell_script()])


# --- (a), (b) and (c) -------------------------------------------------------


def big_container_section(run):
    result = run.measure(run.big_case, streaming_contenders(run), run.args.big_rounds, "dd")
    run.results["a"] = result
    return case_section(result, "twelve pieces of uneven size")


def batch_section(run):
    subset = run.args.shell_subset
    contenders = (run.floors("floor64k") + run.dolmers(run.variants)
                  + [python_script(), shell_script(subset)])
    result = run.measure(run.batch_case, contenders, run.args.rounds, "floor")
    notes = ""
    if result.has("shell"):
        notes = (f"The shell script ran on the first {subset} containers only; its times are "
                 f"scaled by {run.args.batch / subset:g}. ")
    return case_section(result, "all named on one command line", notes=notes)


def mid_section(run):
    case = make_case("mid", "(c) 100 containers of 2 MiB", os.path.join(run.scratch, "mid"),
                     [f"m{i:03d}.bin" for i in range(100)], 2 * MIB)
    contenders = run.floors("floor-huge") + run.dolmers() + [python_script()]
    result = run.measure(case, contenders, run.args.rounds, "floor")
    shutil.rmtree(case.folder)
    intro = ("The smallest containers that get a mapping of huge pages, in a batch, where the "
             "heap can hand the same memory from one container to the next.\n\n")
    return case_section(result, "all named on one command line", intro=intro)


# --- System calls -----------------------------------------------------------


@dataclass(frozen=True)
class SyscallCounts:
    """Calls per system call name."""
    calls: dict[str, int]

    def __getitem__(self, name):
        return self.calls.get(name, 0)

    @property
    def total(self):
        return sum(self.calls.values())

    def minus(self, other):
        names = self.calls.keys() | other.calls.keys()
        return SyscallCounts({name: self[name] - other[name] for name in names})


def syscall_counts(case, argv, scratch):
    """The system calls of one run on the case under strace -f -c."""
    summary = os.path.join(scratch, "strace.txt")
    run_in(case, ["strace", "-f", "-c", "-S", "calls", "-o", summary] + argv)
    remove_outputs(case)
    calls = {}
    with open(summary) as table:
        for line in table:
            fields = line.split()
            if len(fields) >= 5 and re.fullmatch(r"[0-9.]+", fields[0]) and fields[-1] != "total":
                calls[fields[-1]] = int(fields[3])
    return SyscallCounts(calls)


def syscall_section(run):
    if not shutil.which("strace"):
        return "### System calls\n\nstrace is not installed: not counted."
    log("counting system calls")
    big, batch, count = run.big_case, run.batch_case, run.args.batch
    idle = syscall_counts(batch, [run.dolmer], run.scratch)
    one = syscall_counts(big, [run.dolmer] + big.names, run.scratch)
    per = syscall_counts(batch, [run.dolmer] + batch.names, run.scratch).minus(idle)
    floor_per = (syscall_counts(batch, [run.floor] + batch.names, run.scratch)
                 .minus(syscall_counts(batch, [run.floor], run.scratch)))
    names = sorted(one.calls.keys() | per.calls.keys() | idle.calls.keys() | floor_per.calls.keys(),
                   key=lambda name: (-(per[name] + idle[name]), name))
    lines = ["| system call | dolmer, no argument | dolmer, (a) 1 container | dolmer, (b) per container "
             "| syscall floor, (b) per container |",
             "|---|---:|---:|---:|---:|"]
    lines += [f"| `{name}` | {idle[name]} | {one[name]} | {per[name] / count:.2f} "
              f"| {floor_per[name] / count:.2f} |" for name in names]
    lines.append(f"| **all** | {idle.total} | {one.total} | {per.total / count:.2f} "
                 f"| {floor_per.total / count:.2f} |")
    stdout_writes = per["write"] - PIECES * count
    return ("### System calls (strace -f -c)\n\n"
            f"Per container in (b) is (calls for {count:,} containers − calls with no argument) "
            f"/ {count:,}.\n\n" + "\n".join(lines) + "\n\n"
            f"Standard output took {stdout_writes} `write` calls for {PIECES * count:,} report lines in (b).")


# --- Where the time goes ---------------------------------------------------


@dataclass(frozen=True)
class FunctionShare:
    name: str
    percent: float


@dataclass(frozen=True)
class Profile:
    """One run under perf record: its CPU time and the functions that took most of it."""
    cpu_seconds: float
    functions: list[FunctionShare]


def profile(case, argv, scratch, top):
    data = os.path.join(scratch, "perf.data")
    run_in(case, ["perf", "record", "-q", "-e", "cpu-clock", "-o", data, "--"] + argv)
    remove_outputs(case)
    report = subprocess.run(["perf", "report", "-i", data, "--stdio", "--sort", "sym"],
                            capture_output=True, text=True, check=True).stdout
    events = re.search(r"Event count \(approx\.\): (\d+)", report)
    functions = []
    for line in report.splitlines():
        found = re.match(r"\s*([0-9.]+)%\s+\[[k.]\]\s+(\S+)", line)
        if found and len(functions) < top:
            functions.append(FunctionShare(found.group(2), float(found.group(1))))
    return Profile(int(events.group(1)) * 1e-9 if events else 0.0, functions)


def median_profile_text(label, case, argv, scratch, runs=3):
    """The profile of the run with the median CPU time out of `runs`, as a table."""
    profiles = sorted((profile(case, argv, scratch, 6) for _ in range(runs)), key=lambda p: p.cpu_seconds)
    chosen = profiles[len(profiles) // 2]
    lines = [f"{label}: {seconds_text(chosen.cpu_seconds)} on the CPU", "",
             "| function | share | time |", "|---|---:|---:|"]
    lines += [f"| `{f.name}` | {f.percent:.1f} % | {seconds_text(chosen.cpu_seconds * f.percent / 100)} |"
              for f in chosen.functions]
    return "\n".join(lines)


def perf_works():
    if not shutil.which("perf"):
        return False
    probe = subprocess.run(["perf", "stat", "-e", "cpu-clock", "true"], capture_output=True)
    return probe.returncode == 0


def profile_section(run):
    if not perf_works():
        return "### Where the time goes\n\nperf does not work here: not profiled."
    log("profiling (a)")
    case = run.big_case
    contenders = [dd_floor(), extractor("dolmer", "dolmer", run.dolmer)]
    tables = [median_profile_text(c.label, case, c.command(case.names), run.scratch) for c in contenders]
    return ("### Where the time goes in (a) (perf record -e cpu-clock, the median of 3 runs each)\n\n"
            + "\n\n".join(tables))


# --- Start-up ---------------------------------------------------------------


@dataclass(frozen=True)
class StartupTiming:
    median: float
    mean: float
    sigma: float


def hyperfine_timings(paths, scratch, runs):
    export = os.path.join(scratch, "startup.json")
    command = ["hyperfine", "-N", "--style", "none", "--warmup", "50", "--runs", str(runs),
               "--export-json", export] + paths
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, env=ENVIRONMENT)
    with open(export) as figures:
        results = json.load(figures)["results"]
    return [StartupTiming(r["median"], r["mean"], r["stddev"]) for r in results]


def spawned_timings(paths, scratch, runs):
    timings = []
    for path in paths:
        walls = [spawn([path], os.devnull, scratch)[0] for _ in range(runs)]
        timings.append(StartupTiming(median(walls), statistics.mean(walls), statistics.stdev(walls)))
    return timings


def startup_section(run, runs=500):
    """Time of a run with no argument, per build of dolmer."""
    log("start-up")
    binaries = [Build("dolmer", run.dolmer)] + run.variants + run.baselines
    paths = [build.path for build in binaries]
    if shutil.which("hyperfine"):
        timings = hyperfine_timings(paths, run.scratch, runs)
        tool = f"hyperfine -N, {runs} runs after 50 warm-up runs"
    else:
        timings = spawned_timings(paths, run.scratch, runs)
        tool = f"posix_spawn + wait4, {runs} runs (hyperfine not installed)"
    lines = ["| build | median | mean ± σ | binary size |", "|---|---:|---:|---:|"]
    lines += [f"| {build.label} | {seconds_text(t.median)} "
              f"| {seconds_text(t.mean)} ± {seconds_text(t.sigma)} "
              f"| {os.path.getsize(build.path) / KIB:,.0f} KiB |" for build, t in zip(binaries, timings)]
    return f"### Start-up: dolmer with no argument\n\nMeasured with {tool}.\n\n" + "\n".join(lines)


# --- Peak memory ------------------------------------------------------------


def peak_rss_kib(case, argv, scratch):
    """Peak resident memory of one run, from /usr/bin/time: a child spawned
    straight from this script would carry the script's own size as its peak."""
    figure = os.path.join(scratch, "rss.txt")
    run_in(case, ["/usr/bin/time", "-f", "%M", "-o", figure] + argv)
    remove_outputs(case)
    with open(figure) as text:
        return int(text.read().split()[-1])


def memory_section(run):
    if not os.access("/usr/bin/time", os.X_OK):
        return "### Peak resident memory\n\n/usr/bin/time is not installed: not measured."
    log("peak resident memory")
    contenders = (run.dolmers(run.variants)
                  + [extractor("floor", "syscall floor", run.floor), python_script()])
    lines = ["| case | container | " + " | ".join(c.label for c in contenders) + " |",
             "|---|---:|" + "---:|" * len(contenders)]
    for case in (run.big_case, run.batch_case):
        peaks = [peak_rss_kib(case, c.command(case.names), run.scratch) for c in contenders]
        cells = [f"{kib / KIB:,.1f} MiB" for kib in peaks]
        lines.append(f"| {case.title} | {human_size(case.size)} | " + " | ".join(cells) + " |")
    return "### Peak resident memory (/usr/bin/time, one run each)\n\n" + "\n".join(lines)


# --- Size sweep -------------------------------------------------------------


@dataclass(frozen=True)
class SweepSeries:
    """One contender's line in the plot: its median time at each size."""
    key: str
    label: str
    times: list[float]


@dataclass(frozen=True)
class SweepData:
    """What the plot shows and sweep.csv holds."""
    sizes: list[int]
    series: list[SweepSeries]


def sweep_sizes(largest):
    sizes = [4 * KIB]
    while sizes[-1] * 4 <= largest:
        sizes.append(sizes[-1] * 4)
    return sizes


def sweep_result(run, size):
    """The case of one container of `size`; that of (a) where it was run."""
    known = run.results.get("a")
    if known is not None and known.case.size == size:
        return known
    case = make_case("sweep", f"sweep {human_size(size)}", os.path.join(run.scratch, "sweep"),
                     ["c.bin"], size)
    result = run.measure(case, streaming_contenders(run), run.args.rounds, "dd")
    shutil.rmtree(case.folder)
    return result


def sweep_table(results):
    contenders = results[0].contenders
    lines = ["| container | " + " | ".join(c.label for c in contenders)
             + " | dolmer × floor | dolmer growth per ×4 |",
             "|---:|" + "---:|" * (len(contenders) + 2)]
    previous = None
    for result in results:
        walls = [result.median_wall(c.key) for c in contenders]
        dolmer = result.median_wall("dolmer")
        growth = f"×{dolmer / previous:.2f}" if previous else "–"
        previous = dolmer
        lines.append(f"| {human_size(result.case.size)} | " + " | ".join(seconds_text(w) for w in walls)
                     + f" | {result.times_floor('dolmer'):.2f} | {growth} |")
    return "\n".join(lines)


def sweep_data(results):
    series = [SweepSeries(c.key, c.label, [r.median_wall(c.key) for r in results])
              for c in results[0].contenders]
    return SweepData([r.case.size for r in results], series)


CSV_COLUMNS = ("size_bytes", "contender", "label", "median_wall_seconds")


def csv_path(plot_path):
    """sweep.csv next to sweep.png."""
    return os.path.splitext(plot_path)[0] + ".csv"


def write_sweep_csv(path, sweep):
    with open(path, "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(CSV_COLUMNS)
        for row, size in enumerate(sweep.sizes):
            for line in sweep.series:
                writer.writerow([size, line.key, line.label, f"{line.times[row]:.9g}"])


def read_sweep_csv(path):
    times, labels = {}, {}
    with open(path, newline="") as data:
        for row in csv.DictReader(data):
            labels.setdefault(row["contender"], row["label"])
            times.setdefault(row["contender"], {})[int(row["size_bytes"])] = float(row["median_wall_seconds"])
    sizes = sorted({size for by_size in times.values() for size in by_size})
    series = [SweepSeries(key, labels[key], [times[key][size] for size in sizes]) for key in times]
    return SweepData(sizes, series)


def sweep_section(run):
    results = [sweep_result(run, size) for size in sweep_sizes(run.big)]
    sweep = sweep_data(results)
    plot = os.path.abspath(run.args.plot)
    write_sweep_csv(csv_path(plot), sweep)
    plotted = plot_sweep(sweep, plot, run.scratch)
    return ("### Size sweep, one container per run\n\n"
            + ("![time against container size, lower is better](sweep.png)\n\n" if plotted else "")
            + sweep_table(results) + "\n\n"
            + (f"The {human_size(run.big)} row is (a). " if "a" in run.results else "")
            + "The medians in seconds are in [sweep.csv](sweep.csv).")


@dataclass(frozen=True)
class PlotLook:
    """What sets one plot apart: the image size and font, gnuplot settings
    (ranges, title, labels, key) and a dashed guide line, given the data
    file and the series."""
    terminal: str
    settings: str
    guide: Callable[[str, SweepData], str]


def plot_lines(data, image_path, scratch, look):
    """Draws one line per series of `data` against size, log-log."""
    if not shutil.which("gnuplot"):
        log("gnuplot not installed: no plot (apt-get install gnuplot-nox)")
        return False
    data_path = os.path.join(scratch, os.path.splitext(os.path.basename(image_path))[0] + ".dat")
    with open(data_path, "w") as table:
        for row, size in enumerate(data.sizes):
            table.write(f"{size} " + " ".join(f"{line.times[row]:.9f}" for line in data.series) + "\n")
    curves = ", ".join(
        f"'{data_path}' using 1:{i + 2} with linespoints {line_style(line.key)} title '{line.label}'"
        for i, line in enumerate(data.series))
    ticks = ", ".join(f"'{human_size(size)}' {size}" for size in data.sizes)
    script = f"""
set terminal pngcairo {look.terminal}
set output '{image_path}'
set logscale xy
set xtics ({ticks})
set format y '%.0s %cs'
{look.settings.strip()}
set grid
plot {curves}, {look.guide(data_path, data)}
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    return True


def proportional_to_size(data_path, sweep):
    dd_times = next(line.times for line in sweep.series if line.key == "dd")
    return (f"{dd_times[-1]}*x/{sweep.sizes[-1]} with lines dashtype 2 lc rgb 'gray' "
            "title 'proportional to size'")


SWEEP_LOOK = PlotLook("size 1200,720 font 'sans,11'", """
set yrange [5e-4:*]
set xlabel 'container size (log scale)'
set ylabel 'wall time, median of rounds (log scale; lower is better)'
set title 'One container per run: dolmer and the alternatives (lower is better)'
set key outside right top
""", proportional_to_size)


def plot_sweep(sweep, image_path, scratch):
    return plot_lines(sweep, image_path, scratch, SWEEP_LOOK)


PACK_LIMIT = 1.2  # dolmer-pack may take at most this many times the time of cat + sync


def pack_limit(data_path, pack):
    column = 2 + next(i for i, line in enumerate(pack.series) if line.key == "cat-sync")
    return (f"'{data_path}' using 1:(${column}*{PACK_LIMIT}) with lines dashtype 2 lc rgb 'gray' "
            f"title '{PACK_LIMIT}× the time of cat + sync (the most dolmer-pack may take)'")


PACK_LOOK = PlotLook("size 800,480 font 'sans,10'", """
set xlabel 'twelve pieces, their size in all (log scale)'
set ylabel 'wall time, median of rounds (log scale; lower is better)'
set title 'Packing twelve pieces into one file, flushed to disk (lower is better)'
set key left top Left reverse
""", pack_limit)


LINE_STYLES = {
    "dd": "lw 2 lc rgb 'black' pt 1",
    "cat": "lw 1 lc rgb 'gray40' pt 2",
    "floor": "lw 1 lc rgb 'steelblue' pt 4",
    "floor-huge": "lw 1 dt 2 lc rgb 'blue' pt 6",
    "dolmer": "lw 3 lc rgb 'red' pt 7",
    "variant0": "lw 2 dt 2 lc rgb 'dark-red' pt 5",
    "python": "lw 1 lc rgb 'dark-green' pt 8",
    "shell": "lw 1 lc rgb 'dark-violet' pt 10",
    "dolmer-pack": "lw 3 lc rgb 'red' pt 7",
    "cat-sync": "lw 2 lc rgb 'black' pt 1",
}


def line_style(key):
    return LINE_STYLES.get(key, "lw 1 dt 3 lc rgb 'orange' pt 12")


def replot(sweep_plot, pack_plot):
    """Draws the plots again from their .csv files; the pack plot only where
    bench/pack.sh has written its .csv."""
    scratch = tempfile.mkdtemp(prefix="dolmer-plot-")
    try:
        plot_sweep(read_sweep_csv(csv_path(sweep_plot)), sweep_plot, scratch)
        if os.path.exists(csv_path(pack_plot)):
            plot_lines(read_sweep_csv(csv_path(pack_plot)), pack_plot, scratch, PACK_LOOK)
    finally:
        shutil.rmtree(scratch)


# --- The sections -----------------------------------------------------------


@dataclass(frozen=True)
class Section:
    """A part of the results: `name` is how --only calls it; `write` makes
    its measurements and gives its Markdown."""
    name: str
    write: Callable[[Run], str]


SECTIONS = (
    Section("a", big_container_section),
    Section("b", batch_section),
    Section("syscalls", syscall_section),
    Section("mid", mid_section),
    Section("profile", profile_section),
    Section("memory", memory_section),
    Section("sweep", sweep_section),
    Section("startup", startup_section),
)


def chosen_sections(only):
    names = set(filter(None, only.split(",")))
    unknown = names - {section.name for section in SECTIONS}
    if unknown:
        sys.exit(f"bench: no part {', '.join(sorted(unknown))}; the parts are "
                 + ",".join(section.name for section in SECTIONS))
    return [section for section in SECTIONS if section.name in names]


# --- Machine ----------------------------------------------------------------


def meminfo_bytes(field_name):
    with open("/proc/meminfo") as info:
        return int(next(l for l in info if l.startswith(field_name + ":")).split()[1]) * KIB


def machine_description(folder):
    model = "unknown CPU"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    thp = "unknown"
    try:
        with open("/sys/kernel/mm/transparent_hugepage/enabled") as setting:
            thp = setting.read().strip()
    except OSError:
        pass
    return (f"{os.cpu_count()} cores ({model}), {meminfo_bytes('MemTotal') / GIB:.0f} GiB memory, "
            f"Linux {platform.release()}, transparent huge pages `{thp}`, "
            f"file system {filesystem_of(folder)}")


def filesystem_of(folder):
    best = ("", "unknown")
    with open("/proc/mounts") as mounts:
        for line in mounts:
            _, point, kind = line.split()[:3]
            if (folder + "/").startswith(point.rstrip("/") + "/") and len(point) >= len(best[0]):
                best = (point, kind)
    return best[1]


def check_room(folder, big):
    stats = os.statvfs(folder)
    free_disk = stats.f_bavail * stats.f_frsize
    available = meminfo_bytes("MemAvailable")
    disk_needed, memory_needed = 3 * big + 512 * MIB, 4 * big
    problems = []
    if free_disk < disk_needed:
        problems.append(f"{free_disk / GIB:.1f} GiB free on disk in {folder}, "
                        f"{disk_needed / GIB:.1f} GiB needed")
    if available < memory_needed:
        problems.append(f"{available / GIB:.1f} GiB memory available, "
                        f"{memory_needed / GIB:.1f} GiB needed")
    if problems:
        sys.exit("bench: too little room: " + "; ".join(problems)
                 + ". Try a smaller big container: --big-mib 256")
    log(f"room: {free_disk / GIB:.1f} GiB free disk, {available / GIB:.1f} GiB memory available")


# --- README -----------------------------------------------------------------


def write_readme(path, text):
    with open(path) as readme:
        old = readme.read()
    if RESULTS_BEGIN not in old or RESULTS_END not in old:
        sys.exit(f"bench: {path} lacks the results markers")
    head, rest = old.split(RESULTS_BEGIN, 1)
    tail = rest.split(RESULTS_END, 1)[1]
    with open(path, "w") as readme:
        readme.write(head + RESULTS_BEGIN + "\n" + text + "\n" + RESULTS_END + tail)


def run_header(args, started, load_before):
    minutes = (time.monotonic() - started) / 60
    return (f"Run of {datetime.date.today().isoformat()}: {machine_description(args.dir)}. "
            f"Load average {load_before:.2f} at the start and {os.getloadavg()[0]:.2f} at the end "
            f"(other work on the machine); {args.rounds} rounds ({args.big_rounds} for (a)); "
            f"{minutes:.1f} minutes in all.")


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--dolmer", help="the Release build of dolmer")
    parser.add_argument("--floor", help="the syscall floor program")
    parser.add_argument("--floor-big-stdout", help="the syscall floor with a 64 KiB stdout buffer")
    parser.add_argument("--floor-huge", help="the syscall floor with a huge-page buffer")
    parser.add_argument("--baseline", action="append", default=[], metavar="LABEL=PATH",
                        help="another build of dolmer to time everywhere dolmer is timed")
    parser.add_argument("--link-variant", action="append", default=[], metavar="LABEL=PATH",
                        help="another link of dolmer to time on (b) and at start-up")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--big-rounds", type=int, default=9, help="rounds for (a)")
    parser.add_argument("--big-mib", type=int, default=1024, help="size of container (a)")
    parser.add_argument("--batch", type=int, default=2000, help="containers in (b)")
    parser.add_argument("--shell-subset", type=int, default=100)
    parser.add_argument("--dir", default=tempfile.gettempdir(), help="where the temp folder goes")
    parser.add_argument("--readme", default=os.path.join(BENCH_DIR, "README.md"))
    parser.add_argument("--plot", default=os.path.join(BENCH_DIR, "sweep.png"),
                        help="the sweep's plot; its data goes next to it as .csv")
    parser.add_argument("--pack-plot", default=os.path.join(BENCH_DIR, "pack.png"),
                        help="the plot of bench/pack.sh's figures, drawn by --replot from the .csv next to it")
    parser.add_argument("--skip", default="", help="comma-separated contenders to leave out, "
                        "e.g. shell,python (only for quick looks: the summaries need them)")
    parser.add_argument("--replot", action="store_true",
                        help="only draw the plots again from their .csv files")
    parser.add_argument("--only", default=",".join(section.name for section in SECTIONS),
                        help="comma-separated parts to run")
    return parser.parse_args()


def main():
    args = parse_arguments()
    if args.replot:
        replot(os.path.abspath(args.plot), os.path.abspath(args.pack_plot))
        return
    if not args.dolmer or not args.floor:
        sys.exit("bench: --dolmer and --floor are needed (bench/run.sh passes them)")
    sections = chosen_sections(args.only)
    check_room(args.dir, args.big_mib * MIB)
    started, load_before = time.monotonic(), os.getloadavg()[0]
    scratch = tempfile.mkdtemp(prefix="dolmer-bench-", dir=args.dir)
    try:
        run = make_run(args, scratch)
        texts = [section.write(run) for section in sections]
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    text = run_header(args, started, load_before) + "\n\n" + "\n\n".join(texts)
    print(text)
    if args.readme:
        write_readme(args.readme, text)
        log(f"figures written into {args.readme}")


if __name__ == "__main__":
    main()
