#!/usr/bin/env python3
"""Writes tools/sh/function_order.ld, the linker script that places the functions kivosh runs
first in its text, in one block: what runs before main, what starting up runs, then what the
scripts of exec_bench spend their time in, then the rest they touch.

Each process start maps the text a page window at a time (each window one page fault, and a
fault costs tens of microseconds on a loaded machine), and a loop whose code is spread over
a large text misses the instruction cache; one block keeps both small.

Usage: order_functions.py BUILD_DIR   (a bench build with kivosh built; needs valgrind)
Run again after large changes to the shell; a name that no longer exists is skipped by the
linker, so a stale list only costs speed.
"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts"))
import function_order  # noqa: E402

OUT = os.path.join(HERE, "..", "function_order.ld")
# The objects whose read-only data a start reads (texts, jump tables, the built-in table).
START_DATA = ["*program.cpp.o", "*libtools_sh.a:main.cpp.o", "*libtools_sh.a:vars.cpp.o",
              "*libtools_sh.a:shell.cpp.o", "*libtools_sh.a:exec.cpp.o",
              "*libtools_sh.a:builtins.cpp.o", "*libtools_sh.a:words.cpp.o",
              "*libcrash.a:report.cpp.o", "*libcrash.a:devavuver.cpp.o",
              "*libc.a:dl-tunables.o", "*libc.a:libc-start.o", "*libc.a:dl-lookup.o"]
# The zeroed data a start reads or writes, ahead of the rest of the zeroed data: the C
# library's copied variables, the shell's signal flags, arguments and string pools and the
# memory tracker's state share the page the written data ends on; the C++ runtime's emergency
# exception pool, which its initialiser writes before main, opens the next page, and the crash
# reporter's state, whose touched part is its first 4 KB, follows on that page, so the
# reporter's first read there finds the page present (scattered over four pages, each was read
# before it was written, two faults each).
START_BSS = ["        *(.dynbss)",
             "        *libtools_sh.a:exec.cpp.o(.bss .bss.*)",
             "        *libtools_sh.a:reexec.cpp.o(.bss .bss.*)",
             "        *libtools_sh.a:str.cpp.o(.bss .bss.*)",
             "        *libmemtrack.a:memtrack.cpp.o(.bss .bss.*)",
             "        . = ALIGN(0x1000);",
             "        *libstdc++.a:eh_alloc.o(.bss .bss.*)",
             "        *libcrash.a:report.cpp.o(.bss .bss.*)"]


def bench_scripts():
    src = open(os.path.join(HERE, "exec_bench.cpp")).read()
    return re.findall(r'const char\* k\w+ = R"\((.*?)\)";', src, re.S)


# The C library's and the math library's archives, whose objects are not split into a section a
# function: a start's functions from them are placed by their whole object.
C_ARCHIVES = ["libc.a", "libm-2.36.a", "libm.a", "libmvec.a"]


START_C_OBJECTS = ["dl-object.o", "dl-lookup.o", "dl-setup_hash.o", "pthread_mutex_lock.o",
                   "pthread_mutex_unlock.o"]


def archive_members(names):
    """The linker lines placing the objects of the C and math libraries that define the given
    functions, in the order the functions come."""
    lib_dir = "/usr/lib/x86_64-linux-gnu"
    where = {}
    for archive in C_ARCHIVES:
        path = os.path.join(lib_dir, archive)
        if not os.path.isfile(path):
            continue
        out = subprocess.run(["nm", "-A", "--defined-only", path], capture_output=True,
                             text=True, check=False).stdout
        for line in out.splitlines():
            head, _, rest = line.rpartition(":")
            fields = rest.split()
            if len(fields) == 3 and fields[1] in "TtiWw":
                where.setdefault(fields[2], (archive, head.rpartition(":")[2]))
    # The string functions' variant for this processor is chosen at load time, and valgrind's
    # processor has no AVX-512: with the AVX2 variant a profile ran go its EVEX and AVX-512
    # siblings.
    members = {}
    for archive, member in where.values():
        members.setdefault((archive, member.split("-")[0]), set()).add(member)
    lines, seen = [], set()
    for f in names:
        if f not in where:
            continue
        archive, member = where[f]
        place = [member]
        if "-avx" in member:
            place += sorted(m for m in members[(archive, member.split("-")[0])]
                            if "-evex" in m or "-avx512" in m)
        for m in place:
            if (archive, m) not in seen:
                seen.add((archive, m))
                lines.append("        *%s:%s(.text .text.*)" % (archive, m))
    return lines


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/bench"
    kivosh = os.path.join(build, "bin", "kivosh")
    groups = []
    with tempfile.TemporaryDirectory() as tmp:
        # A start runs as `-c` and as a script file; both are one group.
        start_cost, _ = function_order.profile(kivosh, ["-c", "true"])
        path = os.path.join(tmp, "start.sh")
        open(path, "w").write(":\n")
        start_cost.update(function_order.profile(kivosh, [path])[0])
        groups.append(sorted(start_cost, key=lambda f: -start_cost[f]))
        # Then what each script runs, in the benchmark's order, so each one's working set is
        # close together: its hot functions first, then the ones it runs rarely.
        for k, text in enumerate(bench_scripts()):
            path = os.path.join(tmp, "s%d.sh" % k)
            open(path, "w").write(text)
            cost, calls = function_order.profile(kivosh, [path])
            hot = lambda f: calls[f] >= 1000 or cost[f] >= 100000
            groups.append(sorted(cost, key=lambda f: (not hot(f), -cost[f])))
    lines, counts = function_order.placements(groups)
    # What runs before main and main itself (the static initialisers, the C runtime's entry and
    # frame set-up, the allocator hook) lead the block; then start-up's own functions, so a
    # start touches as few windows of the text as it can; then the small libraries the scripts
    # call on throughout; then the scripts' code.
    text = ["        *(.text.startup .text.startup.*)", "        *rcrt1.o(.text)",
            "        *crtbeginS.o(.text)", "        *memtrack_hook.cpp.o(.text .text.*)"]
    text += lines[0]
    # The C library's start and what start-up calls of it (the program carries it inside),
    # with what it runs only outside valgrind (setting up the kernel's shared object, whose
    # symbols it looks up under a lock).
    text += ["        *libc.a:%s(.text .text.*)" % m for m in START_C_OBJECTS]
    text += [line for line in archive_members(groups[0]) if line not in text]
    text += ["        *libmemtrack.a:*(.text .text.*)", "        *libbase.a:*(.text .text.*)",
             "        *libgcc.a:*(.text .text.*)",
             "        *libcrash.a:report.cpp.o(.text .text.*)",
             "        *libcrash.a:devavuver.cpp.o(.text .text.*)"]
    text += [line for group in lines[1:] for line in group]
    text += [line for line in archive_members([f for g in groups[1:] for f in g])
             if line not in text]
    function_order.write_script(
        OUT,
        "Written by tools/sh/bench/order_functions.py: the functions kivosh runs first,\n"
        "   in one block of its text (what runs before main, start-up, the small base, memtrack\n"
        "   and libgcc libraries it calls on throughout and the crash reporter's arming,\n"
        "   then what each script of exec_bench runs, hot ones first). The texts a start reads\n"
        "   (the program's, start-up's and the crash reporter's arming) are one block of the\n"
        "   read-only data too, rather than spread over several windows, and the zeroed data\n"
        "   a start touches leads the zeroed data.",
        ".text.kivosh_first", text, START_DATA, START_BSS)
    print("functions placed per group (start-up, then each script): %s -> %s" % (counts, OUT))


if __name__ == "__main__":
    main()
