#!/usr/bin/python3
# Two homes against the loopback service run as a program, each the built program under Xvfb with
# the default settings (splits in the session host): Ann and Bob sign up, Bob takes a handle of
# his own ("account.name_set"), Ann asks him by it and he accepts; they chat, see each other
# online, and what `chat send` answers says what became of each text (a text too long is refused,
# saying why); a friend's escape codes come back escaped from `chat read`; letters the Chat window
# never drew before show whole without the pointer moving; a message taller than the Chat window
# shows from its start and, once a newer one stands under it, its end above that one, Page Up,
# Page Down and the wheel going through it (also after the window closed and opened), and 20,000
# letters in its composer leave the program answering (`ctl panel shot chat` pictures); a 32 KB
# message among others reaches Bob again when he starts over and pages through them all, his
# handle kept. Ann shares a split and Bob watches it, named as his contact; after `seq 1000 1060`
# his view is her screen with nothing left below it; Ann's program is killed and Bob's view ends,
# saying so. With the service stalled (SIGSTOP), Ann starting again is offline (not refused for
# its key) and her texts wait in the outbox on disk, across a kill -9 and a quit (which no longer
# crashes), until the service goes on: each reaches Bob once, in order. The service killed
# (SIGKILL) and started on its state has lost nothing; started on an older copy of it (its newest
# messages lost), though one side sends at once, both find it out, send theirs again and agree.
# Signing out closes the people panel; `ctl help` lists the cloud's words.
# Usage: two_homes_window_test.py KIVOTERM TESTSERVER (under xvfb-run).
import glob
import hashlib
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

from cloud_homes import Home, Service, check, stop_all
from ctl_wire import SHOT_BUSY, finish, picture_when_whole, shot_asked, wait_for, \
    window_named

KIVOTERM, TESTSERVER = sys.argv[1], sys.argv[2]


def contacts(h):
    return [line.split("\t") for line in h.ask("chat contacts").splitlines() if "\t" in line]


def conversation(h):
    rows = [line.split("\t") for line in h.ask("chat list").splitlines() if "\t" in line]
    return rows[0][0] if rows else None


def unshown(text):
    """A text as the control port shows it (controls as \\xNN, a backslash doubled), as it was."""
    out, i, raw = bytearray(), 0, text.encode()
    while i < len(raw):
        if raw[i:i + 2] == b"\\\\":
            out += b"\\"
            i += 2
        elif raw[i:i + 2] == b"\\x" and len(raw) >= i + 4:
            out.append(int(raw[i + 2:i + 4], 16))
            i += 4
        else:
            out.append(raw[i])
            i += 1
    return out.decode(errors="replace")


def texts(h, conv):
    """The texts of a conversation, with whose they are and their state, as `chat read` has
    them: "seq, me or them, state, text", a line each."""
    rows = [line.split("\t", 3) for line in h.ask("chat read %s" % conv).splitlines()]
    return [(r[1], r[2], unshown(r[3])) for r in rows if len(r) == 4 and r[0].isdigit()]


def picture(root, window):
    """The window's pixels as the X server shows them (nothing drawn for the asking)."""
    path = os.path.join(root, "chat.png")
    subprocess.run(["import", "-silent", "-window", window, path], check=False)
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except OSError:
        return None


def still(root, window):
    """The window's picture once two looks in a row show the same."""
    last = None
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        now = picture(root, window)
        if now and now == last:
            return now
        last = now
        time.sleep(0.3)
    return last


SHOTS = [0]


def chat_shot(h, root, name):
    """The Chat window's next frame as a PNG file (its path), or None. Each shot has a file of
    its own, asked once the shot before is written, and is read once it is whole."""
    SHOTS[0] += 1
    path = os.path.join(root, "%s-%03d.png" % (name, SHOTS[0]))
    answer = shot_asked(h.ask, "panel shot chat %s" % path)
    if SHOT_BUSY in answer or picture_when_whole(path, seconds=20) is None:
        return None
    return path


def spread(path, x0, y0, x1, y1):
    """How much the pixels of a part of the picture (fractions of its size) differ: 0 when it
    is one colour, as an empty stretch of the window is."""
    size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True,
                          text=True).stdout.split()
    if len(size) != 2:
        return 0.0
    w, h = int(size[0]), int(size[1])
    crop = "%dx%d+%d+%d" % ((x1 - x0) * w, (y1 - y0) * h, x0 * w, y0 * h)
    out = subprocess.run(["convert", path, "-crop", crop, "+repage", "-format",
                          "%[fx:standard_deviation]", "info:"], capture_output=True, text=True)
    try:
        return float(out.stdout)
    except ValueError:
        return 0.0


def digest(path):
    if not path:
        return None
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def scrolls_through(h, root, window):
    """At the newest, a tall message's end shows above the newest one; Page Up goes up through
    it, a page a key, Page Down back to the newest; the wheel over the conversation the same.
    Every key and notch waits for the picture it makes."""
    def after(act, last):
        act()
        got = wait_for(lambda: (lambda p: p and digest(p) != last and digest(p))(
            chat_shot(h, root, "chat-scroll")), 20)
        return check(got, "the Chat window changed after a key or notch") and got

    # The picture at rest: the same twice in a row, its letters all made (a letter still being
    # made shows as a gap until a later frame).
    def text_whole():
        return any(line.startswith("chat\t") and "\ttext=whole\t" in line
                   for line in h.ask("panel list").splitlines())
    shots = [None]

    def steady():
        shot = chat_shot(h, root, "chat-rest")
        same = shot and shots[0] and digest(shot) == digest(shots[0]) and text_whole()
        shots[0] = shot
        return shot if same else None
    rest = wait_for(steady, 30)
    if not check(rest and spread(rest, 0.4, 0.12, 0.95, 0.7) > 0.01,
                 "the tall one's end stands above the newest: %s" % rest):
        return False
    at = still = digest(rest)
    subprocess.run(["xdotool", "windowraise", window], check=False)
    key = lambda k: lambda: subprocess.run(["xdotool", "key", "--window", window, k], check=False,
                                           stderr=subprocess.DEVNULL)
    for _ in range(3):
        at = after(key("Prior"), at)
        if not at:
            return False
    for _ in range(8):
        at = after(key("Next"), at)
        if not at or at == still:
            break
    if not check(at == still, "Page Down comes back to the newest"):
        return False
    subprocess.run(["xdotool", "mousemove", "--window", window, "600", "300"], check=False)
    notch = lambda b: lambda: subprocess.run(["xdotool", "click", b], check=False)
    at = after(notch("4"), at)
    for _ in range(8):
        at = after(notch("5"), at) if at else None
        if not at or at == still:
            break
    return check(at == still, "the wheel comes back to the newest")


def crashes(h):
    return sorted(glob.glob(os.path.join(h.home, "state", "crashes", "crash-*")))


def queued(answer):
    """`chat send` took the text: it is in the outbox, which says what becomes of it."""
    return answer.split("\n")[0] == "asked"


def main():
    root = tempfile.mkdtemp(prefix="kivo-two-homes-")
    state = os.path.join(root, "service")
    service = ann = bob = None
    try:
        service = Service(TESTSERVER, "--state", state)
        ann = Home(KIVOTERM, root, "ann", service)
        # Bob's letters are made for him alone: none was drawn before in this build.
        bob = Home(KIVOTERM, root, "bob", service, glyphs=os.path.join(root, "bob-glyphs"))
        if not (ann.sign_in(service, "ann@example.org", True) and
                bob.sign_in(service, "bob@example.org", True)):
            return finish()

        usage = ann.ask("help")
        for word in ("account status", "chat name NAME", "watch SPLIT [share"):
            check(word in usage, "ctl help lists %r" % word)

        # Bob's handle of his own; Ann finds him by it.
        check(bob.ask("chat name bobcat") == "asked", "name")
        check(bob.until("chat status", "said", "named"), "named")
        ann.ask("chat request bobcat")
        asked = wait_for(lambda: [c for c in contacts(bob) if c[1] == "asked_you"], 30)
        if not check(asked, "Bob sees Ann's request: %r" % contacts(bob)):
            return finish()
        bob.ask("chat accept %s" % asked[0][0])
        check(wait_for(lambda: [c for c in contacts(ann) if c[1] == "contact" and
                                c[2] == "bobcat"], 30), "contacts: %r" % contacts(ann))

        # A chat, both ways; `chat send` says it asked (the text is in the outbox, on disk).
        sent = ann.ask('chat send bobcat "hello bob"')
        check(queued(sent), "send answers what became of it: %r" % sent)
        conv = wait_for(lambda: conversation(bob), 30)
        if not check(conv, "Bob has the conversation"):
            return finish()
        check(wait_for(lambda: ("them", "", "hello bob") in texts(bob, conv), 30),
              "Bob reads it: %r" % texts(bob, conv))
        bob.ask('chat send ann "hello ann"')
        check(wait_for(lambda: ("them", "", "hello ann") in texts(ann, conv), 30),
              "Ann reads Bob's: %r" % texts(ann, conv))
        # Both online. (Whether each sees the other so is drawn in the panels only: no control
        # answer carries a contact's presence.)
        for h in (ann, bob):
            check(h.until("account", "online", "true"), "%s online" % h.name)
        # "--json" is taken after list and read, which answer in their text form.
        check(conversation(ann) == conv, "Ann's conversation list: %r" % ann.ask("chat list"))
        check(ann.ask("chat list --json") == ann.ask("chat list"), "chat list --json")
        check(texts(ann, conv) and ann.ask("chat read %s --json" % conv) ==
              ann.ask("chat read %s" % conv), "chat read --json")

        # A text too long is refused, saying why; the next one goes, and the error goes with it.
        long = ann.ask("chat send bobcat %s" % ("x" * 32769))
        check(long == "error: refused too_long: That message is too long.", "too long: %r" % long)
        # A friend's escape codes: the text keeps them, a control answer shows them escaped.
        escape = "\x1b[2J\x1b[31mred\x1b[0m"
        check(queued(ann.ask('chat send bobcat "%s"' % escape)), "the escape codes go")
        check(wait_for(lambda: ("them", "", escape) in texts(bob, conv), 30),
              "Bob has them as they were sent")
        read = bob.ask("chat read %s" % conv)
        check("\x1b" not in read and "\\x1b[2J\\x1b[31mred" in read,
              "chat read shows them escaped: %r" % read)
        check(ann.field("chat status", "error") == "", "no error left: %r" %
              ann.field("chat status", "error"))

        # Bob's Chat window draws itself again when a message comes, with the pointer still, and
        # letters it never drew before show whole without the pointer moving.
        check(bob.ask("panel open chat") == "ok", "the chat panel opens")
        chat = window_named("KivoTerm Chat", 30)
        if check(chat, "no Chat window"):
            subprocess.run(["xdotool", "mousemove", "--window", chat, "40", "6"], check=False)
            before = still(root, chat)
            words = "Καλημέρα κόσμε · Привет, мир · Zażółć gęślą jaźń"
            ann.ask('chat send bobcat "%s"' % words)
            check(wait_for(lambda: ("them", "", words) in texts(bob, conv), 30), "Bob has it")
            check(wait_for(lambda: picture(root, chat) != before, 20),
                  "the Chat window shows the message without the pointer moving")
            drawn = still(root, chat)
            # Moving the pointer draws it again: nothing it lacked comes then.
            subprocess.run(["xdotool", "mousemove", "--window", chat, "41", "6"], check=False)
            check(still(root, chat) == drawn, "the letters were there before the pointer moved")
            # A message taller than the window shows from its start; the pane is not left empty.
            tall = " ".join("w%04d" % i for i in range(800))
            ann.ask('chat send bobcat "%s"' % tall)
            check(wait_for(lambda: ("them", "", tall) in texts(bob, conv), 30), "Bob has it")
            shot = chat_shot(bob, root, "chat-tall")
            check(shot and spread(shot, 0.4, 0.15, 0.95, 0.75) > 0.01,
                  "the tall message is drawn in the Chat window: %s" % shot)
            # Once a newer one stands under it, its end shows above that one, and Page Up and the
            # wheel go through it and back to the newest; so after the window closes and opens.
            check(queued(ann.ask('chat send bobcat "short one"')), "short one goes")
            check(wait_for(lambda: ("them", "", "short one") in texts(bob, conv), 30), "Bob has it")
            check(scrolls_through(bob, root, chat), "the tall message is reachable")
            bob.ask("panel close chat")
            check(bob.ask("panel open chat") == "ok", "the chat panel opens again")
            chat = window_named("KivoTerm Chat", 30)
            check(chat and scrolls_through(bob, root, chat), "reachable after it opened again")
            # 20,000 letters in the composer leave the program answering at once, and a short
            # text still goes.
            check(bob.ask("panel type chat %s" % ("c" * 20000)) == "ok", "typed")
            check(bob.field("chat status", "name") == "bobcat", "the control port answers")
            shot = chat_shot(bob, root, "chat-composer")
            check(shot and spread(shot, 0.4, 0.9, 0.85, 0.95) > 0.01,
                  "the composer shows the typed text: %s" % shot)
            check(queued(bob.ask('chat send ann "short after the long"')), "a short text goes")
            check(wait_for(lambda: ("them", "", "short after the long") in texts(ann, conv), 30),
                  "Ann has it")
            bob.ask("panel close chat")

        # A 32 KB message among others: Bob, started over, pages through every one of them.
        big = "B" * 32768
        want = len(texts(bob, conv)) + 25
        check(queued(ann.ask("chat send bobcat %s" % big)), "32 KB go")
        for i in range(24):
            ann.ask('chat send bobcat "%02d %s"' % (i, "m" * 1200))
        check(wait_for(lambda: len(texts(bob, conv)) >= want, 60), "Bob has them all")
        check(bob.kill(signal.SIGTERM) == 0, "Bob quits while connected")
        bob.restart()
        check(wait_for(lambda: len(texts(bob, conv)) >= want, 90),
              "started over, Bob has %d of %d" % (len(texts(bob, conv)), want))
        check(("them", "", big) in texts(bob, conv), "the 32 KB message came whole")
        # The service keeps his handle for Ann; his own status names only a handle set in
        # this run of the program.
        check(bob.field("chat status", "name") == "", "no handle set since the start: %r" %
              bob.field("chat status", "name"))
        check([c for c in contacts(ann) if c[2] == "bobcat"], "Bob's handle kept")
        check(bob.until("account", "online", "true"), "Bob online")

        # Ann's split watched by Bob, who is invited by his contact's name; Ann's program is
        # killed and Bob's view ends, saying so.
        split = ann.splits()[0]
        answer = ann.ask("watch %s share --to bobcat" % split)
        check(answer.startswith("Invitation sent to "), "share: %r" % answer)
        bob_split = bob.splits()[0]
        invites = wait_for(lambda: bob.ask("watch %s invites" % bob_split).strip(), 30)
        check(invites.endswith("\tann"), "the invitation names Ann: %r" % invites)
        check(bob.ask("watch %s accept" % bob_split).startswith("Watching "), "accept")
        two = wait_for(lambda: (lambda s: s if len(s) == 2 else None)(bob.splits()), 30) or []
        watching = ([s for s in two if s != bob_split] or [""])[0]
        check(wait_for(lambda: ann.field("watch %s status" % split, "joined") == "yes", 30),
              "Bob joined")
        ann.ask("type %s \"echo shared-through-the-service\\n\"" % split)
        check(wait_for(lambda: "shared-through-the-service" in
                       bob.ask("screen %s" % watching), 30), "Bob's watching split shows Ann's")
        # Output faster than frames: Bob's view ends as Ann's screen does, and the rows below
        # her screen that it no longer holds are empty.
        ann.ask('type %s "seq 1000 1060\n"' % split)

        def same_screen():
            a = ann.ask("screen %s" % split).splitlines()
            b = bob.ask("screen %s" % watching).splitlines()
            return (len(a) > 3 and any("1060" in line for line in a) and len(a) <= len(b) and
                    a == b[:len(a)] and not any(line.strip() for line in b[len(a):]))
        check(wait_for(same_screen, 30), "Bob's view is Ann's screen and nothing below it: %r / %r"
              % (ann.ask("screen %s" % split), bob.ask("screen %s" % watching)))
        ann.kill(signal.SIGKILL)
        check(bob.until("watch %s status" % watching, "ended", "gone", 30),
              "Bob's view ends when Ann's program is gone")
        check(bob.field("watch %s status" % watching, "over") == "yes", "over")

        # The service stalls: Ann starting again is offline, not refused for her key, and what
        # she sends waits on disk, across a kill and a quit, until the service goes on.
        service.signal(signal.SIGSTOP)
        ann.restart()
        # Her keys are read from disk by the cloud client's thread once it runs.
        ann.until("account", "signed in", "true", 60)
        first = ann.ask('chat send bobcat "after 1"')
        check(queued(first) and ann.field("account", "online") == "false" and
              "\tsending\t" in ann.ask("chat outbox"),
              "right after the start, offline, it waits: %r / %r" % (first, ann.ask("chat outbox")))
        # Its conversation column: the conversation's id, or empty while it has none yet.
        waiting = (ann.ask("chat outbox").splitlines() or [""])[0].split("\t")
        check(len(waiting) == 5 and waiting[1] in ("", conv) and
              waiting[2:] == ["sending", "-", "7 bytes"],
              "the outbox line: %r" % ann.ask("chat outbox"))
        check(queued(ann.ask('chat send bobcat "after 2"')), "queued")
        outbox = os.path.join(ann.home, "config", "cloud", "outbox")
        check(os.path.exists(outbox) and stat.S_IMODE(os.stat(outbox).st_mode) == 0o600,
              "the outbox is on disk, 0600")
        with open(outbox, "rb") as f:
            check(b"after 1" not in f.read(), "sealed")
        ann.kill(signal.SIGKILL)
        ann.restart()
        check(wait_for(lambda: len(ann.ask("chat outbox").splitlines()) == 2, 30),
              "read back after a kill: %r" % ann.ask("chat outbox"))
        check(queued(ann.ask('chat send bobcat "after 3"')), "queued after a start")
        # A handshake that gets no answer in its 10 s is offline, not a key the service lacks:
        # a request that is not kept for later (her handle) is answered so once an attempt ends.
        check(ann.ask("chat name ann") == "asked", "name asked while stalled")
        check(wait_for(lambda: ann.field("chat status", "said").startswith("offline"), 60),
              "the attempt under way ends offline: %r" % ann.ask("chat status"))
        check(ann.field("account", "trouble") == "" and
              ann.field("account", "note") != "Update_Required",
              "a stalled service is not a wrong key: %r" % ann.ask("account"))
        had = crashes(ann)
        check(ann.kill(signal.SIGTERM) == 0, "quitting with three texts waiting")
        check(crashes(ann) == had, "no crash on the way out")
        ann.restart()
        service.signal(signal.SIGCONT)
        later = [("them", "", "after %d" % i) for i in (1, 2, 3)]
        check(wait_for(lambda: texts(bob, conv)[-3:] == later, 90),
              "each reaches Bob once, in order: %r" % texts(bob, conv)[-4:])
        check(wait_for(lambda: ann.ask("chat outbox") == "", 30), "Ann's outbox empties")
        check(not os.path.exists(outbox), "no outbox file left")

        # Killed and started on its state, the service has lost nothing it answered.
        check(queued(bob.ask('chat send ann "before the kill"')), "Bob sends")
        check(wait_for(lambda: ("them", "", "before the kill") in texts(ann, conv), 30), "sent")
        count = len(texts(bob, conv))
        service.signal(signal.SIGKILL)
        saved = os.path.join(root, "service-older")
        shutil.copytree(state, saved)
        service.restart()
        check(queued(ann.ask('chat send bobcat "after the kill"')), "Ann sends")
        check(wait_for(lambda: len(texts(bob, conv)) == count + 1, 60),
              "nothing lost: %r (Ann's outbox %r, status %r; Bob's list %r)" %
              (texts(bob, conv)[-3:], ann.ask("chat outbox"), ann.ask("chat status"),
               bob.ask("chat list")))
        for h in (ann, bob):
            check(h.field("chat status", "error") != "history_lost",
                  "%s had nothing to send again" % h.name)
        # Started on an older copy of its state, its newest messages are gone: both sides find
        # it out and send theirs again, and both end with every message once.
        check(queued(bob.ask('chat send ann "bob lost"')), "Bob sends")
        check(wait_for(lambda: ("them", "", "bob lost") in texts(ann, conv), 30), "sent")
        service.signal(signal.SIGKILL)
        shutil.rmtree(state)
        shutil.copytree(saved, state)
        service.restart()
        # At once, before either has looked at the service again, Ann, who read Bob's lost
        # message, sends: her text takes its number, and Bob still finds his is gone.
        check(queued(ann.ask('chat send bobcat "older 1"')), "Ann sends at once")
        for h in (ann, bob):
            check(h.until("chat status", "error", "history_lost", 60), "%s finds it out" % h.name)
        mine = lambda h: [t for w, s, t in texts(h, conv)]
        last = sorted(["after the kill", "bob lost", "older 1"])
        both = wait_for(lambda: mine(ann) == mine(bob) and sorted(mine(ann)[-3:]) == last and
                        ann.ask("chat outbox") == "" and bob.ask("chat outbox") == "", 90)
        check(both, "both agree: %r / %r" % (mine(ann)[-4:], mine(bob)[-4:]))
        check(all(mine(h).count(t) == 1 for h in (ann, bob) for t in last),
              "once each: %r" % [t[:20] for t in mine(bob)])
        # Each had a text lost and sent it again: the texts say so.
        for h in (ann, bob):
            check(all(m == "again" for w, m, t in texts(h, conv) if t in ("after the kill",
                                                                          "bob lost")),
                  "%s reads the lost ones marked: %r" % (h.name, texts(h, conv)[-3:]))

        # Signing out closes the people panel on the account's people.
        check(bob.ask("panel open people") == "ok", "the people panel opens")
        check(bob.until("people", "open", "true"), "open")
        check(bob.ask("account signout") == "signed out", "sign out")
        check(bob.until("people", "open", "false"), "the people panel closed with the account")
    finally:
        stop_all(root, service, ann, bob)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
