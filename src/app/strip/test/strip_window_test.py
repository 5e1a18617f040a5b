#!/usr/bin/python3
# The tab strip, the tab list, the title editor, the find bar's tips and a film's control bar
# of the built program under Xvfb and openbox, read from `ctl shot` pictures of a 1200x700
# window: the list's filter finding tabs by colour name and folder and taking the editor's keys
# (typed with xdotool), the editor's box in the tab and floating while the strip is hidden, the
# agent's badge, the light theme's current tab not shading the page, the strip dimmed under the
# window menu and previewing the colour chosen there, the find tip below its button with the
# strip shown and the field's round focus ring, and the film's inset bar with its size button,
# hover, fading into the thin progress line and the volume toast.
# Usage: strip_window_test.py KIVOTERM.
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "program", "test"))
from ctl_wire import Program, check, shot_asked, failures, finish, glyph_store, make_key, missing, \
    picture_when_whole, program_env, split_ids, test_home, wait_for, xvfb  # noqa: E402

KIVOTERM = sys.argv[1]
W, H = 1200, 700
STRIP = 40  # the strip's height at scale 1


def accentish(p):
    """The theme's orange accent (voidlight), at full strength."""
    return p[0] > 170 and p[0] - p[2] > 90 and p[1] > 90


def bright(p):
    return max(p)


def neutral(p):
    """A grey of the strip's ground or texts, not a colour tag's."""
    return max(p) - min(p) < 16


class Run:
    def __init__(self, root, env):
        self.root = root
        self.count = 0
        key = make_key(5)
        home, run = test_home(root, key, "read,type,run,config",
                              "ai_control = on\nshell = /bin/sh\nblink_ms = 0\ntheme = voidlight\n"
                              "status_line = on\nsystem_meters = off\ncalendar_chip = off\n",
                              "strip", said_yes=True)
        self.home = home
        self.env = program_env(home, run, HOME=home, PS1="$ ", ENV="",
                               KL_MSDF_DIR=glyph_store(KIVOTERM), **env)
        self.program = Program(KIVOTERM, home, run, key, self.env, args=("--fresh",))
        self.window = None

    def ask(self, words):
        return self.program.ask(words)

    def x(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=False)

    def shot(self):
        """The window's next frame."""
        self.count += 1
        path = os.path.join(self.root, "shot-%03d.png" % self.count)
        check(shot_asked(self.ask, "shot %s" % path) == "the next frame goes to the file", "shot asked")
        return picture_when_whole(path)

    def shot_until(self, ok, seconds=30):
        """Pictures of the next frames until ok(picture) holds; the last one either way."""
        last = [None]

        def probe():
            last[0] = self.shot()
            return last[0] is not None and ok(last[0])
        wait_for(probe, seconds, every=0.2)
        return last[0]


def count(im, box, pred):
    x0, y0, x1, y1 = box
    px = im.load()
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if pred(px[x, y]))


def differ(a, b, box, by=24):
    """Pixels of box that differ between two pictures by more than `by` in some channel."""
    pa, pb = a.load(), b.load()
    x0, y0, x1, y1 = box
    return sum(1 for y in range(y0, y1) for x in range(x0, x1)
               if max(abs(u - v) for u, v in zip(pa[x, y], pb[x, y])) > by)


def strip_shown(im):
    """The strip's ground at the window's right end, where no text of the split reaches."""
    return im.getpixel((W - 5, 20)) != im.getpixel((W - 5, H // 2))


def current_tab_width(im):
    """The widest run along the tabs' top rows that is not the strip's ground: the current
    tab's fill."""
    px = im.load()
    y, ground = 10, im.getpixel((W - 5, 10))
    best = run = 0
    for x in range(W):
        run = run + 1 if px[x, y] != ground else 0
        best = max(best, run)
    return best


def list_rows(im):
    """How many rows the open tab list shows (-1: no list, 0: "No tabs match."), from how far
    down its panel reaches at its right edge: rows start 60 px below the strip, 48 px each
    (40 px for the empty result), and the panel ends 16 px below them."""
    px = im.load()
    x = W - 12
    face = px[x, STRIP + 10]
    if face == px[x, H - 40]:
        return -1
    y = STRIP + 10
    while y < H - 1 and max(abs(u - v) for u, v in zip(px[x, y + 1], face)) <= 3:
        y += 1
    rows_h = y + 1 - STRIP - 76
    if abs(rows_h - 40) <= 3:
        return 0
    return round(rows_h / 48)


def tab_list(t, first_split):
    """Typed filters find tabs by their colour's name and folder; the caret keys move in it;
    the first tab's row shows the bell of its alarm."""
    t.ask("tab rename t2 \"Caf\u00e9 noir\"")  # found below by its words
    check(t.ask("alarm %s --bell" % first_split) == "alarm bell", "alarm set")
    t.ask("type %s printf '\\\\a'\\r" % first_split)  # a bell from its shell
    check(wait_for(lambda: "ringing true" in t.ask("alarm %s status" % first_split), 20),
          "the alarm rings")
    check(t.ask("tab colour t3 green") == "Leaf", "coloured")
    check(t.ask("command run tab_list") == "done", "list opened")
    # Two-line rows: a second line (the folder and the splits) under each title, once the
    # first tab's folder is known.
    def second_line(im):
        return count(im, (W - 360, STRIP + 60 + 29, W - 60, STRIP + 60 + 36),
                     lambda p: bright(p) > 90) > 30
    im = t.shot_until(lambda im: list_rows(im) == 5 and second_line(im))
    check(list_rows(im) == 5, "the list shows the five tabs: %d" % list_rows(im))
    # The bell 7 px left of the content's end, which is 36 px inside the rows' right edge.
    bell = (W - 24 - 36 - 16, STRIP + 60 + 12, W - 24 - 36 + 2, STRIP + 60 + 36)
    check(count(im, bell, accentish) > 15, "the alarm's bell in the first row")
    check(second_line(im), "a second line in the first row")
    # The list opens on the current tab's row, the last: a line parts the plain rows but none
    # stands over the chosen row. The rows start 60 px below the strip's bottom edge, 48 px
    # each; a line lies on a row's last pixel. The strip's edge is read from the picture (the
    # search field's ring stands 17 px below it): a strip still sliding in after the new tabs
    # stands a few pixels higher, and the list with it.
    face = im.getpixel((W - 12, STRIP + 10))
    ring = next((y for y in range(STRIP - 20, STRIP + 40) if accentish(im.getpixel((W - 200, y)))),
                STRIP + 18)
    edge = ring - 17

    def line_under_row(r):
        y = edge + 60 + (r + 1) * 48
        return count(im, (W - 300, y - 3, W - 40, y),
                     lambda p: max(abs(u - v) for u, v in zip(p, face)) > 6)
    check(line_under_row(0) > 150, "a line under the first row: %d" % line_under_row(0))
    check(line_under_row(3) == 0, "no line over the chosen row: %d" % line_under_row(3))

    # The current tab's row, chosen, has both its lines in the accent; a plain row's second
    # line is not. Former fault: the chosen row's second line took the hovered row's ink.
    def second_line_accent(r):
        y = edge + 60 + r * 48
        return count(im, (W - 340, y + 27, W - 160, y + 37), accentish)
    check(second_line_accent(4) > 10, "the current tab's second line in the accent: %d"
          % second_line_accent(4))
    check(second_line_accent(1) == 0, "a plain row's second line: %d" % second_line_accent(1))
    t.x("type", "--delay", "30", "leaf")
    im = t.shot_until(lambda im: list_rows(im) == 1)
    check(list_rows(im) == 1, "\"leaf\" finds the coloured tab: %d rows" % list_rows(im))
    # The caret moves back two characters and the one before it goes: "laf" finds nothing.
    t.x("key", "--delay", "30", "Left", "Left", "BackSpace")
    im = t.shot_until(lambda im: list_rows(im) == 0)
    check(list_rows(im) == 0, "\"laf\" finds no tab: %d rows" % list_rows(im))
    t.x("key", "--delay", "30", "End", "BackSpace", "BackSpace", "BackSpace")
    im = t.shot_until(lambda im: list_rows(im) == 5)
    check(list_rows(im) == 5, "an empty filter shows every tab: %d" % list_rows(im))
    t.x("type", "--delay", "30", "noir home")
    im = t.shot_until(lambda im: list_rows(im) == 1)
    check(list_rows(im) == 1, "\"noir home\" finds the renamed tab in the home folder: %d"
          % list_rows(im))
    t.x("key", "Escape")
    im = t.shot_until(lambda im: list_rows(im) == -1)
    check(list_rows(im) == -1, "Escape closes the list")
    t.ask("alarm %s stop" % first_split)


def title_editor(t):
    """The editor's accent box over the tab, typing into it, Escape and Enter."""
    strip_box = (0, 0, W, STRIP)
    before = t.shot()
    check(t.ask("command run tab_rename") == "done", "rename begun")
    im = t.shot_until(lambda im: count(im, strip_box, accentish) > 100)
    check(count(im, strip_box, accentish) > 100, "the editor's accent box in the strip")
    t.x("type", "--delay", "30", "bu")
    typed = t.shot_until(lambda p: differ(p, im, strip_box) > 20)
    check(differ(typed, im, strip_box) > 20, "typing shows in the editor")
    t.x("key", "Escape")
    after = t.shot_until(lambda p: count(p, strip_box, accentish) < 20)
    check(differ(after, before, strip_box) < 40, "Escape leaves the strip as it was: %d"
          % differ(after, before, strip_box))
    check(t.ask("command run tab_rename") == "done", "rename begun again")
    t.shot_until(lambda im: count(im, strip_box, accentish) > 100)
    t.x("type", "--delay", "30", "build")
    t.x("key", "Return")
    check(wait_for(lambda: "build" in t.ask("tab list"), 20), "Enter names the tab: %r"
          % t.ask("tab list"))


def floating_editor(t):
    """With the strip hidden the editor floats at the window's top left, at most 360 px wide."""
    check(t.ask("set tab_strip never") == "tab_strip=never", "strip hidden")
    # Once the strip is gone the prompt stands at the window's top.
    bare = t.shot_until(lambda im: not strip_shown(im) and count(
        im, (8, 9, 20, 28), lambda p: bright(p) > 120) > 5)
    check(t.ask("command run tab_rename") == "done", "rename begun")
    # The box's top edge, 8 px below the window's top, right of the prompt and its cursor.
    edge = (60, 9, 360, 11)
    im = t.shot_until(lambda p: count(p, edge, accentish) > 400)
    check(count(im, edge, accentish) > 400, "the floating editor's accent box")
    check(count(im, (390, 0, W, 60), accentish) == 0, "no wider than 360 px from its left")
    t.x("type", "--delay", "30", "zz")
    typed = t.shot_until(lambda p: differ(p, im, (13, 9, 372, 44)) > 20)
    check(differ(typed, im, (13, 9, 372, 44)) > 20, "what is typed shows in the floating editor")
    t.x("key", "Return")
    check(wait_for(lambda: "zz" in t.ask("tab list"), 20), "the hidden strip's tab renamed")
    done = t.shot_until(lambda p: count(p, edge, accentish) < 10)
    check(differ(done, bare, (0, 0, W, 60)) < 40, "the floating editor goes with Enter: %d"
          % differ(done, bare, (0, 0, W, 60)))
    check(t.ask("set tab_strip automatic") == "tab_strip=automatic", "strip back")
    t.shot_until(strip_shown)


def badge(t, agent_dir):
    """A tab whose split runs an agent shows its name in a pill after the title."""
    made = t.ask("tab new -e %s" % os.path.join(agent_dir, "claude"))
    check(made.startswith("t"), "agent tab made: %r" % made)
    check(wait_for(lambda: "claude" in t.ask("agents"), 30), "the agent is seen: %r"
          % t.ask("agents"))
    # The agent's tab is titled by its folder, "home": alone that is a tab of the least width
    # (90 px); the badge after it makes it wider.
    im = t.shot_until(lambda im: current_tab_width(im) > 130)
    check(current_tab_width(im) > 130, "the badge widens the tab: %d px" % current_tab_width(im))
    plain = t.ask("tab new --title home")
    im = t.shot_until(lambda im: current_tab_width(im) < 100)
    check(current_tab_width(im) < 100, "a plain tab titled home: %d px" % current_tab_width(im))
    for made_tab in (made, plain):
        t.ask("tab close %s --force" % made_tab.strip())


def light_theme(t):
    """On a light theme the current tab joins the page: nothing of its shadow below the strip."""
    check(t.ask("set theme ivory") == "theme=ivory", "light theme")
    im = t.shot_until(lambda im: im.getpixel((W // 2, H // 2))[0] > 200)
    ground = im.getpixel((W // 2, 400))
    shaded = count(im, (2, STRIP + 1, W - 2, STRIP + 6), lambda p: p != ground)
    check(shaded == 0, "rows under the strip are the page's ground: %d pixels differ" % shaded)
    check(t.ask("set theme voidlight") == "theme=voidlight", "dark theme again")
    t.shot_until(lambda im: im.getpixel((W // 2, H // 2))[0] < 60)


def menu_dim_and_preview(t):
    """Under the window menu the strip is dimmed; its colour page previews on the tab."""
    plain = t.shot()
    t.x("mousemove", "--window", t.window, "60", "24", "click", "3")
    check(wait_for(lambda: t.ask("menu") == "open", 20), "the tab's menu opened")
    im = t.shot()
    # The texts step back; the third tab's Leaf square keeps its colour, so it is left out of
    # the texts' brightest pixel and compared on its own.
    box = (0, 0, W // 3, STRIP)
    text_before, text_now = (max(bright(p) for p in shot.crop(box).getdata() if neutral(p))
                             for shot in (plain, im))
    check(text_now < text_before * 0.75, "the strip is dimmed under the menu: %d, then %d"
          % (text_before, text_now))
    tag_before, tag_now = (max((p for p in shot.crop(box).getdata() if not neutral(p)),
                               key=bright, default=None) for shot in (plain, im))
    check(tag_before is not None and tag_now is not None and
          max(abs(u - v) for u, v in zip(tag_before, tag_now)) <= 3,
          "the colour tag is not dimmed under the menu: %r, then %r" % (tag_before, tag_now))
    # The keyboard to the colour page, then to Cherry.
    for want, enter in (("Colour", True), ("Cherry", False)):
        for _ in range(12):
            if want in t.ask("menu --focus"):
                break
            t.x("key", "Down")
        check(want in t.ask("menu --focus"), "the menu's keyboard on %s: %r"
              % (want, t.ask("menu --focus")))
        if enter:
            t.x("key", "Return")
            wait_for(lambda: "Colour tag" in t.ask("menu --entries"), 20)
    # (At the dimmed strip's 45 %.)
    reddish = (lambda p: p[0] > 90 and p[0] - p[1] > 30 and p[0] - p[2] > 25)
    im = t.shot_until(lambda im: count(im, (0, 0, 200, STRIP), reddish) > 40)
    check(count(im, (0, 0, 200, STRIP), reddish) > 40, "the first tab previews Cherry")
    for _ in range(4):
        if t.ask("menu") != "open":
            break
        t.x("key", "Escape")
        wait_for(lambda: t.ask("menu") == "closed", 2)
    check(wait_for(lambda: t.ask("menu") == "closed", 20), "menu closed")
    check("cherry" not in t.ask("tab list").lower(), "the preview changed no tab's colour")


def find_tip(t, split):
    """With the strip shown, the tip of "Aa" shows below the find bar; the field's focus ring
    has round corners."""
    # The pointer off the strip, so nothing there changes while the tip comes.
    t.x("mousemove", "--window", t.window, str(W // 2), str(H // 2))
    check("passwd" in t.ask("find-bar %s passwd" % split), "find bar opened")
    im = t.shot_until(lambda im: count(im, (W // 3, STRIP, W, 130), accentish) > 100)
    px = im.load()
    # The field's focus ring: its rows and columns of accent.
    ring = [(x, y) for y in range(STRIP, 130) for x in range(W // 3, W) if accentish(px[x, y])]
    check(len(ring) > 100, "the field's focus ring")
    if len(ring) <= 100:
        return
    x0 = min(x for x, _ in ring)
    x1 = max(x for x, _ in ring)
    y0 = min(y for _, y in ring)
    y1 = max(y for _, y in ring)
    check(not accentish(px[x0, y0]) and not accentish(px[x1, y1]),
          "the ring's corners are round")
    check(accentish(px[(x0 + x1) // 2, y0]), "the ring's top edge")
    # "Aa" stands 8 px right of the field, 34 px wide; the field ends 3 px inside the ring.
    aa_x, aa_y = x1 - 3 + 8 + 17, (y0 + y1) // 2
    t.x("mousemove", "--window", t.window, str(aa_x - 4), str(aa_y))
    t.x("mousemove", "--window", t.window, str(aa_x), str(aa_y))
    below = (x0 - 200, y1 + 12, min(W, x1 + 320), y1 + 80)
    tipped = t.shot_until(lambda p: differ(p, im, below) > 200, 20)
    check(differ(tipped, im, below) > 200, "the tip shows below the bar")
    check(differ(tipped, im, (0, 0, W, STRIP)) < 40, "nothing of it above, where the strip is")
    t.x("mousemove", "--window", t.window, str(W // 2), str(H // 2))
    check("closed" in t.ask("find-bar %s --close" % split), "find bar closed")


def film_bar(t, split, clip):
    """The film's bar inset in its text area, over a picture that fills it; the size button;
    hovered controls; the bar fading to the thin line once the pointer rests; the toast."""
    def label_end(im):
        """Where the status line's text on the left ends."""
        px = im.load()
        xs = [x for x in range(W // 2) for y in range(H - 20, H - 4) if bright(px[x, y]) > 100]
        return max(xs) if xs else 0
    # The film's name stands where the folder stood once the shell has told its folder.
    def folder_told():
        for line in t.ask("splits").splitlines():
            cols = line.split("\t")
            if cols[0].rstrip("*") == split and len(cols) > 2 and cols[2]:
                return True
        return False
    check(wait_for(folder_told, 30), "split %s told its folder" % split)
    before = label_end(t.shot())
    check(t.ask("play %s %s" % (split, clip)).startswith("Playing"), "film playing")
    check(wait_for(lambda: "state Playing" in t.ask("media %s" % split), 30), "it plays")
    area_y1 = H - 24  # above the status line
    bar_y = area_y1 - 16 - 22
    # The pointer over the film: the bar shows.
    t.x("mousemove", "--window", t.window, str(W // 2), "300")
    t.x("mousemove", "--window", t.window, str(W // 2 + 3), "302")

    def bar_up(im):
        return bright(im.getpixel((W // 2, bar_y - 10))) < 90 and bright(
            im.getpixel((W // 2, area_y1 - 6))) > 120
    im = t.shot_until(bar_up)
    check(bar_up(im), "the bar stands over the picture, 16 px above the area's bottom, where "
          "the picture goes on")
    # The status line names the film where the folder stood: "sh  ·  clip.webm".
    check(label_end(im) < before - 40, "the film's name in the folder's place: %d, then %d"
          % (before, label_end(im)))
    # The size button: four corner brackets at the bar's right end, their top arms 10 px
    # above its middle.
    sx = W - 16 - 8 - 14
    check(count(im, (sx - 14, bar_y - 11, sx + 14, bar_y - 8), lambda p: bright(p) > 150) > 8,
          "the size button's brackets")
    # The play button lights up under the pointer.
    px_ = 16 + 8 + 14
    t.x("mousemove", "--window", t.window, str(px_), str(bar_y))
    spot = (px_ - 8, bar_y - 8)
    lit = t.shot_until(lambda p: bright(p.getpixel(spot)) > bright(im.getpixel(spot)) + 10)
    check(bright(lit.getpixel(spot)) > bright(im.getpixel(spot)) + 10,
          "the hovered play button's ground")
    # The volume toast at the top right. It shows for a moment after each change, which a
    # loaded machine's next frame may already have missed: the volume is set again before each
    # picture until one shows it.
    check("volume 40" in t.ask("media %s volume 40" % split), "volume set")
    toast = (W - 110, STRIP + 16, W - 16, STRIP + 46)

    def toast_after_change():
        t.ask("media %s volume 40" % split)
        return t.shot()
    im2 = None
    for _ in range(20):
        im2 = toast_after_change()
        if im2 is not None and count(im2, toast, lambda q: bright(q) > 150) > 20:
            break
    check(im2 is not None and count(im2, toast, lambda q: bright(q) > 150) > 20,
          "the volume toast")
    # The pointer leaves the film: 2.75 s later only the thin line is left.
    t.x("mousemove", "--window", t.window, str(W // 2), str(H - 5))

    def faded(p):
        return bright(p.getpixel((W // 2, bar_y))) > 120 and count(
            p, (0, area_y1 - 4, W // 8, area_y1), accentish) > 20
    gone = t.shot_until(faded, 30)
    check(faded(gone), "the bar gave way to the thin progress line")
    # The size button fills the window with the film.
    t.x("mousemove", "--window", t.window, str(W // 2), "300")
    t.shot_until(bar_up)
    t.x("mousemove", "--window", t.window, str(sx), str(bar_y), "click", "1")
    check(wait_for(lambda: "full true" in t.ask("media %s" % split), 20),
          "a press on the size button: %r" % t.ask("media %s" % split))
    t.ask("media %s close" % split)


def main():
    if missing("xdotool", "openbox", "Xvfb", "ffmpeg", "xprop"):
        return 0
    try:
        import PIL  # noqa: F401
    except ImportError:
        print("skipped: python3-pil is not installed (scripts/deps test)")
        return 0
    root = tempfile.mkdtemp(prefix="kivo-strip-")
    server, display = xvfb("-screen", "0", "1280x800x24")
    os.environ["DISPLAY"] = display  # for every tool this test runs
    env0 = dict(os.environ)
    rc = os.path.join(root, "rc.xml")
    with open(rc, "w") as f:
        f.write('<?xml version="1.0"?>\n<openbox_config xmlns="http://openbox.org/3.4/rc">'
                '<keyboard/><mouse/></openbox_config>\n')
    wm = subprocess.Popen(["openbox", "--sm-disable", "--config-file", rc], env=env0,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t = None
    try:
        wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env0, capture_output=True,
            text=True).stdout, 20)
        agents = os.path.join(root, "agents")
        os.makedirs(agents)
        with open(os.path.join(agents, "claude"), "w") as f:
            f.write("#!/bin/sh\nwhile :; do sleep 1; done\n")
        os.chmod(os.path.join(agents, "claude"), 0o755)
        clip = os.path.join(root, "clip.webm")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=320x240:rate=25", "-t", "60", "-threads", "1", "-c:v",
                        "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "200k", clip],
                       check=True)
        t = Run(root, {"DISPLAY": display, "KIVOTERM_CPU": "1"})
        if not t.program.up(120):
            check(False, "the control port did not answer")
            return finish()
        t.window = t.program.first_window(60)
        if not t.window:
            check(False, "no window shown")
            return finish()
        t.x("windowsize", t.window, str(W), str(H))
        im = t.shot_until(lambda im: im.size == (W, H), 30)
        check(im is not None and im.size == (W, H), "the window is %dx%d" % (W, H))
        first = wait_for(lambda: split_ids(t.ask("splits")))[0]
        t.ask("wait %s --pattern \"^[$] ?$\" --timeout 30" % first)
        for _ in range(4):
            check(t.ask("tab new").startswith("t"), "tab made")
        t.x("windowfocus", "--sync", t.window)
        t.x("mousemove", "--window", t.window, str(W // 2), str(H // 2))
        tab_list(t, first)
        title_editor(t)
        floating_editor(t)
        badge(t, agents)
        light_theme(t)
        menu_dim_and_preview(t)
        t.x("mousemove", "--window", t.window, str(W // 2), str(H // 2))
        current = split_ids(t.ask("splits"))
        shown = [l.split("\t")[0].rstrip("*") for l in t.ask("splits").splitlines()
                 if l.split("\t")[0].endswith("*")]
        split = shown[0] if shown else current[-1]
        find_tip(t, split)
        film_bar(t, split, clip)
    finally:
        if t:
            t.program.stop()
        wm.terminate()
        server.terminate()
        if failures and os.environ.get("KIVO_KEEP"):
            print("pictures kept in", root)
        else:
            shutil.rmtree(root, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
