#!/usr/bin/python3
# The Activity card, the split memory readout and the status line's meters of the built program
# under Xvfb: through the control port the state text, ending a `sleep` by pid (gone within
# 2.5 s, the outcome in the state text), the refusals of bad forms, the test feed of the memory
# readout (and that it changes nothing outside test mode), the meters' place on the status
# line, and a priority raise refused to a program run as nobody (runuser); on the window, the
# card's typing, keys, presses on its heads, switch and buttons, and its picture.
# Usage: activity_ctl_test.py KIVOTERM (run under xvfb-run).
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

from ctl_wire import Program, check, finish, make_key, program_env, test_home, wait_for, \
    windows_of

KIVOTERM = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
KEY = make_key(5)


class Run(Program):
    """One program run with its own home and run folder, as `user` when given (runuser)."""

    def __init__(self, root, test_mode=True, user=None, kivorc=""):
        self.home, run = test_home(root, KEY, kivorc="ai_control = on\nshell = /bin/sh\n"
                                   "sessions_host = off\n" + kivorc, said_yes=True)
        env = program_env(self.home, run)
        if not test_mode:
            env.pop("KIVO_TEST", None)
        cmd = [KIVOTERM]
        if user:
            env["TMPDIR"] = os.path.join(root, "tmp")
            os.makedirs(env["TMPDIR"])
            # The X server's cookie, readable by the user the program runs as.
            if os.environ.get("XAUTHORITY"):
                env["XAUTHORITY"] = os.path.join(env["TMPDIR"], "xauth")
                shutil.copy(os.environ["XAUTHORITY"], env["XAUTHORITY"])
            uid = pwd.getpwnam(user).pw_uid
            for dirpath, dirs, files in os.walk(root):
                for n in dirs + files + [""]:
                    os.chown(os.path.join(dirpath, n), uid, -1)
            env["HOME"] = self.home
            cmd = ["runuser", "-u", user, "--"] + cmd
        self.user = user
        super().__init__(cmd[0], self.home, run, KEY, env, cmd[1:], timeout=20, unreachable="",
                         group=True, cwd=root)

    def ask(self, words):
        body = "key %s\n%s" % (KEY, words)
        if self.user:
            # The port answers only its own user: the request goes from a client run as it.
            client = ("import sys; sys.path.insert(0, %r); from ctl_wire import raw; "
                      "sys.stdout.write(raw(sys.argv[1], sys.argv[2], 20) or '')" % HERE)
            out = subprocess.run(["runuser", "-u", self.user, "--", sys.executable, "-c", client,
                                  self.sock, body], capture_output=True, text=True)
            return out.stdout
        return super().ask(words)

    def first_split(self):
        lines = self.ask("splits").splitlines()
        return lines[0].split("\t")[0].rstrip("*") if lines else ""

    def state(self):
        return dict(l.split(" ", 1) for l in self.ask("activity").splitlines()
                    if " " in l and not l.startswith("row\t"))


def comm_of(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def kivorc_line(home, key):
    with open(os.path.join(home, "config", "kivorc")) as f:
        return next((l.strip() for l in f if l.startswith(key + " =")), "")


def as_root(root):
    run = Run(root, kivorc="system_meters = off\n")
    try:
        check(run.up(), "the control port opens")
        split = run.first_split()
        check(run.ask("activity").startswith("open false\n"), "closed at first")
        check(run.ask("activity --open").startswith("open true\nsampled "), "--open opens")
        # The meters are switched on with the card, as a setting: kept for the next start (on is
        # the default, so the line that turned them off goes).
        check(wait_for(lambda: kivorc_line(run.home, "system_meters") == "", 10),
              "kivorc after --open: %r" % kivorc_line(run.home, "system_meters"))
        check(wait_for(lambda: run.state().get("sampled") == "true", 10), "sampled")
        check(wait_for(lambda: int(run.state().get("rows", "0")) > 0, 10), "rows")

        sleeper = subprocess.Popen(["sleep", "1000"])
        pid = sleeper.pid
        check(wait_for(lambda: comm_of(pid) == "sleep", 10), "the sleep runs")
        answer = run.ask("activity end %d" % pid)
        check(answer == "asked: end %d (ctl activity shows how it went)" % pid, "end: " + answer)
        t0 = time.monotonic()
        said = wait_for(lambda: run.state().get("last") == "Asked PID %d to end" % pid, 2.5)
        check(said, "end: outcome %r" % run.state().get("last"))
        try:
            sleeper.wait(max(0.1, 2.5 - (time.monotonic() - t0)))
            gone = True
        except subprocess.TimeoutExpired:
            gone = False
            sleeper.kill()
            sleeper.wait()
        check(gone and sleeper.returncode == -15, "end: the sleep got SIGTERM")

        bad = [("activity renice 1234 20", "error: NICE is -20 to 19"),
               ("activity renice 1234", "error: activity renice PID NICE (-20 to 19)"),
               ("activity end abc", "error: not a PID"),
               ("activity end 0", "error: not a PID"),
               ("activity end", "error: activity end PID [--force] | activity renice PID NICE")]
        for words, want in bad:
            answer = run.ask(words)
            check(answer == want, "%s: %r" % (words, answer))
        check(run.ask("activity renice 999999 -20").startswith("asked: renice 999999"),
              "renice -20 accepted")
        check(wait_for(lambda: run.state().get("last") == "PID 999999 has already ended", 2.5),
              "a pid that is gone: %r" % run.state().get("last"))

        check(run.ask("activity filter SLEEP").find("\nfilter SLEEP\n") > 0, "filter set")
        check(run.ask("activity filter").find("\nfilter \n") > 0, "filter cleared")

        before = run.ask("split-mem %s" % split)
        fed = run.ask("split-mem %s feed 100 200" % split)
        check("\nbytes 200\n" in fed, "feed: bytes 200: %r" % fed)
        n0 = int(before.split("samples ")[1].split()[0])
        n1 = int(fed.split("samples ")[1].split()[0])
        check(n1 == min(n0 + 2, 30), "feed: two samples more (%d -> %d)" % (n0, n1))
        check(run.ask("split-mem %s" % split) == fed, "fed values stay")

        line = run.ask("statusline %s" % split)
        meters_at = float(line.split("meters_at ")[1].split()[0])
        check(meters_at > 0, "the meters stand on the line: %r" % line)
        # Closing the card keeps the meters (they were switched on with it).
        check(run.ask("activity --close").startswith("open false\n"), "--close")
        check("\nmeters CPU MEM GPU I/O\n" in run.ask("activity"), "meters listed")
    finally:
        run.stop()


def xdo(*args):
    subprocess.run(["xdotool", *args], check=False)


def card_under_x(root):
    """The card on the window: typing filters, keys select and arm, presses on its heads,
    switch and buttons act, and its picture shows it."""
    run = Run(root)
    # A sleep of a name of its own: the card folds every process of a name, on the whole
    # machine, and only these three may end.
    name = "kvs%d" % os.getpid()
    program = os.path.join(root, name)
    shutil.copy(shutil.which("sleep"), program)
    sleepers = [subprocess.Popen([program, "1000"]) for _ in range(3)]
    try:
        check(run.up(), "card: the control port opens")
        window = windows_of(run.proc.pid, 30)
        check(window, "card: a window")
        if not window:
            return
        window = window[0]
        run.ask("activity --open")
        check(wait_for(lambda: int(run.state().get("rows", "0")) > 3, 10), "card: rows")
        xdo("windowfocus", "--sync", window)
        xdo("type", "--delay", "40", name)
        check(wait_for(lambda: run.state().get("filter") == name, 5),
              "card: typing filters: %r" % run.state().get("filter"))
        xdo("key", "Down")
        check(wait_for(lambda: run.state().get("selected") == name + " 0", 5),
              "card: Down selects the grouped row: %r" % run.state().get("selected"))
        xdo("key", "Delete")
        check(wait_for(lambda: run.state().get("confirm") == "End", 5), "card: Delete arms")
        xdo("key", "Escape")
        check(wait_for(lambda: run.state().get("confirm") == "None", 5), "card: Escape disarms")
        xdo("key", "F6")
        check(wait_for(lambda: run.state().get("sort") == "memory", 5), "card: F6 sorts on")
        geo = dict((l.split()[0], (int(l.split()[1]), int(l.split()[2])))
                   for l in run.ask("activity geometry").splitlines())
        for control in ("card", "group", "end", "force", "priority-Low", "priority-High", "row0",
                        "head-name", "head-cpu", "head-pid"):
            check(control in geo, "card: geometry names %s" % control)

        def press(name):
            x, y = geo[name]
            xdo("mousemove", "--window", window, str(x), str(y))
            xdo("click", "1")

        press("head-name")
        check(wait_for(lambda: run.state().get("sort") == "name", 5), "card: a head sorts")
        press("head-name")
        time.sleep(0.3)
        press("row0")
        check(wait_for(lambda: run.state().get("selected") == name + " 0", 5),
              "card: row press: %r" % run.state().get("selected"))
        shot = os.path.join(root, "activity.png")
        x0, y0 = geo["card"]
        spread = [""]

        def card_drawn():
            subprocess.run(["import", "-silent", "-window", window, shot], check=False)
            spread[0] = subprocess.run(["convert", shot, "-crop", "200x200+%d+%d" %
                                        (x0 - 100, y0 - 100), "-format",
                                        "%[fx:standard_deviation]", "info:"],
                                       capture_output=True, text=True).stdout.strip()
            return spread[0] and float(spread[0]) > 0.02
        check(wait_for(card_drawn, 10, every=0.3), "card: the picture shows the card (%r)" %
              spread[0])
        if os.environ.get("KIVO_KEEP_SHOT"):
            shutil.copy(shot, os.environ["KIVO_KEEP_SHOT"])
        press("end")
        check(wait_for(lambda: run.state().get("confirm") == "End", 5), "card: End arms")
        press("end")
        check(wait_for(lambda: run.state().get("last") == "Asked 3 %s processes to end" % name, 3),
              "card: End twice: %r" % run.state().get("last"))
        for k in sleepers:
            try:
                k.wait(3)
            except subprocess.TimeoutExpired:
                pass
        check(all(k.returncode == -15 for k in sleepers), "card: the three ended")
        press("group")
        check(wait_for(lambda: run.state().get("group") == "false", 5), "card: the switch")
        xdo("mousemove", "--window", window, "3", "3")
        xdo("click", "1")
        check(wait_for(lambda: run.state().get("open") == "false", 5), "card: a press outside")
    finally:
        for k in sleepers:
            if k.poll() is None:
                k.kill()
                k.wait()
        run.stop()


def as_nobody(root):
    os.chmod(root, 0o755)
    run = Run(root, test_mode=False, user="nobody")
    try:
        check(run.up(), "nobody: the control port opens")
        split = run.first_split()
        before = run.ask("split-mem %s" % split)
        after = run.ask("split-mem %s feed 100 200" % split)
        check(before == after and "\nbytes 200\n" not in after,
              "outside test mode the feed changes nothing: %r" % after)
        sleeper = subprocess.Popen(["runuser", "-u", "nobody", "--", "sleep", "1000"])
        pid = wait_for(lambda: subprocess.run(["pgrep", "-P", str(sleeper.pid), "-x", "sleep"],
                                              capture_output=True, text=True).stdout.strip(), 5)
        pid = int(pid.split()[0]) if pid else sleeper.pid
        answer = run.ask("activity renice %d -5" % pid)
        check(answer == "asked: renice %d (ctl activity shows how it went)" % pid, answer)
        want = ("PID %d: not allowed. Raising a priority needs root, and another user's "
                "processes are theirs" % pid)
        check(wait_for(lambda: run.state().get("last") == want, 2.5),
              "nobody: renice -5: %r" % run.state().get("last"))
        sleeper.kill()
        subprocess.run(["kill", str(pid)])
        sleeper.wait()
    finally:
        run.stop()


def main():
    for body in (as_root, card_under_x, as_nobody):
        root = tempfile.mkdtemp(prefix="kivo-activity-")
        try:
            body(root)
        finally:
            shutil.rmtree(root, ignore_errors=True)
    return finish()


sys.exit(main())
