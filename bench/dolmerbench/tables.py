"""The Markdown of a case: its table and the sentences that compare dolmer
with the others."""

from .common import seconds_text
from .measuring import median


def span_text(values):
    return f"{seconds_text(min(values))}–{seconds_text(max(values))}"


def case_table(result):
    lines = [
        "| contender | median wall | × floor | fastest–slowest | user | system | minor faults |",
        "|---|---:|---:|---:|---:|---:|---:|",
    ]
    for contender in result.contenders:
        runs = result.samples[contender.key]
        lines.append(
            f"| {contender.label_for(result.case)} | {seconds_text(result.median_wall(contender.key))} "
            f"| {result.times_floor(contender.key):.2f} | {span_text(result.walls(contender.key))} "
            f"| {seconds_text(median(s.user for s in runs))} "
            f"| {seconds_text(median(s.system for s in runs))} "
            f"| {median(s.faults for s in runs):,.0f} |")
    return "\n".join(lines)


def relative_speed(ratio):
    """dolmer against another contender, from the other's time over dolmer's."""
    return f"{ratio:.2f}× faster" if ratio >= 1 else f"{1 / ratio:.2f}× slower"


def comparison(result):
    """dolmer against the scripts, the streaming floor and the syscall floor
    with its buffer, as sentences."""
    names = {"python": "the Python script", "shell": "the shell script"}
    parts = [f"{relative_speed(result.times_over(key, 'dolmer'))} than {text}"
             for key, text in names.items() if result.has(key)]
    text = ("dolmer is " + " and ".join(parts) + " (median of per-round ratios). ") if parts else ""
    if result.has("dd"):
        fastest = min(result.walls("dolmer"))
        floor = min(result.walls("dd"))
        text += (f"Fastest runs: dolmer {seconds_text(fastest)}, dd {seconds_text(floor)} "
                 f"(dolmer {relative_speed(floor / fastest)}). ")
    if result.has("floor-huge"):
        text += (f"dolmer is {relative_speed(result.times_over('floor-huge', 'dolmer'))} than the "
                 "syscall floor with the same buffer. ")
    return text


def case_section(result, subtitle, intro="", notes=""):
    return (f"### {result.case.title}, {subtitle}\n\n" + intro + case_table(result) + "\n\n"
            + comparison(result) + notes + f"Load average at the end: {result.load:.2f}.")
