#!/usr/bin/env python3
"""Writes src/app/function_order.ld, the linker script that places the functions a kivoterm
window's start runs in one block of its text: what runs before main, start-up, the first
frames and a second of idling, most costly first.

kivoterm's text is some 4.6 MB; a start that calls a few thousand functions spread over all of
it maps nearly every window of pages (each window one page fault, and resident for as long as
the window is open). Kept together they are a few hundred KB.

Usage: order_functions.py BUILD_DIR   (a bench build with kivoterm built; needs valgrind and
Xvfb). Run again after large changes to the start; a name that no longer exists is skipped by
the linker, so a stale list only costs memory.
"""
import os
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
    finally:
        server.terminate()
        server.wait()
    lines, counts = function_order.placements([sorted(cost, key=lambda f: -cost[f])])
    # The compiler's helpers have no section per function: their few KB go in whole. The
    # unwinder stays out: a start throws nothing and walks no stack (the crash reporter's
    # walker readies itself at the first crash).
    text = ["        *(.text.startup .text.startup.*)", "        *Scrt1.o(.text)",
            "        *crtbeginS.o(.text)", "        *libgcc.a:*(.text .text.*)"] + lines[0]
    function_order.write_script(
        OUT,
        "Written by src/app/bench/order_functions.py: the functions a kivoterm window's\n"
        "   start runs (what runs before main, start-up, the first frames and a second of\n"
        "   idling), in one block of its text, most costly first.",
        ".text.kivoterm_first", text)
    print("functions placed: %s -> %s" % (counts, OUT))


if __name__ == "__main__":
    main()
