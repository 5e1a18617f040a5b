#!/usr/bin/python3
# The built program under Xvfb, signed in, quits at each moment of its cloud connection's
# making, each seen from outside before the quit: while it dials (a service whose queue is full
# drops its first packet), in the handshake (a service that took the connection and read its
# first message says nothing), after a failed attempt, in its back-off (a service that closes
# every connection at once), and connected to the loopback service; by SIGTERM, and once by
# closing its window. Every quit ends with status 0 and no crash report, so the client's
# threads end before what they use (the crypto library among them) goes, and under
# AddressSanitizer they leave nothing behind.
# Usage: quit_window_test.py KIVOTERM TESTSERVER (under xvfb-run).
import glob
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading

from cloud_homes import Home, Service, check, stop_all
from ctl_wire import finish, wait_for

KIVOTERM, TESTSERVER = sys.argv[1], sys.argv[2]


class Peer:
    """A loopback service that never answers. "full": its queue of none holds one connection,
    so a new one's first packet is dropped; "silent": takes every connection and reads what
    comes; "closes": takes every connection and closes it at once."""

    def __init__(self, mode):
        self.mode, self.taken, self.heard, self.held = mode, 0, 0, []
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.sock.listen(0 if mode == "full" else 8)
        if mode == "full":
            self.held.append(socket.create_connection(("127.0.0.1", self.port)))
        else:
            threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.taken += 1
            if self.mode == "closes":
                conn.close()
                continue
            self.held.append(conn)
            if conn.recv(512):
                self.heard += 1

    def dialled(self):
        """A connection to this port whose first packet is unanswered (SYN_SENT)."""
        with open("/proc/net/tcp") as f:
            return any(line.split()[2].endswith(":%04X" % self.port) and
                       line.split()[3] == "02" for line in f.readlines()[1:])

    def close(self):
        for s in self.held + [self.sock]:
            s.close()


def crashes(h):
    return sorted(glob.glob(os.path.join(h.home, "state", "crashes", "crash-*")))


def quit_by_window(h):
    """Closes the program's only window, as its close button does; its exit status."""
    first = (h.ask("window list").splitlines() or [""])[0].split("\t")[0].rstrip("*")
    check(first != "", "a window to close")
    h.ask("window close %s --force" % first)
    try:
        return h.proc.wait(60)
    except subprocess.TimeoutExpired:
        return h.kill(signal.SIGKILL)


def main():
    root = tempfile.mkdtemp(prefix="kivo-quit-")
    service = ann = None
    try:
        service = Service(TESTSERVER)
        ann = Home(KIVOTERM, root, "ann", service)
        ann.sign_in(service, "ann@example.org", True)
        check(ann.until("account", "online", "true"), "online")
        check(ann.kill(signal.SIGTERM) == 0, "a quit while connected")
        address = ann.env["KIVOTERM_CLOUD_ADDR"]
        moments = (("full", "dialling", Peer.dialled, False),
                   ("silent", "in the handshake", lambda p: p.heard >= 1, False),
                   ("silent", "in the handshake, its window closed", lambda p: p.heard >= 1,
                    True),
                   ("closes", "backing off after a failed attempt", lambda p: p.taken >= 2,
                    False))
        for mode, moment, seen, by_window in moments:
            peer = Peer(mode)
            ann.env["KIVOTERM_CLOUD_ADDR"] = "127.0.0.1:%d" % peer.port
            had = crashes(ann)
            ann.restart()
            if check(wait_for(lambda: seen(peer), 60), "never %s" % moment):
                status = quit_by_window(ann) if by_window else ann.kill(signal.SIGTERM)
                check(status == 0, "a quit %s: status %s" % (moment, status))
            else:
                ann.kill(signal.SIGKILL)
            check(crashes(ann) == had, "no crash report after a quit %s" % moment)
            peer.close()
        ann.env["KIVOTERM_CLOUD_ADDR"] = address
        ann.restart()
        check(ann.until("account", "online", "true"), "online again, nothing lost")
    finally:
        stop_all(root, service, ann)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
