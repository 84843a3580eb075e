"""The results in bench/README.md: the header of a run and the text between
the results markers."""

import datetime
import os
import sys
import time

from .machine import machine_description

RESULTS_BEGIN = "<!-- results begin: written by bench.py -->"
RESULTS_END = "<!-- results end -->"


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
