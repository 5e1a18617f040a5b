#!/usr/bin/python3
# Text piped into the built program under Xvfb, read back through the control port: text
# waiting at start is shown by the first split from a private file; a pipe quiet at start gets
# a tab of its own that follows the text (tail -f through kivotool) and whose follower is
# stopped after the pipe closes, also when it runs in the session host; without kivotool beside the program the tab waits for the
# whole text and shows it with cat; an empty input starts the shell as usual; with --agent the
# agent starts at once and is given the text, after a lead, as the earlier conversation.
# Usage: piped_input_test.py KIVOTERM (run under xvfb-run).
import glob
import os
import shutil
import subprocess
import sys
import tempfile

from ctl_wire import Program, check, finish, make_key, program_env, test_home, wait_for

KIVOTERM = sys.argv[1]
KEY = make_key(4)


class Run(Program):
    """One program run with its own home, run folder and TMPDIR."""

    def __init__(self, root, program, stdin, args=(), path=None, hosted=False):
        self.home, run = test_home(root, KEY, kivorc="ai_control = on\nshell = /bin/sh\n"
                                   "sessions_host = %s\n" % ("on" if hosted else "off"),
                                   said_yes=True)
        self.tmp = os.path.join(root, "tmp")
        os.makedirs(self.tmp)
        env = program_env(self.home, run, TMPDIR=self.tmp)
        if path:
            env["PATH"] = path + ":" + env["PATH"]
        super().__init__(program, self.home, run, KEY, env, tuple(args),
                         timeout=20, unreachable="", cwd=root, stdin=stdin)

    def splits(self):
        return [line.split("\t") for line in self.ask("splits").splitlines()]

    def buffers(self):
        return glob.glob(os.path.join(self.tmp, "kivoterm-buffer*.txt"))


def screen_holds(run, split, text):
    return lambda: text in run.ask("screen %s" % split)


def waiting_text(root):
    # 100 bytes waiting in a file given as standard input.
    text = "".join("piped line %02d......\n" % i for i in range(5))
    assert len(text) == 100
    source = os.path.join(root, "in.txt")
    with open(source, "w") as f:
        f.write(text)
    with open(source) as stdin:
        run = Run(root, KIVOTERM, stdin)
    try:
        check(run.up(), "waiting: the control port opens")
        first = run.splits()[0][0].rstrip("*")
        check(wait_for(screen_holds(run, first, "piped line 04"), 30), "waiting: the text shown")
        files = run.buffers()
        check(len(files) == 1 and open(files[0]).read() == text and
              os.stat(files[0]).st_mode & 0o777 == 0o600, "waiting: the private file %r" % files)
        check(len(run.splits()) == 1 and run.splits()[0][2] == root,
              "waiting: one split, in the current folder: %r" % run.splits())
        check(wait_for(lambda: run.splits()[0][4].startswith("ended"), 20),
              "waiting: cat ends and the split stays: %r" % run.splits())
    finally:
        run.stop()
    check(run.buffers() == [], "waiting: the private file removed at the end")


def quiet_pipe(root, program, with_tool, hosted=False):
    run = Run(root, program, subprocess.PIPE, hosted=hosted)
    what = ("follow (tool)" if with_tool else "follow (no tool)") + (" hosted" if hosted else "")
    try:
        check(run.up(), what + ": the control port opens")
        check(len(run.splits()) == 1, what + ": one split before the text")
        run.proc.stdin.write(b"first late line\n")
        run.proc.stdin.flush()
        if with_tool:
            # The tab follows the text while it comes.
            check(wait_for(lambda: len(run.splits()) == 2, 30), what + ": a tab opens")
            follower = run.splits()[1][0].rstrip("*")
            check(wait_for(screen_holds(run, follower, "first late line"), 30),
                  what + ": the first line followed")
            run.proc.stdin.write(b"second late line\n")
            run.proc.stdin.flush()
            check(wait_for(screen_holds(run, follower, "second late line"), 30),
                  what + ": the second line followed")
        else:
            # Without the tool the text is held until the pipe closes: no tab meanwhile.
            check(not wait_for(lambda: len(run.splits()) != 1, 1.5),
                  what + ": no tab before the pipe closes")
            run.proc.stdin.write(b"second late line\n")
        run.proc.stdin.close()
        check(wait_for(lambda: len(run.splits()) == 2, 30), what + ": the tab is there")
        follower = run.splits()[1][0].rstrip("*")
        check(wait_for(screen_holds(run, follower, "second late line"), 30),
              what + ": the whole text shown")
        # The follower ends once the pipe closed and its output settled; the split stays.
        check(wait_for(lambda: run.splits()[1][4].startswith("ended"), 20),
              what + ": the follower ended and stayed: %r" % run.splits())
        screen = run.ask("screen %s" % follower)
        check("first late line" in screen and "second late line" in screen,
              what + ": the text kept: %r" % screen)
    finally:
        run.stop()


def agent_input(root):
    # A stand-in agent notes its arguments and every line it is given.
    stubs = os.path.join(root, "stubs")
    os.makedirs(stubs)
    got = os.path.join(root, "agent-got")
    with open(os.path.join(stubs, "claude"), "w") as f:
        f.write("#!/bin/sh\nprintf 'args:%%s\\n' \"$*\" > '%s'\nprintf 'ready> '\n"
                "while IFS= read -r line; do printf '%%s\\n' \"$line\" >> '%s'; done\n"
                % (got, got))
    os.chmod(os.path.join(stubs, "claude"), 0o755)
    source = os.path.join(root, "talk.txt")
    with open(source, "w") as f:
        f.write("earlier line one\nearlier line two\n")
    with open(source) as stdin:
        run = Run(root, KIVOTERM, stdin, ("--agent", "claude", "--", "--go", "it's"), stubs)
    try:
        check(run.up(), "agent: the control port opens")
        lines = wait_for(lambda: "earlier line two" in open(got).read() if os.path.exists(got)
                         else False, 30)
        text = open(got).read() if os.path.exists(got) else ""
        check(lines and text.splitlines() == [
            "args:--model claude-haiku-5-5 --go it's",
            "What follows is the earlier conversation with this project. Continue the work "
            "from where it ends.", "", "earlier line one", "earlier line two"],
            "agent: given the text after the lead: %r" % text)
        check(len(run.splits()) == 1 and run.buffers() == [],
              "agent: one split, no private file: %r" % run.splits())
    finally:
        run.stop()


def empty_input(root):
    with open(os.devnull) as stdin:
        run = Run(root, KIVOTERM, stdin)
    try:
        check(run.up(), "empty: the control port opens")
        first = run.splits()[0][0].rstrip("*")
        run.ask("type %s \"echo shell-$((6*7))\\r\"" % first)
        check(wait_for(screen_holds(run, first, "shell-42"), 30), "empty: the shell runs")
        # The input was judged at start, long before the shell's answer.
        check(len(run.splits()) == 1 and run.buffers() == [],
              "empty: one split, no private file: %r" % run.splits())
    finally:
        run.stop()


def main():
    tool = os.path.join(os.path.dirname(KIVOTERM), "kivotool")
    cases = [("waiting", waiting_text), ("empty", empty_input), ("agent", agent_input)]
    if os.access(tool, os.X_OK):
        cases.append(("follow with the tool", lambda r: quiet_pipe(r, KIVOTERM, True)))
        # The follower runs in the session host: it is stopped all the same.
        cases.append(("follow in the session host",
                      lambda r: quiet_pipe(r, KIVOTERM, True, hosted=True)))
    else:
        print("skipped the follow case with the tool: kivotool is not built beside kivoterm")
    for name, case in cases + [("follow without the tool", None)]:
        root = tempfile.mkdtemp(prefix="kivo-piped-")
        try:
            if case is None:
                # A copy of the program alone in a folder has no kivotool beside it.
                lone = os.path.join(root, "lone")
                os.makedirs(lone)
                shutil.copy(KIVOTERM, os.path.join(lone, "kivoterm"))
                quiet_pipe(root, os.path.join(lone, "kivoterm"), False)
            else:
                case(root)
        finally:
            shutil.rmtree(root, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
