#!/usr/bin/python3
# The windows of app_watch_lag_bench, under the bench's X server (DISPLAY): the loopback cloud
# service, Ann and Bob (two runs of the built program, each with its own home, signed up and
# contacts), Ann's split shared with Bob, who watches it; beside them a tmux session with one
# xterm attached to it and another attached read-only (`tmux attach -r`). Prints one line per
# window ("ann ID", "bob ID", "tmux ID", "tmux_ro ID", X window ids in decimal), then "ready",
# and keeps everything running until its standard input closes.
# Usage: watch_lag_setup.py KIVOTERM TESTSERVER
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "kivocloud", "test"))

from cloud_homes import Home, Service, stop_all  # noqa: E402
from ctl_wire import end, wait_for, windows_of  # noqa: E402


def fail(why):
    print("failed %s" % why, flush=True)
    sys.exit(1)


def main():
    kivoterm, testserver = sys.argv[1], sys.argv[2]
    root = tempfile.mkdtemp(prefix="kivo-watch-lag-")
    service = ann = bob = None
    xterms = []
    sock = os.path.join(root, "tmux.sock")
    try:
        service = Service(testserver, "--state", os.path.join(root, "service"))
        ann = Home(kivoterm, root, "ann", service)
        bob = Home(kivoterm, root, "bob", service)
        if not (ann.sign_in(service, "ann@example.org", True) and
                bob.sign_in(service, "bob@example.org", True)):
            fail("sign-in")
        bob.ask("chat name bobcat")
        bob.until("chat status", "said", "named")
        ann.ask("chat request bobcat")
        asked = wait_for(lambda: [line.split("\t")[0] for line in
                                  bob.ask("chat contacts").splitlines()
                                  if "\tasked_you\t" in line], 30)
        if not asked:
            fail("contact request")
        bob.ask("chat accept %s" % asked[0])
        if not wait_for(lambda: "\tcontact\tbobcat\t" in ann.ask("chat contacts"), 30):
            fail("contacts")
        split = ann.splits()[0]
        if not wait_for(lambda: ann.ask("watch %s share --to bobcat" % split)
                        .startswith("Invitation sent to "), 30):
            fail("share")
        bob_split = bob.splits()[0]
        if not wait_for(lambda: bob.ask("watch %s invites" % bob_split).strip(), 30):
            fail("invitation")
        if not bob.ask("watch %s accept" % bob_split).startswith("Watching "):
            fail("accept")
        if not wait_for(lambda: ann.field("watch %s status" % split, "joined") == "yes", 30):
            fail("join")
        ann.ask('type %s "clear\\n"' % split)

        # The peer: one tmux session, typed into through one attached client and watched
        # through another, read-only, both in xterms of the same size.
        tmux = ["tmux", "-S", sock, "-f", "/dev/null"]
        subprocess.run(tmux + ["new-session", "-d", "-s", "bench", "-x", "80", "-y", "24",
                               "env", "PS1=$ ", "/bin/sh"], check=True)
        for ro in (False, True):
            args = ["xterm", "-geometry", "80x24", "-e", *tmux, "attach", "-t", "bench"]
            if ro:
                args.insert(-2, "-r")
            xterms.append(subprocess.Popen(args, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL))
        ids = {"ann": ann.first_window(), "bob": bob.first_window()}
        for name, proc in zip(("tmux", "tmux_ro"), xterms):
            found = windows_of(proc.pid, 60)
            ids[name] = found[0] if found else None
        if not all(ids.values()):
            fail("windows %r" % ids)
        for name, wid in ids.items():
            print("%s %s" % (name, wid), flush=True)
        print("ready", flush=True)
        sys.stdin.read()
    finally:
        for x in xterms:
            end(x)
        subprocess.run(["tmux", "-S", sock, "kill-server"], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        stop_all(root, service, ann, bob)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
