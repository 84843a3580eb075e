#!/usr/bin/env python3
"""Times dolmer against the copy floor and the alternatives and writes the
figures into bench/README.md; the code is the package dolmerbench next to
this file. bench/run.sh builds the binaries and calls this."""

import sys

sys.dont_write_bytecode = True  # no __pycache__ in bench/
from dolmerbench.cli import main  # noqa: E402

if __name__ == "__main__":
    main()
