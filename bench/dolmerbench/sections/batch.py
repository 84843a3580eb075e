"""(b): many small containers on one command line."""

from ..contenders import python_script, shell_script
from ..tables import case_section


def batch_section(run):
    subset = run.args.shell_subset
    contenders = (run.floors("floor64k") + run.dolmers(run.variants)
                  + [python_script(), shell_script(subset)])
    result = run.measure(run.batch_case, contenders, run.args.rounds, "floor")
    notes = ""
    if result.has("shell"):
        notes = (f"The shell script ran on the first {subset} containers only; its times are "
                 f"scaled by {run.args.batch / subset:g}. ")
    return case_section(result, "all named on one command line", notes=notes)
