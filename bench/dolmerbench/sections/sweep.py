"""The size sweep: one container per run from 4 KiB up to the size of (a),
its table, sweep.csv and sweep.png."""

import os
import shutil

from ..common import KIB, human_size, seconds_text
from ..containers import make_case
from ..plot import PlotLook, SweepData, SweepSeries, csv_path, plot_lines, write_sweep_csv
from ..run import streaming_contenders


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
