#!/usr/bin/python3
# Watching a friend's terminal with two runs of the built program under one Xvfb, each with its
# own home, meeting in one relay folder (KIVO_TEST with KIVOTERM_WATCH_RELAY): one shares its
# split, the other finds the invitation, accepts it and watches in a split of its own. The
# watching split's text equals the shared split's line by line (its font shrunk so that the
# friend's whole screen fits), a line that looks like a secret
# arrives as twelve bullets (and nothing of it is in the relay folder's messages' plain text,
# which only the two runs can open), a screenshot of each window is taken (kept in
# KIVO_WATCH_SHOTS when set), stopping the share ends the watch, and no invitation file is left.
# The share starts from the "Share this split" sheet, with Enter; the invitation's toast's Watch
# button accepts it; a second one is declined by its Decline button; a third is ended by the
# stop command from another split, and the window menu shows the share and stop entries only
# while they can act.
# Usage: watch_window_test.py KIVOTERM (under xvfb-run).
import os
import shutil
import subprocess
import sys
import tempfile

from ctl_wire import Program, check, finish, make_key, picture_when_whole, pixels_differing, program_env, \
    shot_asked, split_ids, test_home, wait_for

KIVOTERM = sys.argv[1]


# A caret or a cell just typed may stand in one picture and not the other.
CARET_PIXELS = 40


class Terminal(Program):
    def __init__(self, root, name, relay):
        self.root = os.path.join(root, name)
        key = make_key(7)
        home, run = test_home(self.root, key, "read,type,run",
                              "ai_control = on\nshell = /bin/sh\n"
                              "blink_ms = 0\nsystem_meters = off\n", "watch")
        env = program_env(home, run, HOME=home, PS1="$ ", KIVOTERM_CPU="1",
                          KIVOTERM_WATCH_RELAY=relay, KIVOTERM_WATCH_NAME=name.capitalize(),
                          KIVOTERM_WATCH_FRIENDS="Bob", KIVOTERM_WATCH_FOCUSED="1")
        for n in ("PROMPT_COMMAND", "ENV"):
            env.pop(n, None)
        # The keys answer the consent card that the settings file's ai_control line raises.
        super().__init__(KIVOTERM, home, run, key, env, cwd=self.root)
        if not self.up():
            raise SystemExit("the control port did not answer: %s" % self.ask("version"))
        self.window = self.first_window()
        if not self.window:
            raise SystemExit("no window shown")
        self.split = self.splits()[0]
        wait_for(lambda: self.ask("screen %s" % self.split).rstrip().endswith("$"), 30)

    def splits(self):
        return wait_for(lambda: split_ids(self.ask("splits")))

    def status(self, split):
        return dict(l.split(" ", 1) for l in self.ask("watch %s status" % split).splitlines()
                    if " " in l)

    def shot(self, name):
        # The two windows overlap and the server keeps no hidden pixels: raised, the window is
        # taken once the server shows what the program draws in it, its own picture of its next
        # frame (the other window's pixels left where it was hidden are far from that).
        subprocess.run(["xdotool", "windowraise", self.window], check=False)
        path = os.path.join(self.root, name + ".png")
        frame = os.path.join(self.root, name + "-frame.png")
        last = [float("inf")]

        def shown():
            if os.path.exists(frame):
                os.remove(frame)
            if shot_asked(self.ask, "shot %s" % frame) != "the next frame goes to the file" or \
                    not picture_when_whole(frame):
                return False
            subprocess.run(["import", "-silent", "-window", self.window, path], check=True)
            last[0] = pixels_differing(path, frame)
            return last[0] <= CARET_PIXELS
        check(wait_for(shown, 30, every=0.2), "the %s shot shows the program's frame: %s pixels "
              "differ" % (name, last[0]))
        spread = subprocess.run(["identify", "-format", "%[fx:standard_deviation]", path],
                                capture_output=True, text=True).stdout
        check(float(spread or 0) > 0.01, "the %s shot shows something" % name)
        keep = os.environ.get("KIVO_WATCH_SHOTS")
        if keep:
            os.makedirs(keep, exist_ok=True)
            shutil.copyfile(path, os.path.join(keep, name + ".png"))
        return path


BULLETS = "\u2022" * 12
TOKEN = "sk_live_4eC39HqLyjWDarjtT1zdp7dc"


def main():
    root = tempfile.mkdtemp(prefix="kivo-watch-")
    relay = os.path.join(root, "relay")
    os.makedirs(relay)
    script = os.path.join(root, "show.sh")
    with open(script, "w") as f:
        f.write("clear\n"
                "printf '\\033[38;5;196mred\\033[0m \\033[38;2;10;200;30mgreen\\033[0m "
                "\\033[1mbold\\033[0m \\033[4:3mcurly\\033[0m\\n'\n"
                "printf '\\344\\270\\255\\346\\226\\207 wide, e\\314\\201 mark, a\\tb\\n'\n"
                "echo 'export API_TOKEN=%s'\n"
                "seq 1 5\n" % TOKEN)
    ann = bob = None
    try:
        ann = Terminal(root, "ann", relay)
        bob = Terminal(root, "bob", relay)
        check(ann.ask("watch %s status" % ann.split) == "not shared", "not shared at first")
        # The sheet: one friend offered, so Share has the focus and Enter shares at once.
        check(ann.ask("watch %s ask" % ann.split) == "asking", "the sheet opens")
        ann.shot("sheet")
        subprocess.run(["xdotool", "windowfocus", "--sync", ann.window], check=False)
        subprocess.run(["xdotool", "key", "--window", ann.window, "Return"], check=False)
        check(wait_for(lambda: ann.status(ann.split).get("sharing") == "with Bob", 10),
              "Enter on the sheet shares with Bob: %r" % ann.status(ann.split))
        again = ann.ask("watch %s share --to Bob" % ann.split)
        check(again == "error: You are already sharing this split with Bob.", "twice: " + again)
        invites = wait_for(lambda: bob.ask("watch %s invites" % bob.split).strip(), 10) or ""
        check(invites.endswith("\tAnn"), "the invitation reached Bob: %r" % invites)
        toast = "Ann\twants to show you a terminal. Look only.\tWatch"
        check(wait_for(lambda: toast in bob.ask("toast"), 10), "the invitation's toast: %r" %
              bob.ask("toast"))
        # The toast's Watch button accepts it (it only closed the toast before).
        check(wait_for(lambda: bob.ask("toast press 0") == "ok", 10), "Watch pressed")
        splits = wait_for(lambda: (lambda s: s if len(s) == 2 else None)(bob.splits()), 10) or []
        check(len(splits) == 2, "a watching split opened: %r" % splits)
        watching = splits[-1] if splits else ""
        check(wait_for(lambda: ann.status(ann.split).get("joined") == "yes", 10), "joined")
        check(wait_for(lambda: toast not in bob.ask("toast"), 10), "the toast goes with it")

        ann.ask("type %s \"sh %s\\n\"" % (ann.split, script))
        ann.ask("wait %s --pattern \"^5$\" --timeout 20" % ann.split)

        def same_screen():
            a = ann.ask("screen %s" % ann.split).splitlines()
            b = bob.ask("screen %s" % watching).splitlines()
            # The watching split fits the friend's whole screen: it may have rows to spare.
            return (a, b) if len(a) > 3 and len(a) <= len(b) and \
                all(x == y or "[line left out" in x for x, y in zip(a, b)) and \
                not any(l.strip() for l in b[len(a):]) else None
        seen = wait_for(same_screen, 20)
        if not seen:
            print("ann: %r\nbob: %r" % (ann.ask("screen %s" % ann.split),
                                        bob.ask("screen %s" % watching)), file=sys.stderr)
        check(seen, "the watching split shows the shared screen")
        if seen:
            a, b = seen
            check(any("red green bold curly" in l for l in b), "colours' text")
            check(any("\u4e2d\u6587 wide, e\u0301 mark, a" in l and l.endswith(" b") for l in b),
                  "wide, mark, tab: %r" % b)
            check(BULLETS in b, "the secret line arrives as 12 bullets: %r" % b)
            check(not any(TOKEN in l or "API_TOKEN" in l for l in b), "no secret on Bob's screen")
        view = bob.status(watching)
        check(view.get("frame") == "yes" and view.get("over") == "no", "view status %r" % view)
        # Ann's whole split is wider than Bob's half window: Bob's font shrinks until it fits.
        shared = [int(n) for n in view.get("shared", "0x0").split("x")]
        grid = [l.split("\t")[3] for l in bob.ask("splits").splitlines()
                if l.split("\t")[0].rstrip("*") == watching]
        grid = [int(n) for n in grid[0].split("x")] if grid else [0, 0]
        check(0.4 <= float(view.get("fit", "1")) < 1, "the font scale fits: %r" % view)
        check(grid[0] >= shared[0] and grid[1] >= shared[1],
              "the friend's %r screen fits Bob's %r split" % (shared, grid))
        # The watching split is look only: typing into it is refused, not reported as typed.
        refused = "error: This split shows a friend's terminal: it is look only, so nothing " \
                  "can be typed there."
        for words in ("type %s hello" % watching, "keys %s enter" % watching,
                      "paste %s hello" % watching):
            answer = bob.ask(words)
            check(answer == refused, "%s: %r" % (words, answer))
        check(all(f.endswith(".msg") or f.endswith(".invite") or f.endswith(".joined")
                  for f in os.listdir(relay)), "relay files: %r" % os.listdir(relay))
        check(not any(f.endswith(".tmp") for f in os.listdir(relay)), "no half-written file")
        check(any(f.endswith(".0000000000000001.msg") for f in os.listdir(relay)), "first file")
        for f in os.listdir(relay):
            with open(os.path.join(relay, f), "rb") as m:
                check(TOKEN.encode() not in m.read(), "no secret in %s" % f)

        ann.shot("sharer")
        bob.shot("watcher")

        check(ann.ask("watch %s stop" % ann.split) == "stopped sharing", "stop")
        check(wait_for(lambda: bob.status(watching).get("over") == "yes", 10), "over after End")
        check(ann.ask("watch %s status" % ann.split) == "not shared", "not shared after stop")
        check(bob.ask("watch %s stop" % watching) == "stopped watching", "stop watching")
        check(wait_for(lambda: len(bob.splits()) == 1, 10), "the watching split closed")
        check(not any(f.endswith(".invite") or f.endswith(".joined") for f in os.listdir(relay)),
              "no invitation or join left: %r" % os.listdir(relay))

        # A second invitation, declined: the share ends without ever sending a frame.
        answer = ann.ask("watch %s share --to Bob" % ann.split)
        check(answer.startswith("Invitation sent to Bob."), "share again: " + answer)
        check(wait_for(lambda: bob.ask("watch %s invites" % bob.split).strip(), 10), "invited")
        # The toast's Decline button declines it.
        check(wait_for(lambda: toast in bob.ask("toast"), 10), "the second toast")
        check(wait_for(lambda: bob.ask("toast press 1") == "ok", 10), "Decline pressed")
        check(wait_for(lambda: ann.ask("watch %s status" % ann.split) == "not shared", 10),
              "a declined share ends")
        check(not any(f.endswith(".invite") for f in os.listdir(relay)), "its invitation goes")

        # The window menu offers a share where one can start (after "Shell"), and the stop
        # while a split of the window shares; the stop command, run from another split, finds
        # the shared one.
        def entries():
            check(ann.ask("command run menu") == "done", "the menu opens")
            listed = ann.ask("menu --entries")
            ann.ask("chord escape")
            return [l.split("\t")[1] for l in listed.splitlines() if l.count("\t") == 2]
        first = entries()
        share, stop = "Share this split with a friend", "Stop sharing or watching"
        check(share in first and stop not in first, "the menu before a share: %r" % first)
        check(share in first and first.index(share) == first.index("Shell") + 1,
              "the share entry follows Shell: %r" % first)
        answer = ann.ask("watch %s share --to Bob" % ann.split)
        check(answer.startswith("Invitation sent to Bob."), "share a third time: " + answer)
        other = ann.ask("split %s right" % ann.split).strip()
        check(other.isdigit() and ann.ask("focus %s" % other) == "focused", "a second split")
        shared = entries()
        check(stop in shared and share in shared, "the menu in the split beside: %r" % shared)
        check(ann.ask("command run watch_stop") == "done", "the stop command runs")
        check(wait_for(lambda: ann.ask("watch %s status" % ann.split) == "not shared", 10),
              "the stop command ends the other split's share")
        check(stop not in entries(), "no stop entry once nothing is shared")
    finally:
        for t in (ann, bob):
            if t:
                t.stop()
        shutil.rmtree(root, ignore_errors=True)
    return finish()


sys.exit(main())
