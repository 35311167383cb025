#!/usr/bin/env python3
"""Replays a ctest run's test times through ctest's own way of starting
tests, in a new build folder (no times of an earlier run there), to show
how long `ctest -jN` takes from a clean clone and what it waits on.

    bench/ctest_schedule.py BUILD LOG [-j N] [--no-cost] [--scale REGEX=FACTOR ...] [--chain]

BUILD is a configured and built test folder: its tests, in the order they
are declared, their COST and RESOURCE_GROUPS (`ctest --show-only=json-v1`)
and the slots of its real_stack_resources.json. LOG is the console output
of a ctest run (`N/M Test #K: NAME ....   Passed   S sec`), or such
times kept as `S NAME` lines, one a test. As ctest does with no earlier times, the tests are taken
in descending COST, ties in declaration order (--no-cost: declaration
order only, as before the tests had a COST); each time a test ends, the
list is walked from the top and every test that finds a free job and the
resources it asks for starts. --scale multiplies the times of the tests
whose names match (a change measured on a few of them). --chain prints
the tests of 5 s or more that ran in the last tenth of the run.

ctest writes the folder's Testing/Temporary/LastTest.log anew even when it
only lists the tests: not while a run of that folder is going.

Prints the replayed wall time, the sum of the times over N, and the time
the real-stack tests held the stack.
"""
import argparse
import heapq
import json
import os
import re
import subprocess
import sys

LINE = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (.+?)(?:  # .*?)? \.{3,}\s*(?:\*\*\*)?\w[\w ]*?\s+([\d.]+) sec")
KEPT = re.compile(r"^([\d.]+) (.+)$")


def tests_of(build):
    out = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, capture_output=True, text=True,
                         check=True).stdout
    tests = []
    for t in json.loads(out)["tests"]:
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        slots = 0
        for group in props.get("RESOURCE_GROUPS") or []:
            for req in group["requirements"]:
                if req[".type"] == "real_stack":
                    slots += req["slots"]
        # a parameterised test's name as the log shows it, without "  # GetParam() = ..."
        tests.append((t["name"].split("  # ")[0], float(props.get("COST", 0)), slots))
    return tests


def stack_slots(build):
    with open(os.path.join(build, "real_stack_resources.json")) as f:
        resources = json.load(f)
    return sum(r["slots"] for r in resources["local"][0]["real_stack"])


def times_of(log):
    times = {}
    with open(log, errors="replace") as f:
        for line in f:
            m = LINE.match(line)
            if m:
                times[m.group(1)] = float(m.group(2))
            elif (m := KEPT.match(line.rstrip("\n"))):
                times[m.group(2)] = float(m.group(1))
    return times


def replay(tests, times, jobs, slots, use_cost):
    order = sorted(tests, key=lambda t: -t[1]) if use_cost else list(tests)
    pending = [(name, slots_asked, times.get(name, 0.0)) for name, _, slots_asked in order]
    running, runs = [], []
    now, free_jobs, free_slots = 0.0, jobs, slots
    while pending or running:
        i = 0
        while i < len(pending) and free_jobs > 0:
            name, asked, took = pending[i]
            if asked <= free_slots:
                free_slots -= asked
                free_jobs -= 1
                heapq.heappush(running, (now + took, name, asked))
                runs.append((now, now + took, name, asked))
                pending.pop(i)
            else:
                i += 1
        if not running:
            break
        end, name, asked = heapq.heappop(running)
        now, free_slots, free_jobs = end, free_slots + asked, free_jobs + 1
    return now, runs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("log")
    ap.add_argument("-j", type=int, default=os.cpu_count())
    ap.add_argument("--no-cost", action="store_true")
    ap.add_argument("--scale", action="append", default=[])
    ap.add_argument("--chain", action="store_true")
    a = ap.parse_args()
    tests = tests_of(a.build)
    times = times_of(a.log)
    for rule in a.scale:
        pattern, factor = rule.rsplit("=", 1)
        for name in times:
            if re.search(pattern, name):
                times[name] *= float(factor)
    missing = [name for name, _, _ in tests if name not in times]
    wall, runs = replay(tests, times, a.j, stack_slots(a.build), not a.no_cost)
    total = sum(times.get(name, 0.0) for name, _, _ in tests)
    held = sum(end - start for start, end, _, asked in runs if asked)
    print("%d tests (%d without a time in the log), -j%d, %s: wall %.0f s; sum of times / %d = %.0f s; "
          "real-stack tests %.0f s" % (len(tests), len(missing), a.j, "declared order" if a.no_cost else "by COST",
                                       wall, a.j, total / a.j, held))
    if a.chain:
        for start, end, name, asked in sorted(runs):
            if end > wall * 0.9 and end - start >= 5:
                print("  %6.0f %6.0f  %s%s" % (start, end, name, " (real stack: %d)" % asked if asked else ""))


if __name__ == "__main__":
    sys.exit(main())
