"""dolmer-pack against cat + sync: bench/pack.sh measures it and writes
pack.csv; here is how pack.png shows it, with the limit dolmer-pack must
stay under."""

from ..plot import PlotLook

PACK_LIMIT = 1.2  # dolmer-pack may take at most this many times the time of cat + sync


def pack_limit(data_path, pack):
    column = 2 + next(i for i, line in enumerate(pack.series) if line.key == "cat-sync")
    return (f"'{data_path}' using 1:(${column}*{PACK_LIMIT}) with lines dashtype 2 lc rgb 'gray' "
            f"title '{PACK_LIMIT}× the time of cat + sync (the most dolmer-pack may take)'")


PACK_LOOK = PlotLook("size 800,480 font 'sans,10'", """
set xlabel 'twelve pieces, their size in all (log scale)'
set ylabel 'wall time, median of rounds (log scale; lower is better)'
set title 'Packing twelve pieces into one file, flushed to disk (lower is better)'
set key left top Left reverse
""", pack_limit)
