"""(c): a hundred containers of 2 MiB, the smallest that get huge pages."""

import os
import shutil

from ..common import MIB
from ..containers import make_case
from ..contenders import python_script
from ..tables import case_section


def mid_section(run):
    case = make_case("mid", "(c) 100 containers of 2 MiB", os.path.join(run.scratch, "mid"),
                     [f"m{i:03d}.bin" for i in range(100)], 2 * MIB)
    contenders = run.floors("floor-huge") + run.dolmers() + [python_script()]
    result = run.measure(case, contenders, run.args.rounds, "floor")
    shutil.rmtree(case.folder)
    intro = ("The smallest containers that get a mapping of huge pages, in a batch, where the "
             "heap can hand the same memory from one container to the next.\n\n")
    return case_section(result, "all named on one command line", intro=intro)
