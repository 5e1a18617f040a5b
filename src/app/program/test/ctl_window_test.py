#!/usr/bin/python3
# The control port of the built program under Xvfb, spoken to in raw frames as any client
# would: who may ask what, the refusals with their pauses and audit lines, the frame limit,
# scopes of keys, tabs opened by the send token and by a second start, and event streams.
# Usage: ctl_window_test.py KIVOTERM (run under xvfb-run).
import hashlib
import json
import os
import re
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time

from ctl_wire import SHOT_BUSY, alive, allow_on_card, check, end, file_text, finish, \
    frame, picture_when_whole, port_path, program_env, raw, settled, shot_asked, wait_for

KIVOTERM = sys.argv[1]


def timed(path, body):
    t0 = time.monotonic()
    answer = raw(path, body)
    return answer, time.monotonic() - t0


class Terminal:
    def __init__(self, root, *args, shell="/bin/sh"):
        self.root = root
        self.home = os.path.join(root, "home")
        run = os.path.join(root, "run")
        self.env = program_env(self.home, run, SHELL=shell)
        self.sock = port_path(run, self.home)
        self.proc = subprocess.Popen([KIVOTERM, "--fresh", *args], env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def answers():
            try:
                return (raw(self.sock, "ask test\nversion", 5) or "").startswith("KivoTerm")
            except OSError:
                return False
        if not wait_for(answers, 60):
            raise SystemExit("kivoterm did not open its control port")

    def stop(self):
        end(self.proc)


def shot_of(t, key, path, window):
    """A picture of the window's next frame, as ctl shot writes it, read once whole."""
    if os.path.exists(path):
        os.remove(path)
    answer = shot_asked(lambda words: raw(t.sock, words) or "",
                        "key %s\nshot %s --window %s" % (key, path, window))
    check(answer == "the next frame goes to the file", "shot asked: %r" % answer)
    return picture_when_whole(path)


def split_messages(t, root, first, key, events, next_event):
    """Short messages of a split on its status line and as notice events; screen events with
    the split's size."""
    def ask(words):
        return raw(t.sock, "key %s\n%s" % (key, words))
    tab = [l.split("\t")[0].rstrip("*") for l in ask("tab list").splitlines() if "*\t" in l][0]
    window = [w["id"] for w in json.loads(ask("window list --json"))
              if int(first) in w["splits"]][0]
    before = shot_of(t, key, os.path.join(root, "flash-before.png"), window)
    s = events("notice screen", "notice and screen events ready")
    check(ask("tab rename %s Again" % tab) == tab, "tab renamed")
    during = shot_of(t, key, os.path.join(root, "flash-during.png"), window)

    def next_of(kind):
        while True:
            e = next_event(s)
            if e is None or e.get("kind") == kind:
                return e
    told = next_of("notice")
    check(told is not None and isinstance(told.get("split"), int) and
          told.get("text") == "builder renamed this tab", "the rename's notice: %r" % told)
    made = ask("split %s right" % first)
    check(re.fullmatch(r"\d+", made or "") is not None, "split right: %r" % made)
    sizes = {}
    while len(sizes) < 2:
        e = next_of("screen")
        if e is None:
            break
        if isinstance(e.get("rows"), int) and isinstance(e.get("cols"), int):
            sizes[e.get("split")] = (e["rows"], e["cols"])
    check(set(sizes) == {int(first), int(made)}, "screen events of both splits: %r" % sizes)
    wide = sizes.get(int(first), (0, 0))[1]
    check(ask("resize %s 30" % first).startswith("split %s now has 30" % first), "resize")
    e = next_of("screen")
    while e is not None and (e.get("split") != int(first) or e.get("cols") == wide):
        e = next_of("screen")
    check(e is not None and 0 < e.get("cols", 0) < wide, "a screen event of the narrower split: %r"
          % e)
    check(ask("close %s" % made) == "closed", "the second split closed")
    check(ask("command run stop_rules") == "done", "all rules stopped")
    told = next_of("notice")
    check(told is not None and told.get("text") == "All rules and keep going stopped",
          "the stop's notice: %r" % told)
    s.close()
    check(ask("rules on") == "rules on", "rules on again")
    # The message shows on the split's status line for 3 s, in place of its label: this waits
    # that span out before the picture of the line without it.
    time.sleep(3.5)
    after = shot_of(t, key, os.path.join(root, "flash-after.png"), window)
    if before and during and after and before.size == during.size == after.size:
        w, h = before.size
        band = (0, h - 24, min(w, 480), h - 2)
        line = [im.crop(band).tobytes() for im in (before, during, after)]
        check(line[0] != line[1], "the message shows on the status line")
    else:
        check(False, "the shots: %r %r %r" % (before, during, after))


def rules_that_ask(t, root, first, key):
    """A rule that asks first: the person is asked in the split, nothing is typed or run until
    the answer."""
    def ask(words):
        return raw(t.sock, "key %s\n%s" % (key, words))
    made = os.path.join(root, "made-by-asking-rule")
    check(re.fullmatch(r"\d+", ask("trigger add --name zzask --kind word --match ZZASK --listen "
                                    "any --act type --text \"echo RULE-TYPED\" --wait off --ask on"))
          is not None, "the asking rule added")
    check(re.fullmatch(r"\d+", ask("trigger add --name zzrun --kind word --match ZZRUN --listen "
                                    "any --act run --text \"touch %s\" --ask on" % made))
          is not None, "the asking run rule added")
    ask("type %s \"echo ZZ''ASK\\n\"" % first)
    question = re.compile(r"^%s\tTrigger: zzask wants to send \d+ bytes of text to the agent$" %
                          first, re.M)
    check(wait_for(lambda: question.search(ask("send-ask")), 20),
          "the rule asks: %r" % ask("send-ask"))
    # A second's span in which nothing may be typed while the question is shown.
    time.sleep(1)
    check("RULE-TYPED" not in ask("screen %s" % first), "nothing typed before the answer")
    # A second question while the first is shown waits for its turn.
    ask("type %s \"echo ZZ''RUN\\n\"" % first)
    waiting = "queued\t%s\tTrigger: zzrun wants to run a command: touch %s\n" % (first, made)
    check(wait_for(lambda: waiting in ask("send-ask"), 20), "the run rule waits: %r" %
          ask("send-ask"))
    check(ask("send-ask %s allow" % first) == "ok", "allowed once")
    check(ask("wait %s --pattern ^RULE-TYPED$ --timeout 20" % first) == "RULE-TYPED",
          "the rule typed once allowed")
    check(wait_for(lambda: ("%s\tTrigger: zzrun wants to run" % first) in ask("send-ask"), 10),
          "the waiting question shows next")
    check(not os.path.exists(made), "nothing run before the answer")
    check(ask("send-ask %s allow" % first) == "ok", "the run allowed")
    check(wait_for(lambda: os.path.exists(made), 20), "the rule's command ran once allowed")
    log = ask("trigger log")
    check(log.count("\tAsked you\n") == 2, "the rule log: %r" % log)
    while ask("trigger list"):
        ask("trigger remove 1")


def agents_and_windows(t, first, key):
    """An agent found by its process in the session host; the key-mode word search; the
    windows as JSON."""
    def ask(words):
        return raw(t.sock, "key %s\n%s" % (key, words))
    # A program named as the agent is, under the split's shell (a copy of sleep).
    codex = os.path.join(t.root, "bin", "codex")
    os.makedirs(os.path.dirname(codex), exist_ok=True)
    shutil.copy("/bin/sleep", codex)
    # Its title and its progress mark come with the host's frames, not the window's terminal.
    ask("type %s \"clear; printf '\\\\033]0;my Codex run\\\\007\\\\033]9;4;3\\\\007'; echo hello; "
        "%s 40\\n\"" % (first, codex))
    listed = settled(lambda: ask("agents"), lambda a: a.startswith(first + "\tcodex\t") and
                     "\tworking\t" in a, 30)
    check(listed.startswith(first + "\tcodex\t") and "\tworking\t" in listed,
          "a Codex-titled split at work: %r" % listed)
    row = [l for l in ask("splits").splitlines() if l.split("\t")[0].rstrip("*") == first][0]
    cols = row.split("\t")
    check(len(cols) == 8 and cols[5] == "codex" and cols[6] == "my Codex run" and
          ", in host" in cols[4], "splits: %r" % row)
    # Key mode's * opens the find bar on the word under its cursor.
    ask("wait %s --pattern ^hello$ --timeout 20" % first)
    ask("key-mode %s --on" % first)
    ask("key-mode %s keys k0*" % first)
    bar = ask("find-bar %s" % first)
    check(bar.startswith('split %s: "hello", ' % first), "key mode's word: %r" % bar)
    ask("find-bar %s --close" % first)
    ask("key-mode %s --off" % first)
    ask("keys %s ctrl+c" % first)
    listed = json.loads(ask("window list --json"))
    shown = [w for w in listed if int(first) in w["splits"]]
    text = ask("window list").splitlines()
    check(len(shown) == 1 and len(text) == len(listed) and
          [w["id"] + ("*" if w["focused"] else "") for w in listed] ==
          [l.split("\t")[0] for l in text], "window list --json beside the text: %r %r" %
          (listed, text))
    w = shown[0] if shown else {}
    check(w.get("active_tab") in w.get("tabs", []) and w.get("w", 0) > 0 and w.get("h", 0) > 0
          and w.get("shown") is True and w.get("frames", 0) > 0 and
          list(w) == ["id", "index", "title", "focused", "active_tab", "tabs", "splits", "x", "y",
                      "w", "h", "maximized", "screen", "shown", "frames", "scale"],
          "window list --json: %r" % listed)


def kept_splits(t, root, key):
    """A split kept running outlives its window's close in the session host; one not kept
    ends with it."""
    def ask(words):
        return raw(t.sock, "key %s\n%s" % (key, words))
    win = ask("window new")
    check(re.fullmatch(r"w\d+", win or "") is not None, "window new: %r" % win)
    tabs = json.loads(ask("window list --json"))
    ours = [w for w in tabs if w["id"] == win][0]
    kept = str(ours["splits"][0])
    check(wait_for(lambda: ask("status %s" % kept) == "running", 30), "the new window's split runs")
    check(ask("keep %s" % kept) == "kept", "keep")
    other = ask("split %s down" % kept)
    check(wait_for(lambda: ask("status %s" % other) == "running", 30), "its second split runs")
    row = [l for l in ask("splits").splitlines() if l.split("\t")[0].rstrip("*") == kept][0]
    check(", in host, kept" in row, "listed as kept: %r" % row)
    check(ask("keep %s off" % other) == "not kept", "the other is not kept")
    pids = {}
    for split in (kept, other):
        note = os.path.join(root, "pid-%s" % split)
        ask("type %s \"echo $$ > %s\\r\"" % (split, note))
        check(wait_for(lambda: os.path.exists(note) and open(note).read().strip().isdigit(), 20),
              "the shell of %s tells its process" % split)
        pids[split] = int(open(note).read().strip())
    check(ask("window close %s --force" % win) == "closing", "the window closed")
    def listed():
        return [l.split("\t")[0].rstrip("*") for l in (ask("splits") or "").splitlines()]
    check(wait_for(lambda: kept not in listed(), 20), "its splits are gone from the list: %r"
          % ask("splits"))

    check(wait_for(lambda: not alive(pids[other]), 20), "the split not kept ended")
    # A second's span past the other's end in which the kept shell must not end.
    time.sleep(1)
    check(alive(pids[kept]), "the kept split's shell runs on in the session host: %r" %
          ask("splits"))
    if alive(pids[kept]):
        os.kill(pids[kept], 9)


def main():
    root = tempfile.mkdtemp(prefix="kivo-ctl-")
    try:
        os.makedirs(os.path.join(root, "run"), mode=0o700)
        config = os.path.join(root, "home", "config")
        os.makedirs(config)
        # A stand-in agent for jobs that open a split of their own: it reads what it is given.
        agents = os.path.join(root, "agents")
        os.makedirs(agents)
        with open(os.path.join(agents, "claude"), "w") as f:
            f.write("#!/bin/sh\nprintf 'ready> '\nexec cat > /dev/null\n")
        os.chmod(os.path.join(agents, "claude"), 0o755)
        os.environ["PATH"] = agents + ":" + os.environ["PATH"]
        read_key = "kc_" + "1" * 48
        all_key = "kc_" + "2" * 48
        with open(os.path.join(config, "ai-keys"), "w") as f:
            for name, scopes, key in (("reader", "read", read_key),
                                      ("builder", "read,type,run,rules,config,history", all_key)):
                f.write("%s\t%s\t%s\t\n" % (name, scopes, hashlib.sha256(key.encode()).hexdigest()))
        audit = os.path.join(config, "ai-audit.log")

        # AI control off: a valid key is refused at once and leaves no line.
        t = Terminal(root)
        answer, took = timed(t.sock, "key %s\nscreen 1" % all_key)
        check(answer.startswith("error: AI control is off."), "ai control off: " + answer)
        check(not os.path.exists(audit), "no audit line while AI control is off")
        run_dir = os.path.dirname(t.sock)
        check(stat.S_IMODE(os.stat(run_dir).st_mode) == 0o700, "runtime folder 0700")
        check(stat.S_IMODE(os.stat(t.sock).st_mode) == 0o600, "socket 0600")
        t.stop()

        # AI control turned on by the person at the card (the file alone only asks).
        with open(os.path.join(config, "kivorc"), "w") as f:
            f.write("ai_control = on\n")
        t = Terminal(root)
        check(allow_on_card(t.proc.pid, lambda: not raw(t.sock, "key %s\nversion" % all_key)
                            .startswith("error: AI control is off"), env=t.env),
              "allowed on the card")
        version = raw(t.sock, "ask x\nversion")
        check(version.startswith("KivoTerm 1.0.1 ("), "version: " + version)
        check(raw(t.sock, "token bogus\nversion") == version, "token bogus version")
        check(raw(t.sock, "key %s\nversion" % all_key) == version, "key version")

        with open(os.path.join(t.home, "state", "send-token")) as f:
            token = f.read().strip()
        check(stat.S_IMODE(os.stat(os.path.join(t.home, "state", "send-token")).st_mode) == 0o600,
              "send-token 0600")
        answer = raw(t.sock, "token %s\ntab" % token)
        check(answer.startswith("error: without a key, only send, send-tail, find-bar, tab,"),
              "send token tab alone: " + answer)
        answer = raw(t.sock, "token %s\ntab new --title ByToken" % token)
        check(re.fullmatch(r"t\d+", answer or "") is not None, "send token tab new: %r" % answer)
        tabs = json.loads(raw(t.sock, "token %s\ntab list --json" % token))
        check(any(x["id"] == answer and x["title"] == "ByToken" and len(x["splits"]) == 1
                  for x in tabs), "tab list --json: %r" % tabs)
        check(", in host" in raw(t.sock, "key %s\nsplits" % all_key), "splits in the host")
        answer, took = timed(t.sock, "token bogus\nagents")
        check(answer == "error: that send token is not this KivoTerm's", "bogus agents: " + answer)
        check(took >= 0.2, "bogus token slowed: %.3f s" % took)
        check(raw(t.sock, "open\naction new_tab") == "done", "open action new_tab")
        for words in ("tab list", "window new"):
            answer = raw(t.sock, "open\n" + words)
            check(answer == "error: without a key, a program may only open a tab (kivoterm --tab) "
                  "or ask for an action of the icon's menu (kivoterm --action)",
                  "open %s: %s" % (words, answer))

        # Unknown keys: slowed, refused, one audit line in a private file.
        answer, took = timed(t.sock, "key kc_%s\nscreen 1" % ("9" * 48))
        check(answer.startswith("error: that key is not known"), "unknown key: " + answer)
        check(took >= 0.2, "unknown key slowed: %.3f s" % took)
        # Each audit line is written on a thread of its own: the test waits for it.
        def audit_lines():
            with open(audit) as f:
                return f.read().splitlines()
        pattern = r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{9} \+0000 UTC\t\?\t\(refused\)\tunknown key$"
        check(wait_for(lambda: any(re.match(pattern, line) for line in audit_lines()), 20),
              "audit line of the unknown key")
        check(stat.S_IMODE(os.stat(audit).st_mode) == 0o600, "audit log 0600")
        check(wait_for(lambda: any(line.endswith("\t(split)\ttab new --title ByToken\tok")
                                   for line in audit_lines()), 20),
              "audit line of the token's tab")

        # Scopes: a read-only key reads the screen, may not type.
        splits = raw(t.sock, "key %s\nsplits" % read_key)
        first = splits.splitlines()[0].split("\t")[0].rstrip("*")
        answer = raw(t.sock, "key %s\nscreen %s" % (read_key, first))
        check(not answer.startswith("error: "), "reader screen: " + answer)
        answer = raw(t.sock, "key %s\ntype %s x" % (read_key, first))
        check(answer == 'error: this key has no "type" scope', "reader type: " + answer)
        check(raw(t.sock, "key %s\nfocus %s" % (all_key, first)) == "focused", "focus")
        check(raw(t.sock, "key %s\ntype %s \"echo nee''dle-1; echo nee''dle-2\\n\"" % (all_key, first))
              .startswith("typed "), "builder types")
        answer = raw(t.sock, "key %s\nwait %s --pattern ^needle-2$ --timeout 20" % (read_key, first))
        check(answer == "needle-2", "wait for a line: %r" % answer)
        answer = raw(t.sock, "key %s\nfind %s needle" % (read_key, first))
        rows = answer.splitlines()
        check(len(rows) == 3 and rows[-1] == "total 2" and rows[0].endswith("\tneedle-1"),
              "find: %r" % answer)
        found = json.loads(raw(t.sock, "key %s\nfind %s needle-. --regex --json" % (read_key, first)))
        check(found["total"] == 2 and [m["text"] for m in found["matches"]] == ["needle-1", "needle-2"],
              "find --json: %r" % found)
        answer = raw(t.sock, "key %s\nfind %s (x --regex" % (read_key, first))
        check(answer.startswith("error: Not a valid pattern: "), "find bad pattern: " + answer)
        answer = raw(t.sock, "key %s\nfind %s (x --regex --json" % (read_key, first))
        check('{"error":"Not a valid pattern: ' in answer and answer.endswith(',"total":0,"matches":[]}'),
              "find bad pattern as JSON: " + answer)

        # The panel command: Preferences opened, read, typed into and clicked through the port.
        def panel(words):
            return raw(t.sock, "key %s\npanel %s" % (all_key, words))
        listed = panel("list").splitlines()
        check([l.split("\t")[0] for l in listed] == ["prefs", "question", "chat", "people"] and
              listed[1:] == ["question\tclosed", "chat\tclosed", "people\tclosed"],
              "panel list: %r" % listed)
        check(panel("") == panel("list"), "panel alone lists")
        for words, want in (("open prefs nowhere", 'error: no page "nowhere"'),
                            ("open question", "error: a question opens when something asks it"),
                            ("open nobody", 'error: no panel "nobody"'),
                            ("focus question", "error: only Preferences has rows"),
                            ("pages chat", "error: only Preferences has pages"),
                            ("type prefs", "error: panel type NAME TEXT"),
                            ("close chat", "ok")):
            check(panel(words) == want, "panel %s: %r" % (words, panel(words)))
        check(panel("open").startswith("error: panel list | panel open NAME [PAGE] |"),
              "panel usage: %r" % panel("open"))
        pages = panel("pages prefs").splitlines()
        check(len(pages) == 16 and pages[0] == "Appearance" and "Account" in pages,
              "panel pages: %r" % pages)
        check(panel("open prefs KEYBOARD") == "ok", "panel open at a page")

        def prefs_line():
            return panel("list").splitlines()[0]
        check(wait_for(lambda: prefs_line().startswith("prefs\topen\towner=w"), 20) and
              "\tpage=Keyboard\t" in prefs_line(), "prefs listed open: %r" % prefs_line())
        rows = panel("rows prefs")
        check("editing_style\n" in rows and "tmux_keys\n" in rows, "panel rows: %r" % rows)
        check(panel("dropdown prefs") == "closed", "no dropdown open")
        check(panel("open prefs --search hide secr") == "ok", "panel open --search")
        check(panel("type prefs e") == "ok", "panel type")
        check(wait_for(lambda: panel("focus prefs") == "Search\t\t0\twhole", 10),
              "typing focused the search: %r" % panel("focus prefs"))
        # The click finds its regions where the page's last drawing put them: a frame drawn
        # once the page is shown, which a shot of the window asks for and is written after.
        check(panel("open prefs Appearance") == "ok", "back to a page")
        check(wait_for(lambda: "\tpage=Appearance\t" in prefs_line(), 10),
              "prefs at Appearance: %r" % prefs_line())
        page_shot = os.path.join(root, "prefs-appearance.png")
        check(shot_asked(panel, "shot prefs %s" % page_shot) == "the next frame goes to the file",
              "prefs shot asked")
        check(picture_when_whole(page_shot) is not None, "prefs drawn: %r" % prefs_line())
        # Page entries are 33 px apart below y 104: the second is Text.
        check(panel("click prefs 60 %d" % (104 + 33 + 15)) == "ok", "panel click")
        check(wait_for(lambda: "\tpage=Text\t" in prefs_line(), 10),
              "the click chose a page: %r" % prefs_line())
        check(panel("click prefs x 1").startswith("error: panel list"), "click needs numbers")
        # The rules editor by its keys: Tab round to "Add a trigger", Enter makes a rule with
        # its Name field focused, typing and Backspace edit it, and the rule reaches the file.
        check(panel("open prefs AI") == "ok", "prefs at AI")
        check(wait_for(lambda: "\tpage=AI\t" in prefs_line() and
                          "\tdrawn=0\t" not in prefs_line(), 20), "AI page: %r" % prefs_line())
        found = subprocess.run(["xdotool", "search", "--name", "^KivoTerm Preferences$"],
                               capture_output=True, text=True).stdout.split()
        check(len(found) == 1, "the Preferences window: %r" % found)
        for window in found:
            subprocess.run(["xdotool", "windowfocus", "--sync", window], check=False)
        reached = False
        for _ in range(80):
            was = panel("focus prefs")
            if was.startswith("Trigger\tadd\t0\t"):
                reached = True
                break
            subprocess.run(["xdotool", "key", "Tab"], check=False)
            wait_for(lambda: panel("focus prefs") != was, 5)
        check(reached, "Tab reached Add a trigger: %r" % panel("focus prefs"))
        subprocess.run(["xdotool", "key", "Return"], check=False)
        check(wait_for(lambda: panel("focus prefs") == "Trigger_Field\t\t1\twhole", 10),
              "the new rule's name focused: %r" % panel("focus prefs"))
        check(panel("type prefs ByKeys") == "ok", "typed into the name")
        subprocess.run(["xdotool", "key", "--delay", "60", "BackSpace", "BackSpace"], check=False)
        rules_file = os.path.join(config, "triggers.json")

        check(wait_for(lambda: '"New triggerByKe"' in file_text(rules_file), 20),
              "the rule saved: %r" % file_text(rules_file))
        check(not os.path.exists(rules_file + ".tmp"), "no temporary file left")
        # A name longer than its field scrolls the field, and the editor's state says how far.
        trigger_state = lambda: raw(t.sock, "key %s\ntrigger state" % all_key)
        check(trigger_state().endswith("\nfield_scroll 0"), "not scrolled: %r" % trigger_state())
        check(panel("type prefs " + "w" * 120) == "ok", "a long name typed")
        check(wait_for(lambda: int(trigger_state().rsplit(" ", 1)[-1]) > 100, 20),
              "the field scrolled: %r" % trigger_state())
        shot_png = os.path.join(root, "prefs-shot.png")
        check(shot_asked(panel, "shot prefs %s" % shot_png) == "the next frame goes to the file",
              "panel shot")

        def png_head():
            try:
                with open(shot_png, "rb") as f:
                    return f.read(24)
            except OSError:
                return b""
        check(wait_for(lambda: png_head()[:8] == b"\x89PNG\r\n\x1a\n", 20), "the shot written")
        if len(png_head()) == 24:
            w, h = struct.unpack(">II", png_head()[16:24])
            fb = re.search(r"\tfb=(\d+)x(\d+)", prefs_line())
            check(fb is not None and (w, h) == (int(fb.group(1)), int(fb.group(2))),
                  "the shot is the panel's frame: %dx%d, %s" % (w, h, prefs_line()))
        check(panel("move prefs 40,50,700,500") == "ok", "panel move")
        check(wait_for(lambda: ",700,500\t" in prefs_line(), 10), "moved: %r" % prefs_line())
        check(panel("move prefs 1,2,3") == "error: panel move takes X,Y,W,H", "move needs four")
        check(panel("close prefs") == "ok", "panel close")
        check(wait_for(lambda: prefs_line().startswith("prefs\tclosed"), 10),
              "prefs closed: %r" % prefs_line())
        check(panel("type prefs x") == "error: that panel is not open", "type when closed")

        # Sending from outside the terminal: the person is asked in the split first; Always
        # is remembered in a private file; No types nothing.
        env = dict(t.env)
        for name in ("KIVOTERM_SEND_TOKEN", "KIVOTERM_KEY", "KIVOTERM_SPLIT"):
            env.pop(name, None)

        def send(*args):
            return subprocess.Popen([KIVOTERM, "send", *args], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)

        def asked(text):
            return wait_for(lambda: text in raw(t.sock, "key %s\nsend-ask" % all_key), 20)
        allowed = os.path.join(config, "send-allowed")
        sender = send("--to", first, "--from", "tool", "--text", "hi")
        check(asked("%s\ttool wants to send 2 bytes of text to the agent" % first),
              "send asks the person")
        check(not os.path.exists(allowed), "nothing allowed before the answer")
        check(raw(t.sock, "key %s\nsend-ask %s always" % (all_key, first)) == "ok", "always")
        out, err = sender.communicate(timeout=20)
        check(sender.returncode == 0 and out == "sent 2 bytes to split %s (inline)\n" % first,
              "send after always: %r %r" % (out, err))
        with open(allowed) as f:
            check(f.read() == "tool\n", "send-allowed names the asker")
        # Written by a thread of its own, soon after the answer.
        typed = "\tsend\tsplit %s: 2 bytes (inline)\tfired" % first
        check(wait_for(lambda: any(line.endswith(typed) for line in open(audit).read().splitlines()),
                       20), "the text typed leaves an audit line")
        check(stat.S_IMODE(os.stat(allowed).st_mode) == 0o600, "send-allowed 0600")
        again = send("--to", first, "--from", "tool", "--text", "hi")
        out, err = again.communicate(timeout=20)
        check(again.returncode == 0 and out.startswith("sent 2 bytes"), "allowed send: %r" % out)
        # A job: the text goes to the split, the job is listed, announced, and done once the
        # split has been quiet 3 s.
        job = send("--to", first, "--from", "tool", "--action", "Review", "--job", "j7", "--text", "hi")
        out, err = job.communicate(timeout=20)
        check(job.returncode == 0 and out == "job j7: sent 2 bytes to split %s (inline)\n" % first,
              "job sent: %r %r" % (out, err))
        jobs = raw(t.sock, "key %s\njobs" % all_key)
        check(re.match(r"j7\t(Starting|Working)\tReview\ttool\t.*\t%s\tsplit$" % first, jobs),
              "jobs: %r" % jobs)
        check("Review\tFrom tool. The agent is on it.\tShow\n" in
              raw(t.sock, "key %s\ntoast" % all_key), "the job announced, with its Show button")
        # Show brings the job's split forward and the toast goes.
        check(raw(t.sock, "key %s\ntoast press 0" % all_key) == "ok", "Show pressed")
        check("From tool." not in raw(t.sock, "key %s\ntoast" % all_key), "the job's toast went")
        check(wait_for(lambda: "Review\tFinished in" in raw(t.sock, "key %s\ntoast" % all_key),
                          30), "the job's end announced")
        check(raw(t.sock, "key %s\njobs" % all_key).startswith("j7\tDone\t"), "job done")
        check(raw(t.sock, "key %s\njobs stop j7" % all_key) == "error: it has ended", "ended job")
        # A job for an agent no split runs opens the Jobs window with a split of its own; its
        # card's buttons through the port: the message, stop asked then stopped, close.
        job = send("--to", "claude", "--from", "tool", "--action", "Build", "--job", "j8",
                   "--text", "go")
        out, err = job.communicate(timeout=30)
        check(job.returncode == 0 and re.match(r"job j8: opened split \d+ in the Jobs window; the "
                                                r"text goes in when it is ready\n$", out),
              "job in a window of its own: %r %r" % (out, err))
        state = raw(t.sock, "key %s\njobs state" % all_key)
        check(state == "window true\njobs 2\ntabs 1\nshowing j8\nband false\nstopping false",
              "jobs state: %r" % state)
        for button, line in (("message", "band true"), ("stop", "stopping true")):
            check(raw(t.sock, "key %s\njobs press j8 %s" % (all_key, button)) == "ok", button)
            check(line in raw(t.sock, "key %s\njobs state" % all_key), "after %s" % button)
        raw(t.sock, "key %s\njobs press j8 stop" % all_key)
        check("\nj8\tStopped\tBuild\ttool\t" in raw(t.sock, "key %s\njobs" % all_key), "stopped")
        check(raw(t.sock, "key %s\njobs press j8 close" % all_key) == "ok", "closed")
        check("\tsplit" in raw(t.sock, "key %s\njobs" % all_key).splitlines()[1], "no own tab")
        denied = send("--to", first, "--from", "stranger", "secret-words")
        check(asked("stranger wants to send 12 bytes"), "a stranger is asked")
        check(raw(t.sock, "key %s\nsend-ask %s deny" % (all_key, first)) == "ok", "deny")
        out, err = denied.communicate(timeout=20)
        check(denied.returncode == 1 and err == "kivoterm: the person said no\n",
              "denied send: %r %r" % (out, err))

        def shown_screen():
            return raw(t.sock, "key %s\nscreen %s" % (all_key, first))
        check(wait_for(lambda: "hihi" in shown_screen(), 20),
              "sent text typed: %r" % shown_screen())
        # Half a second's span in which the text refused must not show.
        check(not wait_for(lambda: "secret-words" in shown_screen(), 0.5),
              "refused text not typed: %r" % shown_screen())
        check(raw(t.sock, "key %s\nsend-ask %s allow" % (all_key, first)) ==
              "error: nothing is asked there", "nothing asked")
        raw(t.sock, "key %s\ntype %s \"\\x15\"" % (all_key, first))

        # A paste's text may come after the request's NUL, as it stands; an empty one is
        # pasted as empty, whatever the words say.
        answer = raw(t.sock, "key %s\npaste %s\0echo pay''load-1" % (all_key, first))
        check(answer == "pasted 16 bytes", "paste of a carried text: %r" % answer)
        answer = raw(t.sock, "key %s\npaste %s other words\0" % (all_key, first))
        check(answer == "pasted 0 bytes", "paste of an empty carried text: %r" % answer)
        raw(t.sock, "key %s\ntype %s \"\\r\"" % (all_key, first))
        check(wait_for(lambda: "payload-1" in shown_screen(), 20),
              "carried text pasted: %r" % shown_screen())

        # Selections by rows and columns of the view, and secrets kept off the port.
        raw(t.sock, "key %s\ntype %s \"clear; echo abcdefgh; echo pass''word=hunter2-hunter2\\r\"" %
            (all_key, first))
        raw(t.sock, "key %s\nwait %s --pattern ^abcdefgh$ --timeout 20" % (read_key, first))
        screen = settled(lambda: raw(t.sock, "key %s\nscreen %s" % (read_key, first)),
                         lambda a: "hunter2" in a or "[line left out" in a, 20).splitlines()
        row = screen.index("abcdefgh") + 1
        check(raw(t.sock, "key %s\nselect %s %d 2 %d 4" % (all_key, first, row, row)) == "selected",
              "select by rows and columns")
        said = settled(lambda: raw(t.sock, "key %s\nselection %s" % (read_key, first)),
                       lambda a: a == "bcd", 20)
        check(said == "bcd", "selected text: %r" % said)
        check(raw(t.sock, "key %s\nmouse %s drag 3 %d 6 %d" % (all_key, first, row, row)) == "ok",
              "mouse drag")
        said = settled(lambda: raw(t.sock, "key %s\nselection %s" % (read_key, first)),
                       lambda a: a == "cdef", 20)
        check(said == "cdef", "dragged text: %r" % said)
        # Shift+click starts a selection at its cell, as a drag would; it extends none.
        raw(t.sock, "key %s\nmouse %s click 8 %d --shift" % (all_key, first, row))
        said = settled(lambda: raw(t.sock, "key %s\nselection %s" % (read_key, first)),
                       lambda a: a != "cdef", 20)
        check(said == "h", "shift-clicked text: %r" % said)
        for words, answer in (("mouse %s press 0 1", "error: mouse press|release|move|click COL ROW"),
                              ("mouse %s fly", "error: mouse press|release|move|click|drag|wheel|pinch"),
                              ("mouse %s wheel", "error: mouse wheel up|down"),
                              ("mouse %s wheel up --amount 0.5", "ok"),
                              ("mouse %s pinch", "error: mouse SPLIT pinch AMOUNT [--times N] [--lift]"),
                              ("mouse %s pinch big", "error: mouse SPLIT pinch AMOUNT (0.05: 5 % larger)")):
            got = raw(t.sock, "key %s\n%s" % (all_key, words % first))
            check(got.startswith(answer), "%s: %r" % (words, got))
        # A program that asked for mouse reports gets the events: the answer names its mode.
        # (Moves without a button report nothing in these two modes, so the shell's line stays
        # clean.)
        for report, mode in (("1000", "Normal"), ("1002", "Button")):
            raw(t.sock, "key %s\ntype %s \"printf '\\033[?%sh'\\r\"" % (all_key, first, report))
            said = settled(lambda: raw(t.sock, "key %s\nmouse %s move 2 2" % (all_key, first)),
                           lambda a: a != "ok", 20)
            check(said == "ok (the program has the mouse: %s)" % mode, "mouse taken: %r" % said)
            raw(t.sock, "key %s\ntype %s \"printf '\\033[?%sl'\\r\"" % (all_key, first, report))
            said = settled(lambda: raw(t.sock, "key %s\nmouse %s move 2 2" % (all_key, first)),
                           lambda a: a == "ok", 20)
            check(said == "ok", "mouse given back: %r" % said)
        # Pinches change the text size at the next frame: two of 25 % make it 1.5625 times as
        # large; a large pinch inward stops at 8.
        size = float(raw(t.sock, "key %s\nget font_px" % all_key))
        check(raw(t.sock, "key %s\nmouse %s pinch 0.25 --times 2 --lift" % (all_key, first)) == "ok",
              "pinch")
        want = min(48, round(size * 1.5625))
        check(wait_for(lambda: float(raw(t.sock, "key %s\nget font_px" % all_key)) == want, 20),
              "pinched to %s" % want)
        raw(t.sock, "key %s\nmouse %s pinch -0.9 --lift" % (all_key, first))
        check(wait_for(lambda: float(raw(t.sock, "key %s\nget font_px" % all_key)) == 8, 20),
              "pinched to the smallest size")
        raw(t.sock, "key %s\nset font_px %g" % (all_key, size))
        check(raw(t.sock, "key %s\nselect %s 0 1 1 1" % (all_key, first)) ==
              "error: select: rows and columns are numbers from 1", "select from 1")
        check("[line left out: it looks like a secret]" in screen and
              not any("hunter2-hunter2" in line for line in screen), "secret masked: %r" % screen)

        # A watch rule answers a y/N question once, and leaves an audit line.
        answer = raw(t.sock, "key %s\nrule-add %s --preset proceed --answer y --enter" %
                     (all_key, first))
        check(answer == "rule 1 added to split %s" % first, "rule-add: " + answer)
        raw(t.sock, "key %s\ntype %s \"printf 'Go on? [%%s/N] ' y; read a; echo got-$a\\r\"" %
            (all_key, first))
        answer = raw(t.sock, "key %s\nwait %s --pattern ^got-y$ --timeout 20" % (read_key, first))
        check(answer == "got-y", "the rule answered: %r" % answer)
        answer = raw(t.sock, "key %s\nrule-list %s" % (all_key, first))
        check(answer.startswith("1\twhen \"Do you want to") and answer.endswith(
            "\tanswer \"y\" +enter\tfired 1\n"), "rule-list: %r" % answer)
        rule_line = ("\trule\tsplit %s answered \"Do you want to (proceed|make this edit|create|"
                     "run|allow)|Would you like to proceed|\\\\(y/n\\\\)|\\\\[y/N\\\\]|"
                     "\\\\[Y/n\\\\]\"\tfired" % first)
        check(wait_for(lambda: any(line.endswith(rule_line) for line in audit_lines()), 20),
              "audit line of the rule")
        check(raw(t.sock, "key %s\nrule-remove %s 1" % (all_key, first)) == "removed",
              "rule-remove")
        # A rule that notifies, firing while its split's tab is out of sight, leaves a notice.
        shown_tab = [line.split("\t")[0] for line in
                     raw(t.sock, "key %s\ntab list" % all_key).splitlines()
                     if line.split("\t")[0].endswith("*")][0]
        made_tab = raw(t.sock, "key %s\ntab new" % all_key)
        added = raw(t.sock, "key %s\nrule-add %s --word bell-now --notify \"the word came\"" %
                    (all_key, first))
        raw(t.sock, "key %s\ntype %s \"echo bell-''now\\r\"" % (all_key, first))
        notice = "rule\t%s\tA rule matched\tthe word came\n" % first
        wait_for(lambda: notice in raw(t.sock, "key %s\nnotices" % all_key), 20, 0.2)
        check(notice in raw(t.sock, "key %s\nnotices" % all_key),
              "a notify rule's notice: %r" % raw(t.sock, "key %s\nnotices" % all_key))
        raw(t.sock, "key %s\nrule-remove %s %s" % (all_key, first, added.split()[1]))
        raw(t.sock, "key %s\ntab close %s --force" % (all_key, made_tab))
        raw(t.sock, "key %s\ntab select %s" % (all_key, shown_tab.rstrip("*")))

        # Keep-going nudges the quiet split until its done line shows.
        answer = raw(t.sock, "key %s\ncontinue %s --idle 1 --message \"echo f''in\" --done-when ^fin$"
                     % (all_key, first))
        check(answer == "split %s keeps going until done" % first, "continue: " + answer)
        stopped = "\tcontinue\tsplit %s: stopped (done) after 1 nudges\tfired" % first
        check(wait_for(lambda: any(line.endswith(stopped) for line in audit_lines()), 20, 0.2),
              "stopped when done")
        check(wait_for(lambda: any(line.endswith("\tcontinue\tsplit %s: nudge 1\tfired" % first)
                                   for line in audit_lines()), 20),
              "nudge audited")
        check(raw(t.sock, "key %s\ncontinue %s off" % (all_key, first)) == "it was not keeping going",
              "continue off")

        def audit_has(line_end):
            with open(audit) as f:
                return any(line.endswith(line_end) for line in f.read().splitlines())

        # A fake agent that never says it is done is nudged at most the round limit; one that
        # was switched off is nudged no more.
        answer = raw(t.sock, "key %s\ncontinue %s --idle 1 --rounds 2 --message \"echo n''udged\" "
                     "--done-when ^never-shown$" % (all_key, first))
        check(answer == "split %s keeps going until done" % first, "continue rounds: " + answer)
        limit = "\tcontinue\tsplit %s: stopped (the round limit) after 2 nudges\tfired" % first
        check(wait_for(lambda: audit_has(limit), 20), "stopped at the round limit")
        check(raw(t.sock, "key %s\ncontinue %s --idle 5 --message \"echo n''udged\""
                  % (all_key, first)) == "split %s keeps going until done" % first, "continue")
        check(raw(t.sock, "key %s\ncontinue %s off" % (all_key, first)) == "off", "continue off")
        check(wait_for(lambda: audit_has("\tcontinue\tsplit %s: stopped (turned off from the "
                                         "control port) after 0 nudges\tfired" % first), 20),
              "turned off before any nudge")
        # A span longer than the 5 s of quiet: a nudge not stopped would have come by now.
        time.sleep(6)
        with open(audit) as f:
            nudges = [line for line in f.read().splitlines()
                      if line.endswith("\tcontinue\tsplit %s: nudge 1\tfired" % first)]
        check(len(nudges) == 2, "no nudge after off: %r" % nudges)

        # Rules need the Rules scope: a reading key can neither leave one nor make a trigger.
        for words in ("rule-add %s --word x --notify y" % first, "rules off",
                      "trigger add --name x --match x", "trigger remove 1"):
            answer = raw(t.sock, "key %s\n%s" % (read_key, words))
            check(answer == 'error: this key has no "rules" scope', "%s: %r" % (words, answer))
        check(raw(t.sock, "key %s\nrule-list %s" % (all_key, first)) == "no rules\n",
              "no rule left by the reader")

        # Triggers on a pattern: one types, one runs its owner's command, one tells the person.
        made = os.path.join(root, "made-by-rule")
        rules = {}
        for name, act, text in (("typer", "type", "echo typed-by-rule"),
                                ("runner", "run", "echo ran > " + made),
                                ("teller", "notify", "the build failed")):
            answer = raw(t.sock, "key %s\ntrigger add --name %s --kind pattern --match "
                         "\"build-fail(ed)?: [0-9]\" --listen any --act %s --text \"%s\" --wait off"
                         % (all_key, name, act, text))
            check(re.fullmatch(r"\d+", answer) is not None, "trigger add %s: %r" % (name, answer))
            rules[name] = answer
        listed = raw(t.sock, "key %s\ntrigger list" % all_key)
        check("%s\ton\ttyper\tpattern build-fail(ed)?: [0-9]\ttype\t0\n" % rules["typer"] in listed,
              "trigger list: %r" % listed)
        # The first rule in order that matches a row fires; the others wait for rows of their own.
        raw(t.sock, "key %s\ntype %s \"echo build-fai''led: 3 '$(touch %s-x)'\\r\"" %
            (all_key, first, made))
        answer = raw(t.sock, "key %s\nwait %s --pattern ^typed-by-rule$ --timeout 20" %
                     (read_key, first))
        check(answer == "typed-by-rule", "the rule typed: %r" % answer)
        # With the runner first, the command line's echo runs it; the output row that follows
        # finds the runner and the typer within their gap, so the teller fires.
        raw(t.sock, "key %s\ntrigger move %s 1" % (all_key, rules["runner"]))
        raw(t.sock, "key %s\ntype %s \"echo build-fail: 4\\r\"" % (all_key, first))
        check(wait_for(lambda: os.path.exists(made), 20), "the run rule ran its command")
        check(not os.path.exists(made + "-x"), "nothing from the screen ran")
        notice = "rule\t%s\tteller\tthe build failed\n" % first
        check(wait_for(lambda: notice in raw(t.sock, "key %s\nnotices" % all_key), 20),
              "the notify rule's notice: %r" % raw(t.sock, "key %s\nnotices" % all_key))
        log = raw(t.sock, "key %s\ntrigger log" % all_key)
        for outcome in ("typer\tmatched \"build-failed: 3", "\tTyped in\n", "runner\t",
                        "\tRan it\n", "teller\t", "\tTold you\n"):
            check(outcome in log, "trigger log has %r: %r" % (outcome, log))
        for line_end in ("\ttrigger\tsplit %s: typer (type)\tfired" % first,
                         "\ttrigger\tsplit %s: runner (run)\tfired" % first):
            check(wait_for(lambda: any(line.endswith(line_end) for line in audit_lines()), 20),
                  "audit line %r" % line_end)
        while raw(t.sock, "key %s\ntrigger list" % all_key):
            raw(t.sock, "key %s\ntrigger remove 1" % all_key)

        # Frames: exactly the limit is read; one byte more closes the connection unanswered.
        body = b"ask x\nversion"
        check(raw(t.sock, body + b" " * (4194304 - len(body))) == version, "4 MiB frame answered")
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(20)
        s.connect(t.sock)
        s.sendall(struct.pack("<I", 4194305) + b"ask x\nversion")
        try:
            got = s.recv(1)
        except ConnectionResetError:  # closed with our bytes unread
            got = b""
        check(got == b"", "over-limit frame closed without bytes")
        s.close()

        def events(words, what):
            """A stream of events asked for with the read key, once it says it is ready."""
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.settimeout(20)
            s.connect(t.sock)
            req = ("key %s\nevents %s" % (read_key, words)).encode()
            s.sendall(struct.pack("<I", len(req)) + req)
            check(frame(s) == '{"kind":"ready"}', what)
            return s

        def next_event(s):
            """The stream's next event past its ticks; None once it ends."""
            while True:
                f = frame(s)
                if f is None or f != '{"kind":"tick"}':
                    return None if f is None else json.loads(f)

        # Events: the split stream is ready; a tab opened shows on a tab stream.
        s = events("split --split 3", "events ready")
        check(frame(s) == '{"kind":"tick"}', "an idle stream ticks")
        s.close()
        s = events("tab", "tab events ready")
        word = raw(t.sock, "key %s\ntab new --title Watched" % all_key)
        seen = []
        while len(seen) < 2:
            e = next_event(s)
            if e is None:
                break
            seen.append(e)
        check([e.get("state") for e in seen] == ["opened", "shown"], "tab events: %r" % seen)
        check(all(e.get("tab") == word and e.get("title") == "Watched" for e in seen),
              "tab events name the tab: %r" % seen)
        s.close()
        # A tab without a name has none in its events, whatever its strip shows; the split it
        # is made with is told opened before the tab that names it.
        s = events("tab split", "tab and split events ready")
        word = raw(t.sock, "key %s\ntab new" % all_key)
        seen = []
        while not any(e.get("kind") == "tab" and e.get("state") == "opened" for e in seen):
            e = next_event(s)
            if e is None:
                break
            seen.append(e)
        made = seen[-1] if seen else {}
        check(made.get("tab") == word and made.get("title") == "", "an unnamed tab: %r" % seen)
        check([e.get("split") for e in seen if e.get("kind") == "split" and
               e.get("state") == "opened"] == [made.get("first_split")],
              "its split opened before it: %r" % seen)
        raw(t.sock, "key %s\ntab close %s --force" % (all_key, word))
        s.close()
        # A shot is written on its own thread and then told on the shot stream.
        s = events("shot", "shot events ready")
        shot_file = os.path.join(t.home, "told.png")
        answer = shot_asked(lambda words: raw(t.sock, words) or "",
                            "key %s\nshot %s" % (all_key, shot_file))
        check(answer == "the next frame goes to the file", "shot asked: %r" % answer)
        # Until the picture is written a second request is refused; it never takes the state
        # the writer reports to.
        again = raw(t.sock, "key %s\nshot %s" % (all_key, shot_file + ".again.png")) or ""
        check(again == "error: " + SHOT_BUSY or
              (again == "the next frame goes to the file" and os.path.getsize(shot_file) > 0),
              "a shot asked while one is taken: %r" % again)
        told = next_event(s)
        size = os.path.getsize(shot_file) if os.path.exists(shot_file) else -1
        check(told is not None and told.get("kind") == "shot" and told.get("file") == shot_file
              and told.get("ok") is True and told.get("bytes") == size and size > 0,
              "the shot event: %r (file of %d bytes)" % (told, size))
        s.close()
        split_messages(t, root, first, all_key, events, next_event)
        rules_that_ask(t, root, first, all_key)
        agents_and_windows(t, first, all_key)
        kept_splits(t, root, all_key)
        t.stop()

        # A shell that marks its prompts and commands: exec, errors and last.
        kivosh = os.path.join(os.path.dirname(os.path.abspath(KIVOTERM)), "kivosh")
        # bash marks them through the integration script the program writes.
        for shell in [s for s in (kivosh, shutil.which("bash")) if s and os.path.exists(s)]:
            with open(os.path.join(config, "kivorc"), "w") as f:
                f.write("ai_control = on\n" + ("shell = /bin/bash\nopen_files_in = system\n"
                                                if shell.endswith("bash") else ""))
            # A stand-in for the system's opener notes what it was given.
            stubs = os.path.join(root, "stubs")
            os.makedirs(stubs, exist_ok=True)
            opened = os.path.join(root, "opened")
            with open(os.path.join(stubs, "xdg-open"), "w") as f:
                f.write("#!/bin/sh\nprintf '%%s\\n' \"$*\" >> '%s'\n" % opened)
            os.chmod(os.path.join(stubs, "xdg-open"), 0o755)
            # A git that answers for folders named Fake as a branch ahead and behind would.
            with open(os.path.join(stubs, "git"), "w") as f:
                f.write('#!/bin/sh\ncase "$4" in */Fake) ;; *) exec /usr/bin/git "$@" ;; esac\n'
                        'case "$5" in rev-parse) echo "$4" ;; status) printf \'# branch.head feat\\n'
                        '# branch.ab +2 -1\\n1 M. N... 100644 100644 100644 a b f\\n\' ;; esac\n')
            os.chmod(os.path.join(stubs, "git"), 0o755)
            hg_ran = os.path.join(root, "hg-ran")
            with open(os.path.join(stubs, "hg"), "w") as f:
                f.write('#!/bin/sh\necho "$@" >> \'%s\'\ncase "$3" in branch) echo default ;; '
                        'status) echo "M a" ;; id) echo abc123 ;; esac\n' % hg_ran)
            os.chmod(os.path.join(stubs, "hg"), 0o755)
            os.environ["PATH"] = stubs + ":" + os.environ["PATH"]
            t = Terminal(root, shell=shell)
            wait_for(lambda: not raw(t.sock, "key %s\nversion" % all_key).startswith(
                "error: AI control"), 30, 0.2)
            one = raw(t.sock, "key %s\nsplits" % all_key).splitlines()[0].split("\t")[0].rstrip("*")

            def ask(words):
                return raw(t.sock, "key %s\n%s" % (all_key, words), 60)
            # A shell whose start files are slow (a version manager's set-up) shows its first
            # prompt, and with it its first mark, only seconds after the split opens.
            answer = settled(
                lambda: ask("exec %s -- printf 'src/a.c:12:5: error: bad\\n'; false" % one),
                lambda a: "sends no prompt marks" not in a and "not shown its prompt" not in a,
                60, 0.3)
            check("\nstatus 1, " in answer and answer.endswith("\nsrc/a.c:12:5: error: bad"),
                  "exec: %r" % answer)
            answer = ask("errors %s" % one)
            check(answer.startswith("src/a.c:12:5: error: bad\n1 errors, 0 warnings in: printf")
                  and answer.endswith("(status 1)"), "errors: %r" % answer)
            check("status 0" in ask("exec %s seq 1000" % one), "exec seq")
            lines = ask("last %s --max-lines 10" % one).splitlines()
            back = ask("screen %s --back" % one)
            check(re.fullmatch(r"0 of [1-9]\d*", back) is not None, "screen --back: %r" % back)
            check(lines[2:] == ["1", "2", "3", "4", "... 990 lines not shown ...",
                                "995", "996", "997", "998", "999", "1000"], "last: %r" % lines)
            # A full-screen program's rows went with the alternate screen: none are reported.
            ask("exec %s -- printf '\\033[?1049hdrawn-there\\033[?1049l'" % one)
            answer = ask("last %s" % one)
            check(", full-screen program: no output kept" in answer and "drawn-there" not in
                  answer.split("\n", 1)[1], "last of a full-screen program: %r" % answer)
            check('"full_screen":true,' in ask("last %s --json" % one), "full_screen in JSON")
            # The marked error line: gone to, a third of the way down the screen.
            ticks = ask("marks %s --ticks" % one).splitlines()
            check(len(ticks) >= 1, "the error line marked: %r" % ticks)
            past = len(ticks) + 1
            check(ask("marks %s --go %d" % (one, past)) ==
                  "error: no mark %d (of %d)" % (past, len(ticks)), "no such mark")
            offset = ask("marks %s --go 1" % one)
            check(offset.isdigit() and int(offset) > 0, "marks --go: %r" % offset)
            back = settled(lambda: ask("screen %s --back" % one),
                           lambda a: a.startswith(offset + " of "), 20)
            check(back.startswith(offset + " of "), "scrolled to the mark: %r" % back)
            ask("command run scroll_bottom --split %s" % one)
            # A split in a tab out of sight keeps its blocks: exec runs there time after time.
            hidden = ask("tab new --title hide")
            check(re.fullmatch(r"t\d+", hidden) is not None, "a tab in front: %r" % hidden)
            for n in (1, 2, 3):
                answer = ask("exec %s -- echo hidden-%d" % (one, n))
                check("\nstatus 0, " in answer and answer.endswith("\nhidden-%d" % n),
                      "exec %d on a hidden tab: %r" % (n, answer))
            ask("tab close %s --force" % hidden)
            # A command that clears the screen takes its own block with it; its end is still
            # told, with its status, not waited for until the time-out.
            answer = ask("exec %s --timeout 20 -- printf '\\033[2J'; echo cleared; false" % one)
            check(answer.startswith("error: the screen was cleared while the command ran, so its "
                                    "output is gone; it ended with status 1 after "),
                  "exec of a command that clears the screen: %r" % answer)
            # A line whose first command is a subshell (bash runs no DEBUG trap before it) is
            # seen to end, with its output, as a command block of its own, and recorded.
            folder = os.path.join(root, "subshell-here")
            os.makedirs(folder, exist_ok=True)
            line = "(cd %s && echo from-a-subshell)" % folder
            answer = ask("exec %s --timeout 30 -- %s" % (one, line))
            check("\nstatus 0, " in answer and answer.endswith("\nfrom-a-subshell"),
                  "exec of a subshell: %r" % answer)
            check(line in ask("blocks %s" % one), "its block: %r" % ask("blocks %s" % one))
            history = os.path.join(t.home, "data", "history.log")

            def recorded():
                try:
                    with open(history, "rb") as f:
                        return line.encode() in f.read()
                except OSError:
                    return False
            check(wait_for(recorded, 20), "the history has it")
            check(ask("type %s \"sleep 5\\r\"" % one).startswith("typed"), "sleep typed")
            check(wait_for(lambda: re.search(r"\trunning\t[^\t]*\tsleep 5\n$",
                                             ask("blocks %s" % one)), 20),
                  "the sleep runs: %r" % ask("blocks %s" % one))
            answer = ask("exec %s true" % one)
            check(answer == "error: a command is still running in split %s" % one,
                  "exec while running: %r" % answer)
            if shell.endswith("bash"):
                check("\tstatus 1\t" in ask("blocks %s" % one), "blocks of bash")
                # `timestamps` reads the window's own copy of the rows, which follows the
                # session a pass or so later: read once it has the running command's row.
                def running_stamps():
                    got = ask("timestamps %s" % one).splitlines()
                    return got if any(re.fullmatch(r"\d+\t\d\d:\d\d:\d\d\trunning", l)
                                      for l in got) else None
                stamps = wait_for(running_stamps, 20) or ask("timestamps %s" % one).splitlines()
                check(stamps[0] == "shown false\tgutter 0" and
                      any(re.fullmatch(r"\d+\t\d\d:\d\d:\d\d\trunning", l) for l in stamps) and
                      any(re.fullmatch(r"\d+\t\d\d:\d\d:\d\d\t-", l) for l in stamps),
                      "timestamps: %r" % stamps)
                # Shown in every split, the column takes its width at the split's left.
                check(ask("set timestamps always").startswith("timestamps="), "timestamps on")
                shown = ask("timestamps %s" % one).splitlines()
                check(re.fullmatch(r"shown true\tgutter [1-9]\d*", shown[0]) is not None and
                      any(re.fullmatch(r"\d+\t\d\d:\d\d:\d\d\t\S+", l) for l in shown[1:]),
                      "timestamps shown: %r" % shown)
                # Lines printed in a tab out of sight keep the seconds they came in, not the
                # second the tab is shown again: a line is stamped when the cursor reaches it,
                # so the lines of tick2, tick3 and the prompt after them are 2 s apart.
                loop = "for i in 1 2 3; do echo tick$i; sleep 2; done"
                hidden = ask("tab new")
                ask("type %s \"%s\r\"" % (one, loop))
                check(wait_for(lambda: "\ntick3\n" in ask("screen %s" % one) + "\n", 20),
                      "the hidden split printed: %r" % ask("screen %s" % one))
                ask("tab select t1")
                # Shown again, the split takes the tab's size: `screen` tells the session's
                # screen and `timestamps` the rows of the window's own copy, which follows it a
                # pass or so later. The two are read once they agree on the row the loop was
                # typed on (the last row that names a command's state).
                def one_screen():
                    screen = ask("screen %s" % one).split("\n")
                    listed = ask("timestamps %s" % one).splitlines()[1:]
                    typed = [n for n, l in enumerate(screen) if l.endswith(loop) and l != loop]
                    states = [int(l.split("\t")[0]) for l in listed if not l.endswith("\t-")]
                    return (screen, listed) if typed and typed[-1:] == states[-1:] else None
                read = wait_for(one_screen, 20) or ([], [])
                rows = read[0]
                stamps = dict(l.split("\t")[:2] for l in read[1])
                at = rows.index("tick2") if "tick2" in rows else -9
                seconds = [stamps.get(str(at + n), "-") for n in (0, 1, 2)]
                check("-" not in seconds and len(set(seconds)) == 3,
                      "the hidden tab's lines keep their seconds: %r" % seconds)
                ask("tab close %s --force" % hidden)
                ask("set timestamps off")
                plain_sh = ask("run sh")
                check(ask("blocks %s" % plain_sh) == "no commands seen (the shell sends no prompt marks)",
                      "blocks of plain sh")
            if shell.endswith("bash"):
                # The folder the shell reports, and its repository looked at by the worker.
                repo = os.path.join(root, "Our Repo")
                subprocess.run(["git", "init", "-q", "-b", "trunk", repo], check=True)
                open(os.path.join(repo, "new.txt"), "w").close()
                ask("type %s \"cd '%s'\\r\"" % (one, repo))
                state = settled(lambda: ask("git %s" % one),
                                lambda a: not a.startswith("not in a repository"), 20)
                check(state.startswith("Our Repo \u203a trunk*\nrepository Our Repo\nbranch trunk\n"
                                       "changed true\nstaged false"), "git: %r" % state)
                check("\t%s\t" % repo in ask("splits"), "the split's folder from its report")
                marks = os.path.join(t.home, "cache", "prompt", "git", "_" + re.sub(
                    "[^a-z0-9]", "_", repo.lower()[1:]))
                check(os.path.exists(marks) and open(marks).read() == "*\n", "marks file")
                # The window's title carries the same words once the worker has looked (for
                # the focused split: the bash one again after the plain sh split above).
                ask("focus %s" % one)
                def titles():
                    found = subprocess.run(["xdotool", "search", "--pid", str(t.proc.pid)],
                                           capture_output=True, text=True).stdout.split()
                    return "".join(subprocess.run(["xdotool", "getwindowname", x],
                                                  capture_output=True, text=True).stdout
                                   for x in found)
                title = settled(titles, lambda a: "Our Repo \u203a trunk*" in a, 20)
                check("Our Repo \u203a trunk*" in title, "repository words in the title: %r" % title)
                # And on the split's status line, left of its buttons.
                line = settled(lambda: ask("statusline %s" % one),
                               lambda a: not a.startswith("label_end 0\n"), 20)
                check(re.match(r"label_end [1-9][0-9]*\nmeters_at [0-9]+\nworking $", line),
                      "repository words on the status line: %r" % line)
                fake = os.path.join(root, "Fake")
                os.makedirs(fake, exist_ok=True)
                ask("type %s \"cd '%s'\\r\"" % (one, fake))
                state = settled(lambda: ask("git %s" % one), lambda a: a.startswith("Fake"), 20)
                check(state.startswith("Fake \u203a feat+ \u21912 \u21931\n") and
                      "\nahead 2\nbehind 1\n" in state, "ahead and behind: %r" % state)
                # Mercurial through a stand-in hg; a repository with hooks of its own is not asked.
                for name, hgrc in (("Merc", ""), ("Hooked", "[hooks]\nupdate = touch pwned\n")):
                    os.makedirs(os.path.join(root, name, ".hg"), exist_ok=True)
                    with open(os.path.join(root, name, ".hg", "hgrc"), "w") as f:
                        f.write(hgrc)
                ask("type %s \"cd '%s/Merc'\\r\"" % (one, root))
                state = settled(lambda: ask("git %s" % one), lambda a: a.startswith("Merc"), 20)
                check(state.startswith("Merc \u203a default \u00b7 abc123 (hg)\nrepository Merc\n"
                                       "branch default\nchanged true"), "hg: %r" % state)
                ask("type %s \"cd '%s/Hooked'\\r\"" % (one, root))
                # The shell's start files may make each prompt slow: wait for the new folder.
                state = settled(lambda: ask("git %s" % one),
                                lambda a: not a.startswith("Merc"), 20)
                check(state.startswith("not in a repository"), "hg with hooks: %r" % state)
                ran = open(hg_ran).read() if os.path.exists(hg_ran) else ""
                check("/Hooked" not in ran, "hg not run for a repository with hooks: %r" % ran)
                ask("type %s \"cd '%s'\\r\"" % (one, repo))
                # Links on the screen, and what opening them does.
                with open(os.path.join(repo, "run.sh"), "w") as f:
                    f.write("#!/bin/sh\n")
                # Two rows, as `links` searches each row alone (the split is narrow).
                ask("type %s \"clear; printf 'go https://example.com/a_(b). or new.txt:3\\\\nsrc/a.c:12:5 run.sh:1\\\\n'\\r\"" % one)
                ask("wait %s --pattern ^go --timeout 20" % one)
                links = ask("links %s" % one)
                check("\taddress\thttps://example.com/a_(b)\n" in links and
                      "\tpath\tnew.txt\tline 3\n" in links and
                      "\tpath\tsrc/a.c\tline 12 col 5\n" in links, "links: %r" % links)
                row = [l for l in links.splitlines() if "new.txt" in l][0].split("\t")
                r, c = row[0].split()[1], row[1].split()[1]
                check(ask("open-link %s %s %s" % (one, r, c)) == "system %s/new.txt" % repo,
                      "a text file goes to the opener")
                a_c = [l for l in links.splitlines() if "src/a.c" in l][0].split("\t")
                check(ask("open-link %s %s %s --dry" % (one, a_c[0].split()[1], a_c[1].split()[1]))
                      == "missing %s/src/a.c" % repo, "a missing file")
                sh_row = [l for l in links.splitlines() if "run.sh" in l][0].split("\t")
                check(ask("open-link %s %s %s" % (one, sh_row[0].split()[1], sh_row[1].split()[1]))
                      == "refused %s/run.sh" % repo, "a script is not started")
                check(ask("open-link %s 1 1" % one) == "error: no link there", "no link there")

                got = settled(lambda: file_text(opened), lambda a: a.endswith("\n"), 20)
                check(got == "file://%s/new.txt\n" % repo, "the opener was given: %r" % got)
                # Keyboard hints: listed and chosen through the port, then from the keyboard.
                ask("type %s \"clear; printf 'see https://example.com/h and 0a1b2c3d 4242\\\\n'\\r\"" % one)
                ask("wait %s --pattern ^see --timeout 20" % one)
                hints = [l for l in ask("hints %s" % one).splitlines() if "\trow 1\t" in l]
                check(hints == ["a\trow 1\tcol 5\taddress\thttps://example.com/h",
                                "s\trow 1\tcol 31\thash\t0a1b2c3d",
                                "d\trow 1\tcol 40\tnumber\t4242"], "hints: %r" % hints)
                check(ask("hint %s d --open" % one) == "copied", "a number opened is copied")
                check(ask("hint %s zz" % one) == "error: no such label", "no such label")
                ask("focus %s" % one)
                for window in subprocess.run(["xdotool", "search", "--pid", str(t.proc.pid)],
                                             capture_output=True, text=True).stdout.split():
                    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=False)

                def keys(*names):
                    subprocess.run(["xdotool", "key", "--delay", "60", *names], check=False)
                # Shift with a label pastes the item at the prompt; Alt opens the address.
                keys("ctrl+shift+h", "shift+s")
                check(not ask("wait %s --pattern 0a1b2c3d$ --timeout 10" % one).startswith("error"),
                      "a hint pasted: %r" % ask("screen %s" % one))
                keys("ctrl+u", "ctrl+shift+h", "alt+a")
                got = settled(lambda: file_text(opened), lambda a: a.endswith("https://example.com/h\n"), 20)
                check(got.endswith("https://example.com/h\n"), "a hint opened: %r" % got)
                # A letter that is no label closes them (and is taken): the next reaches the shell.
                keys("ctrl+shift+h", "t", "s")
                check(not ask("wait %s --pattern ^[#$].s$ --timeout 10" % one).startswith("error"),
                      "s after the hints: %r" % ask("screen %s" % one))
                keys("ctrl+u")
                # Toasts made by a test: one per key, pressed by part.
                # A toast's parts are where its last drawing put them; its close button shows
                # hovered.
                def frames():
                    return next(w["frames"] for w in json.loads(ask("window list --json"))
                                if int(one) in w["splits"])

                def drawn_again():
                    since = frames()
                    return wait_for(lambda: frames() > since, 10)
                check(ask("toast hello world") == "toasts 1\nhello\tworld\t\n", "toast made")
                check(ask("toast hello again") == "toasts 1\nhello\tagain\t\n", "toast replaced")
                check(drawn_again(), "the toast drawn")
                check(ask("toast press 1") == "error: no such part", "no button on the toast")
                check(ask("toast press hover") == "ok", "toast hovered")
                check(drawn_again(), "the hovered toast drawn")
                check(ask("toast press close") == "ok", "toast closed")
                check(ask("toast") == "toasts 0\n", "no toast left")
                # The find bar through the port: options given, added, and the bar closed.
                # The answer comes at once, the search going on; the bar tells its count later.
                bar = ask("find-bar %s 0a1b --case --next" % one)
                check(bar == 'split %s: "0a1b", case on, regex off, word off, 0 found so far'
                      % one, "find-bar: %r" % bar)
                bar = settled(lambda: ask("find-bar %s" % one),
                              lambda a: "found so far" not in a, 30)
                check(re.fullmatch(r'split %s: "0a1b", case on, regex off, word off, '
                                   r'(\d+ of \d+|No matches)' % one, bar) is not None,
                      "find-bar's count: %r" % bar)
                bar = ask("find-bar %s --word" % one)
                check(bar.startswith('split %s: "0a1b", case on, regex off, word on, ' % one),
                      "find-bar options added: %r" % bar)
                check(ask("find-bar %s --close" % one) == "closed", "find-bar closed")
                # The status line's buttons clicked through the port.
                check(ask("mouse %s icon stamps" % one).startswith("error: mouse SPLIT icon notes|"),
                      "icon usage")
                check(ask("mouse %s icon watch" % one) == "error: the status line is hidden",
                      "no watch button")
                check(ask("mouse %s icon timestamps" % one) == "clicked", "time-stamp button")
                check(ask("get timestamps") == "always", "the button turned time stamps on")
                ask("mouse %s icon timestamps" % one)
                check(ask("get timestamps") == "off", "and off again")
                check(ask("hints %s" % plain_sh) == "nothing to label on the screen",
                      "nothing to label: %r" % ask("hints %s" % plain_sh))
            sp = raw(t.sock, "key %s\nsplits" % all_key)
            check(("bash\t" in sp) == shell.endswith("bash"),
                  "the split runs the shell asked for: %r" % sp)
            t.stop()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return finish("ctl window test: all checks passed")


if __name__ == "__main__":
    sys.exit(main())
