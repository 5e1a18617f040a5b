#!/usr/bin/env python3
"""Writes src/app/function_order.ld, the linker script that places the functions a kivoterm
window's start runs in one block of its text: what runs before main, start-up, the first
frames and a second of idling, most costly first.

kivoterm's text is some 4.6 MB; a start that calls a few thousand functions spread over all of
it maps nearly every window of pages (each window one page fault, and resident for as long as
the window is open). Kept together they are a few hundred KB.

Usage: order_functions.py BUILD_DIR   (a bench build with kivoterm built; needs valgrind, perf
and Xvfb; relinks kivoterm as it goes). Run again after large changes to the start; a name that no longer exists is skipped by
the linker, so a stale list only costs memory.
"""
import bisect
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts"))
import function_order  # noqa: E402

OUT = os.path.join(HERE, "..", "function_order.ld")


def xvfb():
    """A private X server; its process and display name."""
    r, w = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24",
                               "-nolisten", "tcp"], pass_fds=[w], stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    os.close(r)
    return server, ":" + number.decode().strip()


def code_faults(kivoterm, args, block):
    """The functions of the program whose code a native start faulted in outside the start
    block, by mangled name. Under valgrind a start takes other paths than on the processor
    (no AVX-512, a renderer probe that answers otherwise, threads in another order), so some
    functions a real start runs never show in the profile; each such one costs a 64 KB window
    of text. perf records every page fault of the start with its address."""
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "faults.data")
        subprocess.run(["perf", "record", "-q", "-c", "1", "-e", "page-faults", "-d", "-o", data,
                        "--", kivoterm] + args, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        out = subprocess.run(["perf", "script", "-i", data, "--show-mmap-events", "-F",
                              "pid,addr"], capture_output=True, text=True).stdout
    real = os.path.realpath(kivoterm)
    text_map, pid, addrs = None, None, []
    for line in out.splitlines():
        m = re.search(r"(\d+)/\d+: \[0x([0-9a-f]+)\((0x[0-9a-f]+)\) @ (0x[0-9a-f]+|\d+)"
                      r"[^\]]*\]: r-xp (\S+)", line)
        if m:
            if pid is None and os.path.realpath(m.group(5)) == real:
                pid = int(m.group(1))
                text_map = (int(m.group(2), 16), int(m.group(3), 16), int(m.group(4), 0))
            continue
        f = line.split()
        if len(f) == 2 and f[0].isdigit() and text_map and int(f[0]) == pid:
            addrs.append(int(f[1], 16))
    if not text_map:
        return []
    symbols = []
    for line in subprocess.run(["nm", "-S", "--defined-only", kivoterm], capture_output=True,
                               text=True).stdout.splitlines():
        f = line.split()
        if len(f) == 4 and f[2] in "tTwW":
            symbols.append((int(f[0], 16), int(f[1], 16), f[3]))
    symbols.sort()
    starts = [a for a, _, _ in symbols]
    start, size, offset = text_map
    found = []
    for a in addrs:
        if not start <= a < start + size:
            continue
        at = a - start + offset  # the program's text lies at its file offset
        if block[0] <= at < block[1]:
            continue
        i = bisect.bisect_right(starts, at) - 1
        if i >= 0 and at < symbols[i][0] + symbols[i][1]:
            name = symbols[i][2]
            if name.endswith(".cold"):  # a function's cold part, in a section of its own
                name = "unlikely." + name[:-5]
            if name not in found:
                found.append(name)
    return found


def block_range(kivoterm):
    """Where the start block lies in the program."""
    for line in subprocess.run(["readelf", "-SW", kivoterm], capture_output=True,
                               text=True).stdout.splitlines():
        f = line.replace("[ ", "[").split()
        if len(f) > 5 and f[1] == ".text.kivoterm_first":
            return int(f[3], 16), int(f[3], 16) + int(f[5], 16)
    return 0, 0


def write(groups, counts_note=""):
    lines, counts = function_order.placements(groups)
    # The compiler's helpers have no section per function: their few KB go in whole. The
    # unwinder stays out: a start throws nothing and walks no stack (the crash reporter's
    # walker readies itself at the first crash).
    text = ["        *(.text.startup .text.startup.*)", "        *Scrt1.o(.text)",
            "        *crtbeginS.o(.text)", "        *libgcc.a:*(.text .text.*)"]
    for group in lines:
        text += group
    function_order.write_script(
        OUT,
        "Written by src/app/bench/order_functions.py: the functions a kivoterm window's\n"
        "   start runs (what runs before main, start-up, the first frames and a second of\n"
        "   idling), in one block of its text, most costly first.",
        ".text.kivoterm_first", text)
    return counts


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/bench"
    kivoterm = os.path.join(build, "bin", "kivoterm")
    server, display = xvfb()
    try:
        with tempfile.TemporaryDirectory() as home:
            os.environ["DISPLAY"] = display
            os.environ["KIVOTERM_HOME"] = home
            # The first start fills the glyph store; the second is a start as every later one
            # on a machine is. Under valgrind a start takes seconds: 15 s covers the first
            # frames and the idling after them.
            args = ["--fresh", "--exit-after", "15000", "-e", "cat"]
            function_order.profile(kivoterm, args)
            cost, _ = function_order.profile(kivoterm, args)
            groups = [sorted(cost, key=lambda f: -cost[f]), []]
            counts = write(groups)
            # Then native starts, each with the block relinked, until their code faults
            # outside the block name no function it does not hold (each fault maps a window,
            # and hides the functions in it until the faulting one has moved).
            native = ["--fresh", "--exit-after", "3000", "-e", "cat"]
            for _ in range(6):
                if subprocess.run(["cmake", "--build", build, "--target", "kivoterm"],
                                  stdout=subprocess.DEVNULL).returncode != 0:
                    break
                placed = set(groups[0]) | set(groups[1])
                new = [f for f in code_faults(kivoterm, native, block_range(kivoterm))
                       if f not in placed]
                if not new:
                    break
                groups[1] += new
                counts = write(groups)
    finally:
        server.terminate()
        server.wait()
    print("functions placed: %s -> %s" % (counts, OUT))


if __name__ == "__main__":
    main()
