"""System calls: what dolmer and the syscall floor call, counted by strace."""

import os
import re
import shutil
from dataclasses import dataclass

from ..common import log
from ..containers import PIECES
from ..measuring import remove_outputs, run_in


@dataclass(frozen=True)
class SyscallCounts:
    """Calls per system call name."""
    calls: dict[str, int]

    def __getitem__(self, name):
        return self.calls.get(name, 0)

    @property
    def total(self):
        return sum(self.calls.values())

    def minus(self, other):
        names = self.calls.keys() | other.calls.keys()
        return SyscallCounts({name: self[name] - other[name] for name in names})


def syscall_counts(case, argv, scratch):
    """The system calls of one run on the case under strace -f -c."""
    summary = os.path.join(scratch, "strace.txt")
    run_in(case, ["strace", "-f", "-c", "-S", "calls", "-o", summary] + argv)
    remove_outputs(case)
    calls = {}
    with open(summary) as table:
        for line in table:
            fields = line.split()
            if len(fields) >= 5 and re.fullmatch(r"[0-9.]+", fields[0]) and fields[-1] != "total":
                calls[fields[-1]] = int(fields[3])
    return SyscallCounts(calls)


def syscall_section(run):
    if not shutil.which("strace"):
        return "### System calls\n\nstrace is not installed: not counted."
    log("counting system calls")
    big, batch, count = run.big_case, run.batch_case, run.args.batch
    idle = syscall_counts(batch, [run.dolmer], run.scratch)
    one = syscall_counts(big, [run.dolmer] + big.names, run.scratch)
    per = syscall_counts(batch, [run.dolmer] + batch.names, run.scratch).minus(idle)
    floor_per = (syscall_counts(batch, [run.floor] + batch.names, run.scratch)
                 .minus(syscall_counts(batch, [run.floor], run.scratch)))
    names = sorted(one.calls.keys() | per.calls.keys() | idle.calls.keys() | floor_per.calls.keys(),
                   key=lambda name: (-(per[name] + idle[name]), name))
    lines = ["| system call | dolmer, no argument | dolmer, (a) 1 container | dolmer, (b) per container "
             "| syscall floor, (b) per container |",
             "|---|---:|---:|---:|---:|"]
    lines += [f"| `{name}` | {idle[name]} | {one[name]} | {per[name] / count:.2f} "
              f"| {floor_per[name] / count:.2f} |" for name in names]
    lines.append(f"| **all** | {idle.total} | {one.total} | {per.total / count:.2f} "
                 f"| {floor_per.total / count:.2f} |")
    stdout_writes = per["write"] - PIECES * count
    return ("### System calls (strace -f -c)\n\n"
            f"Per container in (b) is (calls for {count:,} containers − calls with no argument) "
            f"/ {count:,}.\n\n" + "\n".join(lines) + "\n\n"
            f"Standard output took {stdout_writes} `write` calls for {PIECES * count:,} report lines in (b).")
