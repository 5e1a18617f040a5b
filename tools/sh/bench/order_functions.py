#!/usr/bin/env python3
"""Writes tools/sh/function_order.ld, the linker script that places the functions kivosh runs
first in its text, in one block: what starting up runs, then what the scripts of exec_bench
spend their time in, then the rest they touch.

Each process start maps the text a page window at a time (each window one page fault, and a
fault costs tens of microseconds on a loaded machine), and a loop whose code is spread over
a large text misses the instruction cache; one block keeps both small.

Usage: order_functions.py BUILD_DIR   (a bench build with kivosh built; needs valgrind)
Run again after large changes to the shell; a name that no longer exists is skipped by the
linker, so a stale list only costs speed.
"""
import collections
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "function_order.ld")
# The objects whose read-only data a start reads.
START_DATA = ["*program.cpp.o", "*libtools_sh.a:main.cpp.o", "*libtools_sh.a:vars.cpp.o",
              "*libcrash.a:report.cpp.o", "*libcrash.a:devavuver.cpp.o"]


def bench_scripts():
    src = open(os.path.join(HERE, "exec_bench.cpp")).read()
    return re.findall(r'const char\* k\w+ = R"\((.*?)\)";', src, re.S)


def profile(kivosh, args, tmp):
    """Self cost and call count of each function of kivosh itself, by mangled name."""
    out = os.path.join(tmp, "cg.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", "--compress-strings=no",
                    "--compress-pos=no", "--callgrind-out-file=" + out, kivosh] + args,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    cost, calls, owner = collections.Counter(), collections.Counter(), {}
    ob = fn = cfn = None
    skip = False
    for line in open(out):
        if line.startswith("ob="):
            ob = line[3:].strip()
        elif line.startswith("fn="):
            fn = line[3:].strip()
            owner[fn] = ob
        elif line.startswith("cfn="):
            cfn = line[4:].strip()
        elif line.startswith("calls="):
            calls[cfn] += int(line.split()[0][6:])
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
            if o and (o == "???" or os.path.basename(o) == os.path.basename(kivosh))}
    clean = lambda f: re.sub(r"'\d+$", "", f)  # callgrind's recursion marks
    c2, n2 = collections.Counter(), collections.Counter()
    for f in ours:
        c2[clean(f)] += cost[f]
        n2[clean(f)] += calls[f]
    return c2, n2


def variants(name):
    """Constructors and destructors are emitted under their complete and base object names."""
    out = [name]
    for a, b in (("C1E", "C2E"), ("C2E", "C1E"), ("D1E", "D2E"), ("D2E", "D1E"), ("D0E", "D2E")):
        if a in name:
            out.append(name.replace(a, b, 1))
    return out


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/bench"
    kivosh = os.path.join(build, "bin", "kivosh")
    # Symbol names only (callgrind names code it has no symbol for by its address).
    valid = re.compile(r"^[A-Za-z_][A-Za-z0-9_.$]*$")
    groups = []
    with tempfile.TemporaryDirectory() as tmp:
        # A start runs as `-c` and as a script file; both are one group.
        start_cost, _ = profile(kivosh, ["-c", "true"], tmp)
        path = os.path.join(tmp, "start.sh")
        open(path, "w").write(":\n")
        script_cost, _ = profile(kivosh, [path], tmp)
        start_cost.update(script_cost)
        groups.append(sorted(start_cost, key=lambda f: -start_cost[f]))
        # Then what each script runs, in the benchmark's order, so each one's working set is
        # close together: its hot functions first, then the ones it runs rarely.
        for k, text in enumerate(bench_scripts()):
            path = os.path.join(tmp, "s%d.sh" % k)
            open(path, "w").write(text)
            cost, calls = profile(kivosh, [path], tmp)
            hot = lambda f: calls[f] >= 1000 or cost[f] >= 100000
            groups.append(sorted(cost, key=lambda f: (not hot(f), -cost[f])))
    seen = set()
    lines = []  # one list of linker lines per group
    counts = []
    for group in groups:
        n = 0
        lines.append([])
        for f in group:
            if not valid.match(f) or f in seen:
                continue
            n += 1
            for v in variants(f):
                if v not in seen:
                    seen.add(v)
                    lines[-1].append("        *(.text.%s)" % v)
        counts.append(n)
    with open(OUT, "w") as o:
        o.write("/* Written by tools/sh/bench/order_functions.py: the functions kivosh runs first,\n"
                "   in one block of its text (what runs before main, start-up, the small base, memtrack\n"
                "   and libgcc libraries it calls on throughout and the crash reporter's arming,\n"
                "   then what each script of exec_bench runs, hot ones first). */\n")
        o.write("SECTIONS\n{\n    .text.kivosh_first :\n    {\n")
        # What runs before main and main itself (the static initialisers, the C runtime's
        # entry and frame set-up, the allocator hook) lead the block.
        o.write("        *(.text.startup .text.startup.*)\n        *Scrt1.o(.text)\n"
                "        *crtbeginS.o(.text)\n        *memtrack_hook.cpp.o(.text .text.*)\n")
        # Then start-up's own functions, so a start touches as few windows of the text as it
        # can, then the small libraries the scripts call on throughout, then the scripts' code.
        o.write("\n".join(lines[0]) + "\n")
        o.write("        *libmemtrack.a:*(.text .text.*)\n        *libbase.a:*(.text .text.*)\n"
                "        *libgcc.a:*(.text .text.*)\n"
                "        *libcrash.a:report.cpp.o(.text .text.*)\n"
                "        *libcrash.a:devavuver.cpp.o(.text .text.*)\n")
        o.write("\n".join(l for group in lines[1:] for l in group) + "\n")
        o.write("    }\n}\nINSERT BEFORE .text;\n")
        # The texts a start reads (the program's, start-up's and the crash reporter's arming)
        # in one block of the read-only data too, rather than spread over several windows.
        o.write("SECTIONS\n{\n    .rodata.kivosh_first :\n    {\n")
        for obj in START_DATA:
            o.write("        %s(.rodata .rodata.*)\n" % obj)
        o.write("    }\n}\nINSERT BEFORE .eh_frame_hdr;\n")
    print("functions placed per group (start-up, then each script): %s -> %s" % (counts, OUT))


if __name__ == "__main__":
    main()
