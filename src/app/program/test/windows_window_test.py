#!/usr/bin/python3
# The program's windows on an X11 desktop of the test's own (Xvfb with openbox), driven through
# the control port, xdotool and the sub-commands: three windows arranged in the grid of a
# 1920x1080 screen (their geometry read back with xdotool) and put back, by the control port,
# the command and `kivoterm arrange`; on a two-screen Xinerama desktop each screen arranging its
# own; four tabs arranged as splits with their shells still running, and put back; a workspace
# of three splits opened as a tab, each in its folder with its environment, and a saved one
# chosen in the command palette; a tab carried from
# one window onto another's strip, by the control port and by an xdotool drag, its shell still
# running; Preferences as a panel window kept out of the taskbar (xprop); a close question in
# the question panel's window, refused by a key and answered by a click; a window without a
# title bar (xprop) moved by the pointer; a program's clipboard request read by the port; a restart
# after the window was killed: the splits' numbers kept, Preferences where it was left, the
# crash report's page and the consent card in the question panel.
# Usage: windows_window_test.py KIVOTERM [arrange | carry | restart | all]
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from ctl_wire import Program, allow_on_card, check, finish, glyph_store, make_key, missing, \
    program_env, split_ids, test_home, wait_for, xvfb

KIVOTERM = sys.argv[1]


class Desktop:
    """An Xvfb of its own with openbox managing it (without key or mouse bindings)."""

    def __init__(self, root, args, screens=1):
        self.root = root
        os.makedirs(root, exist_ok=True)
        rc = os.path.join(root, "rc.xml")
        with open(rc, "w") as f:
            f.write('<?xml version="1.0"?>\n<openbox_config xmlns="http://openbox.org/3.4/rc">'
                    '<keyboard/><mouse/></openbox_config>\n')
        self.x, self.display = xvfb(*args)
        self.env = dict(os.environ, DISPLAY=self.display)
        # One window manager per X screen; each has taken its screen once it names itself on
        # the root window.
        self.wms = []
        for n in range(screens):
            env = dict(self.env, DISPLAY="%s.%d" % (self.display, n))
            said = os.path.join(root, "openbox-%d.err" % n)
            with open(said, "w") as err:
                self.wms.append(subprocess.Popen(["openbox", "--sm-disable", "--config-file", rc],
                                                 env=env, stdout=subprocess.DEVNULL, stderr=err))
            if not wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in subprocess.run(
                    ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True,
                    text=True).stdout, 60):
                state = self.wm_state()
                self.stop()
                with open(said) as err:
                    raise SystemExit("openbox did not take %s: %s, saying %r" %
                                     (env["DISPLAY"], state, err.read()))

    def wm_state(self):
        """Whether the window managers still run (windows shown unframed and unlisted when
        one has ended)."""
        return ", ".join("running" if p.poll() is None else "ended with %s" % p.returncode
                         for p in self.wms)

    def run(self, args, screen=0, **kw):
        env = dict(self.env, DISPLAY="%s.%d" % (self.display, screen))
        return subprocess.run(args, env=env, capture_output=True, text=True, **kw).stdout

    def geometry(self, xid, screen=0):
        """(x, y, w, h) of the window's client area on the root: the size as xdotool gives it,
        the position from xwininfo (xdotool's adds the frame's offset once more)."""
        out = self.run(["xdotool", "getwindowgeometry", "--shell", xid], screen)
        v = dict(line.split("=", 1) for line in out.split() if "=" in line)
        info = self.run(["xwininfo", "-id", xid], screen)
        at = {}
        for line in info.splitlines():
            if "Absolute upper-left" in line:
                at[line.split()[2][0]] = int(line.split(":")[1])
        if not v or len(at) != 2:
            return None
        return (at["X"], at["Y"], int(v["WIDTH"]), int(v["HEIGHT"]))

    def extents(self, xid, screen=0):
        out = self.run(["xprop", "-id", xid, "_NET_FRAME_EXTENTS"], screen)
        if "=" not in out:
            return (0, 0, 0, 0)
        return tuple(int(n) for n in out.split("=", 1)[1].split(","))

    def stop(self):
        for p in (*self.wms, self.x):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()


class Terminal(Program):
    """A program on the desktop with a home of its own (made the first time; `again` starts
    another run in the home the name had), fresh unless args say otherwise."""

    def __init__(self, desk, name, rc="", shell="/bin/sh", screen=0,
                 args=("--fresh",), again=False):
        self.desk = desk
        self.root = os.path.join(desk.root, name)
        key = make_key(7)
        if again:
            home, run = os.path.join(self.root, "home"), os.path.join(self.root, "run")
        else:
            home, run = test_home(self.root, key, "read,type,run,rules,config,history",
                                  "ai_control = on\nshell = %s\nblink_ms = 0\n"
                                  "system_meters = off\n" % shell + rc, "win", said_yes=True)
        self.config = os.path.join(home, "config")
        # A test run's clipboard is the program's own, read through the port.
        env = program_env(home, run, DISPLAY="%s.%d" % (desk.display, screen), HOME=home,
                          SHELL=shell, PS1="$ ", KIVOTERM_CPU="1",
                          KL_MSDF_DIR=glyph_store(KIVOTERM))
        for var in ("PROMPT_COMMAND", "ZDOTDIR", "ENV", "KIVOTERM_KEY", "KIVOTERM_SPLIT_TOKEN"):
            env.pop(var, None)
        self.env = env
        super().__init__(KIVOTERM, home, run, key, env, args=args)
        if not self.up():
            raise SystemExit("the control port did not answer: %s" % self.ask("version"))
        self.splits = wait_for(lambda: self.split_ids())
        # The first prompt.
        wait_for(lambda: "$" in self.ask("screen %s" % self.splits[0]), 30)

    def split_ids(self):
        return split_ids(self.ask("splits"))

    def windows(self, count):
        """The ids of this program's shown windows, once there are count of them."""
        def shown():
            ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                  str(self.proc.pid)], env=self.env, capture_output=True,
                                 text=True).stdout.split()
            return ids if len(ids) == count else None
        return wait_for(shown, 30) or []

    def focused_on(self, xid):
        """Activates the desktop's window xid; whether the program then has it as its focused
        window (the centre of its focused window's place lies in xid's): keys typed from then
        on reach what the program opens in its focused window."""
        self.desk.run(["xdotool", "windowactivate", "--sync", xid])

        def same():
            rect = grid_of(self.desk, [xid])
            shown = [w for w in json.loads(self.ask("window list --json")) if w["focused"]]
            if not rect or not shown:
                return False
            (x, y, w, h), f = rect[0], shown[0]
            cx, cy = f["x"] + f["w"] // 2, f["y"] + f["h"] // 2
            return x <= cx < x + w and y <= cy < y + h
        return wait_for(same, 10)

    def shell_says(self, split, command, marker):
        """Types the command into the split's shell once it runs (a split just made may still be
        starting it, and typing is refused until then); the screen once the marker shows. The
        marker is one only the command's output can show: the line typed is echoed first, and
        a marker it holds would be met before the shell ran anything."""
        if marker in command + "\n":
            raise ValueError("the marker %r is in the command typed: %r" % (marker, command))
        wait_for(lambda: self.ask("type %s %s" % (split, json.dumps(command + "\n")))
                 .startswith("typed"), 20)
        return wait_for(lambda: (lambda s: s if marker in s else None)(
            self.ask("screen %s --lines 40" % split)), 20) or ""


def grid_of(desk, ids, screen=0):
    """Each window's outer rectangle (its frame included), sorted."""
    out = []
    for xid in ids:
        g = desk.geometry(xid, screen)
        if not g:
            return None
        left, right, top, bottom = desk.extents(xid, screen)
        out.append((g[0] - left, g[1] - top, g[2] + left + right, g[3] + top + bottom))
    return sorted(out)


def arrange_section(desk, t):
    for _ in range(2):
        check(t.ask("window new").startswith("w"), "a window opened")
    ids = t.windows(3)
    check(len(ids) == 3, "three windows shown: %r" % ids)
    before = grid_of(desk, ids)
    # The grid of three on 1920x1080 with the gap of 8: two over one, the last one full width.
    want = sorted([(8, 8, 948, 528), (964, 8, 948, 528), (8, 544, 1904, 528)])
    answer = t.ask("arrange")
    check(answer == "Arranged 3 windows.",
          "arrange: %r (openbox %s)" % (answer, desk.wm_state()))
    check(wait_for(lambda: grid_of(desk, ids) == want, 10),
          "the grid: %r, not %r" % (grid_of(desk, ids), want))
    check(t.ask("arrange --undo") == "put back", "arrange --undo")
    check(wait_for(lambda: grid_of(desk, ids) == before, 10),
          "put back: %r, not %r" % (grid_of(desk, ids), before))
    check(t.ask("arrange --undo") == "nothing to put back", "a second undo")
    # The same through the command and through the sub-command (with a key, from outside).
    check(t.ask("action arrange_windows") == "done", "the command ran")
    check(wait_for(lambda: grid_of(desk, ids) == want, 10), "the command's grid")
    t.ask("arrange --undo")
    check(wait_for(lambda: grid_of(desk, ids) == before, 10), "put back again")
    env = dict(t.env, KIVOTERM_KEY=t.key)
    r = subprocess.run([KIVOTERM, "arrange", "--json", "--gap", "0"], env=env,
                       capture_output=True, text=True, timeout=60)
    check(r.returncode == 0, "kivoterm arrange: %d %r" % (r.returncode, r.stderr))
    try:
        plan = json.loads(r.stdout)
        check(plan["arranged"] == 3 and plan["screens"][0]["cols"] == 2, "json: %r" % plan)
    except ValueError:
        check(False, "kivoterm arrange --json: %r" % r.stdout)
    packed = sorted([(0, 0, 960, 540), (960, 0, 960, 540), (0, 540, 1920, 540)])
    check(wait_for(lambda: grid_of(desk, ids) == packed, 10),
          "the sub-command's grid: %r" % grid_of(desk, ids))
    # From the window menu: its page "Tab and window", found by typing, then Arrange windows.
    # The keys go to the window the desktop activated; the menu opens in the one the program
    # has as focused: typed once both are the same and the menu is open, else they would reach
    # a shell.
    # (A blank while filtering runs the entry, as Enter does: the filters have none.)
    check(any(t.focused_on(xid) for xid in reversed(ids)),
          "a window focused: %s" % t.ask("window list --json"))
    t.ask("command run menu")
    check(wait_for(lambda: t.ask("menu") == "open", 20), "the menu: %r" % t.ask("menu"))
    for keys in (["key", "slash"], ["type", "and"], ["key", "Return"]):
        desk.run(["xdotool", *keys])
    check(wait_for(lambda: "\tTab_Window\t" in t.ask("menu --focus"), 20),
          "the menu's page: %r" % t.ask("menu --focus"))
    for keys in (["key", "slash"], ["type", "Arrange"], ["key", "Return"]):
        desk.run(["xdotool", *keys])
    check(wait_for(lambda: grid_of(desk, ids) == want, 10),
          "the menu's grid: %r" % grid_of(desk, ids))
    r = subprocess.run([KIVOTERM, "arrange", "--gap", "201"], env=env, capture_output=True,
                       text=True, timeout=60)
    check(r.returncode == 2 and r.stderr ==
          "kivoterm: --gap is a number of pixels from 0 to 200, not \"201\"\n",
          "a refused gap: %d %r" % (r.returncode, r.stderr))
    env.pop("KIVOTERM_KEY")
    r = subprocess.run([KIVOTERM, "arrange", "--undo"], env=env, capture_output=True, text=True,
                       timeout=60)
    check(r.returncode == 1 and "nothing to put back" in r.stderr,
          "undo with no program to ask: %d %r" % (r.returncode, r.stderr))


def two_screens(root):
    """Two X screens of different sizes, a program on each: each screen arranges its own."""
    desk = Desktop(os.path.join(root, "two"), ["-screen", "0", "1920x1080x24", "-screen", "1",
                                                "1280x1024x24"], screens=2)
    try:
        ts = [Terminal(desk, "s0"), Terminal(desk, "s1", screen=1)]
        try:
            ids = []
            for t in ts:
                check(t.ask("window new").startswith("w"), "a second window")
                ids.append(t.windows(2))
            # 1280 wide is too narrow for two columns of 640: one above the other there.
            wants = [[(8, 8, 948, 1064), (964, 8, 948, 1064)],
                     [(8, 8, 1264, 500), (8, 516, 1264, 500)]]
            before = grid_of(desk, ids[1], 1)
            check(ts[0].ask("arrange") == "Arranged 2 windows.", "screen 0 arranged")
            check(wait_for(lambda: grid_of(desk, ids[0], 0) == wants[0], 10),
                  "screen 0's grid: %r" % grid_of(desk, ids[0], 0))
            check(grid_of(desk, ids[1], 1) == before, "screen 1 untouched")
            check(ts[1].ask("arrange") == "Arranged 2 windows.", "screen 1 arranged")
            check(wait_for(lambda: grid_of(desk, ids[1], 1) == wants[1], 10),
                  "screen 1's grid: %r" % grid_of(desk, ids[1], 1))
        finally:
            for t in ts:
                t.stop()
    finally:
        desk.stop()


def exit_section(t):
    """After windows were arranged the program still ends in order: status 0, no crash report
    left for the next start."""
    t.stop()
    check(t.proc.returncode == 0, "the end after an arrange: status %r" % t.proc.returncode)
    crashes = [f for f in glob.glob(os.path.join(t.home, "state", "crashes", "**"),
                                    recursive=True) if os.path.isfile(f)]
    check(crashes == [], "no crash report: %r" % crashes)


def tabs_section(t):
    for i in range(3):
        check(t.ask("tab new --title T%d" % i).startswith("t"), "tab %d" % i)
    tabs = json.loads(t.ask("tab list --json"))
    check(len(tabs) == 4, "four tabs: %r" % tabs)
    # Each shell leaves a line of its own before the arranging.
    for tab in tabs:
        t.ask("tab select %s" % tab["id"])
        sid = str(tab["splits"][0]["id"])
        wait_for(lambda: "$" in t.ask("screen %s --lines 40" % sid), 20)
        t.shell_says(sid, "echo 'mark-'%s" % sid, "mark-%s\n" % sid)
    answer = t.ask("tab arrange")
    check("4" in answer or "split" in answer, "tab arrange: %r" % answer)
    tabs = json.loads(t.ask("tab list --json"))
    check(len(tabs) == 1 and len(tabs[0]["splits"]) == 4, "one tab of four: %r" % tabs)
    check(t.ask("tab arrange --undo") == "put back", "put back")
    tabs = json.loads(t.ask("tab list --json"))
    check(len(tabs) == 4 and all(len(x["splits"]) == 1 for x in tabs), "four tabs again: %r" % tabs)
    # Their shells still answer, each in its tab shown.
    for tab in tabs:
        t.ask("tab select %s" % tab["id"])
        sid = str(tab["splits"][0]["id"])
        screen = t.shell_says(sid, "echo alive-$((40+2))", "alive-42")
        check("alive-42" in screen and ("mark-%s\n" % sid) in screen,
              "split %s still runs the same shell: %r" % (sid, screen[-200:]))


def workspace_section(desk, t):
    base = os.path.join(t.root, "ws")
    for sub in ("a", "b", "c"):
        os.makedirs(os.path.join(base, sub))
    folder = os.path.join(t.config, "workspaces")
    os.makedirs(folder)
    with open(os.path.join(folder, "three.toml"), "w") as f:
        f.write('name = "Three"\n'
                '[[split]]\ndir = "%s/a"\nname = "left"\nenv = "WS_WORD=alpha"\n'
                '[[split]]\ndir = "%s/b"\nof = 0\nside = "right"\nenv = "WS_WORD=beta"\n'
                'run = "echo ran-$WS_WORD; exec /bin/sh"\n'
                '[[split]]\ndir = "%s/c"\nof = 1\nside = "down"\nratio = 0.3\n' %
                (base, base, base))
    before = set(t.split_ids())
    check(t.ask("workspace list") == "three", "workspace list: %r" % t.ask("workspace list"))
    check(t.ask("workspace open three") == "Opened workspace three", "opened")
    made = wait_for(lambda: (lambda s: s if len(s) == 3 else None)(
        [x for x in t.split_ids() if x not in before]), 20)
    check(made and len(made) == 3, "three new splits: %r" % made)
    if not made:
        return
    for sid, sub, word in zip(made, ("a", "b", "c"), ("alpha", "beta", "")):
        wait_for(lambda: "$" in t.ask("screen %s" % sid), 20)
        screen = t.shell_says(sid, "pwd; echo word=$WS_WORD.", "word=%s.\n" % word)
        check(os.path.join(base, sub) in screen, "split %s in %s: %r" % (sid, sub, screen))
        check("word=%s." % word in screen, "split %s's environment: %r" % (sid, screen))
    check("ran-beta" in t.ask("screen %s --lines 40" % made[1]), "the command ran in its split")
    tabs = json.loads(t.ask("tab list --json"))
    check(any(x["title"] == "Three" and len(x["splits"]) == 3 for x in tabs), "the tab: %r" % tabs)
    rows = (("workspace open", "error: workspace open NAME | --project"),
            ("workspace open nothing", "There is no workspace called nothing"),
            ("workspace open a/b", "That name can't be used for a workspace"),
            ("workspace bogus",
             "error: workspace [list | save NAME | save --project | open NAME | open --project]"),
            ("workspace save saved", "Saved workspace saved"))
    for words, want in rows:
        got = t.ask(words)
        check(got == want, "%s: %r" % (words, got))
    check(t.ask("workspace list") == "saved\nthree", "listed: %r" % t.ask("workspace list"))
    # The palette offers the saved workspaces: typed and chosen, one opens in a new tab.
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(t.proc.pid)],
                         env=t.env, capture_output=True, text=True).stdout.split()
    # As with the menu, typed once the palette is open in the window the keys go to.
    check(any(t.focused_on(xid) for xid in reversed(ids)),
          "a window focused: %s" % t.ask("window list --json"))
    tabs_before = len(json.loads(t.ask("tab list --json")))
    t.ask("command run palette")
    check(wait_for(lambda: t.ask("palette-state").startswith("open true"), 20),
          "the palette: %r" % t.ask("palette-state"))
    desk.run(["xdotool", "type", "open workspace: saved"])
    check(wait_for(lambda: "query open workspace: saved" in t.ask("palette-state"), 20),
          "the palette's query: %r" % t.ask("palette-state"))
    desk.run(["xdotool", "key", "Return"])
    check(wait_for(lambda: len(json.loads(t.ask("tab list --json"))) == tabs_before + 1, 20),
          "the palette opened the workspace: %r" % t.ask("tab list"))


def one_window(t):
    """Every window but the first closed: chords go to the one left."""
    for w in t.ask("window list").splitlines()[1:]:
        t.ask("window close %s --force" % w.split("\t")[0].rstrip("*"))
    check(wait_for(lambda: len(t.ask("window list").splitlines()) == 1, 10), "one window left")


def windows_apart(ws):
    if len(ws) < 2:
        return False
    (x1, y1, w1, h1), (x2, y2, w2, h2) = [(w["x"], w["y"], w["w"], w["h"]) for w in ws[:2]]
    return x1 + w1 <= x2 or x2 + w2 <= x1 or y1 + h1 <= y2 or y2 + h2 <= y1


def foreground_sleep(root):
    """A sleep of this test's shells holds its terminal (the shell has handed it the
    terminal, so the split counts as busy)."""
    for pid in pids_of_home(root):
        try:
            with open("/proc/%d/stat" % pid) as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if comm == "sleep" and fields[2] == fields[5]:
            return True
    return False


def tear_section(desk, t):
    """A tab torn from window A onto window B's strip, by the control port and by a drag."""
    one_window(t)
    check(t.ask("window new").startswith("w"), "window B")
    ids = t.windows(2)
    t.ask("arrange --gap 40")
    # The window manager moves the windows after the answer: the strips are apart once the
    # program's own places of the two windows no longer overlap.
    check(wait_for(lambda: windows_apart(json.loads(t.ask("window list --json"))), 20),
          "arranged apart: %s" % t.ask("window list --json"))
    words = [l.split("\t")[0].rstrip("*") for l in t.ask("window list").splitlines()]
    a, b = words[0], words[1]
    t.ask("tab new --window %s --title Carried" % a)
    tabs = json.loads(t.ask("tab list --json --window %s" % a))
    carried = [x for x in tabs if x["title"] == "Carried"]
    check(len(carried) == 1, "the tab to carry: %r" % tabs)
    if not carried:
        return
    split = str(carried[0]["splits"][0]["id"] if isinstance(carried[0]["splits"][0], dict)
                else carried[0]["splits"][0]).lstrip("s")
    t.shell_says(split, "echo 'before-'tear", "before-tear")
    # The new tab's place on A's strip is known once a frame has drawn the strip with it.
    answers = []

    def begun():
        answers.append(t.ask("tab tear begin %s" % carried[0]["id"]))
        return "is not shown" not in answers[-1]
    wait_for(begun, 20)
    state = answers[-1]
    check(state.startswith("carried in w") and ("from %s" % a) in state, "begin: %r" % state)
    state = t.ask("tab tear over %s --slot 1" % b)
    check(state.endswith("over %s at 1 (hidden)" % b), "over: %r" % state)
    desk.run(["import", "-window", "root", os.path.join(desk.root, "over.png")])
    # The carried window has gone into B, which is now the front window the answer names.
    answer = t.ask("tab tear drop")
    check(answer == b, "dropped into B: %r" % answer)
    tabs_b = json.loads(t.ask("tab list --json --window %s" % b))
    check(len(tabs_b) == 2 and tabs_b[0]["title"] == "Carried", "B's strip: %r" % tabs_b)
    screen = t.shell_says(split, "echo 'after-'tear", "after-tear")
    check("before-tear" in screen and "after-tear" in screen, "its shell still runs: %r" % screen)
    for xid in ids:
        desk.run(["import", "-window", xid, os.path.join(desk.root, "dropped-%s.png" % xid)])
    # By the pointer: pressed on B's first tab (the carried one, now B's current tab), dragged
    # up off the strip, and over A's strip before its first tab. B is the window titled by it.
    titled = wait_for(lambda: desk.run(["xdotool", "search", "--onlyvisible", "--name",
                                        "^Carried"]).split(), 10)
    if not titled or titled[0] not in ids:
        check(False, "B's window by its title: %r of %r" % (titled, ids))
        return
    xb = titled[0]
    xa = [x for x in ids if x != xb][0]
    g_a, g_b = desk.geometry(xa), desk.geometry(xb)
    if not g_a or not g_b:
        check(False, "window geometry")
        return
    start = (g_b[0] + 60, g_b[1] + 20)
    desk.run(["xdotool", "mousemove", str(start[0]), str(start[1]), "mousedown", "1"])
    # Each motion reaches the program in turn, from X's queue: the tab is carried once it is
    # off the strip.
    for dy in (-10, -30, -50, -70):
        desk.run(["xdotool", "mousemove", str(start[0] + 5), str(start[1] + dy)])
    wait_for(lambda: t.ask("tab tear state") != "no tab is carried", 5)
    over = (g_a[0] + 30, g_a[1] + 20)
    desk.run(["xdotool", "mousemove", str(over[0]), str(over[1])])
    check(wait_for(lambda: ("over %s" % a) in t.ask("tab tear state"), 5),
          "the drag is over A's strip: %r" % t.ask("tab tear state"))
    desk.run(["xdotool", "mouseup", "1"])
    check(wait_for(lambda: len(json.loads(t.ask("tab list --json --window %s" % a))) == 2, 10),
          "the dragged tab joined A: %r" % t.ask("tab list --window %s" % a))
    tabs_a = json.loads(t.ask("tab list --json --window %s" % a))
    check(tabs_a and tabs_a[0]["title"] == "Carried", "at the place shown, first: %r" % tabs_a)


def covered_strip_section(desk, t):
    """A window the window manager stacks in front of another's strip takes a carried tab
    there, whichever window the program focused last: it hides the strip behind it."""
    ids = t.windows(2)
    listed = json.loads(t.ask("window list --json"))
    if len(ids) != 2 or len(listed) != 2:
        check(False, "two windows to stack: %r %r" % (ids, listed))
        return
    # A has the two tabs; B is moved onto A's place and raised over it.
    a = [w for w in listed if len(w["tabs"]) >= 2]
    if not a:
        check(False, "a window of two tabs: %r" % listed)
        return
    a = a[0]
    b = [w for w in listed if w["id"] != a["id"]][0]
    g = {x: desk.geometry(x) for x in ids}
    if not all(g.values()):
        check(False, "the windows' places: %r" % g)
        return
    # The program's places are its windows' frames; the desktop's, their client areas.
    xa = min(ids, key=lambda x: abs(g[x][0] - a["x"]) + abs(g[x][1] - a["y"]))
    xb = [x for x in ids if x != xa][0]
    desk.run(["xdotool", "windowmove", xb, str(g[xa][0]), str(g[xa][1])])
    desk.run(["xdotool", "windowraise", xb])
    check(wait_for(lambda: (desk.geometry(xb) or (0, 0))[:2] == g[xa][:2], 10),
          "B over A: %r, A %r" % (desk.geometry(xb), g[xa]))
    check(t.ask("window focus %s" % a["id"]) != "", "A focused")
    tab = json.loads(t.ask("tab list --json --window %s" % a["id"]))[-1]["id"]
    state = t.ask("tab tear begin %s" % tab)
    check(state.startswith("carried in w"), "begin: %r" % state)
    state = t.ask("tab tear to %d %d" % (g[xa][0] + 30, g[xa][1] + 20))
    check(("over %s" % b["id"]) in state, "the strip in front takes it: %r" % state)
    t.ask("tab tear cancel")
    desk.run(["xdotool", "windowmove", xb, str(g[xb][0]), str(g[xb][1])])


def key_mode_section(desk, t):
    """Key mode by its own keys: moves, the three visual modes, a search, copies read back."""
    one_window(t)
    t.ask("tab new --title Keys")
    split = t.split_ids()[-1]
    t.ask("focus %s" % split)
    wait_for(lambda: "$" in t.ask("screen %s" % split), 20)
    t.shell_says(split, "clear; printf 'alpha beta\\ngamma delta\\n'", "gamma delta\n$")

    def clipboard_becomes(text):
        return wait_for(lambda: t.ask("clipboard") == text, 5)

    # Key mode starts at the cursor of the split as last drawn, which shows the prompt (row 2)
    # a frame after the screen's text has it.
    def entered_at_prompt():
        t.ask("key-mode %s --off" % split)
        state = t.ask("key-mode %s --on" % split)
        return state if "\nrow 2\n" in state else None
    state = wait_for(entered_at_prompt, 10) or t.ask("key-mode %s" % split)
    check(state.startswith("on true\nstyle vim\nrow 2\n"), "key mode on: %r" % state)
    rows = (
        # keys typed, chords pressed after them, what the clipboard then holds
        ("kk0ve", (), "y", "alpha"),
        ("0wv$", (), "y", "beta"),
        ("jV", (), "y", "gamma delta"),
        ("k0", ("ctrl+v",), "jly", "al\nga"),
    )
    for typed, chords, then, want in rows:
        t.ask("key-mode %s keys %s" % (split, typed))
        for c in chords:
            t.ask("chord %s" % c)
        t.ask("key-mode %s keys %s" % (split, then))
        check(clipboard_becomes(want), "%s%s: the clipboard holds %r, not %r" % (
            typed, then, t.ask("clipboard"), want))
    state = t.ask("key-mode %s" % split)
    check("\nvisual None\n" in state and state.startswith("on true"), "still on: %r" % state)
    # / opens the find bar over the split; Escape there closes it, Escape again leaves.
    t.ask("key-mode %s keys /" % split)
    t.ask("find-bar %s delta" % split)
    bar = wait_for(lambda: (lambda a: a if " 0 found" not in a else None)(
        t.ask("find-bar %s" % split)), 10)
    check(bar and "1 of 1" in bar, "the find bar found it: %r" % t.ask("find-bar %s" % split))
    t.ask("find-bar %s --close" % split)
    t.ask("chord escape")
    check(t.ask("key-mode %s" % split).startswith("on false"), "Escape left key mode")
    # The Part's own binding enters and leaves it too.
    t.ask("chord ctrl+shift+space")
    check(t.ask("key-mode %s" % split).startswith("on true"), "Ctrl+Shift+Space entered")
    t.ask("chord ctrl+shift+space")
    check(t.ask("key-mode %s" % split).startswith("on false"), "Ctrl+Shift+Space left")


def quick_section(desk, t):
    """The global key: pressed anywhere (Num Lock on or off), it drops the quick terminal down
    and hides it again."""
    check(t.ask("set quick_key Ctrl+Alt+Q").startswith("quick_key"), "quick_key set")
    check(wait_for(lambda: "\nregistered true\n" in t.ask("quick"), 10),
          "the key is taken: %r" % t.ask("quick"))
    for lock in ((), ("Num_Lock",)):
        for key in lock:
            desk.run(["xdotool", "key", key])
        desk.run(["xdotool", "key", "ctrl+alt+q"])
        check(wait_for(lambda: "\nshown true\n" in t.ask("quick"), 10),
              "shown by the key %r: %r" % (lock, t.ask("quick")))
        check(wait_for(lambda: desk.run(["xdotool", "search", "--onlyvisible", "--name",
                                         "Quick terminal"]).strip(), 10),
              "the quick terminal's window is shown")
        desk.run(["xdotool", "key", "ctrl+alt+q"])
        check(wait_for(lambda: "\nshown false\n" in t.ask("quick"), 10),
              "hidden by the key %r: %r" % (lock, t.ask("quick")))
        for key in lock:
            desk.run(["xdotool", "key", key])
    t.ask('set quick_key ""')
    check(wait_for(lambda: t.ask("quick").startswith("key \n"), 10), "the key let go")


def panel_section(desk, t):
    """Preferences as a panel window: transient for its owner, out of the taskbar and pager."""
    check(t.ask("panel open prefs") == "ok", "Preferences opened")
    found = wait_for(lambda: desk.run(["xdotool", "search", "--onlyvisible", "--name",
                                        "^KivoTerm Preferences$"]).split(), 20)
    check(bool(found), "the Preferences window is shown")
    if not found:
        return
    props = desk.run(["xprop", "-id", found[0], "WM_TRANSIENT_FOR", "_NET_WM_STATE"])
    owners = desk.run(["xdotool", "search", "--onlyvisible", "--pid", str(t.proc.pid)]).split()
    transient = props.split("window id # ")[-1].split()[0] if "window id # " in props else ""
    check(transient and int(transient, 16) in [int(o) for o in owners],
          "transient for a terminal window: %r" % props)
    check("_NET_WM_STATE_SKIP_TASKBAR" in props and "_NET_WM_STATE_SKIP_PAGER" in props,
          "kept out of the taskbar and pager: %r" % props)
    t.ask("panel close prefs")


def question_section(desk, t):
    """A close question as a window of its own: found by its title, listed by `panel list`,
    refused with Escape typed in it, asked again and answered with a click on its Close."""
    def panels(title):
        return set(desk.run(["xdotool", "search", "--onlyvisible", "--name", title]).split())

    def question_line():
        return next((l for l in t.ask("panel list").splitlines()
                     if l.startswith("question\t")), "")

    terminals = panels("^KivoTerm$")
    check(question_line() == "question\tclosed", "no question yet: %r" % question_line())
    tab = t.ask("tab new --title Q")
    sid = next(str(x["splits"][0]["id"]) for x in json.loads(t.ask("tab list --json"))
               if x["title"] == "Q")
    wait_for(lambda: "$" in t.ask("screen %s" % sid), 20)
    t.ask("type %s %s" % (sid, json.dumps("sleep 300\n")))
    # Asked before the shell has started it, the tab is idle and closes without a question.
    check(wait_for(lambda: foreground_sleep(desk.root), 20), "the sleep holds its terminal")

    def ask_close():
        answer = wait_for(lambda: (lambda a: a if a.startswith("asked") else None)(
            t.ask("tab close %s" % tab)), 20)
        check(bool(answer), "the busy tab asks before it closes")
        found = wait_for(lambda: list(panels("^KivoTerm$") - terminals), 20)
        check(len(found or []) == 1, "the question panel window is shown: %r" % found)
        return found[0] if found else None

    xid = ask_close()
    if not xid:
        return
    line = question_line()
    # Idle, it is not drawn again: its window's own redrawing (the busy split's light) is not
    # the card's.
    drawn = lambda l: int(l.split("drawn=")[1].split("\t")[0]) if "drawn=" in l else -1
    time.sleep(1)  # the span over which it is not drawn again
    check(drawn(question_line()) - drawn(line) <= 4,
          "the idle question is drawn again and again: %r" % question_line())
    check(line.startswith("question\topen\towner=w") and "owned=yes" in line,
          "panel list reports the question panel: %r" % line)
    props = desk.run(["xprop", "-id", xid, "WM_TRANSIENT_FOR", "_NET_WM_STATE"])
    check("_NET_WM_STATE_SKIP_TASKBAR" in props, "kept out of the taskbar: %r" % props)
    check(t.ask("panel click question 5 5 --owner") ==
          "the owner's pointer waits for the question", "the owner's presses wait")
    # Keys typed in it go to the window that asked: Escape keeps the tab (typed until the window
    # goes, as the question window may not have the keyboard yet).
    desk.run(["xdotool", "windowactivate", "--sync", xid])

    def gone():
        desk.run(["xdotool", "key", "--window", xid, "Escape"])
        return xid not in panels("^KivoTerm$")
    check(wait_for(gone, 20, 0.3), "Escape in the question window refuses it")
    # A press sent to the window as it went has no release: the server would repeat it into
    # whatever has the keys next.
    desk.run(["xdotool", "keyup", "Escape"])
    check(wait_for(lambda: question_line() == "question\tclosed", 10),
          "closed again: %r" % question_line())
    check(any(x["title"] == "Q" for x in json.loads(t.ask("tab list --json"))), "the tab stayed")
    # Asked again: a click on its Close button (the card's right button pair, found in the
    # window's own size) closes the tab.
    xid = ask_close()
    if not xid:
        return
    g = desk.geometry(xid)
    check(g is not None and g[2] < 560 and g[3] < 300, "sized to the card: %r" % (g,))
    if g:
        # The card fills the window less 32 px at each side, a third of the rest above it;
        # "Close" is the left one of the two 96x32 buttons 16 px in from its bottom right.
        x, y = g[2] - 200, g[3] - 75
        wait_for(lambda: t.ask("panel click question %d %d" % (x, y)) == "ok" and
                 xid not in panels("^KivoTerm$"), 20, 0.3)
    check(wait_for(lambda: not any(x["title"] == "Q"
                                   for x in json.loads(t.ask("tab list --json"))), 20),
          "Close in the question window closed the tab")
    check(wait_for(lambda: question_line() == "question\tclosed", 10),
          "the question window went: %r" % question_line())


def frameless_section(desk, t):
    """window_frame none: the window manager draws no title bar or border (the window's
    _MOTIF_WM_HINTS say so, openbox leaves no frame extents), an Alt+left drag and a drag on the
    empty tab strip move the window; "themed" brings the frame back."""
    one_window(t)
    xid = (t.windows(1) or [None])[0]
    if not check(xid, "the window"):
        return
    hints = lambda: desk.run(["xprop", "-id", xid, "_MOTIF_WM_HINTS"]).strip()
    check(t.ask("set window_frame none").startswith("window_frame"), "window_frame none")
    check(wait_for(lambda: hints().endswith("= 0x2, 0x0, 0x0, 0x0, 0x0"), 10),
          "no decorations: %r" % hints())
    check(wait_for(lambda: desk.extents(xid) == (0, 0, 0, 0), 10),
          "no frame: %r" % (desk.extents(xid),))
    tab = t.ask("tab new")  # the strip shows, with room right of its tabs

    def dragged(steps, press=(), release=(), button="1"):
        g = wait_for(lambda: desk.geometry(xid), 5)
        if not g:
            return None, None
        x, y = g[0] + steps[0][0], g[1] + steps[0][1]
        desk.run(["xdotool", "mousemove", str(x), str(y), *press, "mousedown", button])
        # The window follows each motion in turn: the next one once it stands at its place.
        def moved(dx, dy):
            return wait_for(lambda: (lambda n: n if n and n[:2] == (g[0] + dx, g[1] + dy)
                                     else None)(desk.geometry(xid)), 10)
        for dx, dy in steps[1:]:
            desk.run(["xdotool", "mousemove", str(x + dx), str(y + dy)])
            moved(dx, dy)
        desk.run(["xdotool", "mouseup", button, *release])
        return g, moved(*steps[-1]) or desk.geometry(xid)
    before, after = dragged([(300, 300), (20, 10), (60, 40)], ["keydown", "alt"], ["keyup", "alt"])
    check(before and after and (after[0] - before[0], after[1] - before[1]) == (60, 40),
          "Alt+drag moved the window by (60, 40): %r to %r" % (before, after))
    width = before[2] if before else 960
    before, after = dragged([(width - 60, 20), (-30, 15), (-70, 30)])
    check(before and after and (after[0] - before[0], after[1] - before[1]) == (-70, 30),
          "the empty strip moved the window by (-70, 30): %r to %r" % (before, after))
    t.ask("tab close %s --force" % tab)
    t.ask("set window_frame themed")
    check(wait_for(lambda: hints().endswith("= 0x2, 0x0, 0x1, 0x0, 0x0"), 10),
          "decorated again: %r" % hints())


def clipboard_section(desk, t):
    """A program sets the clipboard (OSC 52) as program_clipboard says: allowed, it is the
    program's clipboard (the port reads it); denied, and asked (before the person answers), the
    clipboard stays as it was."""
    one_window(t)
    # A tab of its own, shown (a hidden split's request comes from the session host with its
    # next frame, once its tab is shown; and the keys earlier sections typed stay in theirs).
    tab = t.ask("tab new")
    split = wait_for(lambda: next((l.split("\t")[0].rstrip("*") for l in
                                   t.ask("splits").splitlines()
                                   if l.split("\t")[0].endswith("*")), ""))
    wait_for(lambda: "$" in t.ask("screen %s" % split), 20)
    script = os.path.join(t.root, "osc52.sh")
    with open(script, "w") as f:
        f.write("printf '\\033]52;c;%s\\a' \"$(printf %s \"$1\" | base64)\"; echo sent-$1\n")
    clip = lambda: t.ask("clipboard")
    for policy, text, want in (("allow", "ZZCLIP", "ZZCLIP"), ("deny", "denied", "ZZCLIP"),
                               ("ask", "asked", "ZZCLIP")):
        t.ask("set program_clipboard %s" % policy)
        t.shell_says(split, "sh %s %s" % (script, text), "sent-%s\n" % text)
        check(wait_for(lambda: clip() == want, 5), "%s: the clipboard holds %r, not %r" % (
            policy, clip(), want))
    t.ask("set program_clipboard ask")
    t.ask("tab close %s --force" % tab)


def pids_of_home(root):
    """The processes whose environment names a home under root (the program, its session
    host and the shells there)."""
    pids = []
    for d in os.listdir("/proc"):
        if not d.isdigit() or int(d) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % d, "rb") as f:
                if any(v.startswith(b"KIVOTERM_HOME=" + root.encode())
                       for v in f.read().split(b"\0")):
                    pids.append(int(d))
        except OSError:
            pass
    return pids


def restart_section(desk):
    """Runs that keep their session (no --fresh) and a window killed under its splits: the
    session host keeps the shells, and at the next start each split has its number again (the
    one its shell's KIVOTERM_SPLIT holds), so what a shell asks for reaches its own split;
    Preferences opens where it was moved to; the crash report's page and the consent card are
    shown in the question panel's window."""
    name = "keep"
    t = Terminal(desk, name, args=())
    ended = []
    try:
        first = t.splits[0]
        middle = t.ask("split %s right" % first)
        right = t.ask("split %s right" % middle)
        check(middle.isdigit() and right.isdigit(), "three splits: %r %r" % (middle, right))
        t.ask("close %s" % middle)
        check(wait_for(lambda: sorted(t.split_ids()) == sorted([first, right]), 10),
              "the middle one closed: %r" % t.split_ids())
        check(t.ask("panel open prefs") == "ok", "Preferences opened")
        wait_for(lambda: "prefs\topen" in t.ask("panel list"), 20)
        check(t.ask("panel move prefs 150,120,700,520") == "ok", "Preferences moved")
        place = lambda: next((l.split("\t")[4] for l in t.ask("panel list").splitlines()
                              if l.startswith("prefs\topen")), "")
        # (Until the window manager has carried the move out, the panel stands where it
        # opened, maybe already 700 by 520.)
        moved = wait_for(lambda: (lambda p: p if p == "150,120,700,520" else None)(place()), 10)
        check(bool(moved), "the panel's place: %r" % place())
        t.ask("panel close prefs")
        session = os.path.join(t.home, "state", "session.ini")
        saved = lambda: open(session).read() if os.path.exists(session) else ""
        check(wait_for(lambda: "split_id.1=%s\n" % right in saved() and
                       "panel.prefs=%s\n" % moved in saved() and "split_id.2" not in saved(), 10),
              "the session saved: %r" % saved())
        t.proc.kill()
        t.proc.wait(30)
        # A crash before the next start: its report's page opens with it.
        subprocess.run([KIVOTERM, "--crash-test", "null"], env=t.env, capture_output=True,
                       timeout=60)
        t = Terminal(desk, name, args=(), again=True)
        question = lambda: next((l for l in t.ask("panel list").splitlines()
                                 if l.startswith("question\t")), "")
        check(wait_for(lambda: question().startswith("question\topen"), 60),
              "the crash report's page in the question panel: %r" % question())
        terminals = set(t.windows(1))
        panels = lambda: set(desk.run(["xdotool", "search", "--onlyvisible", "--name",
                                       "^KivoTerm$"]).split()) - terminals
        xid = next(iter(wait_for(panels, 10) or []), None)
        if check(xid, "the question panel's window"):
            check(wait_for(lambda: (desk.run(["xdotool", "key", "--window", xid, "Escape"]),
                                    question() == "question\tclosed")[1], 20, 0.3),
                  "Escape in it let the report go: %r" % question())
        # Both splits back with their numbers; a new split counts on from the highest.
        check(sorted(t.split_ids()) == sorted([first, right]), "the splits: %r" % t.split_ids())
        below = t.ask("split %s down" % first)
        check(below == str(int(right) + 1), "the new split's number: %r" % below)
        screen = t.shell_says(right, "echo who-$KIVOTERM_SPLIT", "who-%s\n" % right)
        check(("who-%s\n" % right) in screen, "the right split's shell names it: %r" % screen)
        t.shell_says(right, "%s find needle-%s; echo 'found-'asked" % (KIVOTERM, right),
                     "found-asked")
        check(wait_for(lambda: "needle-" + right in t.ask("find-bar %s" % right), 10),
              "its find bar opened: %r" % t.ask("find-bar %s" % right))
        check("needle" not in t.ask("find-bar %s" % below),
              "the new split's did not: %r" % t.ask("find-bar %s" % below))
        # Preferences at the place it was left.
        check(t.ask("panel open prefs") == "ok", "Preferences opened again")
        check(wait_for(lambda: place() == moved, 20),
              "where it was: %r, not %r" % (place(), moved))
        t.ask("panel close prefs")
        # The consent card in the question panel, answered by keys typed there.
        check(t.ask("set hist_ai on").startswith("asked the person"), "the card asks")
        check(wait_for(lambda: question().startswith("question\topen"), 20),
              "the consent card in the question panel: %r" % question())
        check(allow_on_card(t.proc.pid, lambda: t.ask("get hist_ai") == "on", env=t.env, keys=True),
              "allowed in the question panel: %r" % t.ask("get hist_ai"))
    finally:
        t.stop()


def main():
    if missing("Xvfb", "openbox", "xdotool", "xprop"):
        return 0
    # Three shards, each a desktop and programs of its own, so that each stays short.
    shard = sys.argv[2] if len(sys.argv) > 2 else "all"
    root = tempfile.mkdtemp(prefix="kivo-win-")
    try:
        desk = Desktop(root, ["-screen", "0", "1920x1080x24"])
        try:
            t = Terminal(desk, "one") if shard != "restart" else None
            try:
                if shard in ("arrange", "all"):
                    arrange_section(desk, t)
                    tabs_section(t)
                    workspace_section(desk, t)
                    exit_section(t)
                if shard in ("carry", "all"):
                    tear_section(desk, t)
                    covered_strip_section(desk, t)
                    panel_section(desk, t)
                    key_mode_section(desk, t)
                    quick_section(desk, t)
                    question_section(desk, t)
                    frameless_section(desk, t)
                    clipboard_section(desk, t)
            finally:
                if t:
                    t.stop()
            if shard in ("restart", "all"):
                restart_section(desk)
        finally:
            desk.stop()
        if shard in ("arrange", "all"):
            two_screens(root)
    finally:
        # The session hosts the runs left (each keeps its splits for a next start).
        for pid in pids_of_home(root):
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        shutil.rmtree(root, ignore_errors=True)
    return finish("windows window test passed")


if __name__ == "__main__":
    sys.exit(main())
