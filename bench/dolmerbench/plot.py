"""The plots: the medians they draw, the .csv that holds them, and the
gnuplot lines of one plot, one line per contender."""

import csv
import os
import shutil
import subprocess
from dataclasses import dataclass
from typing import Callable

from .common import human_size, log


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
