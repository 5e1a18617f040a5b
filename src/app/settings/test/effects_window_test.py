#!/usr/bin/python3
# What a setting's change does in the built program under Xvfb, read back from the part of the
# program that uses it: each row of the table is changed through the control port in a running
# window and must reach its reader at once (the title bar's items, the watchdog that reads the
# settings file, the Activity card's table, the agent coach, the scrolling keys, the quick
# terminal's key, the time-stamp column, the secret mask, the split's memory, the background
# picture and the scene), and the same rows written in kivorc must be in force from the start.
# A second table runs commands under the history settings and reads what the history file and
# its output store kept; with a log that cannot be opened the shell is still told the terminal
# records its commands; and the time column, shown and taken away, changes the columns the split's
# program is told of.
# Usage: effects_window_test.py KIVOTERM (run under xvfb-run).
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "program",
                                "test"))
from ctl_wire import Program, check, failures, finish, make_key, program_env, settled, \
    split_ids, test_home, wait_for  # noqa: E402

KIVOTERM = sys.argv[1]
KEY = make_key(5)
SECRET = "api_key=sk-abcdefghijklmnopqrstuvwxyz0123456789ABCD"


def has(text):
    return lambda answer: text in answer


def lacks(text):
    return lambda answer: text not in answer


# key, value, the probe's words (SPLIT stands for the split; "FIRST; PROBE" asks FIRST before
# each probe), what the probe answers with the default in force, and what it answers once the
# new value is.
ROWS = [
    ("title_folder", "off", "title-bar", has("folder\tshown"), has("folder\toff")),
    ("title_program", "off", "title-bar", has("program\tshown"), has("program\toff")),
    ("title_mark", "off", "title-bar", lacks("mark\toff"), has("mark\toff")),
    ("title_git", "off", "title-bar", lacks("git\toff"), has("git\toff")),
    ("title_counts", "off", "title-bar", lacks("counts\toff"), has("counts\toff")),
    ("watchdog", "off", "watchdog", has("watchdog report"), has("watchdog off")),
    ("watchdog_seconds", "300", "watchdog", has("limit 120"), has("limit 300")),
    ("activity_sort", "memory", "activity", has("sort cpu"), has("sort memory")),
    ("activity_group", "off", "activity", has("group true"), has("group false")),
    ("coach", "off", "coach SPLIT", has("on true"), has("on false")),
    ("key_style", "emacs", "key-mode SPLIT", has("style vim"), has("style emacs")),
    ("quick_key", "Ctrl+Alt+T", "quick", lacks("Ctrl+Alt+T"), has("key Ctrl+Alt+T")),
    ("timestamps", "always", "timestamps SPLIT", has("shown false"), has("shown true")),
    ("hide_secrets", "on", "secrets SPLIT", lambda a: a.strip() == "",
     lambda a: a.strip() != "" and not a.startswith("error")),
    ("split_memory", "on", "split-mem SPLIT", lacks("on true"), has("on true")),
    ("background", "forest-night", "background", lacks("shown forest-night"),
     has("shown forest-night")),
    ("background_fade", "40", "background", has("fade 80"), has("fade 40")),
    # A beacon already lit goes out; one fired after stays out.
    ("beacon", "off", "beacon SPLIT fire; beacon SPLIT", has("on true"), has("on false")),
    ("planetarium", "on", "scene", has("scene off"), has("scene planetarium")),
]


# The settings changed before a command runs, the command, whether the history keeps it, and
# whether its output is kept.
HISTORY = [
    ({}, "echo kept111", True, False),
    ({"hist_keep": "off"}, "echo dropped222", False, False),
    ({"hist_keep": "on", "hist_patterns": "zebra"}, "echo zebra333", False, False),
    ({"hist_capture": "on"}, "echo captured444", True, True),
]


def start(root, kivorc, prepare=None):
    home, run = test_home(root, KEY, "read,type,run,config", kivorc, said_yes=True)
    if prepare:
        prepare(home)
    env = program_env(home, run, HOME=home, PS1="$ ", ENV="", KIVOTERM_WATCHDOG_STEP_MS="100")
    t = Program(KIVOTERM, home, run, KEY, env, args=("--fresh",))
    if not check(t.up(), "the control port opens"):
        return t, None
    ids = wait_for(lambda: split_ids(t.ask("splits")), 30)
    if not check(ids, "a split to probe"):
        return t, None
    split = ids[0]
    check(wait_for(lambda: any(l.rstrip().endswith(("$", "#"))
                               for l in t.ask("screen " + split).splitlines()), 30),
          "the shell's prompt")
    # A line the secret mask takes, on the screen before any row is changed.
    t.ask("type %s echo %s\\n" % (split, SECRET))
    # The port itself never hands a secret out: the echoed line and its output come back left out.
    check(wait_for(lambda: t.ask("screen %s" % split).count("looks like a secret") >= 2, 30),
          "the secret shown")
    # Its command ended: the prompt after it is on the screen, so a command asked of the split
    # next finds none still running.
    def prompt_back():
        rows = [l.rstrip() for l in t.ask("screen %s" % split).splitlines() if l.strip()]
        return rows and rows[-1].endswith(("$", "#")) and "looks like a secret" in rows[-2]
    check(wait_for(prompt_back, 30), "the prompt after the secret line")
    return t, split


def probe(t, split, words):
    answer = ""
    for part in words.split("; "):
        answer = t.ask(part.replace("SPLIT", split))
    return answer


def live(root):
    """Each row changed through the port in a running window."""
    t, split = start(os.path.join(root, "live"), "ai_control = on\nshell = /bin/sh\n")
    try:
        if split is None:
            return
        for key, value, words, before, after in ROWS:
            check(before(probe(t, split, words)),
                  "%s before the change: %r" % (key, probe(t, split, words)))
            check(t.ask("set %s %s" % (key, value)) == "%s=%s" % (key, value), "set " + key)
            answer = settled(lambda: probe(t, split, words), after, 15)
            check(after(answer), "%s=%s reaches %s: %r" % (key, value, words, answer))
    finally:
        t.stop()


def from_the_file(root):
    """Every row written in kivorc, in force from the start."""
    lines = "".join("%s = %s\n" % (key, value) for key, value, *_ in ROWS)
    t, split = start(os.path.join(root, "file"), "ai_control = on\nshell = /bin/sh\n" + lines)
    try:
        if split is None:
            return
        for key, value, words, _, after in ROWS:
            answer = settled(lambda: probe(t, split, words), after, 15)
            check(after(answer), "%s = %s from kivorc reaches %s: %r" % (key, value, words,
                                                                        answer))
    finally:
        t.stop()


def stored(folder, text):
    """Whether a file under the folder holds the text."""
    for top, _, names in os.walk(folder):
        for name in names:
            with open(os.path.join(top, name), "rb") as f:
                if text.encode() in f.read():
                    return True
    return False


def ended_blocks(t, split):
    return sum("\tstatus " in l for l in t.ask("blocks " + split).splitlines())


def history(root):
    """Each command of the table run after its settings changed; the history read at the end.
    The split runs the default shell, kivosh from beside the program, which marks its commands."""
    if not check(os.path.exists(os.path.join(os.path.dirname(KIVOTERM), "kivosh")),
                 "kivosh built beside the program"):
        return
    t, split = start(os.path.join(root, "history"), "ai_control = on\n")
    try:
        if split is None:
            return
        data = os.path.join(t.home, "data")
        log = os.path.join(data, "history.log")
        for changes, command, _, _ in HISTORY:
            for key, value in changes.items():
                check(t.ask("set %s %s" % (key, value)) == "%s=%s" % (key, value), "set " + key)
            ended = ended_blocks(t, split)
            t.ask("type %s %s\\n" % (split, command))
            # The command's end as the window saw it: the history has taken it or left it (a
            # command taken for a secret is not named even there).
            check(wait_for(lambda: ended_blocks(t, split) > ended, 30), "%s ran" % command)
        # The log names a command when it starts; its captured output reaches the store only
        # once the history's worker has taken the command's end, a moment after the window saw
        # it: the last output kept is what the reading waits for.
        out = os.path.join(data, "history-output")
        wait_for(lambda: os.path.exists(log) and stored(out, "captured444"), 30)
        for changes, command, kept, output in HISTORY:
            word = command.split()[-1]
            check(os.path.exists(log) and (word.encode() in open(log, "rb").read()) == kept,
                  "%s under %s: %s" % (command, changes, "kept" if kept else "not kept"))
            check(stored(out, word) == output,
                  "%s under %s: output %s" % (command, changes, "kept" if output else "not kept"))
    finally:
        t.stop()


def without_log(root):
    """A history log that cannot be opened: the shell still leaves its commands to the
    terminal, which marks them in its blocks, and keeps no history file of its own."""
    def blocked(home):
        os.makedirs(os.path.join(home, "data", "history.log"))
    t, split = start(os.path.join(root, "no-log"), "ai_control = on\n", blocked)
    try:
        if split is None:
            return
        answer = t.ask("exec %s -- echo records=$KIVOTERM_RECORDS_HISTORY" % split)
        check("records=1" in answer and "echo records=" in answer,
              "the shell is told the terminal records: %r" % answer)
    finally:
        t.stop()


def stamp_column(root):
    """The time column takes its width from the split's lines: the program is told of fewer
    columns when it shows and of the whole width again when it goes."""
    t, split = start(os.path.join(root, "stamps"), "ai_control = on\n")
    try:
        if split is None:
            return

        def columns():
            answer = t.ask("exec %s -- stty size" % split).rsplit("\n", 1)[-1].split()
            return int(answer[1]) if len(answer) == 2 and answer[1].isdigit() else 0
        wide = wait_for(columns, 30)
        check(wide > 0, "the split's columns")
        for value, narrower in (("always", True), ("off", False)):
            check(t.ask("set timestamps %s" % value) == "timestamps=%s" % value,
                  "set timestamps " + value)
            seen = settled(columns, lambda n: 0 < n < wide if narrower else n == wide, 15)
            check(0 < seen < wide if narrower else seen == wide,
                  "timestamps=%s: %d columns, %d without the column" % (value, seen, wide))
    finally:
        t.stop()


def main():
    root = tempfile.mkdtemp(prefix="kivo-set-fx-")
    try:
        live(root)
        if not failures:
            from_the_file(root)
        history(root)
        without_log(root)
        stamp_column(root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


main()
sys.exit(finish())
