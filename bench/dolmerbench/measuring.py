"""Running the contenders: a timed run from the same start every time, the
check of its outputs, and the rounds of a case with their medians."""

import os
import random
import statistics
import sys
import time
from dataclasses import dataclass

from .common import ENVIRONMENT, MIB, log
from .containers import Case, piece_bounds, piece_names, report_text
from .contenders import Contender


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
