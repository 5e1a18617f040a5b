#!/usr/bin/env python3
"""Writes src/app/program/function_order.ld, the linker script that places the functions a kivoterm
window's start runs in one block of its text: what runs before main, start-up, the first
frames and a second of idling, most costly first.

kivoterm's text is some 4.6 MB; a start that calls a few thousand functions spread over all of
it maps nearly every window of pages (each window one page fault, and resident for as long as
the window is open). Kept together they are a few hundred KB.

The read-only data a start reads (texts, jump tables, constant tables) lies in the objects'
.rodata, some 1 MB of it; a start that reads a few bytes of a table maps the 64 KB window
around it. The objects whose data a native start faults in go, whole, into one block of the
read-only data, found the same way as the functions a profile misses: start, see where the
faults land (the link's map names the object), move those objects into the block, link again.

The zeroed data a start writes is gathered the same way into a block ahead of the rest: each
page of it a start touches stays resident, and the small objects' few bytes each had pages of
their own between the large tables.

The functions a key's echo and a click's report run after the start (the window's event pass,
the pty's side, the view's pass, the renderer, the present) go first in the block, most costly
first: after a sleep the processor meets that code with cold caches, and spread over the start
block it spans twice the pages and lines it does packed. They are found under callgrind with
keys and clicks sent to a window through xdotool; the script prints the lines and pages of text
those passes run before and after.

Usage: order_functions.py BUILD_DIR [--keys] [--data | --bss | --text | --hot]   (a bench build with
kivoterm built; needs valgrind, perf, xdotool and Xvfb; relinks kivoterm as it goes). With
--data only the data blocks are found again and the functions' order is kept; with --bss only
the zeroed data's; with --text the profile's order is kept and only the functions native starts
fault in outside the block are added (the keys' and clicks' functions stay where they are);
with --hot only the keys' and clicks' functions are found
again and moved to the block's head. A whole pass puts them at the head only with --keys: so
placed they made a start map some 0.3 MB more. Run again after large changes to the
start; a name that no longer exists is skipped by the linker, so a stale list only costs memory.
"""
import bisect
import collections
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "scripts"))
import function_order  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "test"))
from ctl_wire import xvfb  # noqa: E402

OUT = os.path.join(HERE, "..", "function_order.ld")


def perf_faults(kivoterm, args):
    """perf's record of every page fault a native start takes, with its address and the
    start's mappings, as text."""
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "faults.data")
        subprocess.run(["perf", "record", "-q", "-c", "1", "-e", "page-faults", "-d", "-o", data,
                        "--", kivoterm] + args, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        return subprocess.run(["perf", "script", "-i", data, "--show-mmap-events", "-F",
                               "pid,addr"], capture_output=True, text=True).stdout


def start_faults(kivoterm, args):
    """The page faults a native start takes in the program's own file mappings, as
    (permissions, address in the program's layout) pairs. perf records every page fault of
    the start with its address."""
    out = perf_faults(kivoterm, args)
    real = os.path.realpath(kivoterm)
    maps, pid, addrs = {}, None, []
    for line in out.splitlines():
        m = re.search(r"(\d+)/\d+: \[0x([0-9a-f]+)\((0x[0-9a-f]+)\) @ (0x[0-9a-f]+|\d+)"
                      r"[^\]]*\]: (\S+) (\S+)", line)
        if m:
            if os.path.realpath(m.group(6)) != real:
                continue
            if pid is None:
                pid = int(m.group(1))
            if int(m.group(1)) == pid:  # the last mapping of a range is the one in force
                maps[int(m.group(2), 16)] = (int(m.group(3), 16), int(m.group(4), 0),
                                             m.group(5))
            continue
        f = line.split()
        if len(f) == 2 and f[0].isdigit() and pid is not None and int(f[0]) == pid:
            addrs.append(int(f[1], 16))
    # The program's first mapping is its first page: the zeroed data past the file lie at
    # their addresses from there, in a mapping of no file.
    base = min(maps) if maps else None
    found = []
    for a in addrs:
        # The loader maps the whole file first and its segments over it: the last mapping
        # holding the address is the one in force.
        for start, (size, offset, perms) in reversed(list(maps.items())):
            if start <= a < start + size:
                found.append((perms, a - start + offset))
                break
        else:
            if base is not None and 0 <= a - base < 1 << 32:
                found.append(("anon", a - base))
    return found


def loaded_sections(program):
    """The names of the program's sections that are loaded (the rest, debugging data, have
    addresses of their own that overlap the loaded ones)."""
    names = set()
    for line in subprocess.run(["readelf", "-SW", program], capture_output=True,
                               text=True).stdout.splitlines():
        f = line.replace("[ ", "[").split()
        if len(f) > 7 and f[0].startswith("[") and "A" in f[7]:
            names.add(f[1])
    return names


def map_sections(path, loaded):
    """The input sections the link's map places in each loaded output section, as sorted
    (address, size, output section, object) rows."""
    rows, pending, out = [], None, None
    head = re.compile(r"^(\.\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)")
    whole = re.compile(r"^ (\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+) (.*)$")
    tail = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+) (.*)$")
    for line in open(path, errors="replace"):
        line = line.rstrip("\n")
        m = head.match(line)
        if m:
            out, pending = m.group(1), None
            continue
        m = re.match(r"^(\.\S+)$", line)  # a long output section's name, its place below
        if m:
            out, pending = m.group(1), None
            continue
        m = whole.match(line)
        if m:
            rows.append((int(m.group(2), 16), int(m.group(3), 16), out, m.group(4).strip()))
            pending = None
            continue
        m = re.match(r"^ (\S+)$", line)
        if m:
            pending = m.group(1)
            continue
        m = tail.match(line)
        if m and pending:
            rows.append((int(m.group(1), 16), int(m.group(2), 16), out, m.group(3).strip()))
            pending = None
    return sorted((r for r in rows if r[1] > 0 and r[2] in loaded), key=lambda r: (r[0], r[1]))


def object_pattern(obj):
    """The linker's pattern for an object the map names: "dir/libx.a(y.o)" or "dir/y.o"."""
    m = re.match(r"^(.*)\(([^()]+)\)$", obj)
    if m:
        return "*%s:%s" % (os.path.basename(m.group(1)), m.group(2))
    parts = obj.split("/")
    return "*" + "/".join(parts[-2:])


def data_sizes(kivoterm, map_path, section=".rodata"):
    """The size of each object's read-only (or zeroed) data, by the linker's pattern for it."""
    sizes = {}
    for _, size, out, obj in map_sections(map_path, loaded_sections(kivoterm)):
        if out.startswith(section):
            pattern = object_pattern(obj)
            sizes[pattern] = sizes.get(pattern, 0) + size
    return sizes


def data_order(data, sizes):
    """The block's order: the small objects first, in the order they were found, then the
    large tables (a start reads a few entries of most of them, so of those only the windows
    around what it reads come in, not the windows of the small data after them; of zeroed
    data only the pages a start writes are kept, and the small objects share theirs)."""
    large = 16 * 1024
    return ([o for o in data if sizes.get(o, 0) <= large] +
            [o for o in data if sizes.get(o, 0) > large])


def data_faults(kivoterm, args, map_path, section=".rodata"):
    """The objects whose read-only data (or, for ".bss", zeroed data) a native start faulted in
    outside the block."""
    rows = map_sections(map_path, loaded_sections(kivoterm))
    starts = [r[0] for r in rows]
    found = []
    for perms, at in start_faults(kivoterm, args):
        if perms not in ("r--p", "rw-p", "anon"):
            continue
        i = bisect.bisect_right(starts, at) - 1
        if i < 0 or at >= rows[i][0] + rows[i][1]:
            continue
        _, _, out, obj = rows[i]
        if out != section:
            continue
        pattern = object_pattern(obj)
        if pattern not in found:
            found.append(pattern)
    return found


def code_faults(kivoterm, args, block):
    """The functions of the program whose code a native start faulted in outside the start
    block, by mangled name. Under valgrind a start takes other paths than on the processor
    (no AVX-512, a renderer probe that answers otherwise, threads in another order), so some
    functions a real start runs never show in the profile; each such one costs a 64 KB window
    of text. perf records every page fault of the start with its address."""
    out = perf_faults(kivoterm, args)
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
        if i < 0 or at >= symbols[i][0] + symbols[i][1]:
            continue
        # Functions of equal code are folded into one by the linker, which keeps the section
        # of one of them: every name at the address goes in.
        first = bisect.bisect_left(starts, symbols[i][0])
        for _, _, name in symbols[first:i + 1]:
            if name.endswith(".cold"):  # a function's cold part, in a section of its own
                name = "unlikely." + name[:-5]
            if name not in found:
                found.append(name)
    return found


def hot_profile(kivoterm, home):
    """The program's own functions that run while keys are typed into a window and clicks and
    motions reported from it (sessions in the window's process, so the pty's side runs too), most
    costly first by mangled name; and the distinct 64-byte lines and 4 KB pages of the
    program's text that those passes ran. Under callgrind, collecting only from the first key
    to the last click (the start is the start block's)."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "cg.out")
        config = os.path.join(home, "config")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "kivorc"), "w") as rc:
            rc.write("sessions_host = off\n")
        program = subprocess.Popen(
            ["valgrind", "--tool=callgrind", "--demangle=no", "--compress-strings=no",
             "--compress-pos=no", "--dump-instr=yes", "--instr-atstart=no",
             "--callgrind-out-file=" + out, kivoterm, "--fresh", "-e", "/bin/sh", "-c",
             "printf '\\033[?1003;1006h'; exec cat"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            found = subprocess.run(["timeout", "180", "xdotool", "search", "--sync", "--pid",
                                    str(program.pid)], capture_output=True, text=True).stdout
            if not found.split():
                return [], 0, 0
            window = found.split()[0]
            # The first frames and the idling after them are the start's.
            time.sleep(8)
            quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["callgrind_control", "-i", "on", str(program.pid)], **quiet)
            # Keys and clicks through the server's test extension, as the benches send them,
            # each given time for its echo's frame (seconds under valgrind).
            subprocess.run(["xdotool", "windowfocus", "--sync", window], **quiet)
            for i in range(24):
                subprocess.run(["xdotool", "key", "a" if i % 6 else "BackSpace"], **quiet)
                time.sleep(0.6)
            for i in range(12):
                subprocess.run(["xdotool", "mousemove", "--window", window, str(40 + 16 * i),
                                "60", "click", "1"], **quiet)
                time.sleep(0.6)
            for i in range(12):
                subprocess.run(["xdotool", "mousemove", "--window", window, "60",
                                str(80 + 8 * i)], **quiet)
                time.sleep(0.3)
            subprocess.run(["callgrind_control", "-i", "off", str(program.pid)], **quiet)
        finally:
            program.terminate()
            program.wait()
        cost, owner = collections.Counter(), {}
        lines, pages = set(), set()
        ob = fn = None
        skip, at = False, 0
        base = os.path.basename(kivoterm)
        for line in open(out, errors="replace"):
            if line.startswith("ob="):
                ob = line[3:].strip()
            elif line.startswith("fn="):
                fn = line[3:].strip()
                owner[fn] = ob
            elif line.startswith("calls="):
                skip = True  # the next cost line is the call's inclusive cost
            elif line[:1].isdigit() or line[:1] in "+-*":
                parts = line.split()
                if parts[0].startswith("0x"):
                    at = int(parts[0], 16)
                elif parts[0][:1] in "+-":
                    at += int(parts[0])
                if skip:
                    skip = False
                    continue
                ours = ob and (ob == "???" or os.path.basename(ob) == base)
                if ours and len(parts) >= 3 and int(parts[2]) > 0:
                    cost[re.sub(r"'\d+$", "", fn)] += int(parts[2])
                    lines.add(at >> 6)
                    pages.add(at >> 12)
    return sorted(cost, key=lambda f: -cost[f]), len(lines), len(pages)


def block_range(kivoterm):
    """Where the start block lies in the program."""
    for line in subprocess.run(["readelf", "-SW", kivoterm], capture_output=True,
                               text=True).stdout.splitlines():
        f = line.replace("[ ", "[").split()
        if len(f) > 5 and f[1] == ".text.kivoterm_first":
            return int(f[3], 16), int(f[3], 16) + int(f[5], 16)
    return 0, 0


def text_lines(groups):
    lines, counts = function_order.placements(groups)
    # The compiler's helpers and the unwinder (the crash reporter walks a stack once at start,
    # so that a crash finds it ready) have no section per function: their few KB go in whole.
    text = ["        *(.text.startup .text.startup.*)", "        *Scrt1.o(.text)",
            "        *crtbeginS.o(.text)", "        *libgcc_eh.a:*(.text .text.*)",
            "        *libgcc.a:*(.text .text.*)"]
    for group in lines:
        text += group
    return text, counts


# Marks where the block's tail begins: the hot functions a start does not run, kept out of
# the pages a start maps (the start's memory stays as it was).
HOT_TAIL = "        /* keys and clicks only */"


def with_hot(text, hot):
    """The block's lines with the hot functions a start runs too moved to its head, and those
    only keys and clicks run at its tail; the rest in their order."""
    at = text.index(HOT_TAIL) if HOT_TAIL in text else len(text)
    lines, _ = function_order.placements([hot])
    placed = set(lines[0])
    start = text[:at] + [line for line in text[at + 1:] if line not in placed]
    in_start = set(start)
    head = [line for line in lines[0] if line in in_start]
    tail = [line for line in lines[0] if line not in in_start]
    return head + [line for line in start if line not in placed] + ([HOT_TAIL] + tail if tail else [])


def add_lines(text, lines):
    """The block's lines with more of the start's added at the end of its start part."""
    at = text.index(HOT_TAIL) if HOT_TAIL in text else len(text)
    return text[:at] + lines + text[at:]


def kept_lines(section):
    """The lines of one block of the script as it stands."""
    lines, inside = [], False
    for line in open(OUT):
        if line.strip() in (section + " :", section + " (NOLOAD) :"):
            inside = True
        elif inside and line.strip() == "}":
            break
        elif inside and line.strip() != "{":
            lines.append(line.rstrip("\n"))
    return lines


def kept_objects(section):
    """The objects a data block of the script names, as the linker's patterns."""
    return [line.strip().split("(")[0] for line in kept_lines(section)]


def write(text, data=(), zeroed=()):
    function_order.write_script(
        OUT,
        "Written by src/app/program/bench/order_functions.py: the functions a kivoterm window's\n"
        "   start runs (what runs before main, start-up, the first frames and a second of\n"
        "   idling), in one block of its text, most costly first; the objects whose\n"
        "   read-only data a start reads, in one block of the read-only data, and those\n"
        "   whose zeroed data it writes, in one block ahead of the zeroed data.",
        ".text.kivoterm_first", text, data,
        ["        %s(.bss .bss.*)" % o for o in zeroed])


def report_hot(kivoterm, home, count, lines0, pages0):
    """What the hot passes touch of the program's text, as linked before and now."""
    _, lines1, pages1 = hot_profile(kivoterm, home)
    print("keys and clicks: %d functions; text lines run %d -> %d, pages %d -> %d"
          % (count, lines0, lines1, pages0, pages1))


def relink(build):
    return subprocess.run(["cmake", "--build", build, "--target", "kivoterm"],
                          stdout=subprocess.DEVNULL).returncode == 0


def data_pass(build, kivoterm, native, link_map, section, place):
    """Objects found round by round: each round moves the objects whose data the start
    faulted in outside the block (a read-only fault hides the rest of its window)."""
    found = []
    place(found)
    for _ in range(20):
        if not relink(build):
            break
        subprocess.run([kivoterm] + native, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        new = [o for o in data_faults(kivoterm, native, link_map, section) if o not in found]
        if not new:
            break
        found += new
        place(data_order(found, data_sizes(kivoterm, link_map, section)))
    return data_order(found, data_sizes(kivoterm, link_map, section))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/bench"
    data_only = "--data" in sys.argv[2:]
    zeroed_only = "--bss" in sys.argv[2:]
    faults_only = "--text" in sys.argv[2:]
    hot_only = "--hot" in sys.argv[2:]
    with_keys = "--keys" in sys.argv[2:]
    kivoterm = os.path.join(build, "bin", "kivoterm")
    link_map = os.path.join(build, "src", "app", "program", "kivoterm.map")
    server, display = xvfb("-screen", "0", "1280x1024x24")
    counts = None
    try:
        with tempfile.TemporaryDirectory() as home:
            os.environ["DISPLAY"] = display
            os.environ["KIVOTERM_HOME"] = home
            native = ["--fresh", "--exit-after", "3000", "-e", "cat"]
            # The functions keys and clicks run (found in the program as it is linked: names
            # do not depend on the order).
            hot, lines0, pages0 = [], 0, 0
            if hot_only or (with_keys and not (data_only or zeroed_only or faults_only)):
                hot, lines0, pages0 = hot_profile(kivoterm, home)
            if data_only or zeroed_only or faults_only or hot_only:
                text = kept_lines(".text.kivoterm_first")
            if hot_only:
                # Only the hot block is found again; the start's order and data are kept.
                write(with_hot(text, hot), kept_objects(".rodata.kivoterm_first"),
                      kept_objects(".bss.kivoterm_first"))
                relink(build)
                report_hot(kivoterm, home, len(hot), lines0, pages0)
                return
            if faults_only:
                # The profile kept; only the functions native starts still fault in outside
                # the block are added after it.
                data = kept_objects(".rodata.kivoterm_first")
                zeroed = kept_objects(".bss.kivoterm_first")
                for _ in range(6):
                    if not relink(build):
                        break
                    new = [f for f in code_faults(kivoterm, native, block_range(kivoterm))
                           if "        *(.text.%s)" % f not in text]
                    lines, _ = function_order.placements([new])
                    if not lines[0]:
                        break
                    text = add_lines(text, lines[0])
                    write(with_hot(text, hot), data, zeroed)
                write(with_hot(text, hot), data, zeroed)
                relink(build)
                print("functions in the block: %d -> %s" % (len(text), OUT))
                return
            if not (data_only or zeroed_only):
                # The first start fills the glyph store; the second is a start as every later
                # one on a machine is. Under valgrind a start takes seconds: 15 s covers the
                # first frames and the idling after them.
                args = ["--fresh", "--exit-after", "15000", "-e", "cat"]
                function_order.profile(kivoterm, args)
                cost, _ = function_order.profile(kivoterm, args)
                groups = [sorted(cost, key=lambda f: -cost[f]), []]
                text, counts = text_lines(groups)
                text = with_hot(text, hot)
                write(text)
                # Then native starts, each with the block relinked, until their code faults
                # outside the block name no function it does not hold (each fault maps a
                # window, and hides the functions in it until the faulting one has moved).
                for _ in range(6):
                    if not relink(build):
                        break
                    placed = set(groups[0]) | set(groups[1]) | set(hot)
                    new = [f for f in code_faults(kivoterm, native, block_range(kivoterm))
                           if f not in placed]
                    if not new:
                        break
                    groups[1] += new
                    text, counts = text_lines(groups)
                    text = with_hot(text, hot)
                    write(text)
            # The read-only data, then the zeroed data the same way.
            if zeroed_only:
                data = kept_objects(".rodata.kivoterm_first")
            else:
                data = data_pass(build, kivoterm, native, link_map, ".rodata",
                                 lambda found: write(text, found))
            zeroed = data_pass(build, kivoterm, native, link_map, ".bss",
                               lambda found: write(text, data, found))
            write(text, data, zeroed)
            relink(build)
            if hot:
                report_hot(kivoterm, home, len(hot), lines0, pages0)
    finally:
        server.terminate()
        server.wait()
    print("functions placed: %s, objects placed with read-only data: %d, zeroed data: %d -> %s"
          % (counts if counts is not None else "kept", len(data), len(zeroed), OUT))


if __name__ == "__main__":
    main()
