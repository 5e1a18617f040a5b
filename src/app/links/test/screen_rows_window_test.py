#!/usr/bin/python3
# A split's screen read as the rows it shows, the same in a split the session host keeps (the
# default) and in one of the window's own (sessions_host = off): `screen` gives screen rows
# (`--lines` the logical lines, wrapped rows joined); `links`, `hints` and `open-link` count rows
# and columns (a wide character at its screen column, a link wrapped over two rows opened whole
# from either) and so do the window menu's Open link and a Ctrl+click; a split in a tab out of sight reads as it
# shows; an ssh split to an sshd of the test's own is offered the prompt marks after a command
# line that wraps, and finds the terminfo and connection-lost phrases under wrapped rows; and a
# program whose tools folder holds "claude/bash" gives its shells CLAUDE_CODE_SHELL.
# Usage: screen_rows_window_test.py KIVOTERM (run under xvfb-run).
import json
import os
import shutil
import socket
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "../../program/test"))
from ctl_wire import (Program, check, end, finish, frame, glyph_store, make_key,  # noqa: E402
                      program_env, sshd_start, test_home, wait_for)

KIVOTERM = sys.argv[1]


def tools_copy(root):
    """A program folder of the test's own beside the build's bin folder: the program and its
    faces linked in, and its tools folder with the programs linked in and a "bash" in its
    "claude" folder. The program folder (its tools folder is "tools" in it), or None (said why)
    when the programs cannot be linked."""
    bin_dir = os.path.dirname(os.path.abspath(KIVOTERM))
    folder = tempfile.mkdtemp(prefix="rows-tools-", dir=os.path.dirname(bin_dir))
    tools = os.path.join(folder, "tools")
    os.makedirs(tools)
    try:
        for name in ("kivoterm", "kivoterm-faces"):
            os.link(os.path.join(bin_dir, name), os.path.join(folder, name))
        for name in ("kivoterm", "kivosh", "kivotool"):
            if os.path.exists(os.path.join(bin_dir, name)):
                os.link(os.path.join(bin_dir, name), os.path.join(tools, name))
    except OSError as e:
        print("the programs could not be linked into a program folder: %s" % e, file=sys.stderr)
        shutil.rmtree(folder, ignore_errors=True)
        return None
    os.makedirs(os.path.join(tools, "claude"))
    with open(os.path.join(tools, "claude", "bash"), "w") as f:
        f.write("#!/bin/sh\nexec /bin/bash \"$@\"\n")
    os.chmod(os.path.join(tools, "claude", "bash"), 0o755)
    return folder


def one_run(root, folder, hosted, sshd):
    """Every check in one run of the program; the answers that must not depend on where the
    split lives, by name."""
    mode = "hosted" if hosted else "local"
    key = make_key(5)
    kivorc = "ai_control = on\n" + ("" if hosted else "sessions_host = off\n")
    home, run = test_home(os.path.join(root, mode), key, "read,type,run,config", kivorc=kivorc,
                          said_yes=True)
    env = program_env(home, run, HOME=home, KL_MSDF_DIR=glyph_store(KIVOTERM))
    env.pop("CLAUDE_CODE_SHELL", None)
    term = Program(os.path.join(folder, "kivoterm"), home, run, key, env, args=("--fresh",))
    same = {}
    try:
        ask = term.ask
        check(term.up(), "%s: the port answers" % mode)
        first = ask("splits").splitlines()[0].split("\t")
        split = first[0].rstrip("*")
        cols, rows = (int(n) for n in first[3].split("x"))
        check(("in host" in first[4]) == hosted, "%s: where the split lives: %r" % (mode, first))
        screen = lambda s=split: ask("screen %s" % s)
        check(wait_for(lambda: screen().rstrip().endswith(("#", "$")), 60),
              "%s: the shell's prompt: %r" % (mode, screen()))

        # The shell of a tools folder that holds claude/bash is told of it.
        ask("type %s \"clear; echo CCS=[$CLAUDE_CODE_SHELL]\\n\"" % split)
        want = "CCS=[%s/tools/claude/bash]" % folder
        check(wait_for(lambda: want in screen(), 20), "%s: %s: %r" % (mode, want, screen()))

        # Twenty lines of two rows and seven columns more: the screen is its rows, each at most
        # the split's width, the last one the prompt's; --lines keeps a line's rows together.
        width = 2 * cols + 7
        ask("type %s \"clear; for i in $(seq 1 20); do printf 'L%%02d %%0%dd\\\\n' $i 0; done\\n\""
            % (split, width - 4))
        shown = wait_for(lambda: screen() if "L20 " in screen() else "", 20).split("\n")[:-1]
        lengths = [len(l) for l in shown]
        check(len(shown) == rows and max(lengths) <= cols,
              "%s: %d rows of at most %d columns: %r" % (mode, rows, cols, lengths))
        last = [i for i, l in enumerate(shown) if l.startswith("L20 ")]
        check(last and lengths[last[0]:last[0] + 3] == [cols, cols, 7],
              "%s: a line's three rows: %r" % (mode, lengths))
        tail = ask("screen %s --lines 3" % split).split("\n")
        check(len(tail[0]) == width and tail[0].startswith("L20 "),
              "%s: --lines joins a line's rows: %r" % (mode, [len(l) for l in tail]))
        same["rows"] = lengths

        # Links and hints count the screen's rows and columns: a line that wraps once above,
        # two wide characters before a path, and a link the split's edge cuts.
        ask("type %s \"clear; echo %s; echo 漢字漢字 ./repo/f; printf '%%s\\\\n' '%s./src/main.c:12'\\n\""
            % (split, "x" * (cols + 10), " " * (cols - 6)))
        # The typed command line holds the path too: the output is in once the screen starts
        # with it, cleared.
        check(wait_for(lambda: screen().startswith("x" * cols) and "main.c:12" in screen(), 20),
              "%s: links shown: %r" % (mode, screen()))
        links = ask("links %s" % split)
        want = ("row 3\tcol 10\tpath\t./repo/f\nrow 4\tcol %d\tpath\t./src/\n"
                "row 5\tcol 1\tpath\tmain.c\tline 12\n" % (cols - 5))
        check(links == want, "%s: links %r, not %r" % (mode, links, want))
        hints = ask("hints %s" % split)
        want = ("a\trow 3\tcol 10\tpath\t./repo/f\ns\trow 4\tcol %d\tpath\t./src/\n"
                "d\trow 5\tcol 1\tpath\tmain.c\n" % (cols - 5))
        check(hints == want, "%s: hints %r, not %r" % (mode, hints, want))
        for r, c, answer in ((3, 10, "missing %s/./repo/f" % home),
                             (3, 17, "missing %s/./repo/f" % home),
                             (3, 9, "error: no link there"),
                             (3, 2, "error: no link there"),
                             (4, cols - 3, "missing %s/./src/main.c" % home),
                             (5, 2, "missing %s/./src/main.c" % home),
                             (6, 1, "error: no link there")):
            got = ask("open-link %s %d %d --dry" % (split, r, c))
            check(got == answer, "%s: open-link %d %d: %r, not %r" % (mode, r, c, got, answer))
        same["links"] = links

        # The window menu finds the link of the cell it was opened on the same way.
        def menu_pick(r, c, letters, label):
            ask("mouse %s click %d %d right" % (split, c, r))
            for k in ["/"] + list(letters):
                ask("chord %s" % k)
            focus = ask("menu --focus")
            check(focus.endswith("\t" + label), "%s: the menu's %s: %r" % (mode, label, focus))
            ask("chord enter")
        menu_pick(5, 2, "addr", "Copy link address")
        check(wait_for(lambda: ask("clipboard") == "./src/main.c", 10),
              "%s: the menu's link: %r" % (mode, ask("clipboard")))
        # The menu's Open link and a Ctrl+click find the link at the cell again and tell on the
        # split that the file is missing.
        notices = events(term.sock, key, "notice --split %s" % split)
        menu_pick(4, cols - 2, "open", "Open link")
        told = next_event(notices)
        check(told and told.get("text") == "No such file: %s/./src/main.c" % home,
              "%s: Open link's notice: %r" % (mode, told))
        ask("mouse %s click 12 3 --ctrl" % split)
        told = next_event(notices)
        check(told and told.get("text") == "No such file: %s/./repo/f" % home,
              "%s: Ctrl+click's notice: %r" % (mode, told))
        notices.close()

        # The link opener hands no program to the system's opener, by the rule a click on a
        # hyperlink follows: those of other systems too; a text file goes.
        names = ("x.hta", "x.reg", "x.lnk", "x.scr", "x.bash", "x.txt")
        for name in names:
            open(os.path.join(home, name), "w").close()
        ask("type %s \"clear; echo %s\\n\"" % (split, " ".join("./" + n for n in names)))
        check(wait_for(lambda: screen().startswith("./x.hta"), 20),
              "%s: paths shown: %r" % (mode, screen()))
        col = 1
        for name in names:
            want = "%s %s/./%s" % ("system" if name == "x.txt" else "refused", home, name)
            got = ask("open-link %s 1 %d --dry" % (split, col))
            check(got == want, "%s: open-link of %s: %r, not %r" % (mode, name, got, want))
            col += len(name) + 3

        # A split in a tab out of sight reads as it shows.
        ask("tab new")
        check(wait_for(lambda: len(ask("splits").splitlines()) == 2, 20),
              "%s: a second tab: %r" % (mode, ask("splits")))
        other = [l.split("\t")[0].rstrip("*") for l in ask("splits").splitlines()
                 if not l.startswith(split + "\t") and not l.startswith(split + "*")][0]
        check(wait_for(lambda: screen(other).rstrip().endswith(("#", "$")), 60),
              "%s: the new tab's prompt" % mode)
        ask("type %s \"clear; echo hidden-$((6*7)); echo %s\\n\"" % (split, "y" * (cols + 1)))
        check(wait_for(lambda: screen().split("\n")[:3] == ["hidden-42", "y" * cols, "y"], 20),
              "%s: the hidden split's rows: %r" % (mode, screen()))

        if sshd:
            ssh_rows(ask, other, cols, sshd, mode)
    finally:
        term.stop()
    return same


def events(sock, key, words):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(20)
    s.connect(sock)
    req = ("key %s\nevents %s" % (key, words)).encode()
    s.sendall(struct.pack("<I", len(req)) + req)
    check(frame(s) == '{"kind":"ready"}', "the event stream is ready")
    return s


def next_event(s, seconds=20):
    """The stream's next event past its ticks; None once it ends or after the time."""
    deadline = time.monotonic() + seconds
    try:
        while time.monotonic() < deadline:
            f = frame(s)
            if f is None or f != '{"kind":"tick"}':
                return None if f is None else json.loads(f)
    except OSError:
        pass
    return None


def ssh_rows(ask, split, cols, sshd, mode):
    """ssh offers read the rows of the screen: the marks after a command line that wraps, the
    terminfo and the connection-lost phrases under rows of wrapped lines."""
    _, port, client = sshd
    report = lambda: ask("ssh %s" % split)
    command = "ssh -F %s -p %d" % (client, port)
    while len(command) < cols + 20:
        command += " -o ServerAliveCountMax=3"
    ask("type %s \"clear\\r\"" % split)
    check(wait_for(lambda: ask("screen %s" % split).count("\n") <= 2, 20), "%s: cleared" % mode)
    ask("type %s \"%s 127.0.0.1\\r\"" % (split, command))
    check(wait_for(lambda: "session on\n" in report(), 30), "%s: ssh noticed: %r" % (mode, report()))
    check(wait_for(lambda: "\nask Marks\n" in report(), 30),
          "%s: marks offered after a wrapped command line: %r %r"
          % (mode, report(), ask("screen %s" % split)))
    # The remote shell names a computer of its own in its folder reports.
    ask("type %s \"HOSTNAME=far\\r\"" % split)
    check(ask("ssh %s --answer 1" % split) == "ok", "%s: marks added" % mode)
    check(wait_for(lambda: "\ntyping 0" in report() and "marks true" in report(), 20),
          "%s: the marks typed: %r" % (mode, report()))
    # Four lines of three rows above each phrase; the phrase printed, not typed.
    rows = "for i in 1 2 3 4; do printf '%%0%dd\\\\n' 0; done" % (2 * cols + 7)
    ask("type %s \"clear; %s; printf \\\"'%%s': unknown terminal\\\\n\\\" kivoterm\\r\""
        % (split, rows))
    check(wait_for(lambda: "\nask Terminfo\n" in report(), 20),
          "%s: terminfo offered: %r %r" % (mode, report(), ask("screen %s" % split)))
    check(ask("ssh %s --answer 2" % split) == "ok", "%s: not now" % mode)
    ask("type %s \"clear; %s; kill -9 $PPID\\r\"" % (split, rows))
    check(wait_for(lambda: "\nask Reconnect\n" in report(), 20),
          "%s: reconnect offered: %r %r" % (mode, report(), ask("screen %s" % split)))
    check(ask("ssh %s --answer 2" % split) == "ok", "%s: not now" % mode)


def main():
    root = tempfile.mkdtemp(prefix="kivo-rows-")
    tools = sshd = None
    try:
        tools = tools_copy(root)
        if not tools:
            return 1
        sshd = sshd_start(root)
        if not sshd:
            print("skipped the ssh rows: no OpenSSH", file=sys.stderr)
        hosted = one_run(root, tools, True, sshd)
        local = one_run(root, tools, False, sshd)
        check(hosted == local, "hosted and local splits answer alike: %r %r" % (hosted, local))
    finally:
        if sshd:
            end(sshd[0])
        if tools:
            shutil.rmtree(tools, ignore_errors=True)
        shutil.rmtree(root, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
