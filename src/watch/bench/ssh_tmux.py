#!/usr/bin/python3
# The reference of the watch benchmark: the same session watched the usual way, `ssh` to a
# private sshd on 127.0.0.1 (started here as a process of its own, with its own host and user
# keys) running `tmux attach` on an 80 x 24 terminal, the command started in the tmux session
# once attached. Counts the bytes sshd sends to the client through a counting relay.
# Usage: ssh_tmux.py top SECONDS | ssh_tmux.py cat FILE
# Prints: "bytes N seconds S".
import os
import pty
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import fcntl
import threading
import time


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Relay:
    """127.0.0.1:listen -> 127.0.0.1:target, counting what comes back from the target."""

    def __init__(self, target):
        self.down = 0
        self.lock = threading.Lock()
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.port = self.sock.getsockname()[1]
        self.target = target
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        client, _ = self.sock.accept()
        server = socket.create_connection(("127.0.0.1", self.target))
        for a, b, down in ((client, server, False), (server, client, True)):
            threading.Thread(target=self.pipe, args=(a, b, down), daemon=True).start()

    def pipe(self, a, b, down):
        try:
            while True:
                data = a.recv(65536)
                if not data:
                    break
                if down:
                    with self.lock:
                        self.down += len(data)
                b.sendall(data)
        except OSError:
            pass
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def bytes(self):
        with self.lock:
            return self.down


def main():
    mode = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="watch-ssh-")
    sshd = None
    client = None
    tmux_sock = os.path.join(tmp, "tmux.sock")
    try:
        for name in ("host", "user"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                            os.path.join(tmp, name)], check=True)
        shutil.copy(os.path.join(tmp, "user.pub"), os.path.join(tmp, "authorized_keys"))
        port = free_port()
        with open(os.path.join(tmp, "sshd_config"), "w") as f:
            f.write("Port %d\nListenAddress 127.0.0.1\nHostKey %s/host\n"
                    "AuthorizedKeysFile %s/authorized_keys\nPidFile %s/sshd.pid\n"
                    "UsePAM no\nStrictModes no\nPermitRootLogin yes\n"
                    "PasswordAuthentication no\nLogLevel QUIET\n" % (port, tmp, tmp, tmp))
        sshd = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f",
                                 os.path.join(tmp, "sshd_config")], stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), 0.2).close()
                break
            except OSError:
                time.sleep(0.05)
        env = dict(os.environ, TERM="xterm-256color")
        subprocess.run(["tmux", "-S", tmux_sock, "-f", "/dev/null", "new-session", "-d", "-x",
                        "80", "-y", "24", "sh"], check=True, env=env)
        relay = Relay(port)
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        user = os.environ.get("USER") or "root"
        client = subprocess.Popen(
            ["ssh", "-q", "-tt", "-p", str(relay.port), "-i", os.path.join(tmp, "user"),
             "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
             "-o", "Compression=no", "%s@127.0.0.1" % user,
             "TERM=xterm-256color tmux -S %s attach" % tmux_sock],
            stdin=slave, stdout=slave, stderr=slave, env=env, start_new_session=True)
        os.close(slave)
        stop = threading.Event()

        def drain():
            while not stop.is_set():
                r, _, _ = select.select([master], [], [], 0.1)
                if r:
                    try:
                        os.read(master, 65536)
                    except OSError:
                        break
        threading.Thread(target=drain, daemon=True).start()
        time.sleep(2.0)  # logged in and attached
        start_bytes = relay.bytes()
        t0 = time.monotonic()
        if mode == "top":
            command = "top -d 1"
        else:
            command = "cat %s" % sys.argv[2]
        subprocess.run(["tmux", "-S", tmux_sock, "send-keys", command, "Enter"], check=True)
        if mode == "top":
            time.sleep(float(sys.argv[2]))
        else:
            # Until the screen has been still for a second after cat returned.
            started = time.monotonic()
            while time.monotonic() - started < 2:
                cmd = subprocess.run(["tmux", "-S", tmux_sock, "display", "-p",
                                      "#{pane_current_command}"],
                                     capture_output=True, text=True).stdout.strip()
                if cmd != "sh":
                    break
                time.sleep(0.02)
            while True:
                time.sleep(0.2)
                cmd = subprocess.run(["tmux", "-S", tmux_sock, "display", "-p",
                                      "#{pane_current_command}"],
                                     capture_output=True, text=True).stdout.strip()
                if cmd == "sh":
                    break
            last = relay.bytes()
            while True:
                time.sleep(1.0)
                now = relay.bytes()
                if now == last:
                    break
                last = now
        seconds = time.monotonic() - t0
        print("bytes %d seconds %.3f" % (relay.bytes() - start_bytes, seconds))
        stop.set()
    finally:
        subprocess.run(["tmux", "-S", tmux_sock, "kill-server"], stderr=subprocess.DEVNULL)
        if client:
            client.terminate()
            client.wait()
        if sshd:
            sshd.terminate()
            sshd.wait()
        shutil.rmtree(tmp, ignore_errors=True)


main()
