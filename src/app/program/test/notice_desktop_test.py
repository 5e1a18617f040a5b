#!/usr/bin/python3
# Notices on a real desktop notifier: dunst on a private session bus under Xvfb. A command of
# bash in a hidden tab that ends failing after the long-command time reaches dunst with its
# texts; its default action, invoked through dunstctl, brings the split's tab back; a command
# in sight gives none. Usage: notice_desktop_test.py KIVOTERM (run under xvfb-run; it starts
# its own session bus).
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from ctl_wire import home_hash, raw

KIVOTERM = sys.argv[1]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def wait_for(what, probe, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.2)
    check(False, what)
    return None


def dunst_history():
    out = subprocess.run(["dunstctl", "history"], capture_output=True, text=True).stdout
    try:
        items = json.loads(out)["data"][0]
    except (ValueError, KeyError, IndexError):
        return []
    return [(i["summary"]["data"], i["body"]["data"]) for i in items]


def main():
    for tool in ("dunst", "dunstctl", "notify-send"):
        if not shutil.which(tool):
            print("skipped: %s is not installed (scripts/deps test)" % tool)
            return 0
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        return subprocess.call(["dbus-run-session", "--", sys.executable] + sys.argv)
    root = tempfile.mkdtemp(prefix="kivo-notice-")
    dunst = subprocess.Popen(["dunst"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    term = None
    try:
        # Asked without starting the service: dunstctl itself would start a second dunst.
        wait_for("dunst takes the bus name", lambda: "true" in subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/",
             "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.Notifications"],
            capture_output=True, text=True).stdout)
        run = os.path.join(root, "run")
        os.makedirs(run, mode=0o700)
        home = os.path.join(root, "home")
        config = os.path.join(home, "config")
        os.makedirs(config)
        key = "kc_" + "3" * 48
        with open(os.path.join(config, "ai-keys"), "w") as f:
            f.write("tester\tread,type,run,config\t%s\t\n" % hashlib.sha256(key.encode()).hexdigest())
        with open(os.path.join(config, "kivorc"), "w") as f:
            f.write("ai_control = on\nshell = /bin/bash\nnotify_long_secs = 1\n")
        env = dict(os.environ, KIVO_TEST="1", KIVOTERM_HOME=home, XDG_RUNTIME_DIR=run,
                   SHELL="/bin/sh", KIVOTERM_NOTIFY_REAL="1")
        sock = os.path.join(run, "kivoterm", "ctl-%08x.sock" % home_hash(home))
        # The person turns AI control on at its card (the file alone only asks).
        term = subprocess.Popen([KIVOTERM, "--fresh", "--keys", "tab,enter"], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

        def ask(words):
            return raw(sock, "key %s\n%s" % (key, words), 30)

        def port_up():
            try:
                return ask("version").startswith("KivoTerm")
            except OSError:
                return False
        if not wait_for("the control port opens", port_up, 60):
            return 1
        one = ask("splits").splitlines()[0].split("\t")[0].rstrip("*")
        first_tab = ask("tab list").splitlines()[0].split("\t")[0].rstrip("*")
        # bash's integration marks a command that fails two seconds later, while another tab
        # is shown. Its time runs from mark to mark as the terminal reads them, so a loaded
        # machine can move it by a little either way: 2.5 s is told as 2 whole seconds.
        wait_for("bash's first prompt", lambda: "prompt" in ask("blocks %s" % one))
        ask("tab new")
        ask("type %s \"sleep 2.5; false\\r\"" % one)
        body = "Split %s, after 2 s" % one

        def displayed():
            out = subprocess.run(["dunstctl", "count", "displayed"], capture_output=True,
                                 text=True).stdout.strip()
            return out not in ("", "0")
        wait_for("the notice is displayed", displayed, 30)
        check(ask("tab list").splitlines()[0].split("\t")[0] == first_tab,
              "the split's tab is not shown before the click")
        subprocess.run(["dunstctl", "action", "0"], check=False)
        # The click brings the split's tab forward.
        wait_for("the click shows the split's tab",
                 lambda: ask("tab list").splitlines()[0].split("\t")[0] == first_tab + "*", 20)
        history = wait_for("dunst keeps the notice", dunst_history, 10) or []
        check(("A command failed, status 1", body) in history, "dunst history: %r" % history)
        notices = ask("notices")
        check(notices.startswith("told 1, refused 0, unread 1\n") and
              ("command\t%s\tA command failed, status 1\t%s\n" % (one, body)) in notices,
              "notices: %r" % notices)
        # A command ending in the split in sight (its tab shown, its window focused) tells
        # nothing.
        for window in subprocess.run(["xdotool", "search", "--pid", str(term.pid)],
                                     capture_output=True, text=True).stdout.split():
            subprocess.run(["xdotool", "windowfocus", "--sync", window], check=False)
        time.sleep(0.5)
        ask("type %s \"sleep 1.2\\r\"" % one)
        time.sleep(8)
        check(ask("notices").startswith("told 1,"), "a command in sight was told")
    finally:
        if term:
            term.terminate()
            try:
                term.wait(30)
            except subprocess.TimeoutExpired:
                term.kill()
        dunst.terminate()
        dunst.wait()
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        print("%d failures" % len(failures), file=sys.stderr)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
