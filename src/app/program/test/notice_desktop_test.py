#!/usr/bin/python3
# Notices on a real desktop notifier: dunst on a private session bus under Xvfb. A command of
# bash in a hidden tab that ends failing after the long-command time reaches dunst with its
# texts; its default action, invoked through dunstctl, brings the split's tab back; a command
# in sight gives none. Usage: notice_desktop_test.py KIVOTERM (run under xvfb-run; it starts
# its own session bus).
import json
import os
import shutil
import subprocess
import sys
import tempfile

from ctl_wire import Program, check, finish, make_key, missing, test_home, wait_for

KIVOTERM = sys.argv[1]


def dunst_history():
    out = subprocess.run(["dunstctl", "history"], capture_output=True, text=True).stdout
    try:
        items = json.loads(out)["data"][0]
    except (ValueError, KeyError, IndexError):
        return []
    return [(i["summary"]["data"], i["body"]["data"]) for i in items]


def main():
    if missing("dunst", "dunstctl", "notify-send"):
        return 0
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        return subprocess.call(["dbus-run-session", "--", sys.executable] + sys.argv)
    root = tempfile.mkdtemp(prefix="kivo-notice-")
    dunst = subprocess.Popen(["dunst"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    term = None
    try:
        # Asked without starting the service: dunstctl itself would start a second dunst.
        check(wait_for(lambda: "true" in subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/",
             "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.Notifications"],
            capture_output=True, text=True).stdout), "dunst takes the bus name")
        key = make_key(3)
        home, run = test_home(root, key, "read,type,run,config,history",
                              "ai_control = on\nshell = /bin/bash\nnotify_long_secs = 1\n"
                              "hist_ai = on\n", said_yes=True)
        # The history is read through the port: the person allowed that before too.
        with open(os.path.join(home, "config", "settings.log"), "a") as f:
            f.write("2026-01-01T00:00:00Z hist_ai: off -> on (by Preferences)\n")
        env = dict(os.environ, KIVO_TEST="1", KIVOTERM_HOME=home, XDG_RUNTIME_DIR=run,
                   HOME=home, SHELL="/bin/sh", KIVOTERM_NOTIFY_REAL="1")
        # The person turns AI control on at its card (the file alone only asks).
        term = Program(KIVOTERM, home, run, key, env, args=("--fresh",), timeout=30)
        port = term.ask
        if not check(term.up(),
                     "the control port opens"):
            return 1
        one = port("splits").splitlines()[0].split("\t")[0].rstrip("*")
        first_tab = port("tab list").splitlines()[0].split("\t")[0].rstrip("*")
        # bash's integration marks a command that fails two seconds later, while another tab
        # is shown. Its time runs from mark to mark as the terminal reads them, so a loaded
        # machine can move it by a little either way: 2.5 s is told as 2 whole seconds.
        check(wait_for(lambda: "prompt" in port("blocks %s" % one)), "bash's first prompt")
        port("tab new")
        port("type %s \"sleep 2.5; false\\r\"" % one)
        body = "Split %s, after 2 s" % one

        def displayed():
            out = subprocess.run(["dunstctl", "count", "displayed"], capture_output=True,
                                 text=True).stdout.strip()
            return out not in ("", "0")
        check(wait_for(displayed, 30), "the notice is displayed")
        check(port("tab list").splitlines()[0].split("\t")[0] == first_tab,
              "the split's tab is not shown before the click")
        subprocess.run(["dunstctl", "action", "0"], check=False)
        # The click brings the split's tab forward.
        check(wait_for(lambda: port("tab list").splitlines()[0].split("\t")[0] == first_tab + "*",
                       20), "the click shows the split's tab")
        history = wait_for(dunst_history, 10) or []
        check(history, "dunst keeps the notice")
        check(("A command failed, status 1", body) in history, "dunst history: %r" % history)
        notices = port("notices")
        check(notices.startswith("told 1, refused 0, unread 1\n") and
              ("command\t%s\tA command failed, status 1\t%s\n" % (one, body)) in notices,
              "notices: %r" % notices)
        # A command ending in the split in sight (its tab shown, its window focused) tells
        # nothing. The window has the focus once the focus report it sends to the split's
        # program on taking it (bash reading the terminal, which asked for such reports) comes.
        focus = os.path.join(root, "focus.sh")
        with open(focus, "w") as f:
            # Echo is off before the reports are asked for: a report that comes before the read
            # (the window may hold the focus already) is not echoed onto the line it waits for.
            f.write("stty -echo\nprintf '\\033[?1004h'\necho ready\n"
                    "until IFS= read -rsn1 c && [ \"$c\" = I ]; do :; done\n"
                    "printf '\\033[?1004l'\nstty echo\necho focused\n")
        shown = lambda: [l.strip() for l in port("screen %s" % one).splitlines()]
        port("type %s \"bash %s\\r\"" % (one, focus))
        check(wait_for(lambda: "ready" in shown(), 20), "the focus reports asked for")
        subprocess.run(["xdotool", "windowfocus", "--sync", term.first_window()], check=False)
        check(wait_for(lambda: "focused" in shown(), 20),
              "the window's focus reported: %r" % shown())
        port("type %s \"sleep 1.2\\r\"" % one)
        # Its end is in the history once the notices have had it (they are asked first).
        ended = lambda: [l for l in port("history search sleep 1.2").splitlines()
                         if l.startswith("ok\t") and l.endswith("\tsleep 1.2")]
        check(wait_for(ended, 30), "the command's end: %r" % port("history search sleep 1.2"))
        notices = port("notices")
        check(notices.startswith("told 1, refused 0, unread 1\n"),
              "a command in sight was told: %r" % notices)
    finally:
        if term:
            term.stop()
        dunst.terminate()
        dunst.wait()
        shutil.rmtree(root, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
