#!/usr/bin/python3
# Two homes against the loopback service run as a program, each the built program under Xvfb
# with the default settings (splits in the session host): Ann and Bob sign up, Bob takes a
# handle of his own ("account.name_set"), Ann asks him by it and he accepts; they chat; Ann
# shares a split and Bob watches it through the service's watch rooms; then the service is
# stopped and started again on its state folder (the same key and port) while Ann's messages
# wait in her outbox, and each reaches Bob once, in order, with the earlier ones kept.
# Usage: two_homes_window_test.py KIVOTERM TESTSERVER (under xvfb-run).
import hashlib
import os
import subprocess
import sys
import tempfile

from cloud_homes import Home, Service, check, stop_all
from ctl_wire import finish, settled, wait_for, window_named

KIVOTERM, TESTSERVER = sys.argv[1], sys.argv[2]


def contacts(h):
    return [line.split("\t") for line in h.ask("chat contacts").splitlines() if "\t" in line]


def conversation(h):
    rows = [line.split("\t") for line in h.ask("chat list").splitlines() if "\t" in line]
    return rows[0][0] if rows else None


def texts(h, conv):
    """The opened texts of a conversation, with whose they are."""
    out = []
    for line in h.ask("chat read %s" % conv).splitlines():
        f = line.split("\t")
        if len(f) >= 4:
            out.append((f[1], f[2], f[3]))
    return out


def picture(root, window):
    """The window's pixels as the X server shows them (nothing drawn for the asking)."""
    path = os.path.join(root, "chat.png")
    subprocess.run(["import", "-silent", "-window", window, path], check=False)
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except OSError:
        return None


def main():
    root = tempfile.mkdtemp(prefix="kivo-two-homes-")
    state = os.path.join(root, "service")
    service = ann = bob = None
    try:
        service = Service(TESTSERVER, "--state", state)
        port = service.env["KIVOTERM_CLOUD_ADDR"].rsplit(":", 1)[1]
        ann = Home(KIVOTERM, root, "ann", service)
        bob = Home(KIVOTERM, root, "bob", service)
        if not (ann.sign_in(service, "ann@example.org", True) and
                bob.sign_in(service, "bob@example.org", True)):
            return finish()

        # Bob's handle of his own; Ann finds him by it.
        check(bob.ask("chat name bobcat") == "asked", "name")
        check(bob.until("chat status", "said", "named"), "named")
        check(bob.field("chat status", "name") == "bobcat", "the handle: %s" %
              bob.field("chat status", "name"))
        ann.ask("chat request bobcat")
        asked = wait_for(lambda: [c for c in contacts(bob) if c[1] == "asked_you"], 30)
        if not check(asked, "Bob sees Ann's request: %r" % contacts(bob)):
            return finish()
        bob.ask("chat accept %s" % asked[0][0])
        check(wait_for(lambda: [c for c in contacts(ann) if c[1] == "contact" and
                                c[2] == "bobcat"], 30), "contacts: %r" % contacts(ann))

        # A chat, both ways.
        ann.ask('chat send bobcat "hello bob"')
        conv = wait_for(lambda: conversation(bob), 30)
        if not check(conv, "Bob has the conversation"):
            return finish()
        check(wait_for(lambda: ("them", "", "hello bob") in texts(bob, conv), 30),
              "Bob reads it: %r" % texts(bob, conv))
        bob.ask('chat send ann "hello ann"')
        check(wait_for(lambda: ("them", "", "hello ann") in texts(ann, conv), 30),
              "Ann reads Bob's: %r" % texts(ann, conv))

        # Bob's Chat window draws itself again when a message comes, with the pointer away.
        check(bob.ask("panel open chat") == "ok", "the chat panel opens")
        chat = window_named("KivoTerm Chat", 30)
        if check(chat, "no Chat window"):
            before = settled(lambda: picture(root, chat), lambda a: a and a == picture(root, chat))
            ann.ask('chat send bobcat "while the chat is open"')
            check(wait_for(lambda: ("them", "", "while the chat is open") in texts(bob, conv), 30),
                  "Bob has it")
            check(wait_for(lambda: picture(root, chat) != before, 20),
                  "the Chat window shows the message without the pointer moving")
            bob.ask("panel close chat")

        # Ann's split watched by Bob through the service.
        split = ann.splits()[0]
        answer = ann.ask("watch %s share --to bobcat" % split)
        check(answer.startswith("Invitation sent to "), "share: %r" % answer)
        bob_split = bob.splits()[0]
        check(wait_for(lambda: bob.ask("watch %s invites" % bob_split).strip(), 30),
              "Bob is invited")
        check(bob.ask("watch %s accept" % bob_split).startswith("Watching "), "accept")
        two = wait_for(lambda: (lambda s: s if len(s) == 2 else None)(bob.splits()), 30) or []
        watching = ([s for s in two if s != bob_split] or [""])[0]
        check(wait_for(lambda: ann.field("watch %s status" % split, "joined") == "yes", 30),
              "Bob joined")
        ann.ask("type %s \"echo shared-through-the-service\\n\"" % split)
        check(wait_for(lambda: "shared-through-the-service" in
                       bob.ask("screen %s" % watching), 30),
              "Bob's watching split shows Ann's: %r" % bob.ask("screen %s" % watching))
        check(ann.ask("watch %s stop" % split) == "stopped sharing", "stop sharing")

        # The service restarts on its state folder while Ann's messages wait: each reaches Bob
        # once, in order.
        service.stop()
        check(wait_for(lambda: ann.field("account", "online") == "false", 30), "Ann offline")
        later = ["after %d" % i for i in range(1, 4)]
        for t in later:
            ann.ask('chat send bobcat "%s"' % t)
        service = Service(TESTSERVER, "--state", state, "--port", port)
        check(service.env == ann.env_cloud, "the same address and key after the restart")
        want = [("them", "", "hello bob"), ("me", "", "hello ann"),
                ("them", "", "while the chat is open")] + \
               [("them", "", t) for t in later]
        got = wait_for(lambda: (lambda m: m if len(m) >= len(want) else None)(texts(bob, conv)),
                       90) or texts(bob, conv)
        check(got == want, "after the restart Bob has %r" % got)
        check(wait_for(lambda: ann.ask("chat outbox") == "", 30),
              "Ann's outbox empties: %r" % ann.ask("chat outbox"))
    finally:
        stop_all(root, service, ann, bob)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
