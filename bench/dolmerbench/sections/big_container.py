"""(a): one big container, against the copy floors."""

from ..run import streaming_contenders
from ..tables import case_section


def big_container_section(run):
    result = run.measure(run.big_case, streaming_contenders(run), run.args.big_rounds, "dd")
    run.results["a"] = result
    return case_section(result, "twelve pieces of uneven size")
