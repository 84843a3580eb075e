#!/usr/bin/env python3
"""Runs the two one-off probes that explain bench/README.md's figures and
prints their tables: buffer_probe (the ways of getting the container buffer)
and write_probe (writing from memory into a new file, by write size). The
figures they gave are in bench/probes/README.md. Build them first:
bench/run.sh does, or cmake --build build/bench --target buffer_probe write_probe
in a build configured with -DDOLMER_BUILD_BENCH=ON."""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass

PROBES_DIR = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(PROBES_DIR))

sys.dont_write_bytecode = True  # no __pycache__ in bench/
from dolmerbench.common import KIB, MIB, human_size, log, seconds_text  # noqa: E402
from dolmerbench.containers import make_container  # noqa: E402
from dolmerbench.measuring import median  # noqa: E402

BUILD_DIR = os.path.join(os.path.dirname(os.path.dirname(PROBES_DIR)), "build", "bench")
PROBE_SIZES = [64 * KIB << i for i in range(7)] + [16 * MIB << 2 * i for i in range(4)]
STRATEGIES = ("heap", "mmap", "map-populate", "populate-write", "hugepage", "hugepage-populate")
WRITE_SIZES = (("64 KiB writes, as `dd bs=64K`", 64 * KIB), ("2 MiB writes", 2 * MIB),
               ("one write, as dolmer writes a piece", 0))


@dataclass(frozen=True)
class BufferFigure:
    """One obtain-read-release of the buffer probe."""
    seconds: float
    faults: int


def buffer_probe_once(probe, strategy, path):
    output = subprocess.run([probe, strategy, path], check=True, text=True,
                            capture_output=True).stdout.split()
    return BufferFigure(float(output[0]) * 1e-6, int(output[1]))


def buffer_figures(probe, path, rounds):
    """Per strategy, the figures of `rounds` rounds after a warm-up round; the
    strategies take turns at going first."""
    figures = {strategy: [] for strategy in STRATEGIES}
    for round_index in range(rounds + 1):
        turn = round_index % len(STRATEGIES)
        for strategy in STRATEGIES[turn:] + STRATEGIES[:turn]:
            figure = buffer_probe_once(probe, strategy, path)
            if round_index > 0:
                figures[strategy].append(figure)
    return figures


def buffer_cell(figures):
    wall = median(f.seconds for f in figures)
    faults = median(f.faults for f in figures)
    return f"{seconds_text(wall)} ({faults:,.0f} faults)"


def buffer_section(probe, folder, sizes, rounds):
    """Obtain-read-release time of each way of getting the container buffer."""
    lines = ["| container | " + " | ".join(f"`{s}`" for s in STRATEGIES) + " |",
             "|---:|" + "---:|" * len(STRATEGIES)]
    path = os.path.join(folder, "probe.bin")
    for size in sizes:
        make_container(path, size)
        log(f"buffer probe: {human_size(size)}")
        figures = buffer_figures(probe, path, rounds)
        os.unlink(path)
        cells = [buffer_cell(figures[strategy]) for strategy in STRATEGIES]
        lines.append(f"| {human_size(size)} | " + " | ".join(cells) + " |")
    return ("### The container buffer: obtain, read whole, release (buffer_probe.c)\n\n"
            + f"Median of {rounds} alternating rounds after a warm-up, one process per measurement.\n\n"
            + "\n".join(lines))


def write_once(probe, chunk, size, path):
    if os.path.exists(path):
        os.unlink(path)
    os.sync()
    output = subprocess.run([probe, str(chunk), str(size), path], check=True,
                            capture_output=True, text=True).stdout
    return float(output)


def write_section(probe, folder, size, rounds):
    """Time of writing `size` bytes from memory into a new file, by write size."""
    log("write sizes")
    path = os.path.join(folder, "written.out")
    times = {label: [] for label, _ in WRITE_SIZES}
    for round_index in range(rounds + 1):
        order = list(WRITE_SIZES)
        random.Random(round_index).shuffle(order)
        for label, chunk in order:
            seconds = write_once(probe, chunk, size, path)
            if round_index > 0:
                times[label].append(seconds)
    os.unlink(path)
    lines = ["| writes | median | fastest–slowest |", "|---|---:|---:|"]
    for label, _ in WRITE_SIZES:
        lines.append(f"| {label} | {seconds_text(median(times[label]))} "
                     f"| {seconds_text(min(times[label]))}–{seconds_text(max(times[label]))} |")
    return (f"### Writing {human_size(size)} from memory into a new file, by write size (write_probe.c)\n\n"
            + f"Only the writes are timed; median of {rounds} shuffled rounds after a warm-up.\n\n"
            + "\n".join(lines))


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--buffer-probe", default=os.path.join(BUILD_DIR, "buffer_probe"))
    parser.add_argument("--write-probe", default=os.path.join(BUILD_DIR, "write_probe"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--mib", type=int, default=1024,
                        help="the largest container of the buffer probe and what the write probe writes")
    parser.add_argument("--only", default="buffer,writes", help="buffer, writes or both")
    parser.add_argument("--dir", default=tempfile.gettempdir(), help="where the temp folder goes")
    return parser.parse_args()


def main():
    args = parse_arguments()
    parts = set(args.only.split(","))
    largest = args.mib * MIB
    scratch = tempfile.mkdtemp(prefix="dolmer-probes-", dir=args.dir)
    sections = []
    try:
        if "buffer" in parts:
            sizes = [size for size in PROBE_SIZES if size <= largest]
            sections.append(buffer_section(os.path.abspath(args.buffer_probe), scratch, sizes, args.rounds))
        if "writes" in parts:
            sections.append(write_section(os.path.abspath(args.write_probe), scratch, largest, args.rounds))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("\n\n".join(sections))


if __name__ == "__main__":
    main()
