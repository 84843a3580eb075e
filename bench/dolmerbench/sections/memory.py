"""Peak resident memory of each contender on (a) and (b)."""

import os

from ..common import KIB, human_size, log
from ..contenders import extractor, python_script
from ..measuring import remove_outputs, run_in


def peak_rss_kib(case, argv, scratch):
    """Peak resident memory of one run, from /usr/bin/time: a child spawned
    straight from this script would carry the script's own size as its peak."""
    figure = os.path.join(scratch, "rss.txt")
    run_in(case, ["/usr/bin/time", "-f", "%M", "-o", figure] + argv)
    remove_outputs(case)
    with open(figure) as text:
        return int(text.read().split()[-1])


def memory_section(run):
    if not os.access("/usr/bin/time", os.X_OK):
        return "### Peak resident memory\n\n/usr/bin/time is not installed: not measured."
    log("peak resident memory")
    contenders = (run.dolmers(run.variants)
                  + [extractor("floor", "syscall floor", run.floor), python_script()])
    lines = ["| case | container | " + " | ".join(c.label for c in contenders) + " |",
             "|---|---:|" + "---:|" * len(contenders)]
    for case in (run.big_case, run.batch_case):
        peaks = [peak_rss_kib(case, c.command(case.names), run.scratch) for c in contenders]
        cells = [f"{kib / KIB:,.1f} MiB" for kib in peaks]
        lines.append(f"| {case.title} | {human_size(case.size)} | " + " | ".join(cells) + " |")
    return "### Peak resident memory (/usr/bin/time, one run each)\n\n" + "\n".join(lines)
