#!/usr/bin/env python3
"""What one or more ctest runs of a test stage gave (scripts/test.sh, scripts/test-armhf.sh).

    ctest-report.py summary STAGE [--left-out NAMES REASON]... CONSOLE:DIR...

CONSOLE is ctest's console output of a run (its status per entry), DIR the folder it
ran in (DIR/Testing/Temporary/LastTest.log holds each entry's whole output: ctest's
other reports cut a passed entry's output short, and call an entry whose program is
missing "passed" or "skipped"). --left-out counts entries that were not given to
ctest (NAMES, comma-separated) as skipped for REASON.

Prints the failed entries and the first lines of the first failure's output, then
the stage's lines that scripts/test.sh reads:
    STAGE: skipped: NAME (N cases), ...: REASON    entries ctest skipped, per reason
    STAGE: case: NAME: CASE, ...: REASON           test cases skipped inside entries
                                                   that passed, per reason
    STAGE: failed: NAME (STATUS), ... (log: CONSOLE)
    STAGE: P passed, F failed, S skipped           ctest entries
"""

import os
import re
import sys

# "12/76 Test #34: at_channel_test ........   Passed    5.02 sec"
STATUS = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) \.*\s*(.*?)\s+[0-9.]+ sec\s*$")
RUN = re.compile(r"^\[ RUN      \] (\S+)")
SKIPPED = re.compile(r"^\[  SKIPPED \] (\S+)")
SKIP_AT = re.compile(r"^.*:\d+: Skipped$")
FAILURE_AT = re.compile(r"^.*:\d+: Failure$")
SHOWN_LINES = 30


def statuses(console):
    """Entry name -> ctest's status word(s), in the order the entries ended."""
    found = {}
    with open(console, errors="replace") as f:
        for line in f:
            m = STATUS.match(line)
            if m:
                found[m.group(1)] = m.group(2).lstrip("*")
    return found


def outputs(folder):
    """Entry name -> its whole output, from ctest's LastTest.log in `folder`."""
    path = os.path.join(folder, "Testing", "Temporary", "LastTest.log")
    found = {}
    name = None
    lines = None
    try:
        f = open(path, errors="replace")
    except OSError:
        return found
    with f:
        for line in f:
            line = line.rstrip("\n")
            if lines is not None:
                if line == "<end of output>":
                    found[name] = lines[1:]  # the first is ctest's rule of dashes
                    lines = None
                else:
                    lines.append(line)
                continue
            m = re.match(r"^\d+/\d+ Testing: (\S+)$", line)
            if m:
                name = m.group(1)
            elif line == "Output:" and name is not None:
                lines = []
    return found


def kind(status):
    if status.startswith("Passed"):
        return "passed"
    # A disabled entry is not run on purpose; one whose program is missing has failed.
    if status.startswith("Skipped") or status.startswith("Not Run (Disabled)"):
        return "skipped"
    return "failed"


def skipped_cases(lines):
    """(case, reason) for each test case the output says was skipped, once each."""
    found = {}
    current = None
    reason = None
    for line in lines:
        m = RUN.match(line)
        if m:
            current, reason = m.group(1), None
            continue
        if SKIP_AT.match(line):
            reason = []
            continue
        m = SKIPPED.match(line)
        if m:
            case = m.group(1)
            if case == current and case not in found:
                found[case] = " ".join(reason or []).strip() or "no reason given"
            current, reason = None, None
            continue
        if reason is not None:
            reason.append(line.strip())
    return list(found.items())


def first_lines(lines):
    """The part of a failed entry's output that says what went wrong: from the start of
    its first failed test case, or, without one (a crash, a time-out, a program that
    would not start), its last lines."""
    current = None
    for i, line in enumerate(lines):
        if RUN.match(line):
            current = i
        elif FAILURE_AT.match(line) and current is not None:
            return "from the first failed test case", lines[current:current + SHOWN_LINES]
    if len(lines) <= SHOWN_LINES:
        return "whole", lines
    return "its last lines", lines[-SHOWN_LINES:]


def parse_args(argv):
    """STAGE [--left-out NAMES REASON]... CONSOLE:DIR..."""
    stage, rest = argv[0], argv[1:]
    left_out, runs = [], []
    while rest:
        if rest[0] == "--left-out" and len(rest) >= 3:
            left_out.append(([n for n in rest[1].split(",") if n], rest[2]))
            rest = rest[3:]
        else:
            console, _, folder = rest[0].partition(":")
            runs.append((console, folder or os.path.dirname(console)))
            rest = rest[1:]
    return stage, left_out, runs


def summary(argv):
    stage, left_out, run_args = parse_args(argv)
    total = {"passed": 0, "failed": 0, "skipped": 0}
    notes = []
    entries = {}  # reason -> ["entry (N cases)"]
    cases = {}  # reason -> ["entry: case"]
    first = None  # (name, output) of the first failed entry
    all_failed = []
    for console, folder in run_args:
        with open(console, errors="replace") as f:
            finished = re.search(r"tests passed, \d+ tests? failed out of \d+", f.read())
        if not finished:
            total["failed"] += 1
            notes.append(f"failed: ctest gave no result (log: {console})")
            continue
        status, output = statuses(console), outputs(folder)
        failed = []
        for name, st in status.items():
            k = kind(st)
            total[k] += 1
            found = skipped_cases(output.get(name, []))
            if k == "failed":
                failed.append(f"{name} ({st})")
                if first is None:
                    first = (name, output.get(name))
            elif k == "skipped":
                why = "; ".join(sorted({r for _, r in found})) or st
                n = len(found)
                entries.setdefault(why, []).append(f"{name} ({n} case{'s' if n != 1 else ''})" if n else name)
            else:
                for case, reason in found:
                    cases.setdefault(reason, []).append(f"{name}: {case}")
        if failed:
            notes.append(f"failed: {', '.join(failed)} (log: {console})")
            all_failed += failed
    for names, reason in left_out:
        total["skipped"] += len(names)
        entries.setdefault(reason, []).extend(names)

    if all_failed:
        print(f"failed ({len(all_failed)}): " + ", ".join(all_failed))
    if first is not None:
        name, lines = first
        if lines is None:
            print(f"(no output of {name} in ctest's log)")
        else:
            part, shown = first_lines(lines)
            print(f"--- {name}: output ({part}) ---")
            for line in shown:
                print(line)
            print(f"--- end of {name}'s output shown ---")
    for reason, names in sorted(entries.items()):
        print(f"{stage}: skipped: {', '.join(names)}: {reason}")
    for reason, where in sorted(cases.items()):
        print(f"{stage}: case: {', '.join(where)}: {reason}")
    for note in notes:
        print(f"{stage}: {note}")
    print(f"{stage}: {total['passed']} passed, {total['failed']} failed, {total['skipped']} skipped")


def main():
    if len(sys.argv) < 4 or sys.argv[1] != "summary":
        sys.stderr.write(__doc__)
        return 2
    summary(sys.argv[2:])
    return 0


if __name__ == "__main__":
    sys.exit(main())
