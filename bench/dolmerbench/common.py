"""What every part of the benchmark uses: size units, the folder of the
benchmark, the environment of every child, the log and the texts of sizes
and durations."""

import datetime
import os
import sys

KIB = 1 << 10
MIB = 1 << 20
GIB = 1 << 30
# bench/, the folder above this package.
BENCH_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ENVIRONMENT = dict(os.environ, LC_ALL="C")


def log(text):
    stamp = datetime.datetime.now().strftime("%H:%M:%S")
    print(f"[{stamp}] {text}", file=sys.stderr, flush=True)


def human_size(size):
    for unit, scale in (("GiB", GIB), ("MiB", MIB), ("KiB", KIB)):
        if size >= scale:
            return f"{size // scale} {unit}"
    return f"{size} B"


def seconds_text(value):
    if value >= 1:
        return f"{value:.3f} s"
    if value >= 1e-3:
        return f"{value * 1e3:.1f} ms"
    return f"{value * 1e6:.0f} µs"
