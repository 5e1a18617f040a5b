#!/usr/bin/python3
# The built program under Xvfb as a new user meets it through its control port: secret lines
# kept out of the reports of a split's commands, the words of built features answering, a
# command this build has not refused with status 1, the person's answer on the consent card kept
# at the next start, keys typed as the card comes up reaching the split, silent connections that keep no window out of the session host or the
# port, a screen read from its top, a restart keeping the splits of hidden tabs, a busy -e tab,
# the title editor, agents' models, the tab tip, and the display's loss ending in order.
# Usage: ctl_words_window_test.py KIVOTERM (run under xvfb-run).
import glob
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from ctl_wire import allow_on_card, check, file_text, shot_asked, finish, make_key, program_env, raw, \
    started_here, test_home, wait_for, windows_of, xvfb
from ctl_window_test import Terminal

KIVOTERM = sys.argv[1]


def silent_connections(path, count):
    """count connections to path that never say a word; those the far end let in."""
    held = []
    for _ in range(count):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(path)
            held.append(s)
        except OSError:
            s.close()
    return held


def waiting_to_be_taken(path):
    """The connections queued on the listening socket at path, not yet taken in (ss -xl)."""
    out = subprocess.run(["ss", "-xlH", "src", path], capture_output=True, text=True).stdout
    fields = out.split()
    return int(fields[2]) if len(fields) > 2 and fields[2].isdigit() else -1


SECRETS = ("AKIAIOSFODNN7EXAMPLE", "hunter2secret")


def secrets_section(ask, split):
    ask("type %s \"echo AKIAIOSFODNN7EXAMPLE; echo 'password=hunter2secret'; false\\n\"" % split)
    check(wait_for(lambda: "AKIA" in ask("screen %s" % split) or
                      "left out" in ask("screen %s" % split), 20), "the secret line ran")
    # The reports read the command once it has ended and its block is kept.
    check(wait_for(lambda: "left out" in ask("last %s" % split), 20),
          "the secret line's command ended: %r" % ask("last %s" % split))
    reports = {
        "last": ask("last %s" % split),
        "last --json": ask("last %s --json" % split),
        "errors": ask("errors %s" % split),
        "exec": ask("exec %s --timeout 10 -- echo AKIAIOSFODNN7EXAMPLE password=hunter2secret"
                    % split),
        "exec --json": ask("exec %s --timeout 10 --json -- echo password=hunter2secret" % split),
        "find": ask("find %s AKIA" % split),
        "find --json": ask("find %s hunter2 --json" % split),
        "screen": ask("screen %s" % split),
        "blocks": ask("blocks %s" % split),
    }
    for name, text in reports.items():
        check(not text.startswith("error: "), "%s answers: %r" % (name, text))
        for secret in SECRETS:
            check(secret not in text, "%s keeps %s out: %r" % (name, secret, text))
    check("left out" in reports["last"], "last says what it left out: %r" % reports["last"])
    # A search finds the secret's line and shows it left out.
    found = reports["find"].splitlines()
    check(len(found) >= 2 and found[-1] == "total %d" % (len(found) - 1) and
          all(l.endswith("left out: it looks like a secret]") for l in found[:-1]),
          "find: %r" % reports["find"])
    found = json.loads(reports["find --json"])
    check(found["total"] >= 1 and all("left out" in m["text"] for m in found["matches"]),
          "find --json: %r" % found)
    ask("type %s \"export API_TOKEN=sk-live-123456\\n\"" % split)
    check(wait_for(lambda: not ask("find %s sk-live" % split).endswith("total 0"), 20),
          "the token's line is on the screen")
    for words in ("find %s sk-live", "find %s sk-live --json", "screen %s"):
        answer = ask(words % split)
        check("sk-live-123456" not in answer and not answer.startswith("error: "),
              "%s keeps the token out: %r" % (words % split, answer))
    # A secret line wider than the split: none of the rows it wraps over is shown.
    ran = ask("exec %s --timeout 30 -- echo password=hunter2wr$(printf 'Q%%.0s' $(seq 300))"
              % split)
    check(not ran.startswith("error: ") and "QQQQQQQQQQ" not in ran, "exec: %r" % ran)
    for words in ("screen %s", "screen %s --lines 40"):
        answer = ask(words % split)
        check("QQQQQQQQQQ" not in answer and "left out" in answer,
              "%s keeps every row of the wrapped secret out: %r" % (words % split, answer))
    # The rows the view masks: the two secret lines, and not the others.
    check(ask("secrets %s" % split) == "", "no rows masked while secrets are shown")
    check(ask("set hide_secrets on").startswith("hide_secrets="), "secrets hidden")
    screen = ask("screen %s" % split).split("\n")
    masked = []
    check(wait_for(lambda: masked.extend(int(r) for r in ask("secrets %s" % split).split())
                      or masked, 5), "rows masked")
    check(len(masked) >= 2 and all("left out" in screen[r] for r in masked),
          "secrets lists the masked rows: %r of %r" % (masked, screen))
    ask("set hide_secrets off")
    json.loads(reports["last --json"])


def words_section(ask, split):
    # Each word of a built feature gives its own answer, never "not built".
    rows = (
        ("title-bar", None),
        ("host", None),
        ("display", "display: "),
        ("gpu", "swapchains rebuilt "),
        ("history --limit 3", None),
        ("menu --entries", None),
        ("palette-state", "open "),
        ("options", None),
        ("drop %s" % split, None),
        ("pictures %s" % split, None),
        ("fs-owner %s" % split, None),
        ("calendar", "open false\nrows "),
        ("notepad-cloud", "enabled "),
        ("people", "open false\nperson \n"),
    )
    for words, start in rows:
        answer = ask(words)
        check("not built" not in answer, "%s is built: %r" % (words, answer))
        if start:
            check(answer.startswith(start), "%s: %r" % (words, answer))
    check(ask("menu --entries") == "closed", "menu --entries with the menu closed")
    check(ask("command run menu") == "done", "the menu opened")
    entries = ask("menu --entries")
    check("Action\tSplit right\ton\n" in entries,
          "menu --entries lists: %r" % entries)
    ask("chord escape")
    check(ask("menu") == "closed", "Escape closed the menu")


def menu_choose(ask, *labels):
    """Opens the window menu and chooses each entry in turn, as the person would: Down until
    it is selected, then Enter. False when one was not reached."""
    if ask("menu") != "open":
        ask("command run menu")
    for label in labels:
        for _ in range(40):
            if ask("menu --focus").split("\t")[-1] == label:
                break
            ask("chord down")
        else:
            return check(False, "the menu entry %r: %r" % (label, ask("menu --entries")))
        ask("chord enter")
    return True


def alarm_menu_section(ask, split):
    """The window menu's alarm choices set the split's alarm, as `alarm` does."""
    def status():
        return dict(l.split(" ", 1) for l in ask("alarm %s status" % split).splitlines()
                    if " " in l)

    def close_menu():
        while ask("menu") == "open":
            ask("chord escape")
    close_menu()
    menu_choose(ask, "Alarm", "When the bell rings")
    check(status().get("kinds") == "bell", "the bell alarm armed: %r" % status())
    check(ask("menu") == "open", "the menu stays open for another choice")
    menu_choose(ask, "When the bell rings")
    check(status().get("kinds") == "none", "chosen again, disarmed: %r" % status())
    menu_choose(ask, "When output goes quiet", "30 seconds")
    check(status().get("kinds") == "quiet", "the quiet alarm armed: %r" % status())
    close_menu()
    menu_choose(ask, "Alarm", "Snooze", "5 minutes")
    check(ask("menu") == "closed", "a snooze closes the menu")
    check(int(status().get("snoozed", "0")) > 200, "snoozed for 5 minutes: %r" % status())
    menu_choose(ask, "Alarm", "When output goes quiet", "30 seconds")
    check(status().get("kinds") == "none" and status().get("snoozed") == "0",
          "the last kind disarmed takes the snooze with it: %r" % status())
    close_menu()
    # The match alarm through its prompt, then rung by the output and stopped from the menu.
    menu_choose(ask, "Alarm", "When output matches text\u2026")
    for chord in ("z", "q", "9", "enter"):
        ask("chord %s" % chord)
    check(status().get("kinds") == "match" and status().get("text") == "zq9",
          "the match alarm set by its prompt: %r" % status())
    ask("type %s \"echo ZQ\"\"9\\n\"" % split)
    check(wait_for(lambda: status().get("ringing") == "true", 10),
          "the match rang: %r" % status())

    def listed():
        """The split's alarm and its tab's alarm mark, as tab list --json gives them."""
        for tab in json.loads(ask("tab list --json")):
            for s in tab["splits"]:
                if str(s["id"]) == str(split):
                    return s["alarm"], tab["marks"]["alarm"]
        return None
    check(listed() == ("firing", True), "tab list --json, ringing: %r" % (listed(),))
    menu_choose(ask, "Alarm", "Stop the alarm")
    check(status().get("ringing") == "false", "stopped from the menu: %r" % status())
    check(listed() == ("set", False), "tab list --json, stopped: %r" % (listed(),))
    close_menu()
    menu_choose(ask, "Alarm", "When output matches text\u2026")
    for _ in range(3):
        ask("chord backspace")
    ask("chord enter")
    check(status().get("kinds") == "none", "an empty text disarms the match: %r" % status())
    check(listed() == ("off", False), "tab list --json, disarmed: %r" % (listed(),))


def title_editor_section(ask, tab):
    """The tab title editor opens on the shown title and edits at its caret."""
    shown = ask("tab list").splitlines()[0].split("\t")[2]
    check(ask("command run tab_rename") == "done", "the editor opened")
    for chord in ("home", "x", "right", "delete", "end", "y", "enter"):
        ask("chord %s" % chord)
    title = ask("tab list").splitlines()[0].split("\t")[2]
    check(title == "x" + shown[0] + shown[2:] + "y", "edited at the caret: %r from %r"
          % (title, shown))
    ask("tab rename %s \"\"" % tab)
    # Committed as it opened, the title the tab takes by itself leaves it unnamed.
    check(ask("command run tab_rename") == "done", "the editor opened again")
    ask("chord enter")
    check(json.loads(ask("tab list --json"))[0]["name"] == "",
          "the automatic title committed keeps the tab unnamed: %r" % ask("tab list --json"))


def hidden_marks_section(ask):
    """A split of a tab not shown has its marked lines read all the same."""
    made = ask("tab new --background")
    tabs = [t for t in json.loads(ask("tab list --json")) if t["id"] == made]
    if not check(tabs and tabs[0]["splits"], "the hidden tab: %r" % ask("tab list --json")):
        return
    split = tabs[0]["splits"][0]["id"]
    check(wait_for(lambda: ask("screen %s" % split).strip().endswith(("$", "#")), 20),
          "the hidden tab's prompt: %r" % ask("screen %s" % split))
    ask("type %s \"echo 'error: hidden-'boom\\n\"" % split)
    check(wait_for(lambda: "error\t" in ask("marks %s" % split) and
                   "hidden-boom" in ask("marks %s" % split), 15),
          "marks of a hidden tab's split: %r on %r" % (ask("marks %s" % split),
                                                        ask("screen %s" % split)))
    ask("tab close %s --force" % made)


def agents_section(root, ask, split):
    """An agent's model as it announces it on the screen, else as its command line names it."""
    agents = os.path.join(root, "agents")
    os.makedirs(agents, exist_ok=True)
    with open(os.path.join(agents, "claude"), "w") as f:
        f.write("#!/bin/sh\n[ \"$1\" = --say ] && echo 'Set model to Opus 4.1'\n"
                "while read line; do :; done\n")
    os.chmod(os.path.join(agents, "claude"), 0o755)
    for words, want in (("--model claude-sonnet-4-5-20250929", "Sonnet 4.5"),
                        ("--say --model claude-sonnet-4-5-20250929", "Opus 4.1")):
        ask("type %s \"%s/claude %s\\n\"" % (split, agents, words))

        def model():
            found = json.loads(ask("agents --json"))
            return found[0]["model"] if found else None
        check(wait_for(lambda: model() == want, 15), "the model %r: %r" % (want, model()))
        check(("\t%s\t" % want) in ask("agents"), "agents shows it: %r" % ask("agents"))
        ask("keys %s ctrl+c" % split)
        check(wait_for(lambda: json.loads(ask("agents --json")) == [], 15), "the agent ended")


def tooltip_section(t, ask):
    """A tab's tip goes when the pointer leaves the window."""
    window = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(t.proc.pid)],
                            capture_output=True, text=True).stdout.split()
    if not window:
        check(False, "the window is found")
        return
    ask("set blink_ms 0")  # a steady cursor: the pictures differ by the tip alone
    made = ask("tab new --background")
    shots = {}

    def differ(a, b):
        r = subprocess.run(["compare", "-metric", "AE", shots[a], shots[b], "null:"],
                           capture_output=True, text=True)
        try:
            return float(r.stderr.strip().split(" ")[0])
        except ValueError:
            return -1

    def taken(name, shows):
        """Pictures of the strip's corner, taken again until shows() holds of the last."""
        shots[name] = os.path.join(t.root, "tip-%d.png" % len(shots))

        def picture():
            subprocess.run(["import", "-window", window[0], "-crop", "600x160+0+0",
                            shots[name]], check=False)
            return shows()
        return wait_for(picture, 20)

    # The background tab in the strip first: a frame drawn after it, then two pictures in a
    # row alike (X has that frame).
    def frames():
        return json.loads(ask("window list --json"))[0]["frames"]
    since = frames()
    check(wait_for(lambda: frames() > since, 10), "a frame drawn with the new tab")

    def alike_before():
        """Whether this picture is the one taken before it, kept for the next."""
        same = "before" in shots and differ("on the split", "before") == 0
        shots["before"] = shutil.copy(shots["on the split"],
                                      os.path.join(t.root, "tip-before.png"))
        return same
    subprocess.run(["xdotool", "mousemove", "--window", window[0], "400", "300"], check=False)
    check(taken("on the split", alike_before), "the strip settles with the pointer on the split")
    subprocess.run(["xdotool", "mousemove", "--window", window[0], "40", "14"], check=False)
    taken("on the tab", lambda: differ("on the tab", "on the split") > 200)
    tip = differ("on the tab", "on the split")
    check(tip > 200, "the tip showed on the tab: %r pixels" % tip)
    # The split's own text may move meanwhile: a few pixels, not a tip's box.
    subprocess.run(["xdotool", "mousemove", "3000", "3000"], check=False)
    taken("left the window", lambda: 0 <= differ("left the window", "on the split") < tip / 4)
    left = differ("left the window", "on the split")
    check(0 <= left < tip / 4, "no tip once the pointer left: %r of %r pixels" % (left, tip))
    ask("tab close %s --force" % made)
    ask("set blink_ms 530")


def card_seen(t, ask, name):
    """Waits for a frame with the card drawn (a shot of it written), then for its first half
    second on screen, when keys are still the split's, to pass."""
    shot = os.path.join(t.root, name)
    shot_asked(ask, "shot %s" % shot)
    check(wait_for(lambda: os.path.exists(shot), 20), "the card was drawn: %s" % shot)
    # The card's own half second from its first drawing, which nothing reports: waited out.
    time.sleep(0.6)


def consent_typing_section(t, ask, split):
    """Keys typed as the consent card comes up reach the split as typed; once it has been seen,
    letters and Spaces typed on in the same flow still do, and Tab and Enter answer it."""
    window = (windows_of(t.proc.pid) or [None])[0]
    if not check(window, "the window is found"):
        return
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=False)
    log = os.path.join(t.home, "config", "settings.log")

    def refusals():
        return file_text(log).count("refused by the person")

    def screen():
        return ask("screen %s" % split)
    refused = refusals()
    check(ask("set hist_ai on").startswith("asked the person"), "the card asks")
    subprocess.run(["xdotool", "type", "--delay", "10", "echo typed-while-car"], check=False)
    check(wait_for(lambda: "echo typed-while-car" in screen(), 15),
          "the keys typed as the card came up reached the split: %r" % screen())
    card_seen(t, ask, "consent-card.png")
    # A letter first: a Space right after a typed key is still the split's.
    subprocess.run(["xdotool", "type", "--delay", "10", "d and on"], check=False)
    check(wait_for(lambda: "echo typed-while-card and on" in screen(), 15),
          "a Space and letters typed at the card reached the split: %r" % screen())
    check(ask("get hist_ai") == "off", "no typed key answered the card")
    check(refusals() == refused, "no refusal recorded for the person")
    subprocess.run(["xdotool", "key", "--delay", "60", "Tab", "Return"], check=False)
    check(wait_for(lambda: ask("get hist_ai") == "on", 10), "Tab and Enter allowed")
    subprocess.run(["xdotool", "key", "Return"], check=False)  # the shell's again
    check(wait_for(lambda: "\ntyped-while-card and on" in screen(), 15),
          "the typed line ran: %r" % screen())
    check(ask("set hist_ai off").startswith("asked the person"), "the card asks again")
    card_seen(t, ask, "consent-card-2.png")
    subprocess.run(["xdotool", "key", "--delay", "60", "Tab", "Return"], check=False)
    check(wait_for(lambda: ask("get hist_ai") == "off", 10), "and back, allowed by keys")


def consent_section(t, ask):
    """A Space typed as the consent card comes up goes on to the split; once the card has been
    seen, Space answers it with the focused button, as Enter does. A refusal's line in
    settings.log has its own time form and names the control port and the asker's words."""
    check(ask("set hist_ai on").startswith("asked the person"), "the card asks")
    ask("chord space")  # typed as the card came up
    card_seen(t, ask, "consent-card-3.png")
    check(ask("get hist_ai") == "off", "not changed before the person answers")
    ask("chord tab")
    ask("chord space")  # Allow
    check(wait_for(lambda: ask("get hist_ai") == "on", 5), "Tab and Space allowed")
    log = os.path.join(t.home, "config", "settings.log")

    def refusal():
        try:
            with open(log) as f:
                lines = f.read().splitlines()
        except OSError:
            return None
        return next((l for l in reversed(lines) if " hist_ai:  -> off " in l), None)
    check(ask("set hist_ai off").startswith("asked the person"), "asks again")
    card_seen(t, ask, "consent-card-4.png")
    ask("chord tab")
    ask("chord tab")  # back on Don't allow
    ask("chord space")
    check(wait_for(refusal, 5), "Space on Don't allow refused")
    check(re.fullmatch(r'\d{4}-\d\d-\d\d \d\d:\d\d:\d\d hist_ai:  -> off '
                       r'\(the control port, "key [^"]+", refused by the person\)', refusal() or ""),
          "the refusal's line: %r" % refusal())
    check(ask("get hist_ai") == "on", "refused: still on")
    check(ask("set hist_ai off").startswith("asked the person"), "asks a third time")
    card_seen(t, ask, "consent-card-5.png")
    ask("chord tab")
    ask("chord enter")
    check(wait_for(lambda: ask("get hist_ai") == "off", 5), "and back, the person allowing")


def find_bar_section(ask, split):
    """A match the find bar would stand over is scrolled into view."""
    rows = int(ask("splits").splitlines()[0].split("\t")[3].split("x")[1])
    ask("type %s \"clear; seq 200; printf '%%70s\\\\n' needle-x; seq %d\\n\"" % (split, rows - 3))
    check(wait_for(lambda: "needle-x" in (ask("screen %s" % split).splitlines() or [""])[0],
                      15),
          "the match on the screen's top row: %r" % ask("screen %s" % split)[:200])
    answer = ask("find-bar %s needle-x" % split)
    check(answer == 'split %s: "needle-x", case off, regex off, word off, 0 found so far' % split,
          "find-bar answers at once: %r" % answer)
    check(wait_for(lambda: ask("find-bar %s" % split).endswith(", 1 of 1"), 30),
          "and counts on: %r" % ask("find-bar %s" % split))
    check(wait_for(lambda: not ask("screen %s --back" % split).startswith("0 of"), 5),
          "scrolled out from under the bar: %r" % ask("screen %s --back" % split))
    ask("find-bar %s --close" % split)


def prefs_escape_section(t, ask):
    """Escape typed into Preferences closes it."""
    check(ask("panel open prefs") == "ok", "Preferences opened")
    found = []

    def window():
        found[:] = [w for w in subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "KivoTerm Preferences"],
            capture_output=True, text=True).stdout.split()]
        return found
    check(wait_for(window, 10), "the Preferences window is shown")
    if found:
        subprocess.run(["xdotool", "windowfocus", "--sync", found[0]], check=False)
        subprocess.run(["xdotool", "key", "--window", found[0], "Escape"], check=False)
    check(wait_for(lambda: ask("panel list").startswith("prefs\tclosed"), 5),
          "Escape closed Preferences: %r" % ask("panel list").splitlines()[0])


def panel_keys_section(t, ask, split):
    """chord KEYS --panel NAME: the keys go to the panel's window, none to the split; a panel
    that is not open is said. A text field of Preferences stores each key as a change of its
    own: four lines of settings.log for F, 1, 2 and Backspace."""
    for name in ("prefs", "question", "chat", "people", "nosuch"):
        check(ask("chord q --panel %s" % name) == 'error: panel "%s" is not open' % name,
              "chord --panel %s while it is closed: %r" % (name, ask("chord q --panel " + name)))
    check(ask("panel open prefs Effects") == "ok", "Preferences opened")
    check(wait_for(lambda: ask("panel hits prefs").strip() != "", 20), "Preferences drawn")
    field = ["Text_Field", "tint_error_words"]
    for _ in range(100):
        if ask("panel focus prefs").split("\t")[:2] == field:
            break
        ask("chord shift+tab --panel prefs")
    check(ask("panel focus prefs").split("\t")[:2] == field,
          "the field focused by keys: %r" % ask("panel focus prefs"))
    log = os.path.join(t.home, "config", "settings.log")

    def changes():
        with open(log) as f:
            return re.findall(r" tint_error_words: (.*) -> (.*) \(by Preferences\)$",
                              f.read(), re.M)
    before = len(changes()) if os.path.exists(log) else 0
    for keys in ("shift+f", "1", "2", "backspace"):
        check(ask("chord %s --panel prefs" % keys) == "pressed", "chord %s pressed" % keys)
    check(wait_for(lambda: len(changes()) == before + 4, 10) and
          changes()[before:] == [("", "F"), ("F", "F1"), ("F1", "F12"), ("F12", "F1")],
          "each key a change of its own: %r" % changes()[before:])
    check(ask("get tint_error_words") == "F1", "the value: %r" % ask("get tint_error_words"))
    check("F1" not in ask("screen %s" % split).split("\n")[-1], "nothing typed in the split")
    # Escape leaves the field, and then closes Preferences.
    for _ in range(2):
        ask("chord escape --panel prefs")
    check(wait_for(lambda: ask("panel list").startswith("prefs\tclosed"), 10),
          "Escape closed Preferences: %r" % ask("panel list").splitlines()[0])
    ask("config reset tint_error_words")


def commands_section(t, key, split):
    env = dict(t.env, KIVOTERM_KEY=key)
    env.pop("KIVOTERM_SPLIT", None)
    rows = (
        # (command, status, what the answer holds)
        ("copy_output", 0, ""),
        ("prompt_prev", 0, ""),
        ("ssh_marks", 1, "cannot run now"),  # the split runs no ssh session
        ("chat", 1, "cannot run now"),
        ("no_such_command", 1, ""),
    )
    for name, status, holds in rows:
        r = subprocess.run([KIVOTERM, "ctl", "command", "run", name, "--split", split],
                           env=env, capture_output=True, text=True, timeout=30)
        check(r.returncode == status, "command run %s: status %d (%r %r)"
              % (name, r.returncode, r.stdout, r.stderr))
        check(holds in r.stdout + r.stderr, "command run %s says %r: %r"
              % (name, holds, r.stdout + r.stderr))
    listed = json.loads(subprocess.run([KIVOTERM, "ctl", "command", "list", "--json"], env=env,
                                       capture_output=True, text=True, timeout=30).stdout)
    offered = {c["name"] for c in listed if c["palette"]}
    check({"ssh_marks", "coach_edit", "copy_output"} <= offered and "tab_1" not in offered,
          "the palette offers the commands it should: %r" % sorted(offered))


def silent_section(t, ask, key):
    hosts = glob.glob(os.path.join(t.root, "run", "**", "host-*.sock"), recursive=True)
    check(len(hosts) == 1, "one session host socket: %r" % hosts)
    if not hosts:
        return
    held = silent_connections(hosts[0], 300) + silent_connections(t.sock, 40)
    try:
        check(wait_for(lambda: all(waiting_to_be_taken(p) == 0 for p in (hosts[0], t.sock)),
                       15), "the burst taken in")
        t0 = time.monotonic()
        answer = raw(t.sock, "key %s\nversion" % key, 10)
        check(answer.startswith("KivoTerm "), "the port answers beside silent ones: %r" % answer)
        made = ask("tab new --title Beside")
        check(made.startswith("t"), "a tab beside silent connections: %r" % made)
        check(wait_for(lambda: "Beside" in ask("tab list") and
                          ask("splits").count("running, in host") >= 2, 15),
              "its split is served by the session host: %r" % ask("splits"))
        check(time.monotonic() - t0 < 15, "served within seconds")
    finally:
        for s in held:
            s.close()


def screen_top_section(ask, split):
    ask("type %s \"clear; printf 'top-1\\\\ntop-2\\\\n'\\n\"" % split)
    # The printed lines, each a row of its own: the typed command's echo holds the words too.
    printed = lambda: {"top-1", "top-2"} <= set(ask("screen %s" % split).splitlines())
    check(wait_for(printed, 15), "the lines are shown: %r" % ask("screen %s" % split))
    lines = ask("screen %s --lines 4" % split).splitlines()
    check(len(lines) <= 4 and "top-1" in lines and "top-2" in lines,
          "screen --lines 4 from the top: %r" % lines)


def restart_section(t, ask):
    """A restart that keeps the splits: the tab not shown yet is alive and of its own size."""
    before = ask("splits").splitlines()
    pid = t.proc.pid
    answer = ask("restart")
    check(answer.startswith("restarting: "), "restart: %r" % answer)
    try:
        t.proc.wait(30)
    except subprocess.TimeoutExpired:
        check(False, "the old program ended")

    def back():
        try:
            return len(ask("splits").splitlines()) == len(before)
        except OSError:
            return False
    check(wait_for(back, 30), "the splits are back after the restart")
    after = ask("splits").splitlines()
    check(all("\trunning" in line for line in after), "every kept split runs: %r" % after)
    sizes = {line.split("\t")[3] for line in after}
    check(len(sizes) == 1, "the hidden tab's splits have the size of the shown one: %r" % after)
    check(started_here(t.root, KIVOTERM) not in ([], [pid]), "another program took over")


def busy_command_section(root, key):
    """A tab started with -e PROG asks before Ctrl+Shift+W ends its program."""
    t = Terminal(root, "-e", "python3", "-c", "import time; time.sleep(120)")

    def ask(words):
        return raw(t.sock, "key %s\n%s" % (key, words), 30)
    check(wait_for(lambda: "\tpython3\t" in ask("splits") and "running" in ask("splits"), 20),
          "the program runs: %r" % ask("splits"))
    tab = ask("tab list").splitlines()[0].split("\t")[0].rstrip("*")
    ask("chord ctrl+shift+w")
    check(wait_for(lambda: ask("panel list").count("question\topen"), 10),
          "Ctrl+Shift+W asks the person: %r" % ask("panel list"))
    check(ask("tab list").startswith(tab), "Ctrl+Shift+W asks first: %r" % ask("tab list"))
    check("running" in ask("splits"), "the program still runs")
    closing = ask("tab close %s" % tab)
    check(closing.startswith("asked the person"), "the port's close asks too: %r" % closing)
    t.stop()
    # A kivosh split running one of its built-in commands (in the shell's own process, between
    # its command marks) is busy as well.
    kivosh = os.path.join(os.path.dirname(os.path.abspath(KIVOTERM)), "kivosh")
    if not os.path.exists(kivosh):
        print("skipped the kivosh split: %s is not built" % kivosh)
        return
    t = Terminal(root, shell=kivosh)
    split = wait_for(lambda: (ask("splits").splitlines() or [""])[0].split("\t")[0].rstrip("*"))
    tab = ask("tab list").splitlines()[0].split("\t")[0].rstrip("*")
    check(wait_for(lambda: "\twaiting\t" in ask("blocks %s" % split), 20),
          "kivosh's prompt: %r" % ask("blocks %s" % split))
    ask("type %s \"yes > /dev/null\\n\"" % split)
    check(wait_for(lambda: "running" in ask("blocks %s" % split), 20),
          "the built-in runs: %r" % ask("blocks %s" % split))
    ask("chord ctrl+shift+w")
    check(ask("tab list").startswith(tab), "Ctrl+Shift+W asks before ending a built-in: %r"
          % ask("tab list"))
    closing = ask("tab close %s" % tab)
    check(closing.startswith("asked the person"), "the port's close asks: %r" % closing)
    ask("keys %s ctrl+c" % split)
    t.stop()


def display_loss_section(root):
    """The display goes away under the program: in order, status non-zero, no crash report."""
    home = os.path.join(root, "home-x")
    os.makedirs(os.path.join(home, "config"))
    env = program_env(home, os.path.join(root, "run"), KIVOTERM_CPU="1")
    server, display = xvfb("-screen", "0", "800x600x24")
    env["DISPLAY"] = display
    proc = subprocess.Popen([KIVOTERM], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    session = os.path.join(home, "state", "session.ini")
    check(wait_for(lambda: os.path.exists(session), 30), "the session was written once")
    check(windows_of(proc.pid, 30, env), "the window is shown before the display goes")
    server.send_signal(signal.SIGTERM)
    server.wait(10)
    try:
        err = proc.communicate(timeout=30)[1]
    except subprocess.TimeoutExpired:
        proc.kill()
        err = proc.communicate()[1]
        check(False, "the program ended after the display went away")
    check(proc.returncode not in (0, -signal.SIGABRT, -signal.SIGSEGV) and proc.returncode > 0,
          "status non-zero, no signal: %d" % proc.returncode)
    check("the connection to the display %s was lost" % display in err,
          "a clear line: %r" % err)
    check("terminate called" not in err, "no abort: %r" % err)
    crashes = [f for f in glob.glob(os.path.join(home, "state", "crashes", "**"), recursive=True)
               if os.path.isfile(f)]
    check(crashes == [], "no crash report: %r" % crashes)
    check(os.path.exists(session), "session.ini kept")


def main():
    root = tempfile.mkdtemp(prefix="kivo-words-")
    try:
        key = make_key(3)
        test_home(root, key, "read,type,run,rules,config,history", who="all")

        def on(t):
            return not raw(t.sock, "key %s\nversion" % key).startswith("error: AI control is off")

        # The person allows AI control on the card; at the next start it is on at once.
        t = Terminal(root, shell="/bin/bash")
        check(allow_on_card(t.proc.pid, lambda: on(t), env=t.env), "AI control allowed on the card")
        t.stop()
        t = Terminal(root, shell="/bin/bash")
        check(wait_for(lambda: on(t), 5), "the answer given on the card is kept")

        def ask(words):
            return raw(t.sock, "key %s\n%s" % (key, words), 30)

        split = ask("splits").splitlines()[0].split("\t")[0].rstrip("*")
        tab = ask("tab list").splitlines()[0].split("\t")[0].rstrip("*")
        check(wait_for(lambda: ask("screen %s" % split).strip().endswith(("$", "#")), 20),
          "the shell's prompt: %r" % ask("screen %s" % split))
        secrets_section(ask, split)
        words_section(ask, split)
        alarm_menu_section(ask, split)
        title_editor_section(ask, tab)
        hidden_marks_section(ask)
        consent_typing_section(t, ask, split)
        consent_section(t, ask)
        find_bar_section(ask, split)
        agents_section(root, ask, split)
        tooltip_section(t, ask)
        prefs_escape_section(t, ask)
        panel_keys_section(t, ask, split)
        commands_section(t, key, split)
        screen_top_section(ask, split)
        silent_section(t, ask, key)
        restart_section(t, ask)
        for pid in started_here(root, KIVOTERM):
            os.kill(pid, signal.SIGTERM)
        check(wait_for(lambda: started_here(root, KIVOTERM) == [], 30), "the program ended")
        busy_command_section(root, key)
        display_loss_section(root)
    finally:
        for pid in started_here(root):
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        shutil.rmtree(root, ignore_errors=True)
    return finish("ctl words window test: all checks passed")


if __name__ == "__main__":
    sys.exit(main())
