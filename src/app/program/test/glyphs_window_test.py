#!/usr/bin/python3
# Windows drawn again when the glyphs they lacked arrive: the built program under Xvfb with a
# glyph store of its own that starts empty, and interface text that never waits for glyphs
# (KIVOTERM_TEXT_WAIT_MS=0), so every new letter is first drawn missing. Text with letters
# that nothing drew before goes into Preferences' search, the chat's composer, the people
# panel's search and a split; once each window is drawn, what the X server shows of it (import)
# must be what a fresh frame of it shows (`panel shot`, `shot`): no letter left out.
# Usage: glyphs_window_test.py KIVOTERM (under xvfb-run).
import os
import shutil
import subprocess
import sys
import tempfile

from ctl_wire import Program, check, finish, make_key, missing, program_env, split_ids, \
    test_home, wait_for, window_named

KIVOTERM = sys.argv[1]
# A blinking caret may stand in one picture and not the other.
CARET_PIXELS = 40


def shown_picture(window, path):
    """What the server shows of the window, once two pictures half a second apart agree."""
    before = path + ".before.png"

    def same():
        subprocess.run(["import", "-silent", "-window", window, path], check=True)
        agree = os.path.exists(before) and subprocess.run(
            ["compare", "-metric", "AE", before, path, "null:"], capture_output=True,
            text=True).stderr.strip() == "0"
        shutil.copyfile(path, before)
        return agree
    wait_for(same, 20, every=0.5)
    return path


def differing(a, b):
    r = subprocess.run(["compare", "-metric", "AE", "-fuzz", "12%", a, b, "null:"],
                       capture_output=True, text=True)
    try:
        return float(r.stderr.split()[0])
    except (IndexError, ValueError):
        return float("inf")  # the sizes differ


def main():
    if missing("xdotool", "import", "compare"):
        return 0
    root = tempfile.mkdtemp(prefix="kivo-glyphs-")
    program = None
    try:
        key = make_key(5)
        home, run = test_home(root, key, "read,type,run,rules,config,history",
                              "ai_control = on\nshell = /bin/sh\nblink_ms = 0\n", "glyphs")
        store = os.path.join(root, "store")
        os.makedirs(store)
        env = program_env(home, run, HOME=home, PS1="$ ", ENV="", KIVOTERM_CPU="1",
                          KIVOTERM_PEOPLE_FAKE="1", KIVOTERM_TEXT_WAIT_MS="0",
                          KL_MSDF_DIR=store)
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
            check(port("panel type %s %s" % (name, text)) == "ok", "typed into %s" % name)
            shown = shown_picture(window, os.path.join(root, name + "-shown.png"))
            fresh = os.path.join(root, name + "-fresh.png")
            port("panel shot %s %s" % (name, fresh))
            if check(wait_for(lambda: os.path.exists(fresh), 20), "no shot of %s" % name):
                n = differing(shown, fresh)
                check(n <= CARET_PIXELS, "%s shows %s pixels other than its next frame "
                      "(letters left out): %s %s" % (name, n, shown, fresh))
            port("panel close %s" % name)

        compare_panel("prefs", "KivoTerm Preferences", '"Blåbærsyltetøy ÆØÅ"')
        compare_panel("chat", "KivoTerm Chat", '"Smørbrød på høyfjellet"')
        compare_panel("people", "KivoTerm People", '"Ærøskøbing"')

        # A split's row, through the terminal views' own glyph requests.
        port('type %s "echo Ålesund Þórshöfn\\r"' % split)
        check(wait_for(lambda: "Þórshöfn\n" in port("screen %s" % split) + "\n", 20),
              "the split shows the line: %r" % port("screen %s" % split))
        shown = shown_picture(terminal, os.path.join(root, "terminal-shown.png"))
        fresh = os.path.join(root, "terminal-fresh.png")
        port("shot %s" % fresh)
        if check(wait_for(lambda: os.path.exists(fresh), 20), "no shot of the terminal"):
            n = differing(shown, fresh)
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
