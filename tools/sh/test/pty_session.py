"""A shell driven through a pseudo-terminal, as a person at a terminal would drive it: lines
typed, Ctrl+Z and Ctrl+C pressed, output read until a prompt or a text shows up. Used by the job
control tests, with bash as the oracle for the cases where the two shells must agree.

The output is kept as the lines a terminal would show: reports to the terminal and cursor moves
are dropped, and a line editor's redraw (carriage return, clear to the end) replaces the line
it redraws, so a line typed into kivosh's editor reads like one echoed by bash."""

import os
import pty
import re
import select
import signal
import time

PROMPT = "PS1> "

TOKEN = re.compile(
    r"\x1b\][^\x07\x1b]*(?:\x1b\\|\x07)"  # a report to the terminal
    r"|\x1b\[[0-?]*[ -/]*[@-~]"  # a control sequence
    r"|\r+\n|\r|\x1b|[^\x1b\r]+"
)


class Session:
    def __init__(self, argv, env_extra=None, cwd=None):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.environ.get("HOME", "/tmp"),
            "TERM": "dumb",
            "PS1": PROMPT,
            "LANG": "C.UTF-8",
        }
        env.update(env_extra or {})
        pid, fd = pty.fork()
        if pid == 0:
            if cwd:
                os.chdir(cwd)
            os.execve(argv[0], argv, env)
        self.pid = pid
        self.fd = fd
        self.out = ""
        self.mark = 0
        self.pending = ""

    def read_some(self, timeout):
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            return False
        if not data:
            return False
        self.add(data.decode("utf-8", "replace"))
        return True

    def add(self, text):
        text = self.pending + text
        self.pending = ""
        at = 0
        while at < len(text):
            tok = TOKEN.match(text, at)
            t = tok.group(0)
            # An escape sequence or a line end cut by the read: the rest has not come yet.
            if (t == "\x1b" and len(text) - at < 256) or (t == "\r" and tok.end() == len(text)):
                self.pending = text[at:]
                return
            at = tok.end()
            if t.endswith("J") and t.startswith("\x1b["):
                # The mark stays: the redraw writes the same prompt over the same place.
                self.out = self.out[: self.out.rfind("\n") + 1]
            elif t[0] == "\x1b" or t == "\r":
                continue
            elif t[0] == "\r":
                self.out += "\n"
            else:
                self.out += t

    def expect(self, pattern, timeout=10.0):
        """Reads until the regular expression matches after the last match; the match."""
        rx = re.compile(pattern)
        end = time.monotonic() + timeout
        while True:
            m = rx.search(self.out, self.mark)
            if m:
                self.mark = m.end()
                return m
            left = end - time.monotonic()
            if left <= 0 or not self.read_some(left):
                if time.monotonic() >= end:
                    raise AssertionError(
                        "timed out waiting for %r; output so far:\n%s" % (pattern, self.out)
                    )

    def prompt(self, timeout=10.0):
        return self.expect(re.escape(PROMPT), timeout)

    def send(self, text):
        os.write(self.fd, text.encode())

    def line(self, text):
        self.send(text + "\n")

    def run(self, text, timeout=10.0):
        """Types a line and waits for the next prompt; the output between the two."""
        self.line(text)
        start = self.mark
        self.prompt(timeout)
        chunk = self.out[start : self.mark - len(PROMPT)]
        # The terminal echoes the typed line first.
        if chunk.startswith(text + "\n"):
            chunk = chunk[len(text) + 1 :]
        return chunk

    def foreground_group(self):
        return os.tcgetpgrp(self.fd)

    def close(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            os.waitpid(self.pid, 0)
        except ChildProcessError:
            pass
        os.close(self.fd)
