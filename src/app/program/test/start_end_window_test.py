#!/usr/bin/python3
# A start and an end a person meets outside the program's own ways: a second start while the
# running window program is stopped (SIGSTOP) opens a window of its own after a bounded wait for
# the first, saying why, and ends in order on SIGTERM; a second start ended by SIGINT, SIGTERM or
# SIGHUP while it waits for the stopped one ends at once; and a window destroyed by another
# client (`xdotool windowclose`) ends the program as a close does: status 0, no crash record;
# and a start after Start fresh opens none of the saved tabs.
# Usage: start_end_window_test.py KIVOTERM (under xvfb-run).
import os
import shutil
import signal
import subprocess
import sys
import tempfile

from ctl_wire import Program, alive, check, finish, glyph_store, make_key, missing, \
    program_env, started_here, test_home, wait_for, windows_of

KIVOTERM = sys.argv[1]
KEY = make_key(7)


def crashes(home):
    """The window program's crash records (its session host and shell keep folders of theirs)."""
    folder = os.path.join(home, "state", "crashes")
    return sorted(f for f in os.listdir(folder) if f.startswith("crash-")) \
        if os.path.isdir(folder) else []


def size_of(window):
    """(width, height) of the window as xdotool reads it, or None."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                         capture_output=True, text=True).stdout
    v = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return (int(v["WIDTH"]), int(v["HEIGHT"])) if "WIDTH" in v and "HEIGHT" in v else None


def start_fresh_section(root):
    """Start fresh: the window back at 960 x 600, the text at 16 px, and "session.ini" emptied, so
    that the next start opens none of the tabs the session held (before, the saved tabs came
    back)."""
    home, run = test_home(os.path.join(root, "fresh"), KEY, "read,type,run",
                          "ai_control = on\nfont_px = 20\n", said_yes=True)
    env = program_env(home, run, HOME=home, KL_MSDF_DIR=glyph_store(KIVOTERM))
    session = os.path.join(home, "state", "session.ini")
    tabs = lambda p: len(p.ask("tab list").splitlines())
    p = Program(KIVOTERM, home, run, KEY, env, args=())
    try:
        if not check(p.up(), "the program to start fresh in did not answer"):
            return
        p.ask("tab new")
        p.ask("tab new")
        window = p.first_window()
        check(window and tabs(p) == 3, "three tabs in a window")
    finally:
        p.stop()
    p = Program(KIVOTERM, home, run, KEY, env, args=())
    try:
        if not check(p.up(), "the second start did not answer"):
            return
        check(wait_for(lambda: tabs(p) == 3), "the saved tabs come back: %r" % p.ask("tab list"))
        window = p.first_window()
        subprocess.run(["xdotool", "windowsize", window, "700", "500"], capture_output=True)
        check(wait_for(lambda: size_of(window) == (700, 500)), "the window made 700 x 500")
        check(p.ask("command run start_fresh").strip() == "done", "start fresh runs")
        check(wait_for(lambda: os.path.getsize(session) == 0), "session.ini is emptied")
        check(wait_for(lambda: size_of(window) == (960, 600)),
              "the window is 960 x 600 again: %s" % (size_of(window),))
        font = lambda: subprocess.run([KIVOTERM, "config", "get", "font_px"], env=env,
                                      capture_output=True, text=True).stdout.strip()
        check(wait_for(lambda: font() == "16"), "the text is 16 px: %r" % font())
    finally:
        p.stop()
    check(os.path.getsize(session) == 0, "session.ini stays empty after the end")
    p = Program(KIVOTERM, home, run, KEY, env, args=())
    try:
        if check(p.up(), "the start after starting fresh did not answer"):
            check(tabs(p) == 1, "a saved tab came back: %r" % p.ask("tab list"))
    finally:
        p.stop()


def main():
    if missing("xdotool"):
        return 0
    root = tempfile.mkdtemp(prefix="kivo-startend-")
    first = None
    try:
        home, run = test_home(root, KEY, "read,type,run", said_yes=True)
        env = program_env(home, run, HOME=home, KL_MSDF_DIR=glyph_store(KIVOTERM))
        # The first start keeps its session, so that its end saves one.
        first = Program(KIVOTERM, home, run, KEY, env, args=(),
                        stderr=open(os.path.join(root, "first.err"), "w"))
        if not check(first.up(), "the first window program did not answer"):
            return finish()
        window = first.first_window()
        check(window, "the first window program shows no window")

        os.kill(first.proc.pid, signal.SIGSTOP)
        try:
            # A second start beside the stopped one: its own window, and the reason said.
            err = os.path.join(root, "second.err")
            with open(err, "w") as e:
                second = subprocess.Popen([KIVOTERM], env=env, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=e)
            check(windows_of(second.pid, 60), "the second start opened no window of its own")
            second.send_signal(signal.SIGTERM)
            try:
                code = second.wait(30)
            except subprocess.TimeoutExpired:
                second.kill()
                code = second.wait()
            check(code == 0, "the second window program ended with %s on SIGTERM" % code)
            with open(err) as e:
                said = e.read()
            check("does not answer" in said, "the second start did not say why: %r" % said)
            # Stopped while it waits for the first: each signal ends it at once.
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                p = subprocess.Popen([KIVOTERM], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                p.send_signal(sig)
                try:
                    code = p.wait(30)
                except subprocess.TimeoutExpired:
                    p.kill()
                    code = p.wait()
                    check(False, "a start waiting for a stopped window ignored %s" % sig.name)
                check(code == -sig, "%s ended the waiting start with %s" % (sig.name, code))
        finally:
            os.kill(first.proc.pid, signal.SIGCONT)

        # The first window destroyed by another client: an orderly end.
        check(first.up(), "the first window program did not answer after SIGCONT")
        if window:
            subprocess.run(["xdotool", "windowclose", window], capture_output=True)
            try:
                code = first.proc.wait(60)
            except subprocess.TimeoutExpired:
                code = None
            check(code == 0, "a destroyed window ended the program with %s" % code)
            check(crashes(home) == [], "a destroyed window left crash records: %s" % crashes(home))
            with open(os.path.join(root, "first.err")) as e:
                said = e.read()
            check("terminate called" not in said, "the end aborted: %r" % said[-400:])
        start_fresh_section(root)
    finally:
        if first and alive(first.proc.pid):
            os.kill(first.proc.pid, signal.SIGCONT)
            first.stop()
        for pid in started_here(root):
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        if not os.environ.get("KIVO_KEEP"):
            shutil.rmtree(root, ignore_errors=True)
    return finish("start and end window test passed")


if __name__ == "__main__":
    sys.exit(main())
