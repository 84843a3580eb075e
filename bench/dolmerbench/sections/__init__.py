"""The sections of the results, one module each, in the order they run."""

import sys
from dataclasses import dataclass
from typing import Callable

from ..run import Run
from .batch import batch_section
from .big_container import big_container_section
from .memory import memory_section
from .mid import mid_section
from .profile import profile_section
from .startup import startup_section
from .sweep import sweep_section
from .syscalls import syscall_section


@dataclass(frozen=True)
class Section:
    """A part of the results: `name` is how --only calls it; `write` makes
    its measurements and gives its Markdown."""
    name: str
    write: Callable[[Run], str]


SECTIONS = (
    Section("a", big_container_section),
    Section("b", batch_section),
    Section("syscalls", syscall_section),
    Section("mid", mid_section),
    Section("profile", profile_section),
    Section("memory", memory_section),
    Section("sweep", sweep_section),
    Section("startup", startup_section),
)


def chosen_sections(only):
    names = set(filter(None, only.split(",")))
    unknown = names - {section.name for section in SECTIONS}
    if unknown:
        sys.exit(f"bench: no part {', '.join(sorted(unknown))}; the parts are "
                 + ",".join(section.name for section in SECTIONS))
    return [section for section in SECTIONS if section.name in names]
