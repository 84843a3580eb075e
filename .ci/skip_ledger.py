#!/usr/bin/env python3
"""The skip ledger of one CI step: every test that did not run, with its reason.

    python3 .ci/skip_ledger.py STEP BUILD [LEDGER]

Reads what the last CTest run in the build folder BUILD left in
Testing/Temporary/: LastTestsDisabled.log names every test that did not run
(skipped or disabled), LastTest.log holds each test's output, where a
GoogleTest skip says why. LEDGER (CONTRIBUTING.md unless given) holds the
accepted skips: the table under the heading "Accepted skips", one row per
step and test, with a part of the message the test skips with and the
reason CI accepts it.

Prints each skip and whether it is accepted, and each accepted skip of
the step that ran after all. Exits with 1 when a test skipped that has no
row for this step, or whose message is not the accepted one, or when the
logs are missing or cut short; 0 otherwise.
"""

import fnmatch
import pathlib
import re
import sys

TABLE_HEADING = re.compile(r"^#+\s+Accepted skips\s*$")
TEST_START = re.compile(r"^\d+/\d+ Testing: (.+)$", re.MULTILINE)
# A GoogleTest skip: "FILE:LINE: Skipped" (or "FILE(LINE): Skipped"), then
# the message up to the line that names the skipped test.
GTEST_SKIP = re.compile(r"^.*[:)] Skipped\n(.*?)\n\[  SKIPPED \] ", re.MULTILINE | re.DOTALL)
# A case of a Python unittest that skipped inside a CTest test, as
# verbosity 2 shows it: "test_x (__main__.Class.test_x) ... skipped 'why'",
# and the count that every verbosity shows: "OK (skipped=2)".
UNITTEST_SKIP = re.compile(r"^(\w+) \((?:__main__\.)?([\w.]+?)\) \.\.\. skipped '(.*)'$",
                           re.MULTILINE)
UNITTEST_COUNT = re.compile(r"^OK \((?:.*, )?skipped=(\d+)\)$", re.MULTILINE)


def accepted_rows(ledger):
    """The rows of the accepted skips' table: (step, test pattern, message
    part, reason), the backquotes of a cell taken off."""
    lines = pathlib.Path(ledger).read_text(encoding="utf-8").splitlines()
    start = next((i for i, line in enumerate(lines) if TABLE_HEADING.match(line)), None)
    if start is None:
        raise SystemExit(f"{ledger}: no heading 'Accepted skips'")
    rows = []
    table = False
    for line in lines[start + 1:]:
        if not line.startswith("|"):
            if table:
                break
            if line.startswith("#"):
                break
            continue
        table = True
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) != 4:
            raise SystemExit(f"{ledger}: a row of the accepted skips has not 4 cells: {line}")
        if cells[0] == "step" or set(cells[0]) <= set("-: "):
            continue
        rows.append(tuple(cell[1:-1] if len(cell) > 1 and cell[0] == cell[-1] == "`" else cell
                          for cell in cells))
    if not table:
        raise SystemExit(f"{ledger}: no table under the heading 'Accepted skips'")
    return rows


def outputs_of(log_text):
    """Each test's block of LastTest.log, by the test's name."""
    starts = list(TEST_START.finditer(log_text))
    blocks = {}
    for index, start in enumerate(starts):
        end = starts[index + 1].start() if index + 1 < len(starts) else len(log_text)
        blocks[start.group(1).strip()] = log_text[start.end():end]
    return blocks


def reason_in(block):
    """Why a test skipped, as its output says."""
    if block is None:
        return "(no output in LastTest.log)"
    if 'Command: ""' in block and "Output:\n" + "-" * 58 + "\n<end of output>" in block:
        return "(not started: disabled)"
    found = GTEST_SKIP.search(block)
    if found:
        return " ".join(line.strip() for line in found.group(1).splitlines() if line.strip())
    output = block.split("<end of output>")[0].split("\n" + "-" * 58 + "\n", 1)[-1]
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    return lines[-1] if lines else "(no reason given)"


def unittest_skips(name, block):
    """The skipped cases of a CTest test that runs Python unittests, as
    (the CTest test's name: the case's, why)."""
    output = block.split("<end of output>")[0]
    skips = [(f"{name}: {case}", why) for _, case, why in UNITTEST_SKIP.findall(output)]
    counted = sum(int(count) for count in UNITTEST_COUNT.findall(output))
    if counted > len(skips):
        skips.append((f"{name}: {counted - len(skips)} unittest cases", f"(skipped={counted})"))
    return skips


def skipped_tests(folder, blocks):
    """The tests that did not run, as (name, why): those LastTestsDisabled.log
    lists, those whose output CTest took for a skip, and the skipped cases
    of Python unittests that CTest runs as one test."""
    names = []
    listing = folder / "LastTestsDisabled.log"
    if listing.exists():
        for line in listing.read_text(encoding="utf-8", errors="replace").splitlines():
            number, colon, name = line.partition(":")
            if colon and number.strip().isdigit() and name.strip():
                names.append(name.strip())
    for name, block in blocks.items():
        if "Skip regular expression found in output" in block and name not in names:
            names.append(name)
    skips = [(name, reason_in(blocks.get(name))) for name in names]
    for name, block in blocks.items():
        if name not in names:
            skips += unittest_skips(name, block)
    return skips


def main(arguments):
    if len(arguments) not in (2, 3):
        raise SystemExit(__doc__.split("\n\n")[1])
    step, build = arguments[0], pathlib.Path(arguments[1])
    ledger = pathlib.Path(__file__).parent.parent / "CONTRIBUTING.md"
    if len(arguments) == 3:
        ledger = arguments[2]
    rows = [row for row in accepted_rows(ledger) if row[0] == step]
    folder = build / "Testing" / "Temporary"
    log = folder / "LastTest.log"
    print(f"\n--- skip ledger of step {step} ({build})")
    if not log.exists():
        print(f"  no {log}: the tests did not run")
        return 1
    log_text = log.read_text(encoding="utf-8", errors="replace")
    blocks = outputs_of(log_text)
    if not blocks or "\nEnd testing: " not in log_text:
        print(f"  {log} is cut short or names no test")
        return 1

    unaccepted = 0
    used = set()
    skipped = skipped_tests(folder, blocks)
    for name, reason in skipped:
        matching = [row for row in rows if fnmatch.fnmatchcase(name, row[1])]
        accepted = [row for row in matching if row[2] in reason]
        used.update(matching)
        if accepted:
            print(f"  accepted      {name}: {reason}")
        elif matching:
            unaccepted += 1
            print(f"  NOT ACCEPTED  {name}: {reason}")
            print(f"                (accepted only when its message says \"{matching[0][2]}\")")
        else:
            unaccepted += 1
            print(f"  NOT ACCEPTED  {name}: {reason}")
    for row in rows:
        if row not in used:
            print(f"  ran after all {row[1]} (accepted to skip: {row[3]})")
    print(f"--- {len(skipped)} of {len(blocks)} tests skipped, {unaccepted} of them not on the "
          f"accepted list for step {step}")
    if unaccepted:
        print("A test skipped that CI does not accept. Where this machine lacks what CI has "
              "(see \"The skip ledger\" in CONTRIBUTING.md), run it where it has; where the "
              f"step cannot run the test for a reason of its own, add a row for step {step} "
              "to the accepted skips there.")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
