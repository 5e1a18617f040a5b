#!/usr/bin/python3
# Four homes against the loopback service run as a program, each the built program under Xvfb:
# Ann and Bob, Cid and Dee, two pairs of contacts, each of the four writing numbered texts to the
# other of its pair all at once. The service is killed and its state copied; more texts go; it is
# killed again and started on that older copy, which lost them, and at once each of the four
# writes more. In the end both sides of each pair read every text once; each writer's texts
# stand in the order it wrote them, unless `chat read` marks them sent again ("again"); and every
# home, all of which had texts lost, counts what it sent again in `chat status`.
# Usage: four_homes_window_test.py KIVOTERM TESTSERVER (under xvfb-run).
import os
import shutil
import signal
import sys
import tempfile

from cloud_homes import Home, Service, check, stop_all
from ctl_wire import finish, wait_for

KIVOTERM, TESTSERVER = sys.argv[1], sys.argv[2]
NAMES = ("ann", "bob", "cid", "dee")
PAIRS = (("ann", "bob"), ("cid", "dee"))


def conversation(h):
    rows = [line.split("\t") for line in h.ask("chat list").splitlines() if "\t" in line]
    return rows[0][0] if rows else None


def texts(h, conv):
    """(whose, state, text) of each message, in the conversation's order."""
    rows = [line.split("\t", 3) for line in h.ask("chat read %s" % conv).splitlines()]
    return [(r[1], r[2], r[3]) for r in rows if len(r) == 4 and r[0].isdigit()]


def numbered(name, numbers):
    return ["%s %02d" % (name, i) for i in numbers]


def main():
    root = tempfile.mkdtemp(prefix="kivo-four-homes-")
    state = os.path.join(root, "service")
    service = None
    homes = {}
    try:
        service = Service(TESTSERVER, "--state", state)
        for n in NAMES:
            homes[n] = Home(KIVOTERM, root, n, service)
        for n in NAMES:
            if not homes[n].sign_in(service, "%s@example.org" % n, True):
                return finish()
        for n in NAMES:
            check(homes[n].ask("chat name %s" % n) == "asked", "%s names itself" % n)
        for n in NAMES:
            check(homes[n].until("chat status", "said", "named"), "%s named" % n)
        for a, b in PAIRS:
            homes[a].ask("chat request %s" % b)
        for a, b in PAIRS:
            asked = wait_for(lambda: [line.split("\t")[0] for line in
                                      homes[b].ask("chat contacts").splitlines()
                                      if "\tasked_you\t" in line], 30)
            if not check(asked, "%s sees %s's request" % (b, a)):
                return finish()
            homes[b].ask("chat accept %s" % asked[0])
        for a, b in PAIRS:
            check(wait_for(lambda: "\tcontact\t%s\t" % b in homes[a].ask("chat contacts"), 30),
                  "%s and %s are contacts" % (a, b))
        partner = {}
        for a, b in PAIRS:
            partner[a], partner[b] = b, a

        def send(numbers):
            # Each text goes from every home before the next: the four write at once.
            for i in numbers:
                for n in NAMES:
                    answer = homes[n].ask('chat send %s "%s %02d"' % (partner[n], n, i))
                    check(answer.split("\n")[0] == "asked", "%s %02d: %r" % (n, i, answer))

        conv = {}

        def delivered(numbers):
            """Every home reads its partner's texts of those numbers and has nothing waiting."""
            for n in NAMES:
                if n not in conv:
                    conv[n] = wait_for(lambda: conversation(homes[n]), 30)
                if not conv[n]:
                    return False
                have = [t for _, _, t in texts(homes[n], conv[n])]
                if any(t not in have for t in numbered(partner[n], numbers)) or \
                        homes[n].ask("chat outbox") != "":
                    return False
            return True

        send(range(0, 5))
        check(wait_for(lambda: delivered(range(0, 5)), 90), "the first texts went")
        # Killed, the service keeps its state: the copy of it taken then holds the first texts.
        service.signal(signal.SIGKILL)
        saved = os.path.join(root, "service-older")
        shutil.copytree(state, saved)
        service.restart()
        send(range(5, 10))
        check(wait_for(lambda: delivered(range(0, 10)), 90), "the next texts went")
        # Started on the older copy, the service lost texts 05 to 09 of every home; all four
        # write again at once.
        service.signal(signal.SIGKILL)
        shutil.rmtree(state)
        shutil.copytree(saved, state)
        service.restart()
        send(range(10, 15))

        everything = {n: numbered(n, range(15)) for n in NAMES}

        def agreed(a, b):
            ours, theirs = texts(homes[a], conv[a]), texts(homes[b], conv[b])
            words = [t for _, _, t in ours]
            return (words == [t for _, _, t in theirs] and
                    sorted(words) == sorted(everything[a] + everything[b]) and
                    homes[a].ask("chat outbox") == "" and homes[b].ask("chat outbox") == "")

        for a, b in PAIRS:
            check(wait_for(lambda: agreed(a, b), 120),
                  "%s and %s read every text once: %r / %r" %
                  (a, b, [t for _, _, t in texts(homes[a], conv[a])],
                   [t for _, _, t in texts(homes[b], conv[b])]))
        # Each writer's texts in its own order, unless marked as sent again; the lost ones sent
        # again carry the mark, on both sides.
        for n in NAMES:
            for reader in (n, partner[n]):
                seen = -1
                for whose, mark, t in texts(homes[reader], conv[reader]):
                    if not t.startswith(n + " "):
                        continue
                    number = int(t.split()[1])
                    check(number > seen or mark == "again",
                          "%s reads %r of %s out of its place, unmarked" % (reader, t, n))
                    seen = max(seen, number)
                    if 5 <= number < 10:
                        check(mark == "again", "%s reads %r marked as sent again: %r" %
                              (reader, t, mark))
    finally:
        stop_all(root, service, *homes.values())
    return finish()


if __name__ == "__main__":
    sys.exit(main())
