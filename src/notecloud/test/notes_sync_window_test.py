#!/usr/bin/python3
# The notepad kept in step by two runs of the built program on one account (Ann's two
# computers) against the loopback service, under Xvfb: a line added on the first reaches the
# second; after one more round on the first, each writes Notes anew with a line of its own in
# that line's place, the second one later, and `ctl notepad-cloud take` runs on the first, the
# second, the first again: the
# later edit is Notes on both and the earlier stays in "Notes (conflict)" on both. A later edit
# reaches the other computer without a take, told by the service's "doc.updated" (not at its
# 600 s round). The notes folder and the sync's folder are the owner's alone (0700), the cloud
# folder is made as any other (0777 less the umask), and the upload spool is 0644.
# Usage: notes_sync_window_test.py KIVOTERM TESTSERVER (under xvfb-run).
import os
import shutil
import stat
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "kivocloud", "test"))
from cloud_homes import Home, Service, check  # noqa: E402
from ctl_wire import finish, missing, wait_for  # noqa: E402

KIVOTERM, TESTSERVER = sys.argv[1], sys.argv[2]
EMAIL = "ann@example.org"


def rounds(h):
    return int(h.field("notepad-cloud", "rounds") or 0)


def take(h):
    before = rounds(h)
    check(h.ask("notepad-cloud take") in ("a round begins", "a round runs; another follows it"),
          "%s: take refused" % h.name)
    return check(wait_for(lambda: rounds(h) > before and h.field("notepad-cloud", "round")
                          == "false", 60), "%s: no round ended (%s)" %
                 (h.name, h.ask("notepad-cloud")))


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


umask = os.umask(0)
os.umask(umask)


def main():
    if missing("xdotool"):
        return 0
    root = tempfile.mkdtemp(prefix="kivo-notes-sync-")
    service = ann = second = None
    try:
        service = Service(TESTSERVER)
        ann = Home(KIVOTERM, root, "ann", service)
        second = Home(KIVOTERM, root, "annlaptop", service)
        ann.sign_in(service, EMAIL, True)
        second.sign_in(service, EMAIL, False)
        for h in (ann, second):
            h.until("notepad-cloud", "started", "true")

        # A line both computers have.
        check(ann.cli("note", "add", "base") == "Added to Notes\n", "ann: note add")
        take(ann)
        take(second)
        check(wait_for(lambda: second.cli("note", "show") == "base\n", 60, 0.5),
              "the line reached the other computer: %r" % second.cli("note", "show"))
        # A round on the first computer alone just before the edits: the second's last look at
        # its folder (one every 3 s) is then likely older than its edit when its take comes, the
        # first's not; a round begins over a look made since it was asked for all the same.
        take(ann)
        # Two edits of that line, each written anew as an editor leaves the file (plain text,
        # sealed at the next save), the second computer's 1.2 s later (a minute ago, before the
        # line they replace was written): they do not merge, and the later stays Notes whichever
        # computer's look at its folder is the older.
        t0 = int(time.time() * 1000) - 60_000
        for h, text, t in ((ann, "X1", t0), (second, "Y1", t0 + 1200)):
            note = os.path.join(h.home, "state", "notes", "Notes.md")
            with open(note, "w") as f:
                f.write(text + "\n")
            os.utime(note, ns=(t * 1_000_000, t * 1_000_000))
        take(ann)
        take(second)
        take(ann)
        # The other computer hears of the last round from the service and takes it by itself:
        # on a loaded machine that may end after the last take here.
        for h in (ann, second):
            check(wait_for(lambda: h.cli("note", "show") == "Y1\n", 60, 0.5),
                  "%s: Notes is %r" % (h.name, h.cli("note", "show")))
            check(wait_for(lambda: h.cli("note", "show", "Notes (conflict)") == "X1\n", 60, 0.5),
                  "%s: the conflict copy is %r" % (h.name, h.cli("note", "show",
                                                                "Notes (conflict)")))
        # The state counts the copy that was made (and the one that came in).
        check(all(int(h.field("notepad-cloud", "conflict-copies") or 0) >= 1
                  for h in (ann, second)), "conflict copies counted: %r / %r" %
              (ann.field("notepad-cloud", "conflict-copies"),
               second.field("notepad-cloud", "conflict-copies")))

        # The service tells the other computer of a new version at once.
        check(ann.cli("note", "add", "Z1") == "Added to Notes\n", "ann: note add Z1")
        take(ann)
        check(wait_for(lambda: second.cli("note", "show") == "Y1\nZ1\n", 60),
              "the other computer took Z1 at once: %r" % second.cli("note", "show"))

        for h in (ann, second):
            for folder, want in ((("config", "cloud"), 0o777 & ~umask),
                                 (("state", "notes"), 0o700), (("state", "notepad-cloud"), 0o700)):
                path = os.path.join(h.home, *folder)
                check(mode(path) == want, "%s: %s is %o" % (h.name, path, mode(path)))
        spool = os.path.join(ann.home, "state", "notepad-cloud", "kivoterm-notepad.up")
        check(os.path.exists(spool) and mode(spool) == 0o644,
              "the upload spool's mode (it holds the sealed stream only)")
    finally:
        for h in (ann, second):
            if h:
                h.stop()
        if service:
            service.stop()
        shutil.rmtree(root, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
