#!/usr/bin/python3
# Two computers of one account against the loopback service, each the built program under Xvfb
# with its own home: with "Sync notes between my computers" and history "On all my computers"
# on, a note written on one (`kivoterm note add`) shows on the other (`kivoterm note show`),
# and a command run in a split of one is found by the other's history search, both carried
# through the account's self conversation; the sender's own history keeps its command once.
# Lines added on both at the same moment are all kept on both (the losing text as "Notes
# (conflict)"). The laptop's home is a 40 MB tmpfs (in a mount namespace of the test's own):
# filled up, its sign-in says its keys could not be saved (signed in false, naming the file)
# and `note add` fails; once room is made the keys are written, the account stays across a
# restart, and notes are added again (no key file is left empty).
# Usage: self_sync_window_test.py KIVOTERM TESTSERVER (under xvfb-run).
import errno
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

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


def in_mount_namespace():
    """Runs this test again in a mount namespace of its own (as root, else in a user namespace
    too), where a tmpfs can be mounted; False when this system allows neither."""
    if os.environ.get("KIVO_TEST_MOUNTS") == "1":
        return True
    for how in (["unshare", "-m"], ["unshare", "-r", "-m"]):
        if shutil.which("unshare") and subprocess.run(how + ["true"],
                                                      capture_output=True).returncode == 0:
            env = dict(os.environ, KIVO_TEST_MOUNTS="1")
            os.execvpe(how[0], how + [sys.executable] + sys.argv, env)
    return False


def fill(folder):
    """Writes a file until the disk is full."""
    with open(os.path.join(folder, "fill"), "wb") as f:
        try:
            while True:
                f.write(b"\0" * (1 << 20))
                f.flush()
        except OSError as e:
            if e.errno != errno.ENOSPC:
                raise


def notes_of(h):
    """Every note's lines on one computer (its Notes and any conflict copies), as one set."""
    names = [l.split("\t")[0] for l in h.cli("note", "list").splitlines() if "\t" in l]
    lines = set()
    for n in names:
        lines.update(h.cli("note", "show", n).splitlines())
    return lines


def main():
    if not os.path.exists("/usr/bin/dash"):
        print("skipped: dash is not installed (scripts/deps test)")
        return 0
    mounts = in_mount_namespace()
    if not mounts:
        print("the full-disk part is skipped: this system gives no mount namespace (unshare)")
    root = tempfile.mkdtemp(prefix="kivo-self-sync-")
    service = desk = laptop = None
    tmpfs = os.path.join(root, "laptop")
    try:
        service = Service(TESTSERVER, "--state", os.path.join(root, "service"))
        desk = Home(KIVOTERM, root, "desk", service, SETTINGS)
        if mounts:
            os.makedirs(tmpfs)
            check(subprocess.run(["mount", "-t", "tmpfs", "-o", "size=40m", "tmpfs", tmpfs])
                  .returncode == 0, "mount a tmpfs")
        laptop = Home(KIVOTERM, root, "laptop", service, SETTINGS)
        if not desk.sign_in(service, "ann@example.org", True):
            return finish()
        if mounts:
            # A full disk: the sign-in goes through, but the keys are not saved, and it says so.
            fill(tmpfs)
            laptop.ask("account email ann@example.org")
            laptop.until("account", "step", "Code")
            laptop.ask("account code %s" % service.mailed("ann@example.org"))
            check(laptop.until("account", "note", "Signed_In_Open"), "signed in")
            trouble = wait_for(lambda: laptop.field("account", "trouble"), 30)
            check(trouble.startswith("This computer's keys could not be saved (") and
                  "secret.key" in trouble, "the trouble names the key file: %r" % trouble)
            check(laptop.field("account", "signed in") == "false", "not signed in for good")
            check(laptop.cli("note", "add", "on a full disk") != "Added to Notes\n",
                  "note add fails on a full disk")
            check("state/notes/secret.key could not be written (write: No space left on device)" in
                  laptop.said, "it names the key file: %r" % laptop.said)
            os.unlink(os.path.join(tmpfs, "fill"))
            check(laptop.until("account", "signed in", "true", 30), "the keys written once there "
                  "is room: %r" % laptop.ask("account"))
            check(laptop.cli("note", "add", "room again") == "Added to Notes\n",
                  "note add works again")
            for key in ("home/config/cloud/secret.key", "home/state/notes/secret.key"):
                path = os.path.join(laptop.root, key)
                check(os.path.exists(path) and os.path.getsize(path) == 32,
                      "%s whole" % key)
            laptop.kill(signal.SIGTERM)
            laptop.restart()
            check(laptop.until("account", "signed in", "true"), "still signed in after a start")
        elif not laptop.sign_in(service, "ann@example.org", False):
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

        # Lines added on both at the same moment: every one is kept on both computers.
        lines = {h: ["%s line %d" % (h.name, i) for i in range(10)] for h in (desk, laptop)}

        def add_lines(h):
            for line in lines[h]:
                h.cli("note", "add", line)
                time.sleep(0.4)
        adders = [threading.Thread(target=add_lines, args=(h,)) for h in (desk, laptop)]
        for t in adders:
            t.start()
        for t in adders:
            t.join()
        every = set(lines[desk] + lines[laptop])
        check(wait_for(lambda: every <= notes_of(desk) and notes_of(desk) == notes_of(laptop),
                       60, 1), "both keep all 20 lines: %r / %r" %
              (sorted(every - notes_of(desk)), sorted(every - notes_of(laptop))))
        copies = lambda h: int(h.field("notepad-cloud", "conflict-copies") or 0)
        check(copies(desk) + copies(laptop) > 0, "the conflict copies are counted")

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
        if mounts and os.path.ismount(tmpfs):
            subprocess.run(["umount", "-l", tmpfs])
            shutil.rmtree(root, ignore_errors=True)
    return finish("self sync window test passed")


if __name__ == "__main__":
    sys.exit(main())
