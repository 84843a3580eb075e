"""The benchmark behind bench/bench.py, by concern: common (units, log,
texts), containers, contenders, measuring, tables (the Markdown of a case),
run (what the sections share), sections/ (one module per part of the
results), plot and replot, machine, readme, and cli (the options and main)."""
