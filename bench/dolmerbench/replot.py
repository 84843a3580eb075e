"""--replot: the plots drawn again from their .csv files."""

import os
import shutil
import tempfile

from .plot import csv_path, plot_lines, read_sweep_csv
from .sections.pack_limit import PACK_LOOK
from .sections.sweep import plot_sweep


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
