#!/usr/bin/env python3
"""Checks that CONTRIBUTING's layout table and the CMakeLists of src/ say the
same as the tree: every source file of a folder is named in that folder's row
of the table (as `name.*`, `name.h` or `name.cpp`), every file a row names is
there, and every .cpp is built by the CMakeLists that builds its folder."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCES = {".cpp", ".h", ".in"}


def layout_rows():
    rows = {}
    for line in (ROOT / "CONTRIBUTING.md").read_text().splitlines():
        match = re.match(r"\| `(src/[^`]*)/` \| (.*) \|$", line)
        if match:
            rows[match.group(1)] = match.group(2)
    return rows


def named_files(row):
    names = set()
    for token in re.findall(r"`([A-Za-z0-9_.*-]+)`", row):
        if re.fullmatch(r"[a-z0-9_]+\.(\*|h|cpp|in|h\.in|rc\.in|manifest\.in)", token):
            names.add(token)
    return names


def covers(names, path):
    stem = path.name.split(".")[0]
    return path.name in names or f"{stem}.*" in names


def main():
    problems = []
    rows = layout_rows()
    folders = sorted({p.parent for p in (ROOT / "src").rglob("*") if p.suffix in SOURCES})
    for folder in folders:
        key = str(folder.relative_to(ROOT))
        row = rows.get(key)
        if row is None:
            problems.append(f"{key}/: no row in CONTRIBUTING's layout table")
            continue
        names = named_files(row)
        files = sorted(p for p in folder.iterdir() if p.suffix in SOURCES)
        for path in files:
            if not covers(names, path):
                problems.append(f"{key}/{path.name}: not named in its row of the layout table")
        for name in sorted(names):
            pattern = name.replace("*", "[!.]*") if name.endswith(".*") else name
            if not list(folder.glob(pattern)):
                problems.append(f"{key}/: the layout table names {name}, which is not there")
        lists = folder / "CMakeLists.txt"
        if not lists.exists():
            lists = folder.parent / "CMakeLists.txt"
        built = lists.read_text()
        for path in files:
            if path.suffix != ".cpp" or path.name == "this_program.cpp":
                continue
            relative = path.relative_to(lists.parent).as_posix()
            if not re.search(rf"(^|[\s(]){re.escape(relative)}($|[\s)])", built, re.M):
                problems.append(f"{key}/{path.name}: not built by {lists.relative_to(ROOT)}")
    for problem in problems:
        print(problem)
    print(f"the layout: {len(folders)} folders of src/, "
          f"{len(problems)} {'difference' if len(problems) == 1 else 'differences'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
