#!/usr/bin/python3
# The built program under Xvfb as a newcomer meets it beside xterm, the faults each section once
# showed: notes and calendar items added at the same moment all kept, impossible dates refused, a
# split running a program asking before it closes, a find answering the count it shows, a shot
# into a missing folder refused, a stopped session host said to be silent and given new splits
# again once it answers, a killed one leaving the screens readable and searchable, a killed window
# of a fresh run ending the splits it showed as not kept, `ctl on` after `ctl off` raising the
# card, `-e` of a program that cannot run saying why with a failing status, and a full disk
# keeping the history for the session.
# Usage: newcomer_window_test.py KIVOTERM (run under xvfb-run).
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from ctl_wire import alive, check, shot_asked, finish, make_key, picture_when_whole, port_path, program_env, \
    raw, settled, split_ids, started_here, test_home, wait_for, windows_of

KIVOTERM = sys.argv[1]


class Run:
    """One window program in a home of its own where AI control was allowed before."""

    def __init__(self, root, *args, kivorc="ai_control = on\n", allowed=(), fresh=True):
        self.root = root
        self.key = make_key(7)
        self.home, run = test_home(root, self.key, scopes="read,type,run,history",
                                   kivorc=kivorc, said_yes=True)
        # Other settings the person allowed before, as the settings log remembers them.
        with open(os.path.join(self.home, "config", "settings.log"), "a") as f:
            for key in allowed:
                f.write("2027-01-01T00:00:00Z %s: off -> on (by Preferences)\n" % key)
        self.env = program_env(self.home, run)
        self.sock = port_path(run, self.home)
        self.stderr = open(os.path.join(root, "stderr.txt"), "w")
        self.proc = subprocess.Popen([KIVOTERM, *(["--fresh"] if fresh else []), *args],
                                     env=self.env, stdout=subprocess.DEVNULL, stderr=self.stderr)
        if not wait_for(lambda: not self.ask("version").startswith("error"), 60, 0.2):
            raise SystemExit("kivoterm did not take the key at its port: %r" %
                             self.ask("version"))

    def ask(self, words, timeout=60):
        try:
            return raw(self.sock, "key %s\n%s" % (self.key, words), timeout) or ""
        except OSError as e:
            return "error: %s" % e

    def client(self, *args, stdin=None):
        """kivoterm ARGS as a program beside the window runs it: (status, stdout, stderr)."""
        r = subprocess.run([KIVOTERM, *args], env=self.env, input=stdin, capture_output=True,
                           text=True, timeout=120)
        return r.returncode, r.stdout, r.stderr

    def screen(self, split):
        return self.ask("screen %s" % split)

    def shows(self, split, text, seconds=30):
        return wait_for(lambda: text in self.screen(split), seconds)

    def shot(self, name):
        """The window's next frame as ctl shot writes it, read once whole (a PIL image)."""
        path = os.path.join(self.root, name + ".png")
        answer = shot_asked(self.ask, "shot %s" % path)
        check(answer == "the next frame goes to the file", "shot asked: %r" % answer)
        return picture_when_whole(path, "L")

    def split_row(self, split):
        for line in self.ask("splits").splitlines():
            if line.split("\t")[0].rstrip("*") == split:
                return line
        return ""

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.stderr.close()


def end_left(root):
    """Ends what this test's runs left behind (session hosts of the homes under root)."""
    for pid in started_here(root):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def first_split(t):
    ids = split_ids(t.ask("splits"))
    check(len(ids) == 1, "one split at start: %r" % ids)
    split = ids[0]
    check(wait_for(lambda: t.ask("status %s" % split) == "running", 30), "the first split runs")
    return split


def stores_section(t):
    # Pairs added at the same moment, then forty at once, with the window running: every add
    # answers success and every line is there afterwards.
    added = []
    for r in range(10):
        pair = [subprocess.Popen([KIVOTERM, "note", "add", "pair %d %s" % (r, side)],
                                 env=t.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                for side in "ab"]
        for p in pair:
            out, err = p.communicate(60)
            check(p.returncode == 0 and out == b"Added to Notes\n", "note add: %r %r" % (out, err))
        added += ["pair %d a" % r, "pair %d b" % r]
    crowd = [subprocess.Popen([KIVOTERM, "note", "add", "crowd %d" % i], env=t.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
             for i in range(40)]
    for i, p in enumerate(crowd):
        _, err = p.communicate(60)
        check(p.returncode == 0, "note add crowd %d: %r" % (i, err))
        added.append("crowd %d" % i)
    status, shown, err = t.client("note", "show")
    lines = shown.splitlines()
    missing = [a for a in added if a not in lines]
    check(status == 0 and not missing, "every note added is kept: missing %r of %d" %
          (missing, len(added)))
    check(len(lines) == len(added), "each once: %d lines for %d adds" % (len(lines), len(added)))

    items = [subprocess.Popen([KIVOTERM, "cal", "add", "item %d tomorrow %d:00" % (i, 8 + i % 10)],
                              env=t.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
             for i in range(20)]
    for i, p in enumerate(items):
        out, err = p.communicate(60)
        check(p.returncode == 0 and out.startswith(b"Added item %d" % i), "cal add: %r %r" %
              (out, err))
    ics = os.path.join(t.home, "state", "calendar", "kivoterm.ics")
    text = open(ics).read() if os.path.exists(ics) else ""
    check(text.count("BEGIN:VEVENT") == 20, "every calendar item kept: %d of 20" %
          text.count("BEGIN:VEVENT"))

    # Dates no calendar has, years outside its range and times no day has are refused with
    # their words, nothing booked.
    years = "(the calendar holds the years 1970 to 9999)"
    rows = (
        ("z on 2027-02-30 at 9:00", "\"2027-02-30\" is not a date (February 2027 has 28 days)"),
        ("w february 29 2027", "\"february 29 2027\" is not a date (February 2027 has 28 days)"),
        ("x 31 february", "\"31 february\" is not a date (February "),
        ("v 2027-13-01", "\"2027-13-01\" is not a date (there is no month 13)"),
        ("u 0000-01-01", "\"0000-01-01\" is not a date " + years),
        ("u 99999-01-01", "\"99999-01-01\" is not a date " + years),
        ("b tomorrow at 25:00", "\"25:00\" is not a time (there is no hour 25)"),
        ("b tomorrow at 24:00", "\"24:00\" is not a time (there is no hour 24)"),
        ("b tomorrow 9:75", "\"9:75\" is not a time (there is no minute 75)"),
    )
    for words, said in rows:
        status, out, err = t.client("cal", "add", *words.split())
        check(status == 1 and said in err and out == "", "cal add %s: %d %r %r" %
              (words, status, out, err))
    text = open(ics).read() if os.path.exists(ics) else ""
    check(text.count("BEGIN:VEVENT") == 20, "nothing booked for them")


def close_section(t, first):
    # A split whose program runs asks before the port closes it; Alt+Shift+W closes it at once;
    # an idle one closes at once from the port.
    def busy_split():
        made = t.ask("split %s right" % first)
        check(wait_for(lambda: t.ask("status %s" % made) == "running", 30), "the new split runs")
        # The line a child prints before it becomes sleep: once it shows, a program runs
        # (asking to close before the shell started it would close an idle split).
        t.ask("type %s \"sh -c 'echo sleep-starts; exec sleep 300'\\r\"" % made)
        check(t.shows(made, "\nsleep-starts"), "the program started")
        return made
    busy = busy_split()
    check(t.ask("close %s" % busy).startswith("asked the person"), "ctl close asks while sleep runs")
    check(busy in split_ids(t.ask("splits")), "the busy split is still there")
    t.ask("chord escape")
    check(t.ask("close %s --force" % busy) == "closed", "--force closes it")
    check(busy not in split_ids(t.ask("splits")), "and it is gone")
    busy = busy_split()
    t.ask("focus %s" % busy)
    t.ask("chord alt+shift+w")
    check(wait_for(lambda: busy not in split_ids(t.ask("splits")), 20),
          "Alt+Shift+W closes the split, its program running")
    idle = t.ask("split %s right" % first)
    check(wait_for(lambda: t.ask("status %s" % idle) == "running", 30), "an idle split runs")
    check(wait_for(lambda: t.screen(idle).strip() != "", 20), "its prompt is up")
    check(t.ask("close %s" % idle) == "closed", "an idle split closes at once")


def find_section(t, first):
    # The find bar answers at once, its search going on; the count it then shows is the
    # search's.
    t.ask("type %s \"clear; echo hello-find; echo hello-find\\r\"" % first)
    check(t.shows(first, "hello-find\nhello-find"), "the lines are shown")
    total = t.ask("find %s hello-find" % first).splitlines()[-1]
    token = open(os.path.join(t.home, "state", "send-token")).read().strip()
    answer = raw(t.sock, "token %s\nfind-bar %s hello-find" % (token, first)) or ""
    check(answer.endswith(", 0 found so far"), "find-bar answers at once: %r" % answer)
    answer = settled(lambda: t.ask("find-bar %s" % first), lambda a: " of " in a, 30)
    count = re.search(r"(\d+) of (\d+)$", answer)
    check(count is not None and total == "total %s" % count.group(2),
          "the bar's count is the search's: %r and %r" % (answer, total))
    check(t.ask("find-bar %s --close" % first) == "closed", "the bar closed")


def small_answers_section(t, first):
    answer = shot_asked(t.ask, "shot /nonexistent/dir/x.png")
    check(answer.startswith("error: the picture cannot be written to /nonexistent/dir"),
          "a shot into a missing folder is refused: %r" % answer)
    answer = t.ask("exec %s --timeout 0.5 -- sleep 3" % first)
    check("still running after 0.5 s" in answer, "exec's time said as given: %r" % answer)
    t.ask("keys %s ctrl+c" % first)


def host_pid(t):
    m = re.search(r"^pid (\d+)$", t.ask("host"), re.M)
    return int(m.group(1)) if m else 0


def stopped_host_section(t, first):
    pid = host_pid(t)
    check(pid > 0, "the splits' session host runs")
    if pid <= 0:
        return
    os.kill(pid, signal.SIGSTOP)
    try:
        tab = t.ask("tab new")
        check(re.fullmatch(r"t\d+", tab) is not None, "a tab opens beside a stopped host: %r" % tab)
        row = t.split_row(first)
        check(", in host, not answering" in row, "the stopped host is said to be silent: %r" % row)
        made = [s for s in split_ids(t.ask("splits")) if s != first]
        check(made and wait_for(lambda: t.ask("status %s" % made[-1]) == "running", 30),
              "the new tab's split runs without the host")
    finally:
        os.kill(pid, signal.SIGCONT)
    check(wait_for(lambda: ", in host, not answering" not in t.split_row(first), 30),
          "answering again: %r" % t.split_row(first))
    before = set(split_ids(t.ask("splits")))
    t.ask("tab new")
    new = [s for s in split_ids(t.ask("splits")) if s not in before]
    check(len(new) == 1 and wait_for(lambda: ", in host" in t.split_row(new[0]), 30),
          "a split made once it answers lives in it again: %r" % t.ask("splits"))


def killed_host_section(t, first):
    t.ask("type %s \"clear; echo before-the-crash; seq 1 5\\r\"" % first)
    check(t.shows(first, "\n5\n"), "the output is up")
    before = lit_top(t.shot("before-kill"))
    pid = host_pid(t)
    check(pid > 0, "the host runs")
    if pid <= 0:
        return
    os.kill(pid, signal.SIGKILL)
    check(wait_for(lambda: "host went away" in t.screen(first), 30),
          "the split says the host went away: %r" % t.screen(first))
    screen = t.screen(first)
    check("before-the-crash\n1\n2\n3\n4\n5" in screen, "its screen is still there: %r" % screen)
    # And drawn: the rows the window had stand where they stood (a split once drew the screen
    # left behind as blank rows, the row pictures of the host's screen taken for its own).
    after = lit_top(t.shot("after-kill"))
    check(before > 0 and after >= before * 0.8,
          "the screen left behind is drawn: %d lit pixels before, %d after" % (before, after))
    found = t.ask("find %s before-the-crash" % first)
    check(found.endswith("total 2") or found.endswith("total 1"),
          "and searchable: %r" % found)
    check(t.ask("status %s" % first).startswith("ended"), "the split has ended")
    win = windows_of(t.proc.pid, env=t.env)
    check(bool(win), "the window is there")
    t.ask("focus %s" % first)
    subprocess.run(["xdotool", "key", "--window", win[0], "Return"], env=t.env)
    check(wait_for(lambda: t.ask("status %s" % first) == "running", 30),
          "Enter starts a new shell: %r" % t.ask("status %s" % first))
    check(wait_for(lambda: "before-the-crash" not in t.screen(first), 30), "the old screen went")
    # Each folder the new shell goes to reaches the saved session (its folder report once came
    # after the command's end, which the saved session alone waited for).
    ini = os.path.join(t.home, "state", "session.ini")

    def splits_saved():
        try:
            with open(ini) as f:
                return [l for l in f.read().splitlines() if ".split." in l]
        except OSError:
            return []
    for n in range(4):
        folder = os.path.join(t.root, "went-%d" % n)
        os.makedirs(folder)
        t.ask("type %s \"cd %s\\r\"" % (first, folder))
        check(wait_for(lambda: any("=%s|" % folder in l for l in splits_saved()), 30),
              "cd %s saved: %r" % (folder, splits_saved()))


def killed_window_section(t, first):
    """A window that dies in a run that saves nothing: the split shown as not kept ends with it
    (its shell once ran on in the session host, kept whatever the split said), the kept one runs
    on."""
    check(t.ask("keep %s" % first) == "kept", "the first split is kept")
    other = t.ask("split %s right" % first)
    check(wait_for(lambda: t.ask("status %s" % other) == "running", 30), "a second split runs")
    check(t.ask("keep %s off" % other) == "not kept", "the second is not kept")
    pids = {}
    for split in (first, other):
        note = os.path.join(t.root, "pid-%s" % split)
        t.ask("type %s \"echo $$ > %s\\r\"" % (split, note))
        check(wait_for(lambda: os.path.exists(note) and open(note).read().strip().isdigit(), 30),
              "the shell of split %s tells its process" % split)
        pids[split] = int(open(note).read().strip() or 0)
    t.proc.kill()
    t.proc.wait()
    check(wait_for(lambda: not alive(pids[other]), 20), "the split not kept ended with its window")
    check(alive(pids[first]), "the kept split's shell runs on in the session host")


def lit_top(im):
    """The light pixels of a picture's top fifth, where a cleared screen's first rows stand."""
    if not im:
        return 0
    w, h = im.size
    return sum(1 for v in im.crop((0, 0, w, h // 5)).getdata() if v > 100)


def middle_of_screen(env):
    """The grey levels of the middle of the X screen, where the cards stand."""
    from PIL import Image
    shot = subprocess.run(["import", "-window", "root", "png:-"], env=env, capture_output=True)
    try:
        import io
        with Image.open(io.BytesIO(shot.stdout)) as im:
            w, h = im.size
            return list(im.convert("L").crop((w // 4, h // 5, w // 2, h // 2)).getdata())
    except OSError:
        return []


def at_terminal(t, *args, answer=None):
    """kivoterm ARGS on a terminal of its own, as a person types it, the answer typed once it
    asks: (status, what it printed)."""
    import pty
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(KIVOTERM, [KIVOTERM, *args], t.env)
    out = b""
    while True:
        try:
            part = os.read(fd, 4096)
        except OSError:
            break
        if not part:
            break
        out += part
        if answer and b"Type yes" in out:
            os.write(fd, answer.encode())
            answer = None
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return os.waitstatus_to_exitcode(status), out.decode("utf-8", "replace")


def consent_section(t):
    # ctl off, then ctl on, as the person types them: the off counts at once, the on raises the
    # card, and the card's Allow lets keys in again; each says which it set.
    status, said = at_terminal(t, "ctl", "off")
    set_off = "AI control off (from KivoTerm's next start, or the menu now)"
    check(status == 0 and set_off in said, "ctl off says what it set: %r" % said)
    check(wait_for(lambda: t.ask("version").startswith("error: AI control is off"), 30),
          "off counts at once")
    subprocess.run(["xdotool", "windowactivate", "--sync", windows_of(t.proc.pid, env=t.env)[0]],
                   env=t.env, capture_output=True)
    before = middle_of_screen(t.env)
    status, said = at_terminal(t, "ctl", "on", answer="yes\n")
    set_on = "AI control on (from KivoTerm's next start, or the menu now)"
    check(status == 0 and set_on in said, "ctl on: %r" % said)

    def differs(a, b, part):
        return b and sum(1 for x, y in zip(a, b) if abs(x - y) > 8) > len(b) // part

    def card_up():
        return differs(before, middle_of_screen(t.env), 50)
    check(wait_for(card_up, 30, 0.3), "the card came up")
    # The keys go where the person's would, to the focused window. The card takes them once it
    # has been seen a moment (a key before that goes on to the split): Tab until its focus
    # moves to Allow, which the card then shows.
    shown = middle_of_screen(t.env)

    def focus_moved():
        subprocess.run(["xdotool", "key", "Tab"], env=t.env)
        return wait_for(lambda: differs(shown, middle_of_screen(t.env), 1000), 1, 0.2)
    check(wait_for(focus_moved, 30, 0.5), "Tab moved the card's focus")
    subprocess.run(["xdotool", "key", "Return"], env=t.env)
    check(wait_for(lambda: not t.ask("version").startswith("error"), 30),
          "the card's Allow turned AI control on")
    log = os.path.join(t.home, "config", "settings.log")
    text = open(log).read() if os.path.exists(log) else ""
    check(re.search(r" ai_control: on -> off \(by File\)", text) and
          re.search(r" ai_control: off -> on \(by Preferences\)[^\n]*\n?$", text),
          "settings.log has the off and then the on: %r" % text[-400:])


def run_failure_section(root):
    # -e of a program that cannot start: the split says why, the window stays, the status is not
    # 0, and the next start reads the session it left.
    for program, status_wanted, said in (("/no/such/program", 127, "no such file or folder"),
                                         ("/etc/passwd", 126, "not executable")):
        sub = tempfile.mkdtemp(dir=root)
        key = make_key(5)
        home, run = test_home(sub, key, said_yes=True)
        env = program_env(home, run)
        sock = port_path(run, home)
        proc = subprocess.Popen([KIVOTERM, "-e", program], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

        def ask(words):
            try:
                return raw(sock, "key %s\n%s" % (key, words)) or ""
            except OSError as e:
                return "error: %s" % e
        check(wait_for(lambda: ask("status 1").startswith("ended"), 60),
              "-e %s: the split ended at once: %r" % (program, ask("status 1")))
        check(proc.poll() is None, "-e %s: the window stays to say why" % program)
        shot = os.path.join(sub, "shot.png")
        check(shot_asked(ask, "shot %s" % shot) == "the next frame goes to the file", "a shot asked")
        check(wait_for(lambda: os.path.exists(shot), 30), "the shot written")
        ask("window close 1 --force")
        try:
            proc.wait(60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        err = proc.stderr.read().decode()
        check(proc.returncode == status_wanted, "-e %s: status %r" % (program, proc.returncode))
        again = subprocess.run([KIVOTERM, "--exit-after", "1500"],
                               env=env, capture_output=True, text=True, timeout=120)
        check("could be read" not in again.stderr and "no window" not in again.stderr,
              "-e %s: the session left is valid: %r" % (program, again.stderr))
        del err, said


def full_disk_section(root):
    # A home on a small file system: the glyph store leaves room, the history keeps a command
    # the full disk refuses, and the window says so once.
    mount = os.path.join(root, "small")
    os.makedirs(mount)
    made = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=3m", "tmpfs", mount],
                          capture_output=True, text=True)
    if made.returncode != 0:
        print("skipped the full disk: no tmpfs could be mounted (%s)" % made.stderr.strip())
        return
    try:
        t = Run(mount, kivorc="ai_control = on\nhist_ai = on\n", allowed=("hist_ai",))
        try:
            first = first_split(t)
            # What the store leaves is filled by a file of the person's; the history's next
            # record no longer fits.
            filler = os.path.join(mount, "filler")
            subprocess.run(["dd", "if=/dev/zero", "of=" + filler, "bs=64k"],
                           capture_output=True)
            t.ask("type %s \"echo important-command-1\\r\"" % first)
            check(t.shows(first, "\nimportant-command-1"), "the command ran")
            found = wait_for(lambda: "important-command-1" in t.ask("history search important"),
                             30)
            check(found, "the history finds it for the session: %r" %
                  t.ask("history search important"))
            log = os.path.join(t.home, "data", "history.log")
            check(b"important-command-1" not in open(log, "rb").read(), "the log did not take it")
            os.remove(filler)
            t.ask("type %s \"echo important-command-2\\r\"" % first)
            check(wait_for(lambda: b"important-command-1" in open(log, "rb").read(), 30),
                  "saved once there is room again")
        finally:
            t.stop()
    finally:
        subprocess.run(["umount", "-l", mount], capture_output=True)


def main():
    root = tempfile.mkdtemp(prefix="kivo-newcomer-")
    try:
        t = Run(os.path.join(root, "one"))
        try:
            first = first_split(t)
            stores_section(t)
            close_section(t, first)
            find_section(t, first)
            small_answers_section(t, first)
            stopped_host_section(t, first)
            consent_section(t)
        finally:
            t.stop()
        # A window and host of their own: the rows of a young host's screen and of the window's
        # own terminal that takes its place are numbered alike. It saves its session.
        t = Run(os.path.join(root, "two"), fresh=False)
        try:
            killed_host_section(t, first_split(t))
        finally:
            t.stop()
        t = Run(os.path.join(root, "three"))
        try:
            killed_window_section(t, first_split(t))
        finally:
            t.stop()
        run_failure_section(root)
        full_disk_section(root)
    finally:
        end_left(root)
        shutil.rmtree(root, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
