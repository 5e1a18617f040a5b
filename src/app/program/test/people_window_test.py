#!/usr/bin/python3
# The people and chat panels of the built program under Xvfb on the demo people
# (KIVOTERM_PEOPLE_FAKE): where their windows open on the screen given, pictures of the chat
# panel before and after the group "Family" is clicked, the chat command refused without an
# account, the Add sheet's QR code read back by zbarimg from a picture of the panel, the people
# command's state of the panel, and the toast command; both panels' windows owned by the terminal window (xprop),
# at their sizes, listed, focused, moved and clicked through `panel`.
# Usage: people_window_test.py KIVOTERM WIDTH HEIGHT (under xvfb-run with a screen that size).
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

from ctl_wire import Program, check, finish, glyph_store, make_key, missing, \
    picture_when_whole, program_env, shot_asked, test_home, wait_for, window_named

KIVOTERM = sys.argv[1]
SCREEN_W, SCREEN_H = int(sys.argv[2]), int(sys.argv[3])


def main():
    if missing("xdotool", "xprop", "zbarimg", "identify"):
        return 0
    root = tempfile.mkdtemp(prefix="kivo-people-")
    program = None
    try:
        key = make_key(7)
        home, run = test_home(root, key, "read,type,run,rules,config,history",
                              "ai_control = on\nshell = /bin/sh\nblink_ms = 0\n", "people",
                              said_yes=True)
        env = program_env(home, run, HOME=home, KIVOTERM_CPU="1", KIVOTERM_PEOPLE_FAKE="1",
                          KL_MSDF_DIR=glyph_store(KIVOTERM))
        program = Program(KIVOTERM, home, run, key, env, args=("--fresh",))
        port = program.ask
        if not check(program.up(),
                     "the control port did not answer"):
            return 1

        def geometry(win):
            out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", win],
                                 capture_output=True, text=True).stdout
            return dict(line.split("=", 1) for line in out.split())

        def picture(panel, name):
            """A picture of the panel's next frame, once its PNG is written whole."""
            path = os.path.join(root, name + ".png")
            os.path.exists(path) and os.remove(path)
            answer = shot_asked(port, "panel shot %s %s" % (panel, path))
            ok = answer == "the next frame goes to the file" and picture_when_whole(path)
            return path if check(ok, "no picture of %s: %r" % (name, answer)) else None

        def frames():
            """The frames the terminal window has drawn."""
            return next(w["frames"] for w in json.loads(port("window list --json")))

        def drawn_again():
            """Waits for the terminal window to draw a frame after what was asked before."""
            since = frames()
            return wait_for(lambda: frames() > since, 10)

        def on_screen(win, what):
            """Whether the window lies wholly inside the screen (checked)."""
            g = geometry(win)
            x, y, w, h = (int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
            return check(x >= 0 and y >= 0 and x + w <= SCREEN_W and y + h <= SCREEN_H,
                         "%s window %s outside the %dx%d screen" % (what, g, SCREEN_W, SCREEN_H))

        def digest(path):
            with open(path, "rb") as f:
                return hashlib.sha256(f.read()).hexdigest()

        def owned(win, what, size, smallest):
            """The panel's window belongs to the terminal window (transient for it, out of the
            taskbar and pager), at its kind's size and smallest size, and listed so."""
            props = subprocess.run(["xprop", "-id", win, "WM_TRANSIENT_FOR", "_NET_WM_STATE",
                                    "WM_NORMAL_HINTS"], capture_output=True, text=True).stdout
            held = props.split("window id # ")[-1].split()[0] if "window id # " in props else "0"
            check(int(held, 16) == int(terminal or 0), "%s transient for %s: %r" %
                  (what, terminal, props))
            check("_NET_WM_STATE_SKIP_TASKBAR" in props and "_NET_WM_STATE_SKIP_PAGER" in props,
                  "%s out of the taskbar: %r" % (what, props))
            check("program specified minimum size: %d by %d" % smallest in props,
                  "%s smallest size: %r" % (what, props))
            g = geometry(win)
            check((int(g["WIDTH"]), int(g["HEIGHT"])) == size, "%s size: %r" % (what, g))
            line = wait_for(lambda: next((l for l in port("panel list").splitlines()
                                          if l.startswith(what + "\topen\t")), None), 10) or ""
            check(line.startswith(what + "\topen\towner=w1\towned=yes\t") and
                  (",%d,%d\t" % size) in line, "%s in panel list: %r" % (what, line))

        terminal = program.first_window()
        check(port("panel list").splitlines()[2:] == ["chat\tclosed", "people\tclosed"],
              "chat and people listed closed: %r" % port("panel list"))
        for words in ("focus chat", "move chat 1,1,600,400"):
            check(port("panel " + words) == "error: that panel is not open",
                  "panel %s with the chat closed: %r" % (words, port("panel " + words)))

        # The chat panel: its window inside the screen, the rows of the demo.
        check(port("panel open chat") == "ok", "the chat panel did not open")
        chat = window_named("KivoTerm Chat", 20)
        if check(chat, "no chat window"):
            on_screen(chat, "chat")
            owned(chat, "chat", (820, 600), (520, 380))
        # The demo fills the panels only: the chat command needs a signed-in account.
        for words in ("status", "outbox", "list"):
            check(port("chat " + words) == "error: not signed in",
                  "chat %s without an account: %r" % (words, port("chat " + words)))
        first = picture("chat", "chat-first")
        check(port("panel focus chat") == "selected Mia\nstate contact\nwritten 0",
              "panel focus chat: %r" % port("panel focus chat"))
        # The group row: below four contacts, the request and the Groups heading (at scale 1).
        check(port("panel click chat 60 328") == "ok", "click on Family")
        check(port("panel focus chat") == "selected Family\nstate group\nwritten 0",
              "panel focus chat on the group: %r" % port("panel focus chat"))
        family = picture("chat", "chat-family")
        if first and family:
            check(digest(first) != digest(family), "the group's conversation looks like the first")
            colours = subprocess.run(["identify", "-format", "%k", family],
                                     capture_output=True, text=True).stdout.strip()
            check(colours.isdigit() and int(colours) > 8, "the chat panel is nearly blank: %s" % colours)

        # Moved through the port; a click with --owner goes to the terminal window, whose left
        # split takes the focus, and the chat keeps its selection.
        check(port("panel move chat 100,100,900,650") == "ok", "panel move chat")
        check(wait_for(lambda: "\t100,100,900,650\t" in port("panel list"), 10),
              "the chat moved: %r" % port("panel list"))
        check(port("panel move chat 1,2,3") == "error: panel move takes X,Y,W,H", "move: 3 numbers")
        check(port("split 1 right") == "2", "a second split")
        check(port("panel click chat 20 200 --owner") == "ok", "panel click chat --owner")
        check(wait_for(lambda: port("splits").startswith("1*"), 10),
              "the owner's left split focused: %r" % port("splits"))
        check(port("panel focus chat").startswith("selected Family\n"),
              "the chat was not clicked: %r" % port("panel focus chat"))

        # The people command: the panel closed, then open with its first contact picked.
        state = port("people")
        check(state.startswith("open false\nperson \n") and state.endswith("\npeople 5\nwaiting 0"),
              "people with the panel closed: %r" % state)
        check(port("people state --json").startswith('{"open":false,'),
              "people state --json closed: %r" % port("people state --json"))
        check(port("people list") == "error: people [state] [--json]",
              "people list: %r" % port("people list"))
        check(port("panel focus people") == "error: that panel is not open",
              "panel focus people, closed: %r" % port("panel focus people"))
        # The people panel: the Add sheet's QR tab, read back by zbarimg.
        check(port("panel open people") == "ok", "the people panel did not open")
        people = window_named("KivoTerm People", 20)

        def people_json():
            return json.loads(port("people --json"))
        picked = wait_for(lambda: people_json()["person"], 20)
        check(picked, "the first contact picked: %r" % people_json())
        shown = people_json()
        check(shown["open"] and shown["sheet"] == "none" and not shown["menu"] and
              shown["people"] == 5, "people --json open: %r" % shown)
        check(port("panel focus people") == port("people state"),
              "panel focus people: %r" % port("panel focus people"))
        if check(people, "no people window"):
            on_screen(people, "people")
            owned(people, "people", (980, 700), (640, 500))
            subprocess.run(["xdotool", "key", "--window", people, "ctrl+n"], check=True)
            check(wait_for(lambda: people_json()["sheet"] == "add", 10),
                  "the Add sheet in people --json: %r" % people_json())
            subprocess.run(["xdotool", "key", "--window", people, "ctrl+3"], check=True)

            # The key comes through X, after the port's answers: pictures until the QR tab shows.
            def qr_read():
                qr = picture("people", "people-qr")
                return qr and subprocess.run(["zbarimg", "-q", "--raw", qr], capture_output=True,
                                             text=True).stdout.strip()
            read = wait_for(qr_read, 30)
            check(read and read.startswith("https://kivo.example/add/") and len(read) == 37,
                  "the QR code reads %r" % read)

        # Toasts: made, pressed where they have no button, hovered and closed.
        # A toast's parts are where its last drawing put them; its close button shows hovered.
        check(port("toast hello world") == "toasts 1\nhello\tworld\t\n", "toast made")
        check(drawn_again(), "the toast drawn")
        check(port("toast press 1") == "error: no such part", "no button on the toast")
        check(port("toast press hover") == "ok", "toast hovered")
        check(drawn_again(), "the hovered toast drawn")
        check(port("toast press close") == "ok", "toast closed")
        check(port("toast") == "toasts 0\n", "no toast left")
    finally:
        if program:
            program.stop()
        shutil.rmtree(root, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
