#!/usr/bin/python3
# Windows drawn again when the glyphs they lacked arrive: the built program under Xvfb with a
# glyph store of its own that starts empty, and drawing that never waits for glyphs, so every new
# letter is first drawn missing. Text with letters that nothing drew before goes into
# Preferences' search, the chat's composer, the people panel's search and a split; once each
# panel says it drew a frame with no glyph missing (`panel list`), what the X server shows of it
# (import) must come to be what a fresh frame of it shows (`panel shot`): no letter left out.
# A split's shot (`shot`) asked as soon as it shows such letters is of a frame with them made
# (not of one that leaves them out), and the X server comes to show that frame.
# Usage: glyphs_window_test.py KIVOTERM (under xvfb-run).
import os
import re
import shutil
import subprocess
import sys
import tempfile

from ctl_wire import Program, check, finish, make_key, missing, picture_when_whole, pixels_differing, \
    program_env, shot_asked, split_ids, test_home, wait_for, window_named

KIVOTERM = sys.argv[1]
# A blinking caret may stand in one picture and not the other.
CARET_PIXELS = 40


def shown_as(window, fresh, path):
    """Whether what the server shows of the window comes to be the fresh frame: the pixels that
    differ at the last look."""
    last = [float("inf")]

    def same():
        subprocess.run(["import", "-silent", "-window", window, path], check=True)
        last[0] = pixels_differing(path, fresh)
        return last[0] <= CARET_PIXELS
    wait_for(same, 30, every=0.5)
    return last[0]


# Lines a split prints over a cleared screen, each with letters no frame drew before, in as
# many columns as BLANK takes.
TERMINAL_LINES = [
    ("letters", "ÞÐÝÚÍÓþð"),
    ("bold letters, a face no row drew before", "\x1b[1mΔΘΛΞΠΣΦΨ\x1b[m"),
    ("italic letters, another such face", "\x1b[3mЖЗИЛФЦШЯ\x1b[m"),
]
BLANK = " " * 8
# Eight letters drawn are some 500 pixels apart from blanks (beyond the fuzz): fewer than half
# that, letters left out.
LETTERS_PIXELS = 250


def printf_format(text):
    """The text as sh's printf format, every byte outside printable ASCII as an octal escape:
    the typed command shows none of its letters."""
    return "".join(chr(b) if 32 <= b < 127 and chr(b) not in "\\'%" else "\\%03o" % b
                   for b in text.encode())


def panel_state(port, name):
    """A panel's frames drawn, and whether the last one lacked no glyph."""
    for line in port("panel list").splitlines():
        fields = dict(f.split("=", 1) for f in line.split("\t") if "=" in f)
        if line.startswith(name + "\t") and fields.get("drawn", "").isdigit():
            return int(fields["drawn"]), fields.get("text") == "whole"
    return 0, False


def drawn_whole(state, before):
    """Waits for a frame after the first `before` that lacks no glyph: whether one came."""
    return wait_for(lambda: (lambda n, whole: n > before and whole)(*state()), 60)


def main():
    if missing("xdotool", "import", "compare"):
        return 0
    root = tempfile.mkdtemp(prefix="kivo-glyphs-")
    program = None
    try:
        key = make_key(5)
        # The status line's meters off: a sample of theirs after the shot would stand between
        # what the server shows and the frame it is compared with.
        home, run = test_home(root, key, "read,type,run,rules,config,history",
                              "ai_control = on\nshell = /bin/sh\nblink_ms = 0\n"
                              "system_meters = off\n", "glyphs", said_yes=True)
        store = os.path.join(root, "store")
        os.makedirs(store)
        env = program_env(home, run, HOME=home, PS1="$ ", ENV="", KIVOTERM_CPU="1",
                          KIVOTERM_PEOPLE_FAKE="1", KL_MSDF_DIR=store)
        program = Program(KIVOTERM, home, run, key, env, args=("--fresh",))
        port = program.ask
        if not check(program.up(), "the control port did not answer"):
            return 1
        terminal = program.first_window()
        split = wait_for(lambda: split_ids(port("splits")))[0]

        def compare_panel(name, title, text):
            check(port("panel open %s" % name) == "ok", "%s opened" % name)
            window = window_named(title, 20)
            if not check(window, "no %s window" % name):
                return
            wait_for(lambda: "\tdrawn=0\t" not in port("panel list"), 20)
            state = lambda: panel_state(port, name)
            before = state()[0]
            check(port("panel type %s %s" % (name, text)) == "ok", "typed into %s" % name)
            check(drawn_whole(state, before),
                  "%s never drew its text whole: %r" % (name, port("panel list")))
            fresh = os.path.join(root, name + "-fresh.png")
            port("panel shot %s %s" % (name, fresh))
            if check(wait_for(lambda: os.path.exists(fresh), 20), "no shot of %s" % name):
                shown = os.path.join(root, name + "-shown.png")
                n = shown_as(window, fresh, shown)
                check(n <= CARET_PIXELS, "%s shows %s pixels other than its next frame "
                      "(letters left out): %s %s" % (name, n, shown, fresh))
            port("panel close %s" % name)

        compare_panel("prefs", "KivoTerm Preferences", '"Blåbærsyltetøy ÆØÅ"')
        compare_panel("chat", "KivoTerm Chat", '"Smørbrød på høyfjellet"')
        compare_panel("people", "KivoTerm People", '"Ærøskøbing"')

        # A split's rows, through the terminal views' own glyph requests: the blank line first,
        # then each line of new letters, shot as soon as the split shows it (while its letters
        # are being made).
        def printed(name, text, shown):
            port('type %s "printf \'\\033[H\\033[2J%s\'\\r"' % (split, printf_format(text)))
            first = lambda: (port("screen %s" % split).splitlines() or [""])[0]
            check(wait_for(lambda: first().rstrip() == shown + "$", 20, every=0.02),
                  "the split shows the %s: %r" % (name, first()))
            path = os.path.join(root, "terminal-%s.png" % name.split()[0])
            check(shot_asked(port, "shot %s" % path) == "the next frame goes to the file",
                  "shot of the %s" % name)
            return path if check(picture_when_whole(path), "no shot of the %s" % name) else None

        blank = printed("blank line", BLANK, BLANK)
        for name, text in TERMINAL_LINES:
            fresh = printed(name, text, re.sub("\x1b\\[[0-9]*m", "", text))
            if not (blank and fresh):
                continue
            n = pixels_differing(fresh, blank)
            check(n >= LETTERS_PIXELS, "the terminal never drew its %s whole: its shot has %s "
                  "pixels other than the blank line's (%s %s)" % (name, n, fresh, blank))
            shown = os.path.join(root, "terminal-shown.png")
            n = shown_as(terminal, fresh, shown)
            check(n <= CARET_PIXELS, "the terminal window shows %s pixels other than its shot "
                  "of the %s: %s %s" % (n, name, shown, fresh))
    finally:
        if program:
            program.stop()
        if not os.environ.get("KIVO_KEEP"):
            shutil.rmtree(root, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
