"""What the sections share: the options, the builds, the scratch folder
and the cases made so far."""

import argparse
import os
from dataclasses import dataclass, field
from functools import cached_property

from .common import KIB, MIB, human_size
from .containers import make_case
from .contenders import Build, builds, cat_copy, dd_floor, extractor, python_script, shell_script
from .measuring import CaseResult, measure

OTHER_FLOORS = {"floor-huge": "syscall floor, huge-page buffer",
                "floor64k": "syscall floor, 64 KiB stdout buffer"}


@dataclass
class Run:
    """What the sections share: the options, the binaries, the scratch folder,
    the cases made so far and the results of (a), which the sweep reuses."""
    args: argparse.Namespace
    scratch: str
    dolmer: str
    floor: str
    other_floors: dict[str, str]
    baselines: list[Build]
    variants: list[Build]
    results: dict[str, CaseResult] = field(default_factory=dict)

    @property
    def big(self):
        return self.args.big_mib * MIB

    @cached_property
    def big_case(self):
        return make_case("a", f"(a) one container of {human_size(self.big)}",
                         os.path.join(self.scratch, "big"), ["big.bin"], self.big)

    @cached_property
    def batch_case(self):
        count = self.args.batch
        return make_case("b", f"(b) {count:,} containers of 4 KiB", os.path.join(self.scratch, "batch"),
                         [f"c{i:04d}.bin" for i in range(count)], 4 * KIB)

    def measure(self, case, contenders, rounds, floor_key):
        skipped = frozenset(filter(None, self.args.skip.split(",")))
        return measure(case, contenders, rounds, floor_key, skipped)

    def floors(self, other):
        """The syscall floor and, where it was built, its variant `other`."""
        found = [extractor("floor", "syscall floor (C, heap buffer)", self.floor)]
        if other in self.other_floors:
            found.append(extractor(other, OTHER_FLOORS[other], self.other_floors[other]))
        return found

    def dolmers(self, variants=()):
        """dolmer, the given other links of it and the baseline builds."""
        return ([extractor("dolmer", "dolmer", self.dolmer)]
                + [extractor(f"variant{i}", b.label, b.path) for i, b in enumerate(variants)]
                + [extractor(f"baseline{i}", b.label, b.path) for i, b in enumerate(self.baselines)])


def make_run(args, scratch):
    other_floors = {key: os.path.abspath(path) for key, path in
                    (("floor-huge", args.floor_huge), ("floor64k", args.floor_big_stdout)) if path}
    return Run(args, scratch, os.path.abspath(args.dolmer), os.path.abspath(args.floor),
               other_floors, builds(args.baseline), builds(args.link_variant))


def streaming_contenders(run):
    """(a) and the sweep: the copy floors, the syscall floors, dolmer, the scripts."""
    return ([dd_floor(), cat_copy()] + run.floors("floor-huge") + run.dolmers(run.variants[:1])
            + [python_script(), shell_script()])
