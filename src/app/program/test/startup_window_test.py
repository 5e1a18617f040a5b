#!/usr/bin/python3
# The start-up, platform and settings parts of the built program under Xvfb, driven through its
# command line, its control port and X: the leak tracker's report and exit status (a test run's
# deliberate leak, and a whole run with the tracker on and nothing left), the scroll self-test's
# line, the window out of sight (KIVOTERM_OFFSCREEN: far off, or there at an opacity of 0.004), a
# running split's scroll-back trimmed by a lower setting, shell.ini written by prompt_keys, the
# shell setting by the names of the shells found (the config command's and a split's exec), the
# config command's yes at the terminal, the window menu's shell choice opening a window, the menu
# bench; a second start run beside the running window program, leaving nothing in the session
# host, --keep and -e over a kept split (with --theme, --palette and --glide); and
# under openbox the saved window put back where it stood at its saved size (KIVOTERM_SCALE set),
# --type and --scroll, the consent card's request for attention and its Enter; --tab and --title
# with no running terminal: the first tab as they ask for it.
# Usage: startup_window_test.py KIVOTERM (under xvfb-run).
import os
import shutil
import subprocess
import sys
import tempfile
import time

from ctl_wire import Program, check, end, finish, glyph_store, make_key, missing, program_env, \
    split_ids, test_home, wait_for, windows_of, xvfb

KIVOTERM = sys.argv[1]
KEY = make_key(4)


def run(args, env, timeout=180, stdin=None):
    """The program's run to its end; standard input /dev/null unless a text is given (a pipe
    would be text piped in)."""
    return subprocess.run([KIVOTERM, *args], env=env, input=stdin, capture_output=True,
                          text=True, timeout=timeout,
                          **({} if stdin is not None else {"stdin": subprocess.DEVNULL}))


def split_program(t, split):
    """The program the `splits` answer names for a split."""
    for line in t.ask("splits").splitlines():
        fields = line.split("\t")
        if len(fields) > 1 and fields[0].rstrip("*") == split:
            return fields[1]
    return None


def home_env(root, name, kivorc="ai_control = on\n", **extra):
    home, run_dir = test_home(os.path.join(root, name), KEY, "read,type,run,config", kivorc,
                              said_yes=True)
    env = program_env(home, run_dir, HOME=home, KL_MSDF_DIR=glyph_store(KIVOTERM), **extra)
    return home, run_dir, env


def hosts_of(home):
    """The session hosts of a home: programs whose file lies in its cache."""
    out = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % pid).startswith(home + "/"):
                    out.append(int(pid))
            except OSError:
                pass
    return out


def children(pid):
    """The names and pids of a process's children."""
    out = []
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % p) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.find("(") + 1:stat.rfind(")")]
        if int(stat[stat.rfind(")") + 2:].split()[1]) == pid:
            out.append((name, int(p)))
    return out


def hosts_end(home):
    for pid in hosts_of(home):
        try:
            os.kill(pid, 9)
        except OSError:
            pass


def screen_of(t, split):
    return t.ask("screen %s" % split)


def scrolled_back(t, split):
    """The lines a split's view is scrolled back from its live screen."""
    for line in t.ask("key-mode %s" % split).splitlines():
        if line.startswith("back "):
            return int(line.split()[1])
    return -1


def alone(root):
    """Runs that end by themselves: the leak report, the scroll self-test, the menu bench."""
    home, _, env = home_env(root, "leak", "")
    # The leak runs name the CPU renderer: a GPU driver tried first keeps tables it made through
    # our operator new, reached only from memory it took from the C heap (which the tracker does
    # not scan), and they are the driver's, not leaks of the program.
    r = run(["--fresh", "--scroll-selftest", "--exit-after", "120000"],
            dict(env, KIVOTERM_MEMTRACK="1", KIVOTERM_LEAK_TEST="1", KIVOTERM_OFFSCREEN="1",
                 KIVOTERM_RENDERER="software"))
    check("scroll selftest: 7 of 7 events read as sent: PASS\n" in r.stderr,
          "the self-test's line: %r" % r.stderr[-600:])
    check(r.returncode == 70, "a leak ends with 70: %d" % r.returncode)
    check("kivoterm: memtrack: 1 leaked blocks (4096 bytes), 0 errors" in r.stderr and
          "bytes in     1 blocks  " in r.stderr and "src/app/program/leaks.cpp:" in r.stderr,
          "the leak report names the place: %r" % r.stderr[-800:])

    home, _, env = home_env(root, "bench", "")
    r = run(["--fresh", "--bench-menu", "20"], dict(env, KIVOTERM_MENU_SLOW="1"))
    check(r.returncode == 0, "menu bench: %d %r" % (r.returncode, r.stderr[-400:]))
    check("pointer to highlight (presented), 20 moves or keys: min " in r.stdout,
          "menu bench's line: %r" % r.stdout)


def settings_run(root):
    """One window, out of sight, with the leak tracker on: the settings' effects and the
    shells, then its end with nothing left."""
    home, run_dir, env = home_env(root, "settings", KIVOTERM_MEMTRACK="1",
                                  KIVOTERM_OFFSCREEN="unseen", KIVOTERM_RENDERER="software")
    err_path = os.path.join(root, "settings", "err")
    # Two deleted messages in the bin, deleted 10 and 2 days ago: the 30 days kept keep both.
    binned = os.path.join(home, "state", "messages", "bin")
    os.makedirs(binned)
    for name, days in (("ten", 10), ("two", 2)):
        path = os.path.join(binned, name + ".json")
        with open(path, "w") as f:
            f.write("{}\n")
        then = time.time() - days * 86400
        os.utime(path, (then, then))
    t = Program(KIVOTERM, home, run_dir, KEY, env,
                args=("--fresh", "--menu", "Shell"),
                stderr=open(err_path, "w"))
    try:
        check(t.up(120), "the settings run is up")
        wid = t.first_window(60)
        opacity = subprocess.run(["xprop", "-id", str(wid), "_NET_WM_WINDOW_OPACITY"],
                                 capture_output=True, text=True).stdout
        check(opacity.strip().endswith("= 17179869"), "almost transparent: %r" % opacity)
        # ...and the pointer over its middle is over what lies below it.
        info = subprocess.run(["xwininfo", "-id", str(wid)], capture_output=True,
                              text=True).stdout
        at = {l.split(":")[0].strip(): int(l.split(":")[1]) for l in info.splitlines()
              if l.strip().startswith(("Absolute upper-left", "Width", "Height"))}
        subprocess.run(["xdotool", "mousemove",
                        str(at["Absolute upper-left X"] + at["Width"] // 2),
                        str(at["Absolute upper-left Y"] + at["Height"] // 2)])
        under = subprocess.run(["xdotool", "getmouselocation", "--shell"], capture_output=True,
                               text=True).stdout
        check("WINDOW=%s\n" % wid not in under, "the mouse passes through it: %r" % under)
        one = split_ids(t.ask("splits"))[0]
        check(wait_for(lambda: split_program(t, one) == "kivosh", 30), "kivosh first")

        # The window menu, opened on its Shell page at start: Enter chooses the first shell
        # there, and a window opens with it; the same setting changed by the port opens none.
        check(wait_for(lambda: t.ask("menu") == "open", 30), "the menu at start")
        t.ask("chord enter")
        check(wait_for(lambda: len(t.ask("window list").splitlines()) == 2, 30),
              "the chosen shell's window: %r" % t.ask("window list"))
        check(t.ask("get shell") == "kivosh", "chosen: %r" % t.ask("get shell"))
        t.ask("set shell bash")
        # A person's choice opens its window 0.8 s later: none comes in twice that.
        check(not wait_for(lambda: len(t.ask("window list").splitlines()) != 2, 1.6),
              "a port's change opens nothing")
        t.ask("set shell kivosh")

        # The scroll-back of a running split (in the session host) trimmed by a lower limit.
        t.ask('type %s "seq 1 30000\\r"' % one)
        check(wait_for(lambda: "\n30000" in screen_of(t, one), 60), "seq ran")
        check(t.ask("find %s ^1$ --regex" % one).endswith("total 1"), "line 1 kept: unlimited")
        t.ask("set scrollback 10000")
        t.ask('type %s "echo trimmed\\r"' % one)
        check(wait_for(lambda: "\ntrimmed" in screen_of(t, one), 30), "echo ran")
        check(wait_for(lambda: t.ask("find %s ^1$ --regex" % one).endswith("total 0"), 10),
              "line 1 gone at 10000: %r" % t.ask("find %s ^1$ --regex" % one)[-200:])

        # Fewer days kept for deleted messages empties the bin of the older ones at once.
        check(t.ask("set messages_keep_deleted 5") == "messages_keep_deleted=5", "keep 5 days")
        check(wait_for(lambda: not os.path.exists(os.path.join(binned, "ten.json")), 10),
              "the bin trimmed")
        check(os.path.exists(os.path.join(binned, "two.json")), "the newer one kept")

        # prompt_keys writes the shell's key line.
        check(t.ask("set prompt_keys vi") == "prompt_keys=vi", "prompt_keys vi")
        ini = os.path.join(home, "config", "shell.ini")
        check(wait_for(lambda: os.path.exists(ini) and
                       open(ini).read() == "[shell]\nkeys = vi\n", 10), "shell.ini written")

        # The shell setting takes a shell's name from the config command; a new tab starts it.
        r = run(["config", "set", "shell", "bash"], env)
        check(r.returncode == 0 and r.stdout == "shell = bash\n", "config shell bash: %r" % r)
        check(wait_for(lambda: t.ask("get shell") == "bash", 10), "the window took bash")
        r = run(["config", "set", "shell", "no-such-shell"], env)
        check(r.returncode != 0 and r.stderr == "kivoterm: shell does not take \"no-such-shell\"\n",
              "an unknown shell refused: %r" % r.stderr)
        t.ask("tab new")
        check(wait_for(lambda: sum("\tbash\t" in l for l in t.ask("splits").splitlines()) == 1,
                       30), "the new tab runs bash: %r" % t.ask("splits"))
        # A kivosh split that exec'd bash is bash's now.
        t.ask('type %s "exec bash\\r"' % one)
        check(wait_for(lambda: split_program(t, one) == "bash", 30),
              "exec bash: %r" % t.ask("splits"))

        # The config command asks the person at the terminal for a setting that is theirs to
        # allow; the running window asks again on its card before it takes the value.
        r = run(["config", "set", "hist_ai", "on"], env, stdin="yes\n")
        check(r.returncode == 0 and r.stdout.startswith(
            "AI splits may read history needs your yes. Set it to on? Type yes to confirm: "),
            "the question: %r" % r)
        check(t.ask("get hist_ai") == "off", "the window waits for its card")
        r = run(["config", "set", "share_mask", "off"], env, stdin="y\n")
        check(r.returncode != 0 and r.stderr.startswith("kivoterm: left as it was\n"),
              "anything but yes: %r" % r)
    finally:
        t.stop()
    err = open(err_path).read()
    check(t.proc.returncode == 0, "the tracked run ends with 0: %d" % t.proc.returncode)
    check("memtrack" not in err, "nothing left: %r" % err[-1500:])


def second_starts(root):
    """A second start beside a running window program, --keep, and -e over the kept split."""
    home, run_dir, env = home_env(root, "second")
    t = Program(KIVOTERM, home, run_dir, KEY, env, args=("--keep",))
    try:
        check(t.up(120), "the first program is up")
        check(wait_for(lambda: ", kept" in t.ask("splits"), 30), "--keep: %r" % t.ask("splits"))
        hosts = wait_for(lambda: hosts_of(home), 30)
        check(len(hosts) == 1, "one session host: %r" % hosts)
        host = hosts[0] if hosts else -1
        kept = wait_for(lambda: children(host), 30)
        # Another start runs beside it as a clean session, says so, and leaves nothing in the
        # host.
        beside_err = os.path.join(root, "second", "beside-err")
        beside = subprocess.Popen([KIVOTERM], env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=open(beside_err, "w"))
        check(wait_for(lambda: len(children(host)) == len(kept) + 1, 60), "beside: its split")
        end(beside)
        said = open(beside_err).read()
        check("the control port is in use (another KivoTerm window has it)" in said,
              "it says so: %r" % said[-500:])
        check(wait_for(lambda: len(children(host)) == len(kept), 30),
              "nothing of it left in the host: %r" % children(host))
    finally:
        t.stop()
    # -e PROGRAM over the split the host kept for the first window.
    check(wait_for(lambda: len(children(host)) == len(kept), 30), "the kept split stays")
    env = dict(env, KIVOTERM_OFFSCREEN="1")
    t = Program(KIVOTERM, home, run_dir, KEY, env,
                args=("--theme", "dark", "--palette", "  seq  ", "--glide",
                      "3000", "-e", "/bin/sh", "-c", "seq 1 300; echo E_RAN; exec sleep 600"))
    try:
        check(t.up(120), "the -e program is up")
        one = split_ids(t.ask("splits"))[0]
        check(wait_for(lambda: "E_RAN" in screen_of(t, one), 60),
              "-e ran in the first split: %r %r" % (t.ask("splits"), screen_of(t, one)[:300]))
        # The scripted steps: the theme at start, the palette holding the trimmed text at 2 s, and
        # at 5 s a kinetic scroll that coasts back into the scroll-back.
        check(t.ask("get theme") == "dark", "--theme: %r" % t.ask("get theme"))
        palette = wait_for(lambda: "open true" in t.ask("palette-state") and
                           t.ask("palette-state"), 30) or ""
        check(palette.endswith("\nquery seq"), "--palette: %r" % palette)
        check(wait_for(lambda: scrolled_back(t, one) > 10, 30),
              "--glide: %r" % t.ask("key-mode %s" % one))
        check(wait_for(lambda: all(pid not in [p for _, p in children(host)]
                                   for _, pid in kept), 30),
              "the kept split ended: %r %r" % (kept, children(host)))
        wid = t.first_window(60)
        info = subprocess.run(["xwininfo", "-id", str(wid)], capture_output=True, text=True).stdout
        check("Absolute upper-left X:  20000" in info and "Absolute upper-left Y:  20000" in info,
              "far off the screen: %r" % info[:300])
    finally:
        t.stop()
        hosts_end(home)


def tab_starts(root):
    """--tab with no running terminal to take it, and --title: the program starts with that tab
    (its title, colour, pin and program), and --fresh after them still makes a clean session."""
    cases = [
        (("--tab", "--title", "T3", "--colour", "Red", "--pin", "-e", "/bin/sh", "-c",
          "echo RAN_E; exec sleep 600"), "T3\t1\tpinned\tred", "RAN_E"),
        (("--title", "MYTAB"), "MYTAB\t1\t-\tnone", None),
        (("--tab", "--title", "T4", "--fresh"), "T4\t1\t-\tnone", None),
        (("--tab", "--colour", "plaid", "--title", "two\nlines"), "two lines\t1\t-\tnone", None),
    ]
    for i, (args, listed, shown) in enumerate(cases):
        home, run_dir, env = home_env(root, "tab%d" % i, KIVOTERM_OFFSCREEN="1")
        t = Program(KIVOTERM, home, run_dir, KEY, env, args=args)
        try:
            check(t.up(120), "%r: the program is up" % (args,))
            tabs = t.ask("tab list")
            check(tabs.startswith("t1*\t1\t" + listed + "\t") and len(tabs.splitlines()) == 1,
                  "%r: tab list %r" % (args, tabs))
            if shown:
                one = split_ids(t.ask("splits"))[0]
                check(wait_for(lambda: shown in screen_of(t, one), 60),
                      "%r: the tab's program: %r" % (args, screen_of(t, one)[:300]))
        finally:
            t.stop()
            hosts_end(home)
        session = os.path.join(home, "state", "session.ini")
        check(not os.path.exists(session) or args[0] == "--title",
              "%r: a clean session is not saved" % (args,))


def openbox(root):
    """Under a window manager that frames windows: the saved place, the card's attention and
    its Enter."""
    x, display = xvfb("-screen", "0", "1280x800x24")
    env0 = dict(os.environ, DISPLAY=display)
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
        # KIVOTERM_SCALE scales the default size, never the saved one (which it already is).
        home, run_dir, env = home_env(root, "openbox", DISPLAY=display, KIVOTERM_SCALE="2")
        state = os.path.join(home, "state")
        os.makedirs(state)
        with open(os.path.join(state, "session.ini"), "w") as f:
            f.write("cwd=%s\nwindows=1\nwin.key=0\nwin.0.x=300\nwin.0.y=200\nwin.0.w=900\n"
                    "win.0.h=560\nwin.0.maximized=no\n" % home)
        # Scripted too: a line typed into the split at 2.5 s, 40 lines scrolled back at 6 s.
        t = Program(KIVOTERM, home, run_dir, KEY, env,
                    args=("--type", "seq 1 100{enter}", "--scroll", "40"))
        check(t.up(120), "the openbox run is up")
        ids = windows_of(t.proc.pid, 60, env0)
        wid = ids[0] if ids else "0"

        def place():
            info = subprocess.run(["xwininfo", "-id", wid], env=env0, capture_output=True,
                                  text=True).stdout
            at = {}
            for line in info.splitlines():
                if "Absolute upper-left" in line:
                    at[line.split()[2][0]] = int(line.split(":")[1])
            return (at.get("X"), at.get("Y"))
        check(wait_for(lambda: place() == (300, 200), 20), "put back at 300,200: %r" % (place(),))
        split = split_ids(t.ask("splits"))[0]
        check(wait_for(lambda: scrolled_back(t, split) == 40, 30),
              "--type and --scroll: %r %r" % (t.ask("key-mode %s" % split),
                                              screen_of(t, split)[-200:]))
        size = subprocess.run(["xwininfo", "-id", wid], env=env0, capture_output=True,
                              text=True).stdout
        check("Width: 900\n" in size and "Height: 560\n" in size,
              "the saved size, not scaled again: %r" % size)

        # A program asks for a setting the person must allow while another program has the
        # keyboard: the card asks for the person's attention.
        other = subprocess.Popen(["xmessage", "-name", "other", "other"], env=env0,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        others = wait_for(lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(other.pid)], env=env0,
            capture_output=True, text=True).stdout.split(), 20) or []
        if others:
            subprocess.run(["xdotool", "windowactivate", "--sync", others[0]], env=env0)
        check(t.ask("set hist_ai on").startswith("asked"), "asked the person")
        def state():
            return subprocess.run(["xprop", "-id", wid, "_NET_WM_STATE"], env=env0,
                                  capture_output=True, text=True).stdout
        check(wait_for(lambda: "_NET_WM_STATE_DEMANDS_ATTENTION" in state(), 20),
              "the card asks for attention: %r" % state())
        other.terminate()
        other.wait(10)
        # A line typed into the split as the card is up ends there with its Enter...
        subprocess.run(["xdotool", "windowactivate", "--sync", wid], env=env0)
        wait_for(lambda: subprocess.run(["xdotool", "getwindowfocus"], env=env0,
                                        capture_output=True, text=True).stdout.strip() == wid, 10)
        typed = os.path.join(root, "typed")
        subprocess.run(["xdotool", "type", "--delay", "40", "echo ran > %s" % typed], env=env0)
        subprocess.run(["xdotool", "key", "Return"], env=env0)
        check(wait_for(lambda: os.path.exists(typed), 20), "the typed line ran in the split")
        log = os.path.join(home, "config", "settings.log")
        check(not os.path.exists(log) or "refused" not in open(log).read(), "not refused")
        check(t.ask("get hist_ai") == "off", "the card still asks")
        # ...and after a pause of a second the card takes Enter (its focus: Don't allow). Nothing
        # reports the pause's end: it is waited out.
        time.sleep(1.5)
        subprocess.run(["xdotool", "key", "Return"], env=env0)
        check(wait_for(lambda: os.path.exists(log) and "refused by the person" in open(log).read(),
                       20), "Enter after the pause refused it")
    finally:
        if t:
            t.stop()
            hosts_end(t.home)
        for p in (wm, x):
            p.terminate()
            p.wait(10)


def main():
    if missing("xprop", "xwininfo", "xdotool", "openbox", "addr2line"):
        return 0
    root = tempfile.mkdtemp(prefix="kivo-startup-")
    try:
        alone(root)
        settings_run(root)
        second_starts(root)
        tab_starts(root)
        openbox(root)
    finally:
        for name in os.listdir(root):
            hosts_end(os.path.join(root, name, "home"))
        shutil.rmtree(root, ignore_errors=True)
    return finish("startup window test passed")


if __name__ == "__main__":
    sys.exit(main())
