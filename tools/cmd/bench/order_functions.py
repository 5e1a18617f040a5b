#!/usr/bin/env python3
"""Writes tools/cmd/function_order.ld, the linker script that places the functions kivotool
runs first in one block of its text: what starting up and ending runs (main and the static
initializers too), then what each of the small commands below runs, most costly first, then jq's runs over records.

Each start maps the program's text a window of pages at a time, each window one page fault
and sixty-odd kilobytes of resident memory; a command that runs for a millisecond pays more
for that than for its own work, so the code a start touches is kept together.

Usage: order_functions.py BUILD_DIR   (a bench build with kivotool built; needs valgrind)
Run again after large changes to the start or to these commands; a name that no longer exists
is skipped by the linker, so a stale list only costs speed.
"""
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts"))
import function_order  # noqa: E402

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


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/bench"
    tool = os.path.abspath(os.path.join(build, "bin", "kivotool"))
    groups = []
    for args in RUNS:
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "f"), "w") as f:
                f.write("one\ntwo\n")
            with open(os.path.join(tmp, "r.json"), "w") as f:
                f.write(records())
            cost, _ = function_order.profile(tool, args, cwd=tmp)
        groups.append(sorted(cost, key=lambda f: -cost[f]))
    lines, counts = function_order.placements(groups)
    text = ["        *libmemtrack.a:*(.text .text.*)", "        *libbase.a:*(.text .text.*)",
            "        *libgcc.a:*(.text .text.*)", "        *(.text.startup .text.startup.*)"]
    text += [line for group in lines for line in group]
    function_order.write_script(
        OUT,
        "Written by tools/cmd/bench/order_functions.py: the functions kivotool runs\n"
        "   first, in one block of its text (the start, then each small command it\n"
        "   profiles), with the small base, memtrack and libgcc libraries they call on and\n"
        "   what runs before main.",
        ".text.kivotool_first", text)
    print("functions placed per run: %s -> %s" % (counts, OUT))


if __name__ == "__main__":
    main()
