#!/usr/bin/env python3
"""Checks the include rule of src/ and names every breach.

    python3 .ci/check_includes.py [SRC]        (SRC defaults to src/)

A program's folder (src/dolmer and every src/dolmer-*) includes only
src/core and its own folder. src/core includes only itself. A platform's
folder (src/platform/NAME) includes src/core, its own folder and what
src/platform/ holds directly, never a program. Headers in angle brackets
are the standard C++ library's everywhere (the C library in its <cname>
form among them); any other one, such as <unistd.h>, <sys/stat.h> or
<windows.h>, only under src/platform/.

A quoted name is looked for first beside the including file and then in
src/, as the compiler does with the include path the build sets; a name
that leaves src/ or that the build would not find there is a breach too.
"""

import pathlib
import re
import sys

# The headers of the C++20 standard library, and those of C++23 that a
# newer compiler may offer. The C library's <name.h> forms are not among
# them: outside src/platform/ the C library is included as <cname>.
STANDARD_HEADERS = frozenset("""
    algorithm any array atomic barrier bit bitset charconv chrono codecvt
    compare complex concepts condition_variable coroutine deque exception
    execution expected filesystem flat_map flat_set format forward_list
    fstream functional future generator initializer_list iomanip ios iosfwd
    iostream istream iterator latch limits list locale map mdspan memory
    memory_resource mutex new numbers numeric optional ostream print queue
    random ranges ratio regex scoped_allocator semaphore set shared_mutex
    source_location span spanstream sstream stack stacktrace stdexcept
    stdfloat stop_token streambuf string string_view strstream syncstream
    system_error thread tuple type_traits typeindex typeinfo unordered_map
    unordered_set utility valarray variant vector version
    cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath
    csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime
    cuchar cwchar cwctype
""".split())

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".h.in", ".cpp.in")
INCLUDE = re.compile(r"^\s*#\s*(include|include_next|import)\b\s*(.*)$")
HAS_INCLUDE = re.compile(r"__has_include(?:_next)?\s*\(\s*([<\"][^>\"]*[>\"])")


def part_of(path, src):
    """The folder of src/ that a file belongs to, as a tuple such as
    ("core",), ("dolmer-pack",), ("platform", "posix") or ("platform",)."""
    parts = path.relative_to(src).parts[:-1]
    if parts and parts[0] == "platform":
        return tuple(parts[:2])
    return tuple(parts[:1])


def is_program(part):
    return len(part) == 1 and (part[0] == "dolmer" or part[0].startswith("dolmer-"))


def allowed_parts(part):
    """The folders a file of the folder part may include from, or None when
    the rule does not know the folder."""
    if part == ("core",):
        return {("core",)}
    if is_program(part):
        return {("core",), part}
    if part[:1] == ("platform",):
        return {("core",), ("platform",), part}
    return None


def resolve(name, including_file, src):
    """Where the build finds a quoted include: beside the including file
    first, then in src/. None when it leaves src/ or is in neither."""
    for base in (including_file.parent, src):
        candidate = (base / name).resolve()
        if src not in candidate.parents:
            continue
        if candidate.exists() or candidate.with_name(candidate.name + ".in").exists():
            return candidate
    return None


def breaches_of(path, src):
    part = part_of(path, src)
    allowed = allowed_parts(part)
    where = "/".join(part) or "src"
    if allowed is None:
        yield 0, f"{where}/ is no folder the include rule knows (core, a program, platform/NAME)"
        return
    lines = path.read_text(encoding="utf-8").splitlines()
    for number, line in enumerate(lines, 1):
        found = INCLUDE.match(line)
        names = [found.group(2).strip()] if found else []
        names += HAS_INCLUDE.findall(line)
        for written in names:
            if written.startswith("<"):
                header = written[1:].split(">")[0]
                if header not in STANDARD_HEADERS and part[:1] != ("platform",):
                    yield number, f"{written}: a system header, which only src/platform/ includes"
            elif written.startswith('"'):
                name = written[1:].split('"')[0]
                target = resolve(name, path, src)
                if target is None:
                    yield number, f"{written}: not a file of src/"
                elif part_of(target, src) not in allowed:
                    theirs = "/".join(part_of(target, src)) or "src"
                    yield number, f"{written}: {where}/ includes nothing of {theirs}/"
            else:
                yield number, f"{written}: an include whose file cannot be checked"


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src").resolve()
    if not src.is_dir():
        sys.exit(f"no folder {src}")
    files = sorted(p for p in src.rglob("*") if p.is_file() and p.name.endswith(SOURCE_SUFFIXES))
    if not files:
        sys.exit(f"no sources in {src}")
    breaches = [(path, number, what) for path in files for number, what in breaches_of(path, src)]
    for path, number, what in breaches:
        print(f"{path.relative_to(src.parent)}:{number}: {what}")
    if breaches:
        print(f"the include rule: {len(breaches)} breaches in {len(files)} files")
        return 1
    print(f"the include rule: {len(files)} files of {src.name}/, no breach")
    return 0


if __name__ == "__main__":
    sys.exit(main())
