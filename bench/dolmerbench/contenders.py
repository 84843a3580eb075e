"""The contenders: the ways of doing dolmer's job or the copy under it
that are timed side by side, and the builds of dolmer."""

import os
import sys
from dataclasses import dataclass
from typing import Callable

from .common import BENCH_DIR


@dataclass(frozen=True)
class Contender:
    """One way of doing the job. `command(names)` gives the argument list;
    `kind` says what to check afterwards: "extract" (piece files and report),
    "copy" (copy.out) or "stdout-copy" (the copy on stdout). `subset` limits
    the run to the first containers, and its time is scaled up."""
    key: str
    label: str
    command: Callable[[list[str]], list[str]]
    kind: str
    subset: int | None = None

    def names_for(self, case):
        return case.names[: self.subset] if self.subset else case.names

    def scale_for(self, case):
        return len(case.names) / len(self.names_for(case))

    def label_for(self, case):
        if self.subset and self.subset < len(case.names):
            return f"{self.label} (on {self.subset}, ×{self.scale_for(case):g})"
        return self.label


@dataclass(frozen=True)
class Build:
    """A binary that does dolmer's job, under the label the tables give it."""
    label: str
    path: str


def builds(pairs):
    """Builds from LABEL=PATH arguments."""
    return [Build(label, os.path.abspath(path)) for label, path in (p.split("=", 1) for p in pairs)]


def dd_floor():
    return Contender("dd", "dd bs=64K (streaming floor)",
                     lambda names: ["dd", f"if={names[0]}", "of=copy.out", "bs=64K", "status=none"],
                     "copy")


def cat_copy():
    return Contender("cat", "cat > OUT (kernel copy)", lambda names: ["cat", names[0]], "stdout-copy")


def extractor(key, label, binary, subset=None):
    return Contender(key, label, lambda names: [binary] + names, "extract", subset)


def python_script():
    script = os.path.join(BENCH_DIR, "extract.py")
    return Contender("python", "python3 extract.py",
                     lambda names: [sys.executable, script] + names, "extract")


def shell_script(subset=None):
    script = os.path.join(BENCH_DIR, "extract.sh")
    return Contender("shell", "extract.sh (dd per piece)",
                     lambda names: ["bash", script] + names, "extract", subset)
