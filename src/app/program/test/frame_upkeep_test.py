#!/usr/bin/python3
# The frame's upkeep in the built program under Xvfb: a hand edit of kivorc applied while it
# runs (a line it cannot read and a refused value leave the rest applied), the settings file
# written again after it was deleted, the config command's changes reaching the window, `config
# describe`, the tab strip by its setting, NO_COLOR by the colors setting, a split's bell, match,
# quiet and exit alarms (in a tab out of sight too), the
# bug report card typed into and sent by the person's keys to a loopback report service (and
# never by the control port), and the terminfo entry: installed with tic, every capability
# shown by infocmp, vim, less, tmux and htop drawn in a split under TERM=kivoterm.
# Usage: frame_upkeep_test.py KIVOTERM (run under xvfb-run).
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from ctl_wire import Program, check, shot_asked, failures, finish, make_key, program_env, test_home, wait_for, \
    windows_of

KIVOTERM = sys.argv[1]
KEY = make_key(7)


class Reports(http.server.BaseHTTPRequestHandler):
    """A loopback report service: a ticket of 4 bits, uploads taken with 204, all recorded."""
    seen = []

    def log_message(self, *a):
        pass

    def do_GET(self):
        Reports.seen.append(("GET", self.path, b""))
        body = b'{"ticket":"t-9","bits":4}'
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        Reports.seen.append(("POST", self.path, body))
        self.send_response(204)
        self.end_headers()


class Run(Program):
    def __init__(self, root, api):
        self.root = root
        self.home, run = test_home(root, KEY, "read,type,run,config",
                                   "ai_control = on\nshell = /bin/sh\nsessions_host = off\n"
                                   "blink_ms = 0\npadding = 8\n")
        self.config = os.path.join(self.home, "config")
        self.kivorc = os.path.join(self.config, "kivorc")
        env = program_env(self.home, run, HOME=self.home, KIVOTERM_CRASH_API=api, PS1="$ ",
                          ENV="", NO_COLOR="1")
        self.env = env
        super().__init__(KIVOTERM, self.home, run, KEY, env, timeout=20, unreachable="",
                         cwd=root, start_new_session=True)

    def split(self):
        lines = self.ask("splits").splitlines()
        return lines[0].split("\t")[0].rstrip("*") if lines else ""

    def screen(self, split):
        return self.ask("screen %s" % split)

    def at_prompt(self, split):
        lines = [l.rstrip() for l in self.screen(split).splitlines() if l.strip()]
        return bool(lines) and lines[-1].endswith("$")


def xdo(*args):
    subprocess.run(["xdotool", *args], check=False)


def settings_file(t):
    # A hand edit: the padding changes, a line without "=" and a refused value are passed over.
    began = time.monotonic()
    with open(t.kivorc, "a") as f:
        f.write("this line has no equals sign\nfont_px = banana\npadding = 12\n")
    got = wait_for(lambda: t.ask("config get padding") == "12", 10)
    took = time.monotonic() - began
    check(got, "the edit of padding applied: %r" % t.ask("config get padding"))
    print("kivorc edit applied after %.2f s" % took)
    check(t.ask("config get font_px").isdigit(), "a refused value leaves the setting as it was")
    check(t.ask("config describe padding") ==
          "padding (Appearance > Layout): 0 to 32 in steps of 2 px; default 8",
          "describe: %r" % t.ask("config describe padding"))
    # The theme's description counts the themes it lists.
    desc = subprocess.run([KIVOTERM, "config", "describe", "theme"], env=t.env,
                          capture_output=True, text=True, timeout=60).stdout
    said = re.search(r"one of (\d+) themes", desc)
    listed = desc.split(": ", 1)[-1].split(";")[0].split(", ")
    check(said and int(said.group(1)) == len(listed) and len(listed) > 30,
          "describe theme: %r" % desc)
    # Deleted: written again, every setting kept.
    os.unlink(t.kivorc)
    check(wait_for(lambda: os.path.exists(t.kivorc), 10), "the deleted kivorc is written again")
    text = open(t.kivorc).read() if os.path.exists(t.kivorc) else ""
    check("\npadding = 12\n" in text, "the written file keeps the padding: %r" % text[-300:])


def config_verbs(t):
    """Every change the config command writes reaches the running window: a value set, set back
    to its default (the line then leaves the file), and a reset."""
    def config(*words):
        r = subprocess.run([KIVOTERM, "config", *words], env=t.env, capture_output=True,
                           text=True, timeout=60)
        check(r.returncode == 0, "config %s: %d %r" % (" ".join(words), r.returncode, r.stderr))
    steps = (
        (("set", "split_dim", "on"), "split_dim", "on"),
        (("set", "split_dim", "off"), "split_dim", "off"),
        (("set", "planetarium", "on"), "planetarium", "on"),
        (("set", "planetarium", "off"), "planetarium", "off"),
        (("set", "split_dim", "on"), "split_dim", "on"),
        (("reset", "split_dim"), "split_dim", "off"),
        (("set", "padding", "16"), "padding", "16"),
        (("reset", "padding"), "padding", "8"),
    )
    for words, key, want in steps:
        config(*words)
        check(wait_for(lambda: t.ask("get %s" % key) == want, 10),
              "config %s reached the window: %s = %r" % (" ".join(words), key,
                                                        t.ask("get %s" % key)))


def split_rows(t, split):
    """The split's rows as `splits` reports its size (COLSxROWS)."""
    for line in t.ask("splits").splitlines():
        f = line.split("\t")
        if f[0].rstrip("*") == split and len(f) > 3 and "x" in f[3]:
            return int(f[3].split("x")[1])
    return -1


def tab_strip(t, split):
    """tab_strip: "always" shows the strip over a lone tab, "never" hides it over two, and
    "automatic" shows it from the second tab on; the split gives it the rows it takes."""
    alone = split_rows(t, split)
    check(alone > 0, "the split's size: %r" % t.ask("splits"))
    check(t.ask("set tab_strip always").startswith("tab_strip"), "tab_strip always")
    check(wait_for(lambda: 0 < split_rows(t, split) < alone, 10),
          "the strip over one tab: %d rows of %d" % (split_rows(t, split), alone))
    under = split_rows(t, split)
    tab = t.ask("tab new")
    t.ask("set tab_strip never")
    check(wait_for(lambda: split_rows(t, split) == alone, 10),
          "no strip over two tabs: %d rows" % split_rows(t, split))
    t.ask("set tab_strip automatic")
    check(wait_for(lambda: split_rows(t, split) == under, 10),
          "the strip with two tabs: %d rows" % split_rows(t, split))
    t.ask("tab close %s --force" % tab)
    check(wait_for(lambda: split_rows(t, split) == alone, 10),
          "one tab again, no strip: %d rows" % split_rows(t, split))


def no_color(t, split):
    """colors "always" takes NO_COLOR out of a split's environment; with "auto" a new split
    keeps the NO_COLOR the program was started with."""
    said = lambda s: t.screen(s)
    t.ask("type %s \"echo colour[$NO_COLOR]\\r\"" % split)
    check(wait_for(lambda: "colour[]" in said(split), 10), "always: %r" % said(split))
    t.ask("set colors auto")
    other = t.ask("split %s right" % split)
    check(other.isdigit(), "a second split: %r" % other)
    check(wait_for(lambda: t.at_prompt(other), 20), "its prompt: %r" % said(other))
    t.ask("type %s \"echo colour[$NO_COLOR]\\r\"" % other)
    check(wait_for(lambda: "colour[1]" in said(other), 10), "auto: %r" % said(other))
    t.ask("set colors always")
    t.ask("close %s" % other)


def alarms(t, split):
    check(t.ask("alarm %s --bell --match BUILD-OK" % split) == "alarm bell,match",
          "alarm set: %r" % t.ask("alarm %s status" % split))
    t.ask("type %s \"printf '\\\\a'\\r\"" % split)
    check(wait_for(lambda: "ringing true\nkind bell" in t.ask("alarm %s status" % split), 10),
          "the bell rings the alarm: %r" % t.ask("alarm %s status" % split))
    check(t.ask("alarm %s stop" % split) == "stopped", "stopped")
    # The program prints the text; the typed command holds it in two halves only.
    t.ask("type %s \"echo BUILD-\"\"OK\\r\"" % split)
    check(wait_for(lambda: "ringing true\nkind match" in t.ask("alarm %s status" % split), 10),
          "the match rings the alarm: %r" % t.ask("alarm %s status" % split))
    t.ask("alarm %s stop" % split)
    # Its tab out of sight, the split's bell still rings it.
    tab = t.ask("tab new")
    check(tab.startswith("t"), "a second tab: %r" % tab)
    t.ask("type %s \"printf '\\\\a'\\r\"" % split)
    check(wait_for(lambda: "ringing true\nkind bell" in t.ask("alarm %s status" % split), 10),
          "a background tab's bell: %r" % t.ask("alarm %s status" % split))
    t.ask("alarm %s stop" % split)
    # Quiet for two seconds after its last output.
    check(t.ask("alarm %s --quiet 2" % split) == "alarm bell,match,quiet",
          "the quiet watch: %r" % t.ask("alarm %s status" % split))
    t.ask("type %s \"echo last-words\\r\"" % split)
    check(wait_for(lambda: "ringing true\nkind quiet" in t.ask("alarm %s status" % split), 10),
          "the quiet alarm: %r" % t.ask("alarm %s status" % split))
    t.ask("alarm %s stop" % split)
    # The program's end in a split of the tab out of sight: told, though the split closes.
    first = [l.split("\t")[0].rstrip("*") for l in t.ask("tab list").splitlines()][0]
    ended = [l.split("\t")[0].rstrip("*") for l in t.ask("splits").splitlines()
             if l.split("\t")[0].rstrip("*") != split][0]
    check(wait_for(lambda: t.at_prompt(ended), 20), "the new tab's prompt")
    check(t.ask("alarm %s --exit" % ended) == "alarm exit", "the exit watch")
    t.ask("tab select %s" % first)
    t.ask("type %s \"exit 4\\r\"" % ended)
    told = "An alarm went off\tSplit %s: exit" % ended
    check(wait_for(lambda: told in t.ask("notices"), 10), "the exit alarm: %r" % t.ask("notices"))


def report_card(t, window):
    state = lambda: dict(l.split(" ", 1) for l in t.ask("report state").splitlines() if " " in l)
    # Filled by the port, it is not sent: the person has not said yes.
    check(t.ask("report post bug \"from a script\"").startswith("the card is open"), "post fills")
    check(t.ask("report send").startswith("error: only you can send it"), "the port cannot send")
    helped = subprocess.run([KIVOTERM, "ctl", "report", "--help"], env=t.env, capture_output=True,
                            text=True).stdout
    check("send and post only fill it: a report leaves with your own press on Send" in helped,
          "ctl report --help says a report leaves only with the person's press: %r" % helped)
    time.sleep(0.3)
    check(not Reports.seen, "nothing reached the service without the person: %r" % Reports.seen)
    t.ask("report close")
    t.ask("report open")
    check(wait_for(lambda: state().get("open") == "true", 5), "the card opens")
    xdo("windowfocus", "--sync", window)
    xdo("type", "--delay", "30", "It hangs")
    xdo("key", "Tab")
    xdo("type", "--delay", "30", "me@example.org")
    check(wait_for(lambda: state().get("email") == "me@example.org", 10),
          "typed into the card: %r" % state())
    shot = os.path.join(t.root, "report.png")
    shot_asked(t.ask, "shot %s" % shot)
    check(wait_for(lambda: os.path.exists(shot) and os.path.getsize(shot) > 1000, 10),
          "a picture of the card")
    if os.environ.get("KIVO_KEEP_SHOT") and os.path.exists(shot):
        shutil.copy(shot, os.environ["KIVO_KEEP_SHOT"] + "-report.png")
    xdo("key", "ctrl+Return")
    check(wait_for(lambda: state().get("state") in ("Sent", "Idle") and
                   any(m == "POST" for m, _, _ in Reports.seen), 30),
          "sent with the person's key: %r %r" % (state(), Reports.seen))
    posts = [json.loads(b) for m, _, b in Reports.seen if m == "POST"]
    check(len(posts) == 1 and posts[0]["message"] == "KivoTerm: It hangs" and
          posts[0]["email"] == "me@example.org" and posts[0]["kind"] == "bug",
          "the upload: %r" % posts)
    check(wait_for(lambda: state().get("open") == "false", 10), "the card closes after sending")


def terminfo(root, t, split):
    home = t.home
    out = subprocess.run([KIVOTERM, "--install-terminfo"], env=dict(os.environ, HOME=home),
                         capture_output=True, text=True)
    check(out.returncode == 0 and out.stdout.strip() == "kivoterm: the kivoterm entry is in " +
          home + "/.terminfo", "install: %r %r" % (out.stdout, out.stderr))
    shown = subprocess.run(["infocmp", "-x", "-A", home + "/.terminfo", "kivoterm"],
                           capture_output=True, text=True).stdout
    for cap in ("Tc,", "RGB,", "XT,", "Su,", "Smulx=", "Sync=", "Ms=", "BE=", "BD=", "PS=", "PE=",
                "Ss=", "Se=", "fe=", "fd=", "kxIN=", "kxOUT="):
        check(cap in shown, "infocmp shows %s" % cap)
    sample = os.path.join(root, "sample.txt")
    with open(sample, "w") as f:
        f.write("".join("sample line %d\n" % i for i in range(200)))
    programs = [
        ("vim", "vim -u NONE -N %s" % sample, "sample line 0", ":q!\\r"),
        ("less", "less %s" % sample, "sample line 0", "q"),
        ("tmux", "tmux -L kvt -f /dev/null new-session 'echo inside-tmux; sleep 60'",
         "inside-tmux", None),
        ("htop", "htop", "Load average", "q"),
    ]
    for name, line, want, leave in programs:
        if not shutil.which(name):
            print("skip %s: not installed" % name)
            continue
        t.ask("type %s \"clear; TERM=kivoterm %s\\r\"" % (split, line))
        ok = wait_for(lambda: want in t.screen(split), 20)
        check(ok, "%s under TERM=kivoterm: %r" % (name, t.screen(split)[-400:]))
        shot = os.path.join(root, "%s.png" % name)
        shot_asked(t.ask, "shot %s" % shot)
        wait_for(lambda: os.path.exists(shot), 10)
        if os.environ.get("KIVO_KEEP_SHOT") and os.path.exists(shot):
            shutil.copy(shot, "%s-%s.png" % (os.environ["KIVO_KEEP_SHOT"], name))
        if leave:
            t.ask("type %s \"%s\"" % (split, leave))
        else:
            subprocess.run(["tmux", "-L", "kvt", "kill-server"], env=dict(os.environ, HOME=home),
                           capture_output=True)
        check(wait_for(lambda: t.at_prompt(split), 20),
              "%s ended back at the prompt: %r" % (name, t.screen(split)[-300:]))


def main():
    root = tempfile.mkdtemp(prefix="kivo-upkeep-")
    server = http.server.HTTPServer(("127.0.0.1", 0), Reports)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    api = "http://127.0.0.1:%d" % server.server_address[1]
    t = Run(root, api)
    try:
        check(t.up(), "the control port opens")
        if failures:
            return
        split = t.split()
        window = windows_of(t.proc.pid, 30)
        check(wait_for(lambda: t.at_prompt(split), 20), "the shell's prompt: %r" % t.screen(split))
        settings_file(t)
        config_verbs(t)
        tab_strip(t, split)
        no_color(t, split)
        alarms(t, split)
        if window:
            report_card(t, window[0])
        else:
            check(False, "a window to type into")
        terminfo(root, t, split)
    finally:
        t.stop()
        server.shutdown()
        shutil.rmtree(root, ignore_errors=True)


main()
sys.exit(finish())
