#!/usr/bin/python3
"""Keystroke-to-redraw times of the interactive shell beside bash with readline, both driven
through the same pseudo-terminal harness:

- typing at the start of a 200-character line (every key redraws the rest of the line);
- an incremental reverse search over 100,000 history entries whose only match is the oldest.

A time runs from the write of a key to the last byte the shell writes for it (the end of the
burst is found by 5 ms of silence, which is not counted).

Usage: interactive_bench.py KIVOSH [ROUNDS]
"""
import fcntl
import os
import pty
import select
import shutil
import statistics
import struct
import sys
import tempfile
import termios
import time

QUIET = 0.005
CLEAR = b'\x05\x15'  # end of line, then kill back to its start


class Shell:
    def __init__(self, argv, env, home):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(home)
            os.execve(argv[0], argv, env)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack('HHHH', 50, 250, 0, 0))
        self.settle(1.0)

    def settle(self, quiet):
        """Reads until `quiet` seconds pass without output; the time of the last byte."""
        last = time.perf_counter()
        while True:
            r, _, _ = select.select([self.fd], [], [], quiet)
            if not r:
                return last
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return last
            if not data:
                return last
            last = time.perf_counter()

    def key(self, data, expect=None):
        """Time from the write to the last byte of the answer; with `expect`, the answer is
        complete only once those bytes came."""
        t0 = time.perf_counter()
        os.write(self.fd, data)
        if expect:
            seen = b''
            while expect not in seen:
                r, _, _ = select.select([self.fd], [], [], 10)
                if not r:
                    raise RuntimeError('no answer %r in %r' % (expect, seen[-300:]))
                seen += os.read(self.fd, 65536)
        return self.settle(QUIET) - t0

    def close(self):
        os.write(self.fd, CLEAR + b'exit\r')
        self.settle(0.3)
        try:
            os.waitpid(self.pid, 0)
        except ChildProcessError:
            pass
        os.close(self.fd)


def start(kind, kivosh, home, histfile):
    env = {'PATH': '/usr/bin:/bin', 'HOME': home, 'KIVOTERM_HOME': home, 'TERM': 'xterm',
           'INPUTRC': '/dev/null', 'PS1': '$ ', 'HISTFILE': histfile, 'HISTSIZE': '200000',
           'HISTFILESIZE': '200000', 'LANG': 'C.UTF-8'}
    if kind == 'kivosh':
        return Shell([kivosh], env, home)
    return Shell(['/bin/bash', '--norc', '--noprofile', '-i'], env, home)


def typing(sh, rounds):
    sh.key(CLEAR + b'x' * 200)
    sh.key(b'\x01')
    times = []
    for i in range(rounds):
        times.append(sh.key(b'a'))
    sh.key(CLEAR)
    return times


def search(sh, rounds):
    times = []
    for _ in range(rounds):
        # Only the oldest entry holds "ne": the second letter scans the whole list.
        sh.key(b'\x12n')
        times.append(sh.key(b'e', b'edle-foo'))
        sh.key(b'\x07')
        sh.key(CLEAR)
    return times


def main():
    kivosh = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    home = tempfile.mkdtemp(prefix='kivosh-bench-')
    try:
        hist = os.path.join(home, 'hist')
        with open(hist, 'w') as f:
            f.write('echo needle-foo\n')
            for i in range(99999):
                f.write('echo entry %d with some words\n' % i)
        print('%-44s %12s %12s' % ('median ms (p90 ms)', 'kivosh', 'bash'))
        results = {}
        for kind in ('kivosh', 'bash'):
            shutil.copy(hist, hist + '.' + kind)
            sh = start(kind, kivosh, home, hist + '.' + kind)
            results[kind] = (typing(sh, rounds), search(sh, max(5, rounds // 4)))
            sh.close()
        for idx, name in ((0, 'key at the start of a 200-character line'),
                          (1, 'reverse search over 100,000 entries')):
            cells = []
            for kind in ('kivosh', 'bash'):
                t = sorted(results[kind][idx])
                cells.append('%6.2f (%5.2f)' % (statistics.median(t) * 1000, t[int(len(t) * 0.9) - 1] * 1000))
            print('%-44s %12s %12s' % (name, cells[0], cells[1]))
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == '__main__':
    main()
