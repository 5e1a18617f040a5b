#!/usr/bin/env python3
"""Writes tools/cmd/function_order.ld, the linker script that places the functions kivotool
runs first in one block of its text: what starting up and ending runs (main and the static initializers too), then what each of the
small commands below runs, most costly first, then jq's runs over records.

Each start maps the program's text a window of pages at a time, each window one page fault
and sixty-odd kilobytes of resident memory; a command that runs for a millisecond pays more
for that than for its own work, so the code a start touches is kept together.

Usage: order_functions.py BUILD_DIR   (a bench build with kivotool built; needs valgrind)
Run again after large changes to the start or to these commands; a name that no longer exists
is skipped by the linker, so a stale list only costs speed.
"""
import collections
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "function_order.ld")

# The start itself first, then commands scripts run by the thousand and the benchmark's
# shuf -n row (files_bench); each is run in a scratch folder holding one small file "f".
RUNS = [
    ["true"],
    ["false"],
    ["shuf", "-n", "3", "-i", "1-1000000000000"],
    ["echo", "a", "b"],
    ["basename", "/usr/lib/x.so", ".so"],
    ["dirname", "/usr/lib/x.so"],
    ["test", "-f", "f"],
    ["printf", "%s-%d\\n", "a", "3"],
    ["cat", "f"],
    ["head", "-n", "1", "f"],
    ["wc", "-l", "f"],
    ["mkdir", "-p", "d/e"],
    ["touch", "g"],
    ["chmod", "g+w", "f"],
    ["seq", "3"],
    # jq over records, as its benchmark runs it (the filter on worker threads, the identity
    # program, a sort of all records, a regular-expression test and gsub): its code then lies
    # in a few windows too.
    ["jq", "-c", "select(.size > 4096) | {path, kib: (.size / 1024)}", "r.json"],
    ["jq", ".", "r.json"],
    ["jq", "-s", "-c", "(group_by(.uid) | map(length)), (sort_by(.size) | .[0].path)", "r.json"],
    ["jq", "-c", ".path | select(test(\"\\\\.(so|py)\")) | gsub(\"/\"; \":\")", "r.json"],
]


def records():
    """Four thousand records like those find's listing gives jq's benchmark."""
    out = []
    for i in range(4000):
        out.append('{"size":%d,"inode":%d,"mode":"%s","links":%d,"uid":%d,"path":"/usr/lib/p%d/f%d.so"}\n'
                   % (i * 37 % 9000, 100000 + i, "755" if i % 3 else "644", i % 4 + 1, i % 2 * 1000,
                      i % 17, i))
    return "".join(out)


def profile(tool, args, tmp):
    """Self cost of each function of kivotool itself, by mangled name."""
    out = os.path.join(tmp, "cg.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", "--compress-strings=no",
                    "--compress-pos=no", "--callgrind-out-file=" + out, tool] + args,
                   cwd=tmp, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    cost, owner = collections.Counter(), {}
    ob = fn = None
    skip = False
    for line in open(out):
        if line.startswith("ob="):
            ob = line[3:].strip()
        elif line.startswith("fn="):
            fn = line[3:].strip()
            owner[fn] = ob
        elif line.startswith("calls="):
            skip = True  # the next cost line is the call's inclusive cost
        elif line[:1].isdigit() or line[:1] in "+-*":
            if skip:
                skip = False
                continue
            parts = line.split()
            if len(parts) >= 2:
                cost[fn] += int(parts[1])
    os.unlink(out)
    # Code of the block this script places shows with no object name.
    ours = {f for f, o in owner.items()
            if o and (o == "???" or os.path.basename(o) == os.path.basename(tool))}
    clean = lambda f: re.sub(r"'\d+$", "", f)  # callgrind's recursion marks
    mine = collections.Counter()
    for f in ours:
        mine[clean(f)] += cost[f]
    return mine


def variants(name):
    """Constructors and destructors are emitted under their complete and base object names."""
    out = [name]
    for a, b in (("C1E", "C2E"), ("C2E", "C1E"), ("D1E", "D2E"), ("D2E", "D1E"), ("D0E", "D2E")):
        if a in name:
            out.append(name.replace(a, b, 1))
    return out


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/bench"
    tool = os.path.abspath(os.path.join(build, "bin", "kivotool"))
    valid = re.compile(r"^[A-Za-z_][A-Za-z0-9_.$]*$")  # symbol names, not addresses
    groups = []
    for args in RUNS:
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "f"), "w") as f:
                f.write("one\ntwo\n")
            with open(os.path.join(tmp, "r.json"), "w") as f:
                f.write(records())
            cost = profile(tool, args, tmp)
        groups.append(sorted(cost, key=lambda f: -cost[f]))
    seen = set()
    lines = []
    counts = []
    for group in groups:
        n = 0
        for f in group:
            if not valid.match(f) or f in seen:
                continue
            n += 1
            for v in variants(f):
                if v not in seen:
                    seen.add(v)
                    lines.append("        *(.text.%s)" % v)
        counts.append(n)
    with open(OUT, "w") as o:
        o.write("/* Written by tools/cmd/bench/order_functions.py: the functions kivotool runs\n"
                "   first, in one block of its text (the start, then each small command it\n"
                "   profiles), with the small base, memtrack and libgcc libraries they call on and\n"
                "   what runs before main. */\n")
        o.write("SECTIONS\n{\n    .text.kivotool_first :\n    {\n")
        o.write("        *libmemtrack.a:*(.text .text.*)\n        *libbase.a:*(.text .text.*)\n"
                "        *libgcc.a:*(.text .text.*)\n"
                "        *(.text.startup .text.startup.*)\n")
        o.write("\n".join(lines) + "\n")
        o.write("    }\n}\nINSERT BEFORE .text;\n")
    print("functions placed per run: %s -> %s" % (counts, OUT))


if __name__ == "__main__":
    main()
