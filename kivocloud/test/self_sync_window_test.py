#!/usr/bin/python3
# Two computers of one account against the loopback service, each the built program under Xvfb
# with its own home: with "Sync notes between my computers" and history "On all my computers"
# on, a note written on one (`kivoterm note add`) shows on the other (`kivoterm note show`),
# and a command run in a split of one is found by the other's history search, both carried
# through the account's self conversation; the sender's own history keeps its command once.
# Usage: self_sync_window_test.py KIVOTERM TESTSERVER (under xvfb-run).
import os
import subprocess
import sys
import tempfile

from cloud_homes import Home, Service, check, stop_all
from ctl_wire import finish, wait_for

KIVOTERM, TESTSERVER = sys.argv[1], sys.argv[2]
SETTINGS = "shell = /usr/bin/dash\nnotes_sync = on\nhist_share = on\n"


def until_arrives(send, arrived, tries=4, seconds=15):
    """Sends and waits for it to arrive, sending again when it does not: the first look at the
    notes (from which changes count) or at a command's start may come before sharing is ready."""
    for _ in range(tries):
        send()
        if wait_for(arrived, seconds, 0.25):
            return True
    return False


def history(h):
    """The home's last commands as the history command lists them."""
    tool = os.path.join(os.path.dirname(os.path.abspath(KIVOTERM)), "kivotool")
    out = subprocess.run([tool, "history", "200"], env=h.env, capture_output=True, text=True,
                         timeout=60)
    return out.stdout


def hits(h, words):
    return [line for line in history(h).splitlines() if words in line]


def main():
    if not os.path.exists("/usr/bin/dash"):
        print("skipped: dash is not installed (scripts/deps test)")
        return 0
    root = tempfile.mkdtemp(prefix="kivo-self-sync-")
    service = desk = laptop = None
    try:
        service = Service(TESTSERVER, "--state", os.path.join(root, "service"))
        desk = Home(KIVOTERM, root, "desk", service, SETTINGS)
        laptop = Home(KIVOTERM, root, "laptop", service, SETTINGS)
        if not (desk.sign_in(service, "ann@example.org", True) and
                laptop.sign_in(service, "ann@example.org", False)):
            return finish()

        # A note written on the desk reaches the laptop.
        check(until_arrives(lambda: desk.cli("note", "add", "groceries: \"oat milk\""),
                            lambda: "groceries: \"oat milk\"" in laptop.cli("note", "show")),
              "the note reached the laptop: %r" % laptop.cli("note", "show"))
        # And one written there comes back, the desk's line kept.
        check(until_arrives(lambda: laptop.cli("note", "add", "call the bank"),
                            lambda: "call the bank" in desk.cli("note", "show")),
              "the laptop's note reached the desk: %r" % desk.cli("note", "show"))
        check("oat milk" in desk.cli("note", "show"), "the desk's own line stayed")

        # A command run in the desk's split is in the laptop's history.
        split = desk.splits()[0]
        wait_for(lambda: "$" in desk.ask("screen %s" % split), 30)
        marker = "shared-cmd-42"
        check(until_arrives(lambda: desk.ask("type %s \"echo %s\\n\"" % (split, marker)),
                            lambda: hits(laptop, marker)),
              "the laptop's history has the desk's command: %r" % history(laptop))
        runs = len(hits(desk, marker))
        check(runs >= 1, "the desk recorded its own command")
        # What came back through the conversation is not added to the desk a second time.
        typed = desk.ask("screen %s --lines 200" % split).count("echo %s" % marker)
        check(runs == typed, "the desk has each of its %d runs once: %r" % (typed, history(desk)))
    finally:
        stop_all(root, service, desk, laptop)
    return finish("self sync window test passed")


if __name__ == "__main__":
    sys.exit(main())
