"""Start-up: each build of dolmer run with no argument."""

import json
import os
import shutil
import statistics
import subprocess
from dataclasses import dataclass

from ..common import ENVIRONMENT, KIB, log, seconds_text
from ..contenders import Build
from ..measuring import median, spawn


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
