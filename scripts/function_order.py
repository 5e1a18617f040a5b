"""What the two function-order scripts share (tools/sh/bench/order_functions.py for kivosh,
tools/cmd/bench/order_functions.py for kivotool): profiling a run of the program under
callgrind, turning groups of functions into linker lines, and writing the linker script that
places them in one block at the start of the text.
"""
import collections
import os
import re
import subprocess
import tempfile

# Symbol names only (callgrind names code it has no symbol for by its address).
VALID = re.compile(r"^[A-Za-z_][A-Za-z0-9_.$]*$")


def profile(program, args, cwd=None):
    """Self cost and call count of each function of the program itself, by mangled name."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "cg.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", "--compress-strings=no",
                        "--compress-pos=no", "--callgrind-out-file=" + out, program] + args,
                       cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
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
    # Code of the block the script places shows with no object name.
    ours = {f for f, o in owner.items()
            if o and (o == "???" or os.path.basename(o) == os.path.basename(program))}
    clean = lambda f: re.sub(r"'\d+$", "", f)  # callgrind's recursion marks
    mine_cost, mine_calls = collections.Counter(), collections.Counter()
    for f in ours:
        mine_cost[clean(f)] += cost[f]
        mine_calls[clean(f)] += calls[f]
    return mine_cost, mine_calls


def variants(name):
    """Constructors and destructors are emitted under their complete and base object names."""
    out = [name]
    for a, b in (("C1E", "C2E"), ("C2E", "C1E"), ("D1E", "D2E"), ("D2E", "D1E"), ("D0E", "D2E")):
        if a in name:
            out.append(name.replace(a, b, 1))
    return out


def placements(groups):
    """The linker lines of each group (a list of function names in their order), each function
    placed once, in the first group that runs it; and how many functions each group placed."""
    seen = set()
    lines, counts = [], []
    for group in groups:
        lines.append([])
        n = 0
        for f in group:
            if not VALID.match(f) or f in seen:
                continue
            n += 1
            for v in variants(f):
                if v not in seen:
                    seen.add(v)
                    lines[-1].append("        *(.text.%s)" % v)
        counts.append(n)
    return lines, counts


def write_script(path, comment, section, text_lines, rodata_objects=(), bss_lines=()):
    """The linker script: the text lines in one output section inserted before .text, the
    read-only data of the given objects in one block before .eh_frame_hdr, and the zeroed data
    the bss lines name in one block before .bss (right after the written data, whose last page
    a start touches anyway)."""
    with open(path, "w") as o:
        o.write("/* %s */\n" % comment)
        o.write("SECTIONS\n{\n    %s :\n    {\n" % section)
        o.write("".join(line + "\n" for line in text_lines))
        o.write("    }\n}\nINSERT BEFORE .text;\n")
        if rodata_objects:
            o.write("SECTIONS\n{\n    .rodata.%s :\n    {\n" % section.split(".")[-1])
            for obj in rodata_objects:
                o.write("        %s(.rodata .rodata.*)\n" % obj)
            o.write("    }\n}\nINSERT BEFORE .eh_frame_hdr;\n")
        if bss_lines:
            o.write("SECTIONS\n{\n    .bss.%s (NOLOAD) :\n    {\n" % section.split(".")[-1])
            o.write("".join(line + "\n" for line in bss_lines))
            o.write("    }\n}\nINSERT BEFORE .bss;\n")
