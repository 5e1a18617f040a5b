#!/usr/bin/python3
# Two computers of one account against the loopback service, each the built program under Xvfb
# with its own home: with "Sync notes between my computers" and history "On all my computers"
# on (the notepad's own sync off at first), a note written on one (`kivoterm note add`) shows on
# the other (`kivoterm note show`), the first one written right after both signed in included,
# and a command run in a split of one is found by the other's history search, both carried
# through the account's self conversation; the sender's own history keeps its command once.
# Lines longer than one message of the conversation (40,000 and 120,000 letters) go in pieces,
# and a short one after them. The laptop's home is a 40 MB tmpfs (in a mount namespace of the
# test's own): filled up, its sign-in says its keys could not be saved (signed in false, naming
# the file) and `note add` fails; once room is made the keys are written, the account stays
# across a restart, and notes are added again (no key file is left empty). Filled again, a note
# from the desk is kept, said in `notepad-cloud`, and written once there is room. With the
# notepad's own sync on too, lines added on both at once (ten each, then two each while the
# service is stopped, then one each before it is killed) are merged into "Notes" on both, each
# once, no line only in a conflict copy; the same line changed two ways, twice, leaves one
# conflict copy holding both losing lines.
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
# bash, as most people run it: its integration marks where each command starts, which the
# history records.
SETTINGS = "shell = /bin/bash\nnotes_sync = on\nhist_share = on\nnotepad_cloud = off\n"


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


def names_of(h):
    return [l.split("\t")[0] for l in h.cli("note", "list").splitlines() if "\t" in l]


def notes_of(h):
    """Every note's lines on one computer (its Notes and any conflict copies), as one set."""
    lines = set()
    for n in names_of(h):
        lines.update(h.cli("note", "show", n).splitlines())
    return lines


def note_lines(h, name="Notes"):
    return h.cli("note", "show", name).splitlines()


def write_by_hand(h, lines):
    """Notes as a person's editor leaves it: the whole file written anew (plain text, which the
    notepad takes and seals at its next save)."""
    with open(os.path.join(h.home, "state", "notes", "Notes.md"), "w") as f:
        f.write("".join(l + "\n" for l in lines))


def sync_error(h):
    return h.field("notepad-cloud", "error")


def carried(h):
    """Whether the home's notepad sync has carried its notes as they now stand: a round asked
    for now (which looks at the folder afresh) has ended well. Until then its merges still work
    from the notes of its last round, which the notes sync between computers may have outrun."""
    rounds = lambda: int(h.field("notepad-cloud", "rounds") or 0)
    if not wait_for(lambda: h.field("notepad-cloud", "round") == "false", 60, 0.25):
        return False
    before = rounds()
    h.ask("notepad-cloud take")
    return wait_for(lambda: rounds() > before and h.field("notepad-cloud", "round") == "false",
                    60, 0.25)


def main():
    if not os.path.exists("/bin/bash"):
        print("skipped: bash is not installed (scripts/deps test)")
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

        # A note written on the desk the moment both are signed in reaches the laptop, sent
        # once.
        check(desk.cli("note", "add", "groceries: \"oat milk\"") == "Added to Notes\n", "added")
        check(wait_for(lambda: "groceries: \"oat milk\"" in laptop.cli("note", "show"), 60, 0.5),
              "the first note reached the laptop: %r" % laptop.cli("note", "show"))
        # And one written there comes back, the desk's line kept.
        laptop.cli("note", "add", "call the bank")
        check(wait_for(lambda: "call the bank" in desk.cli("note", "show"), 30, 0.25),
              "the laptop's note reached the desk: %r" % desk.cli("note", "show"))
        check("oat milk" in desk.cli("note", "show"), "the desk's own line stayed")

        # Lines longer than a message of the conversation go in pieces; a short one follows.
        for line in ("a" * 40000, "b" * 120000, "after the long ones"):
            desk.cli("note", "add", line)
            check(wait_for(lambda: line in note_lines(laptop), 60, 0.5),
                  "a line of %d letters reached the laptop" % len(line))
        check(sync_error(desk) == "", "nothing the desk could not send: %r" % sync_error(desk))

        if mounts:
            # Notes that arrive while the laptop's disk is full wait, said, and are written once
            # there is room.
            fill(tmpfs)
            desk.cli("note", "add", "while the laptop's disk is full")
            said = "Some notes from your other computers could not be written"
            check(wait_for(lambda: sync_error(laptop) == said, 30, 0.25),
                  "the laptop says so: %r" % sync_error(laptop))
            check("while the laptop's disk is full" not in laptop.cli("note", "show"), "not yet")
            os.unlink(os.path.join(tmpfs, "fill"))
            check(wait_for(lambda: "while the laptop's disk is full" in laptop.cli("note", "show"),
                           30, 0.25), "written once there is room")
            check(wait_for(lambda: sync_error(laptop) == "", 30, 0.25), "and no longer said")

        # With the notepad's own sync on too, lines added on both at once are merged into
        # Notes: ten each, then two each while the service is stopped, then one each just
        # before it is killed and started again on its state.
        for h in (desk, laptop):
            check(h.ask("set notepad_cloud on") == "notepad_cloud=on", "notepad_cloud on")
        lines = {h: ["%s line %d" % (h.name, i) for i in range(13)] for h in (desk, laptop)}

        def add_lines(h, some, pause):
            for line in some:
                h.cli("note", "add", line)
                time.sleep(pause)

        def at_once(some, pause):
            adders = [threading.Thread(target=add_lines, args=(h, some(h), pause))
                      for h in (desk, laptop)]
            for t in adders:
                t.start()
            for t in adders:
                t.join()
        at_once(lambda h: lines[h][:10], 0.4)
        service.signal(signal.SIGSTOP)
        at_once(lambda h: lines[h][10:12], 0.2)
        service.signal(signal.SIGCONT)
        at_once(lambda h: lines[h][12:], 0)
        service.signal(signal.SIGKILL)
        service.restart()
        every = set(lines[desk] + lines[laptop])
        merged = lambda: (every <= set(note_lines(desk)) and
                          note_lines(desk) == note_lines(laptop))
        check(wait_for(merged, 90, 1), "both have all 26 lines in Notes: %r / %r" %
              (sorted(every - set(note_lines(desk))), sorted(every - set(note_lines(laptop)))))
        check(all(note_lines(h).count(l) == 1 for h in (desk, laptop) for l in every),
              "each line once: %r" % note_lines(desk))
        # A copy made where both rounds crossed on a loaded machine holds nothing Notes lacks.
        stray = lambda h: set(note_lines(h, "Notes (conflict)")) - set(note_lines(h))
        check(all(not stray(h) for h in (desk, laptop)),
              "no line only in a conflict copy: %r / %r (%s)" % (
                  sorted(stray(desk))[:5], sorted(stray(laptop))[:5],
                  desk.ask("notepad-cloud").replace("\n", " ")))

        # The same line changed two ways does not merge: the later edit is Notes, the other in
        # the note's one conflict copy; a second such clash adds to that copy. Each clash starts
        # once both notepad syncs have carried the notes as both computers now hold them.
        replaced = None
        for round_ in (1, 2):
            for h in (desk, laptop):
                check(carried(h), "%s's notepad sync carried the notes before clash %d: %r" %
                      (h.name, round_, h.ask("notepad-cloud").replace("\n", " ")))
            base = note_lines(desk)
            service.signal(signal.SIGSTOP)
            for h in (desk, laptop):
                write_by_hand(h, ["%s's heading %d" % (h.name, round_)] + base[1:])
            service.signal(signal.SIGCONT)
            check(wait_for(lambda: note_lines(desk) == note_lines(laptop) and
                           len(names_of(desk)) == 2 and names_of(desk) == names_of(laptop) and
                           note_lines(desk, "Notes (conflict)") ==
                           note_lines(laptop, "Notes (conflict)"), 60, 1),
                  "clash %d settles: %r / %r" % (round_, names_of(desk), names_of(laptop)))
            replaced = replaced or note_lines(desk)[0]  # the first winner, which both replace
        copy = note_lines(desk, "Notes (conflict)")
        headings = [l for l in copy + note_lines(desk) if "heading" in l]
        want = ["%s's heading %d" % (h.name, r) for h in (desk, laptop) for r in (1, 2)]
        # Kept, each in Notes or its one copy; a heading the notes sync brought here and the
        # clash edited again can stand in both (the weak spot the README names: nothing lost).
        check(sorted(set(headings)) == sorted(h for h in want if h != replaced) and
              all(headings.count(h) == 1 or h in note_lines(desk) for h in headings),
              "every other heading kept, in Notes or its one copy: %r" % headings)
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
