#!/usr/bin/python3
# The window's strip, cards and panel windows in the built program under Xvfb, through the
# control port, xdotool and `ctl shot` pictures: the tab strip stepping back under every card
# that holds the keyboard (dimmed but for the colour tag, no hover fill, close cross or tip, the
# wheel and a press taken by the card); the panels of a closed window given to the window left;
# closed panels keeping no window and made anew, drawn at KIVOTERM_SCALE; the crash report's
# page in a window of its size; one title for the strip, the window and the port; a close
# question gone once its split was closed by force; a find bar's tip beside its bar; the
# Activity card switching the meters on and standing in a small window by the rule without
# meters; scroll-trace frames with the part of a line the view is shifted by; the
# planetarium's desktop box. KIVO_KEEP=1 keeps the pictures and homes.
# Usage: strip_cards_window_test.py KIVOTERM [strip | panels | more] (run under xvfb-run).
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from ctl_wire import Program, check, shot_asked, finish, glyph_store, make_key, missing, program_env, \
    question_window, split_ids, started_here, test_home, wait_for

KIVOTERM = sys.argv[1]


class Run(Program):
    """A run of the program in a home of its own under ROOT/NAME, its first prompt shown."""

    def __init__(self, root, name, rc="", **env):
        self.root = os.path.join(root, name)
        os.makedirs(self.root)
        key = make_key(5)
        home, run = test_home(self.root, key, "read,type,run,config",
                              "ai_control = on\nshell = /bin/sh\nblink_ms = 0\n" + rc, "strip",
                              said_yes=True)
        self.home = home
        e = program_env(home, run, HOME=home, PS1="$ ", ENV="", KL_MSDF_DIR=glyph_store(KIVOTERM),
                        **env)
        super().__init__(KIVOTERM, home, run, key, e, args=("--fresh",))
        if not self.up():
            raise SystemExit("the control port did not answer: %s" % self.ask("version"))
        self.window = self.first_window()
        self.splits = wait_for(lambda: split_ids(self.ask("splits")))
        self.ask("wait %s --pattern \"^[$] ?$\" --timeout 30" % self.splits[0])

    def shot(self, name, top=0):
        """The focused window's next frame (its top `top` rows when given) as a PIL picture."""
        from PIL import Image
        path = os.path.join(self.root, name.replace(" ", "-") + ".png")
        if os.path.exists(path):
            os.remove(path)
        shot_asked(self.ask, "shot %s" % path)
        if not wait_for(lambda: os.path.exists(path) and os.path.getsize(path) > 100, 20):
            return None
        im = Image.open(path).convert("RGB")
        return im.crop((0, 0, im.width, top)) if top else im

    def settled_shot(self, name, top=0):
        """The first of two pictures in a row that agree (a strip that slides in, a card that
        fades, are drawn to their end first), each of a frame that lacks no glyph."""
        last = [None]

        def agree():
            now = self.shot(name, top)
            was, last[0] = last[0], now
            return now if same(was, now) else None
        return wait_for(agree, 20)

    def current_tab(self):
        return [t["id"] for t in json.loads(self.ask("tab list --json")) if t["active"]]


def xdo(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout


def differing(a, b):
    """How many pixels of two pictures of one size differ by more than the renderer's dither
    (a step or two of a channel in shadows)."""
    from PIL import ImageChops
    diff = ImageChops.difference(a, b).convert("L").point(lambda v: 255 if v > 3 else 0)
    return diff.histogram()[255]


def same(a, b):
    return a is not None and b is not None and a.size == b.size and differing(a, b) == 0


def strip_section(root):
    """Under each card that holds the keyboard the strip is dimmed (a colour tag kept as it is)
    and shows nothing of the pointer resting on a tab; a press there is the card's."""
    r = Run(root, "strip", "system_meters = off\n")
    try:
        xdo("windowsize", "--sync", r.window, "1200", "700")
        for n in range(2):
            r.ask("tab new --title other%d" % n)
        r.ask("tab select t1")
        check(r.ask("tab colour t2 leaf") == "Leaf", "a colour tag")
        first = r.current_tab()
        check(r.ask('notifications seed device_added '
                    '"{\\"body\\":\\"A computer called studio was added.\\"}"') == "ok",
              "a notification")
        xdo("mousemove", "--window", r.window, "600", "400")
        calm = r.settled_shot("calm", 44)
        cards = (("notifications", "notifications open", "notifications close"),
                 ("report", "report open", "report close"),
                 ("activity", "activity --open", "activity --close"),
                 ("calendar", "calendar --open", "calendar --close"),
                 ("wide notepad", "notes big", "notes view off"))
        for name, opening, closing in cards:
            r.ask(opening)
            under = wait_for(lambda: (lambda s: s if s and not same(s, calm) else None)(
                r.settled_shot(name, 44)), 20)
            if not check(under is not None, "%s: the strip steps back" % name):
                r.ask(closing)
                continue
            # The tag square of the second tab keeps its colour.
            tag = calm.getpixel((_tag_x(calm), 22))
            check(under.getpixel((_tag_x(calm), 22)) == tag,
                  "%s: the colour tag is not dimmed (%r, %r)" % (name, tag,
                                                              under.getpixel((_tag_x(calm), 22))))
            # The pointer resting on the third tab past the tip's wait: no hover fill or close
            # cross on the strip, no tip below it: `below` is the tip's left part (a few
            # thousand of its pixels), left of the Activity card's meters, which move on their
            # own on a busy machine.
            ref = r.settled_shot(name + "-ref", 140)
            xdo("mousemove", "--window", r.window, "285", "22")
            deadline = time.monotonic() + 1.5
            below = (150, 44, 258, 120)
            while time.monotonic() < deadline:
                now = r.shot(name + "-rest", 140)
                if not check(same(now.crop((0, 0, now.width, 44)), under) and
                             differing(now.crop(below), ref.crop(below)) < 600,
                             "%s: hover or tip over the card" % name):
                    break
            # A press on the tab is the card's (which may close on it): the tab stays.
            xdo("click", "1")
            wait_for(lambda: same(r.shot(name + "-pressed", 44), calm), 3)
            check(r.current_tab() == first,
                  "%s: the press switched tabs: %r" % (name, r.current_tab()))
            xdo("mousemove", "--window", r.window, "600", "400")
            if not same(r.shot(name + "-after", 44), calm):
                r.ask(closing)
            check(wait_for(lambda: same(r.shot(name + "-gone", 44), calm), 20),
                  "%s: closed, the strip as it was" % name)
        # Twenty tabs scroll the strip; with the notifications list open the wheel over it
        # scrolls nothing.
        for n in range(17):
            r.ask("tab new --title many%d --background" % n)
        r.ask("notifications open")
        xdo("mousemove", "--window", r.window, "600", "22")
        before = r.settled_shot("wheel-before", 44)
        xdo("click", "--repeat", "3", "5")
        after = [r.shot("wheel-after-%d" % k, 44) for k in range(3)]
        check(all(same(a, before) for a in after), "the wheel scrolled the strip under the list")
        r.ask("notifications close")
    finally:
        r.stop()


def _tag_x(im):
    """Where the leaf tag's square is in the strip's middle row: its first green pixel."""
    for x in range(im.width):
        red, green, blue = im.getpixel((x, 22))
        if green > red + 40 and green > blue + 40:
            return x + 3
    return 0


def panel_lines(r):
    return dict((l.split("\t")[0], l) for l in r.ask("panel list").splitlines() if l)


def panels_section(root):
    """A closed window's panels belong to the window left; a closed panel keeps no window and
    opens in a new one, drawn at KIVOTERM_SCALE."""
    r = Run(root, "panels", KIVOTERM_SCALE="2", KIVOTERM_PEOPLE_FAKE="1")
    try:
        check(r.ask("window new").startswith("w"), "a second window")
        wait_for(lambda: len(json.loads(r.ask("window list --json"))) == 2, 20)
        r.ask("window focus w1")
        for name in ("prefs", "chat", "people"):
            check(r.ask("panel open %s" % name) == "ok", "%s opens" % name)
        shown = wait_for(lambda: all("\topen\t" in panel_lines(r).get(n, "")
                                     for n in ("prefs", "chat", "people")), 30)
        check(shown, "the panels are shown: %r" % r.ask("panel list"))
        for name in ("prefs", "chat", "people"):
            check("\tscale=4.00\t" in panel_lines(r).get(name, "") or
                  "\tscale=2.00\t" in panel_lines(r).get(name, ""),
                  "%s drawn at KIVOTERM_SCALE: %r" % (name, panel_lines(r).get(name)))
        scales = set(re.search(r"scale=([0-9.]+)", panel_lines(r)[n]).group(1)
                     for n in ("prefs", "chat", "people"))
        check(len(scales) == 1, "one scale for the panels: %r" % scales)
        chat_window = xdo("search", "--name", "^KivoTerm Chat$").split()
        check(r.ask("window close w1 --force") != "", "w1 closed")
        owned = wait_for(lambda: all("\towner=w2\towned=yes\t" in panel_lines(r).get(n, "")
                                     for n in ("prefs", "chat", "people")), 20)
        check(owned, "the panels belong to w2: %r" % r.ask("panel list"))
        if chat_window:
            held = subprocess.run(["xprop", "-id", chat_window[0], "WM_TRANSIENT_FOR"],
                                  capture_output=True, text=True).stdout
            check("window id #" in held, "chat is transient for a window: %r" % held)
        for name in ("prefs", "chat", "people"):
            r.ask("panel close %s" % name)
        closed = wait_for(lambda: all(panel_lines(r).get(n) == "%s\tclosed" % n
                                      for n in ("prefs", "chat", "people")), 20)
        check(closed, "closed panels keep no window: %r" % r.ask("panel list"))
        check(wait_for(lambda: not xdo("search", "--name", "^KivoTerm Chat$").split(), 20),
              "the chat's window is gone")
        r.ask("panel open chat")
        again = wait_for(lambda: xdo("search", "--onlyvisible", "--name",
                                     "^KivoTerm Chat$").split(), 20)
        check(again and again != chat_window, "the chat opens in a new window: %r %r" %
              (again, chat_window))
    finally:
        r.stop()


def crash_page_section(root):
    """After a crash the report's page, shown in the question panel over the consent card asked
    at the start, gets a window of the page's size, not the consent card's 560x300."""
    home = os.path.join(root, "crash")
    os.makedirs(home)
    key = make_key(4)
    home, run = test_home(home, key, "read,type,run,config", "ai_control = on\nshell = /bin/sh\n")
    env = program_env(home, run, HOME=home, KL_MSDF_DIR=glyph_store(KIVOTERM))
    subprocess.run([KIVOTERM, "--crash-test", "null"], env=env, capture_output=True, timeout=60)
    p = Program(KIVOTERM, home, run, key, env, args=("--fresh",))
    try:
        # The port answers nothing while the card waits: the window is looked at instead.
        window = question_window(p.proc.pid, env=env)
        check(window, "the question panel's window")

        def size():
            shell = xdo("getwindowgeometry", "--shell", window) if window else ""
            v = dict(l.split("=", 1) for l in shell.split() if "=" in l)
            return (int(v["WIDTH"]), int(v["HEIGHT"])) if "HEIGHT" in v else None
        grown = wait_for(lambda: (lambda s: s if s and s[1] > 300 else None)(size()), 30)
        check(grown, "the report's page in a window of its size: %r" % (size(),))
    finally:
        p.stop()


def titles_section(r):
    """The strip's title rule for the port, the lookup and the window's title."""
    made = r.ask("tab new --dir /tmp")
    split = wait_for(lambda: [t for t in json.loads(r.ask("tab list --json"))
                              if t["id"] == made and t["splits"]], 20)
    if not check(split, "the tab in /tmp: %r" % made):
        return
    title = wait_for(lambda: (lambda t: t if t.endswith(" \u00b7 tmp") and
                              not t.startswith("shell") else None)(
        [t for t in json.loads(r.ask("tab list --json")) if t["id"] == made][0]["title"]), 20)
    check(title, "program and folder: %r" % r.ask("tab list --json"))
    if not title:
        return
    check(title in xdo("getwindowname", r.window), "the window shows %r: %r" %
          (title, xdo("getwindowname", r.window)))
    r.ask("tab select t1")
    r.ask("tab select \"%s\"" % title)
    check(r.current_tab() == [made], "tab select by the title: %r" % r.current_tab())
    # The window list names a window by its own title: the tab's given name, else the title its
    # program set, else "KivoTerm" (the strip's title is the tab's, not the window's).
    listed = [w for w in json.loads(r.ask("window list --json"))]
    check([w["title"] for w in listed] == ["KivoTerm"], "window list names it: %r" % listed)
    r.ask("tab close %s --force" % made)


def close_question_section(r):
    """A close question about a split closed by force meanwhile goes with it."""
    one = r.splits[0]
    r.ask("split %s right" % one)
    two = wait_for(lambda: [s for s in split_ids(r.ask("splits")) if s != one], 20)
    if not check(two, "a second split"):
        return
    two = two[0]
    r.ask("wait %s --pattern \"^[$] ?$\" --timeout 30" % two)
    r.ask('type %s "sleep 300\\r"' % two)
    # The typed line is on the screen before the shell runs it, and a split found idle would be
    # closed: the close is asked once sleep runs (the shell gives it the terminal before it
    # starts it).
    sleep = shutil.which("sleep")
    check(wait_for(lambda: started_here(r.home, sleep), 20), "sleep runs in the second split")
    asked = r.ask("close %s" % two)
    check(asked.startswith("asked"), "the busy split asks first: %r" % asked)
    check(wait_for(lambda: panel_lines(r).get("question", "").startswith("question\topen"), 20),
          "the question is shown: %r" % r.ask("panel list"))
    r.ask("close %s --force" % two)
    check(wait_for(lambda: panel_lines(r).get("question") == "question\tclosed", 20),
          "the question went with the split: %r" % r.ask("panel list"))


def find_tip_section(r):
    """The tip of a find bar's close button, by the divider of two splits, stands beside the
    bar with the window as its bound (over the other split), never over the bar."""
    xdo("windowsize", "--sync", r.window, "1200", "700")
    wait_for(lambda: (lambda s: s and s.size == (1200, 700))(r.shot("sized")), 20)
    r.ask("tab new")
    left = wait_for(lambda: split_ids(r.ask("splits"))[-1:], 10)[0]
    r.ask("wait %s --pattern \"^[$] ?$\" --timeout 30" % left)
    right = r.ask("split %s right" % left)
    r.ask("wait %s --pattern \"^[$] ?$\" --timeout 30" % right)
    r.ask("find-bar %s root" % left)
    xdo("mousemove", "--window", r.window, "300", "400")
    # The bar's face on its middle row ends where its card does; its close button is the last
    # 34 px button, 16 px inside that edge. The strip the second tab brought has slid in whole
    # first (its bottom line on row 40, over the right split's ground).

    def bar_end():
        im = r.shot("bar")
        if im.getpixel((900, 40)) == im.getpixel((900, 200)):
            return None
        lit = [x for x in range(596) if im.getpixel((x, 82)) != im.getpixel((590, 200))]
        return (im, lit[-1] + 1) if lit and lit[-1] > 300 else None
    found = wait_for(bar_end, 20)
    if not check(found, "the find bar on the left split"):
        return
    before, end = found
    xdo("mousemove", "--window", r.window, str(end - 16 - 17), "82")
    # The window is the tip's bound: beside the bar, over the other split (right of the divider).
    beside = (604, 40, 1200, 300)
    tipped = wait_for(lambda: (lambda s: s if s and not same(s.crop(beside), before.crop(beside))
                               else None)(r.shot("tip")), 20)
    if not check(tipped, "the close button's tip is shown beside the bar, over the other split"):
        return
    check(same(tipped.crop((0, 40, end - 56, 116)), before.crop((0, 40, end - 56, 116))),
          "the tip leaves the bar's field and option buttons as they were")


def more_section(root):
    """Titles, the close question, the meters switched on by the Activity card, scroll-trace
    frames and the planetarium's desktop, in one run; the Activity card of a small window in
    another."""
    trace = os.path.join(root, "trace")
    r = Run(root, "more", "system_meters = off\nwheel_lines = 3\nstatus_line = on\n",
            KIVOTERM_SCROLL_TRACE=trace)
    try:
        titles_section(r)
        close_question_section(r)
        r.ask("activity --open")
        check(wait_for(lambda: "open true" in r.ask("activity"), 10), "the Activity card opens")
        check(r.ask("get system_meters") == "on", "the card switches the meters on: %r" %
              r.ask("get system_meters"))
        r.ask("activity --close")
        # The wheel over a split with lines above: frame lines between whole lines.
        one = r.splits[0]
        r.ask('type %s "seq 1 400\\r"' % one)
        r.ask("wait %s --pattern \"^400\" --timeout 20" % one)
        xdo("mousemove", "--window", r.window, "200", "200")
        xdo("click", "--repeat", "4", "--delay", "30", "4")
        text = wait_for(lambda: (lambda t: t if "\nF " in t else "")(
            open(trace).read() if os.path.exists(trace) else ""), 30)
        events = [float(l.split()[3]) for l in text.splitlines() if l.startswith("E ")]
        frames = [float(l.split()[2]) for l in text.splitlines() if l.startswith("F ")]
        cell = abs(events[0]) / 3 if events else 0
        check(cell > 0 and any(abs(v / cell - round(v / cell)) > 0.01 for v in frames),
              "frames between whole lines (cell %r): %r" % (cell, sorted(set(frames))[:20]))
        # The planetarium's desktop is the screen's box.
        r.ask("set planetarium on")
        answer = wait_for(lambda: (lambda a: a if a.startswith("scene planetarium") else "")(
            r.ask("scene")), 20)
        check("\ndesktop [0, 0, 1600, 1000]\n" in answer, "the desktop: %r" % answer)
    finally:
        r.stop()
    f = Run(root, "find", "system_meters = off\n")
    try:
        find_tip_section(f)
    finally:
        f.stop()
    # Two splits at 1200x700 with the meters drawn, then 700x450: no room for the meters, and
    # the card stands by the rule without them (16 from the right, 48 from the bottom).
    a = Run(root, "activity", "status_line = on\n")
    try:
        xdo("windowsize", "--sync", a.window, "1200", "700")
        a.ask("split %s right" % a.splits[0])
        a.ask("activity --open")
        wait_for(lambda: "sampled true" in a.ask("activity"), 10)
        a.shot("wide")
        a.ask("activity --close")
        xdo("windowsize", "--sync", a.window, "700", "450")
        wait_for(lambda: a.shot("small") is not None and a.shot("small").size == (700, 450), 20)
        a.ask("activity --open")
        card = wait_for(lambda: [l for l in a.ask("activity geometry").splitlines()
                                 if l.startswith("card ")], 10)
        check(card == ["card 350 213"], "the card without meters at 700x450: %r" % card)
    finally:
        a.stop()


def main():
    if missing("xdotool", "xprop"):
        return 0
    what = sys.argv[2] if len(sys.argv) > 2 else "all"
    root = tempfile.mkdtemp(prefix="kivo-strip-")
    keep = os.environ.get("KIVO_KEEP")
    try:
        if what in ("strip", "all"):
            strip_section(root)
        if what in ("panels", "all"):
            panels_section(root)
            crash_page_section(root)
        if what in ("more", "all"):
            more_section(root)
    finally:
        if not keep:
            shutil.rmtree(root, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
