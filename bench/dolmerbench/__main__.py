"""python3 -m dolmerbench, run in bench/: the same as python3 bench/bench.py."""

from .cli import main

main()
