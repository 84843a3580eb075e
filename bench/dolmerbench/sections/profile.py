"""Where the time goes in (a): dolmer and dd under perf record."""

import os
import re
import shutil
import subprocess
from dataclasses import dataclass

from ..common import log, seconds_text
from ..contenders import dd_floor, extractor
from ..measuring import remove_outputs, run_in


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
