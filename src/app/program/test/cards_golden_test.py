#!/usr/bin/python3
# The cards of the built program under Xvfb against golden pictures, each compared with
# ImageMagick's `compare -fuzz`: a seeded stack of four toasts (the two newest and "2 more"),
# the notifications list of two seeded items, a job card of a seeded job that has ended
# ("Closed"), the alarm prompt opened from the window menu ("Text to watch for") and the close
# confirmation of a busy tab (232 px wide at least), both in the question panel's window of
# their own, a program's wish to set the clipboard asked over the status line (a `ctl shot`
# picture of the line), the "Share this split" sheet in the question panel's window, and the tab
# strip with a colour tag, a pin
# and the marks of commands that ended in hidden tabs, as it fits, squeezes and scrolls; and a
# tab dragged off the strip torn out into a window of its own. The states are made through the
# control port in a test home. KIVO_WRITE_GOLDEN=1 writes the pictures instead
# (test/golden/regenerate-cards.sh). Usage: cards_golden_test.py KIVOTERM (under xvfb-run).
import os
import shutil
import subprocess
import sys
import tempfile
import time

from ctl_wire import Program, check, shot_asked, finish, glyph_store, make_key, missing, program_env, \
    split_ids, test_home, text_whole, wait_for

KIVOTERM = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "golden")
WRITE = os.environ.get("KIVO_WRITE_GOLDEN") == "1"
# Text may land a step of a channel apart where glyphs sit in other places of the glyph pages.
FUZZ = "12%"
SHARE = 0.004  # of the window's pixels that may differ beyond the fuzz
# The running program's port, through which its windows draw a frame lacking no glyph before a
# picture is taken.
ASK = None


def settled(window, got):
    """The window's picture into GOT once the frames after the last change are drawn: every
    window drew a frame that lacked no glyph, then two pictures half a second apart the same,
    and not of one colour (a window shown before its first frame is drawn is all black)."""
    before = got + ".before.png"
    if ASK:
        check(text_whole(ASK, os.path.dirname(got)), "the windows drew their text whole")

    def same():
        subprocess.run(["import", "-silent", "-window", window, got], check=True)
        colours = subprocess.run(["identify", "-format", "%k", got], capture_output=True,
                                 text=True).stdout.strip()
        agree = os.path.exists(before) and subprocess.run(
            ["compare", "-metric", "AE", before, got, "null:"], capture_output=True,
            text=True).stderr.strip() == "0"
        shutil.copyfile(got, before)
        return agree and colours not in ("", "1")
    check(wait_for(same, 30, every=0.5), "the window's picture settles")
    os.remove(before)


def shot(window, name, root, rows=0):
    """The window's picture (its top `rows` rows when given) against test/golden/NAME.png."""
    # The pointer far from every card and button, so nothing shows hover.
    subprocess.run(["xdotool", "mousemove", "1279", "799"], check=False)
    got = os.path.join(root, name + ".png")
    settled(window, got)
    if rows:
        subprocess.run(["mogrify", "-crop", "x%d+0+0" % rows, "+repage", got], check=True)
    against_golden(got, name, root)


def against_golden(got, name, root, say=True):
    """Whether the picture GOT matches test/golden/NAME.png (written instead with
    KIVO_WRITE_GOLDEN=1); a mismatch is a failed check when `say`."""
    golden = os.path.join(GOLDEN, name + ".png")
    if WRITE:
        shutil.copyfile(got, golden)
        return True
    if not os.path.exists(golden):
        check(False, "%s: no golden picture (test/golden/regenerate-cards.sh)" % name)
        return False
    r = subprocess.run(["compare", "-metric", "AE", "-fuzz", FUZZ, got, golden,
                        os.path.join(root, name + "-diff.png")],
                       capture_output=True, text=True)
    size = subprocess.run(["identify", "-format", "%w %h", got], capture_output=True,
                          text=True).stdout.split()
    pixels = int(size[0]) * int(size[1]) if len(size) == 2 else 1
    try:
        differ = float(r.stderr.split()[0])
    except (IndexError, ValueError):
        differ = pixels  # the sizes differ: compare gives no count
    if differ > SHARE * pixels:
        if say:
            kept = os.path.join(tempfile.gettempdir(), name + ".png")
            shutil.copyfile(got, kept)
            check(False, "%s: %d of %d pixels differ (kept as %s): %s" %
                  (name, differ, pixels, kept, r.stderr.strip()))
        return False
    return True


def port_shot(port, name, root, bottom=0):
    """The next frame of the focused window that lacks no glyph as the control port's `shot`
    writes it (its bottom `bottom` rows when given): the file, or None when none came."""
    got = os.path.join(root, name + ".png")
    if os.path.exists(got):
        os.remove(got)
    shot_asked(port, "shot %s" % got)
    if not wait_for(lambda: os.path.exists(got) and os.path.getsize(got) > 100, 20):
        return None
    if bottom:
        subprocess.run(["mogrify", "-gravity", "south", "-crop", "x%d+0+0" % bottom, "+repage",
                        got], check=True)
    return got


def question_window(main):
    """The question panel's window (titled as the terminal windows are, but not the main one)
    once it is shown; none when it does not come."""
    def shown():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^KivoTerm$"],
                               capture_output=True, text=True).stdout.split()
        return [w for w in found if w != main]
    found = wait_for(shown, 20)
    check(bool(found), "the question panel's window is shown")
    return found[0] if found else None


def main():
    if missing("import", "compare", "identify", "xdotool"):
        return 0
    root = tempfile.mkdtemp(prefix="kivo-cards-")
    program = None
    try:
        key = make_key(3)
        home, run = test_home(root, key, "read,type,run,rules,config,history",
                              "ai_control = on\nshell = /bin/sh\nblink_ms = 0\ntheme = voidlight\n"
                              "status_line = on\n", "cards", said_yes=True)
        # One glyph store for every test run, as the other window tests share: the common
        # glyphs are there from the start, drawn from their fields.
        # One friend to share a split with, through a relay folder of the test's own.
        relay = os.path.join(root, "relay")
        os.makedirs(relay)
        env = program_env(home, run, HOME=home, PS1="$ ", ENV="",
                          KL_MSDF_DIR=glyph_store(KIVOTERM), KIVOTERM_WATCH_RELAY=relay,
                          KIVOTERM_WATCH_NAME="Ann", KIVOTERM_WATCH_FRIENDS="Bob")
        # AI control is turned on by the person at its card: Tab reaches "Allow".
        program = Program(KIVOTERM, home, run, key, env, args=("--fresh",))
        port = program.ask
        global ASK
        ASK = port
        if not program.up():
            check(False, "the control port did not answer: %s" % port("version"))
            return 1
        window = program.first_window()
        if not window:
            check(False, "no window shown")
            return 1
        one = wait_for(lambda: split_ids(port("splits")))[0]
        # The shell's prompt is up before any picture.
        port("wait %s --pattern \"^[$] ?$\" --timeout 30" % one)

        # The notifications list: two items, so "Dismiss all" shows.
        check(port('notifications seed contact_request '
                  '"{\\"title\\":\\"Ana Lima\\",\\"body\\":\\"would like to be your contact.\\"}"')
              == "ok", "seeded a request")
        check(port('notifications seed device_added '
                  '"{\\"body\\":\\"A computer called studio was added to your account.\\"}"')
              == "ok", "seeded a computer")
        check(port("notifications open") == "ok", "list opened")
        # Above the status line, which names the test's own folder.
        shot(window, "cards_notifications", root, rows=576)
        check(port("notifications dismiss-all") == "ok", "list emptied")

        # A job card of a job that has ended: its state says "Closed", its button "Close".
        check(port('jobs seed "Refactor the parser" 187 gone /home/u/src/kivo') == "ok", "job seeded")
        shot(window, "cards_job", root)
        port("tab new")  # a tab without the job

        # A program's wish to set the clipboard: its question over the status line up to its
        # buttons, which stand over the line's own controls (in a tab of its own, gone again
        # before the other pictures).
        asking = port("tab new")
        ask_split = split_ids(port("splits"))[-1]
        port("wait %s --pattern \"^[$] ?$\" --timeout 30" % ask_split)
        port("type %s \"printf '\\033]52;c;aGVsbG8=\\007'\\r\"" % ask_split)
        if WRITE:
            time.sleep(3)
        got = [None]

        def question_drawn():
            got[0] = port_shot(port, "cards_clipboard", root, bottom=24)
            return got[0] and against_golden(got[0], "cards_clipboard", root, say=False)
        if not wait_for(question_drawn, 30, every=0.5) and got[0]:
            against_golden(got[0], "cards_clipboard", root)
        # Its Deny button, the last before the keep-running button, turns such wishes down.
        size = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                              capture_output=True, text=True).stdout
        geo = dict(l.split("=", 1) for l in size.split() if "=" in l)
        subprocess.run(["xdotool", "mousemove", "--window", window,
                        str(int(geo["WIDTH"]) - 8 - 24 - 8 - 16), str(int(geo["HEIGHT"]) - 12),
                        "click", "1"], check=False)
        check(wait_for(lambda: port("get program_clipboard") == "deny", 10),
              "Deny answered the question: %r" % port("get program_clipboard"))
        # The "Share this split" sheet in the question panel's window, sized from the sheet as
        # drawn: every row, its descriptions and notes, and the Share and Cancel buttons whole.
        check(port("watch %s ask" % ask_split) == "asking", "the share sheet opens")
        got = [None]

        def sheet_drawn():
            if not port("panel list").splitlines()[1].startswith("question\topen\t"):
                return False
            path = os.path.join(root, "cards_share.png")
            if os.path.exists(path):
                os.remove(path)
            port("panel shot question %s" % path)
            if not wait_for(lambda: os.path.exists(path) and os.path.getsize(path) > 100, 10):
                return False
            got[0] = path
            return against_golden(path, "cards_share", root, say=False)
        if WRITE:
            wait_for(lambda: port("panel list").splitlines()[1].startswith("question\topen\t"), 20)
            time.sleep(3)
        if not wait_for(sheet_drawn, 30, every=0.5) and got[0]:
            against_golden(got[0], "cards_share", root)
        check(port("panel close question") == "ok", "the sheet closed")
        wait_for(lambda: port("panel list").splitlines()[1] == "question\tclosed", 20)
        port("tab close %s --force" % asking)
        check(wait_for(lambda: len(port("tab list").splitlines()) == 2, 10),
              "the asking tab closed: %r" % port("tab list"))


        # The alarm prompt from the window menu: its page, then the entry.
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=False)
        # The menu is drawn in the window itself, so its keys are taken in the order typed; the
        # steps that open the menu or a page wait for it to show before the next keys.
        for keys, shown in ((["shift+F10"], "open\t"), (["slash"], None),
                            (["type", "alarm"], None), (["Return"], "open\tAlarm\t"),
                            (["slash"], None), (["type", "matches"], None), (["Return"], None)):
            if keys[0] == "type":
                subprocess.run(["xdotool", "type", "--delay", "60", keys[1]], check=False)
            else:
                subprocess.run(["xdotool", "key", "--delay", "60", *keys], check=False)
            if shown:
                check(wait_for(lambda: port("menu --focus").startswith(shown), 20),
                      "the menu shows %r: %r" % (shown, port("menu --focus")))
        question = question_window(window)
        if question:
            shot(question, "cards_alarm", root)
        subprocess.run(["xdotool", "key", "Escape"], check=False)
        wait_for(lambda: port("panel list").startswith("prefs\tclosed\nquestion\tclosed"), 20)

        # The close confirmation of a tab whose program runs.
        splits = [l.split("\t")[0].rstrip("*") for l in port("splits").splitlines()]
        two = splits[-1]
        # The shell sends no prompt marks: the tab is busy once its program runs (a number no
        # other test's sleep takes, to tell it apart).
        port('type %s "sleep 3071\\r"' % two)
        check(wait_for(lambda: subprocess.run(["pgrep", "-x", "-f", "sleep 3071"],
                                              capture_output=True).returncode == 0, 20),
              "the command runs")
        answer = port("tab close")
        check(answer.startswith("asked"), "the busy tab asks: %r" % answer)
        question = question_window(window)
        if question:
            shot(question, "cards_close", root)
        subprocess.run(["xdotool", "key", "Escape"], check=False)
        wait_for(lambda: port("panel list").startswith("prefs\tclosed\nquestion\tclosed"), 20)

        # Four toasts: the two newest and "2 more".
        for n in range(4):
            port("toast Build%d finished" % n)
        shot(window, "cards_toasts", root)

        # The strip with a colour tag, a pin and the marks of commands that ended in hidden
        # tabs (one failed, one not), as it fits, squeezes and scrolls.
        check(port("tab colour t1 leaf") == "Leaf", "tab coloured")
        check(port("tab pin t1") == "pinned", "tab pinned")
        for title, status in (("tests", 1), ("build", 0)):
            made = port('tab new --title %s -e sh -c "sleep 2; printf \'\\033]133;C\\007\'; '
                       'printf \'\\033]133;D;%d\\007\'; sleep 600"' % (title, status))
            check(made.startswith("t"), "tab made: %r" % made)
            port("tab select t1")
        check(wait_for(lambda: "done-failed" in port("tab list") and "done-ok" in port("tab list"),
                       30), "the hidden tabs' marks: %r" % port("tab list"))
        shot(window, "strip_fit", root, 44)
        # Two long titles no longer fit at their natural widths; ten more scroll.
        for n in range(2):
            port('tab new --title "a long title of tab %d" --background' % n)
        shot(window, "strip_squeeze", root, 44)
        for n in range(2, 12):
            port('tab new --title "a long title of tab %d" --background' % n)
        shot(window, "strip_scroll", root, 44)

        # The current tab dragged well below the strip is torn out into a window of its own.
        subprocess.run(["xdotool", "mousemove", "--window", window, "100", "20",
                        "mousedown", "1"], check=False)
        for y in (30, 60, 100, 160):
            subprocess.run(["xdotool", "mousemove", "--window", window, "110", str(y)],
                           check=False)
            time.sleep(0.15)
        subprocess.run(["xdotool", "mouseup", "1"], check=False)
        check(wait_for(lambda: len([l for l in port("window list").splitlines() if l]) == 2, 20),
              "a torn tab in a window of its own: %r" % port("window list"))
    finally:
        if program:
            program.stop()
        shutil.rmtree(root, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
