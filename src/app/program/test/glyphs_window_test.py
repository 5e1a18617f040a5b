#!/usr/bin/python3
# Windows drawn again when the glyphs they lacked arrive: the built program under Xvfb with a
# glyph store of its own that starts empty, and drawing that never waits for glyphs, so every new
# letter is first drawn missing. Text with letters that nothing drew before goes into
# Preferences' search, the chat's composer, the people panel's search and a split; once each
# window says it drew a frame with no glyph missing (`panel list`, `window list --json`), what
# the X server shows of it (import) must come to be what a fresh frame of it shows (`panel shot`,
# `shot`): no letter left out.
# Usage: glyphs_window_test.py KIVOTERM (under xvfb-run).
import json
import os
import shutil
import subprocess
import sys
import tempfile

from ctl_wire import Program, check, shot_asked, finish, make_key, missing, program_env, split_ids, \
    test_home, wait_for, window_named

KIVOTERM = sys.argv[1]
# A blinking caret may stand in one picture and not the other.
CARET_PIXELS = 40


def differing(a, b):
    r = subprocess.run(["compare", "-metric", "AE", "-fuzz", "12%", a, b, "null:"],
                       capture_output=True, text=True)
    try:
        return float(r.stderr.split()[0])
    except (IndexError, ValueError):
        return float("inf")  # the sizes differ


def shown_as(window, fresh, path):
    """Whether what the server shows of the window comes to be the fresh frame: the pixels that
    differ at the last look."""
    last = [float("inf")]

    def same():
        subprocess.run(["import", "-silent", "-window", window, path], check=True)
        last[0] = differing(path, fresh)
        return last[0] <= CARET_PIXELS
    wait_for(same, 30, every=0.5)
    return last[0]


def terminal_state(port):
    """The terminal window's frames drawn, and whether the last one lacked no glyph."""
    try:
        w = json.loads(port("window list --json"))[0]
        return w["frames"], w["text"] == "whole"
    except (ValueError, IndexError, KeyError):
        return 0, False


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
                              "system_meters = off\n", "glyphs")
        store = os.path.join(root, "store")
        os.makedirs(store)
        env = program_env(home, run, HOME=home, PS1="$ ", ENV="", KIVOTERM_CPU="1",
                          KIVOTERM_PEOPLE_FAKE="1", KL_MSDF_DIR=store)
        program = Program(KIVOTERM, home, run, key, env)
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

        # A split's row, through the terminal views' own glyph requests.
        before = terminal_state(port)[0]
        port('type %s "echo Ålesund Þórshöfn\\r"' % split)
        check(wait_for(lambda: "Þórshöfn\n" in port("screen %s" % split) + "\n", 20),
              "the split shows the line: %r" % port("screen %s" % split))
        check(drawn_whole(lambda: terminal_state(port), before), "the terminal never drew its text "
              "whole: %r" % port("window list --json"))
        fresh = os.path.join(root, "terminal-fresh.png")
        shot_asked(port, "shot %s" % fresh)
        if check(wait_for(lambda: os.path.exists(fresh), 20), "no shot of the terminal"):
            shown = os.path.join(root, "terminal-shown.png")
            n = shown_as(terminal, fresh, shown)
            check(n <= CARET_PIXELS, "the terminal window shows %s pixels other than its next "
                  "frame: %s %s" % (n, shown, fresh))
    finally:
        if program:
            program.stop()
        if not os.environ.get("KIVO_KEEP"):
            shutil.rmtree(root, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
