"""Times dolmer against the copy floor and the alternatives and writes the
figures into bench/README.md. bench/run.sh builds the binaries and calls this;
see bench/README.md for what is measured and how."""

import argparse
import os
import shutil
import sys
import tempfile
import time

from .common import BENCH_DIR, MIB, log
from .machine import check_room
from .readme import run_header, write_readme
from .replot import replot
from .run import make_run
from .sections import SECTIONS, chosen_sections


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
