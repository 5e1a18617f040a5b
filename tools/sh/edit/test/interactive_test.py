#!/usr/bin/python3
"""The interactive shell driven through a pseudo-terminal: the loop's reports to the terminal,
end of input at a continuation line and running out of memory (beside bash), emacs editing,
redraws read through a terminal emulator (and what they cost beside bash), incremental search,
history expansion beside bash, the history file, and the terminal's settings after each line
and after a SIGTERM.

Usage: interactive_test.py KIVOSH
"""
import base64
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import pyte

KIVOSH = None
TIOCGPTN = 0x80045430  # the pair's number, for the shell's side
MARK_B = b'\x1b]133;B\x1b\\'


class Session:
    """One kivosh in a pseudo-terminal of the given size."""

    def __init__(self, home, env=None, cols=80, rows=24, args=(), name='kivosh'):
        self.home = home
        base = {
            'PATH': '/usr/bin:/bin',
            'HOME': home,
            'KIVOTERM_HOME': home,
            'PS1': '$ ',
            'HOSTNAME': 'h',
            'TERM': 'xterm',
            'INPUTRC': '/dev/null',
            'LANG': 'C.UTF-8',
        }
        base.update(env or {})
        base = {k: v for k, v in base.items() if v is not None}  # None leaves a variable out
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(home)
            os.execve(KIVOSH, [name, *args], base)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack('HHHH', rows, cols, 0, 0))
        os.set_blocking(self.fd, False)
        self.out = b''
        self.status = None
        # What a terminal of that size shows.
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.wait_for(b'\x1b]133;B\x1b\\')

    def pump(self, seconds):
        end = time.time() + seconds
        while time.time() < end:
            r, _, _ = select.select([self.fd], [], [], 0.02)
            if not r:
                continue
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return False
            if not data:
                return False
            self.out += data
            self.stream.feed(data)
        return True

    def until(self, done, timeout=10):
        """Reads until done() holds (or the time runs out: the caller's check then tells)."""
        end = time.time() + timeout
        while not done() and time.time() < end:
            if not self.pump(0.02):
                return

    def wait_foreground(self, name, timeout=10):
        """Reads until a child of the shell named `name` runs as the terminal's foreground
        process group (so a key's signal reaches it, not the shell in between)."""
        end = time.time() + timeout
        while time.time() < end:
            for entry in os.listdir('/proc'):
                if not entry.isdigit():
                    continue
                try:
                    with open('/proc/%s/stat' % entry) as f:
                        stat = f.read()
                except OSError:
                    continue
                comm = stat[stat.find('(') + 1:stat.rfind(')')]
                fields = stat[stat.rfind(')') + 2:].split()
                # state, ppid, pgrp, session, tty, foreground group of the tty
                if (comm == name and fields[0] != 'T' and int(fields[1]) == self.pid
                        and int(fields[2]) == int(fields[5])):
                    return
            if not self.pump(0.02):
                raise AssertionError('shell ended waiting for %r in the foreground' % name)
        raise AssertionError('timed out waiting for %r in the foreground' % name)

    def cpu_times(self):
        """The processor time (user and system, in seconds) of the shell and each process below
        it, by process id."""
        stats = {}
        for entry in os.listdir('/proc'):
            if entry.isdigit():
                try:
                    with open('/proc/%s/stat' % entry) as f:
                        stats[int(entry)] = f.read().rsplit(')', 1)[1].split()
                except OSError:
                    pass
        # state, ppid, ..., utime and stime (fields 14 and 15 of the whole line)
        below = {self.pid}
        grew = True
        while grew:
            grew = False
            for pid, fields in stats.items():
                if pid not in below and int(fields[1]) in below:
                    below.add(pid)
                    grew = True
        tick = os.sysconf('SC_CLK_TCK')
        return {pid: (int(stats[pid][11]) + int(stats[pid][12])) / tick
                for pid in below if pid in stats}

    def wait_looping(self, before, timeout=30):
        """Reads until the shell or a process below it has run 50 ms more on the processor than
        `before` (cpu_times' answer) says: a loop of shell code, since what comes before it on
        its line takes far less."""
        end = time.time() + timeout
        while time.time() < end:
            if any(t - before.get(pid, 0) >= 0.05 for pid, t in self.cpu_times().items()):
                return
            if not self.pump(0.02):
                raise AssertionError('shell ended waiting for its loop')
        raise AssertionError('timed out waiting for the loop to run')

    def quiet(self, seconds=0.5, limit=10):
        """Reads until the shell has written nothing for the given time (or the limit)."""
        end = time.time() + limit
        while time.time() < end:
            before = len(self.out)
            if not self.pump(seconds):
                return
            if len(self.out) == before:
                return

    def rows(self):
        return [line.rstrip() for line in self.screen.display]

    def wait_screen(self, text, timeout=10):
        """Reads until some row of the screen shows the text."""
        end = time.time() + timeout
        while not any(text in row for row in self.rows()):
            if time.time() > end:
                raise AssertionError('timed out waiting for %r on the screen:\n%s'
                                     % (text, '\n'.join(self.rows())))
            if not self.pump(0.02):
                raise AssertionError('shell ended waiting for %r' % text)

    def wait_for(self, pattern, start=0, timeout=10):
        """Reads until the bytes (or regex) appear after offset start; their end offset."""
        end = time.time() + timeout
        while True:
            if isinstance(pattern, bytes):
                at = self.out.find(pattern, start)
                if at >= 0:
                    return at + len(pattern)
            else:
                m = pattern.search(self.out, start)
                if m:
                    return m.end()
            if time.time() > end:
                raise AssertionError('timed out waiting for %r in %r' % (pattern, self.out[start:][-400:]))
            if not self.pump(0.02):
                raise AssertionError('shell ended waiting for %r in %r' % (pattern, self.out[start:][-400:]))

    def keys(self, *chunks, settle=0.05):
        # Writes never block: the shell's echo is read while a long text goes in, or both
        # sides could wait on each other with the terminal full both ways.
        for c in chunks:
            while c:
                try:
                    c = c[os.write(self.fd, c):]
                except BlockingIOError:
                    self.pump(0.01)
            self.pump(settle)

    def command(self, *chunks, timeout=10):
        """Types the keys (the last ones accept the line) and gives the command's output."""
        start = len(self.out)
        self.keys(*chunks)
        begin = self.wait_for(b'\x1b[?2004l', start, timeout)
        end = self.wait_for(re.compile(rb'\x1b\]133;D;\d+\x1b\\'), begin, timeout)
        self.wait_for(b'\x1b]133;B\x1b\\', end)
        body = self.out[begin:end]
        body = re.sub(rb'\x1b\]133;D;\d+\x1b\\$', b'', body)
        return body.replace(b'\x1b]133;C\x1b\\', b'')

    def finish(self, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            pid, st = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = os.waitstatus_to_exitcode(st)
                self.pump(0.1)
                os.close(self.fd)
                return self.status
            self.pump(0.05)
        os.kill(self.pid, signal.SIGKILL)
        raise AssertionError('shell did not end')


class Base(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix='kivosh-it-')

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)


class Loop(Base):
    def test_reports_in_order(self):
        s = Session(self.home, {'KIVOTERM_RECORDS_HISTORY': '1'})
        s.keys(b'echo hi\r')
        s.keys(b'false\r')
        s.keys(b'\x04')
        self.assertEqual(s.finish(), 1)
        cwd = os.path.realpath(self.home).encode()
        want = [b'\x1b]7;file://h' + cwd + b'\x1b\\', b'\x1b]133;A\x1b\\', b'\x1b]133;B\x1b\\',
                b'\x1b]6973;cmd;ZWNobyBoaQ==\x1b\\', b'\x1b]133;C\x1b\\', b'hi\r\n',
                b'\x1b]133;D;0\x1b\\', b'\x1b]133;D;1\x1b\\']
        at = 0
        for w in want:
            found = s.out.find(w, at)
            self.assertGreaterEqual(found, 0, 'missing %r after %d in %r' % (w, at, s.out))
            at = found + len(w)
        self.assertRegex(s.out[at:], rb'exit\r+\n$')

    def test_command_records(self):
        # A line led by a blank (a tab comes by a paste) is recorded as one blank; any other
        # line is sent whole, however long, whatever non-empty value the variable has; an empty
        # one sends no record, only C.
        long_line = b'echo ' + b'x' * 48200
        for records, line, want in ((b'1', b' echo a', b'IA=='), (b'1', b'\x1b[200~\techo a\x1b[201~', b'IA=='),
                                    (b'0', b'echo a', b'ZWNobyBh'), (b'1', long_line, base64.b64encode(long_line)),
                                    (b'yes', b'echo a', b'ZWNobyBh'), (b'', b'echo a', None)):
            with self.subTest(records=records, line=line[:12]):
                s = Session(self.home, {'KIVOTERM_RECORDS_HISTORY': records.decode()})
                start = len(s.out)
                s.command(line, b'\r', timeout=60)
                got = s.out[start:]
                self.assertIn(b'\x1b]133;C\x1b\\', got)
                marks = re.findall(rb'\x1b\]6973;cmd;([^\x1b]*)\x1b\\', got)
                self.assertEqual(marks, [want] if want else [])
                s.keys(b'exit\r')
                s.finish()

    def test_closing_words_are_errors_not_continuations(self):
        s = Session(self.home)
        for line in (b'echo )', b'done'):
            out = s.command(line + b'\r')
            self.assertIn(b'yntax error', out)
            self.assertNotIn(b'> ', out)
        s.keys(b'exit\r')
        s.finish()


    def test_end_of_input_at_a_continuation_line(self):
        # Ctrl+D at PS2 ends the shell as at PS1: "exit", the last command's status, and the
        # unfinished command is not run.
        for unfinished in (b'if true; then\r', b"echo 'a\r"):
            with self.subTest(unfinished):
                s = Session(self.home, {'PS2': 'more> '})
                s.command(b'false\r')
                start = len(s.out)
                s.keys(unfinished)
                s.wait_for(b'more> ', start)
                s.keys(b'\x04')
                self.assertEqual(s.finish(), 1)
                self.assertRegex(s.out[start:], rb'exit\r+\n$')
                self.assertNotIn(b'rror', s.out[start:])

    def test_out_of_memory_leaves_the_shell_running(self):
        # The sanitizer build has its own allocator: it is told to fail large requests; a plain
        # build gets an address-space limit.
        with open(KIVOSH, 'rb') as f:
            sanitized = b'__asan_init' in f.read()
        env = {'ASAN_OPTIONS': 'allocator_may_return_null=1:max_allocation_size_mb=64'}
        s = Session(self.home, env if sanitized else None)
        if not sanitized:
            s.command(b'set -o ksh; ulimit -v 400000; set +o ksh\r')
        s.command(b'set -- top; g() { local inner=1; set -- p q; x=$x$x$x$x; g; }\r')
        out = s.command(b'x=aaaaaaaaaaaaaaaa; g; echo not reached\r', timeout=60)
        self.assertIn(b'kivosh: out of memory', out)
        self.assertNotIn(b'not reached', out)
        # Back where the command started: the function's local and parameters are gone.
        self.assertEqual(s.command(b'echo $? "$*" ${inner-unset}\r').strip(), b'2 top unset')
        out = s.command(b'(x=$x$x$x$x$x$x$x$x$x$x$x$x$x$x$x$x); echo sub=$?\r', timeout=60)
        self.assertIn(b'sub=2', out)
        s.keys(b'x=; exit\r')
        self.assertEqual(s.finish(), 0)


class Hooks(Base):
    """The shell takes its settings from shell.ini alone: no rc file, no hooks of other shells."""

    def test_env_file_prompt_command_and_ps0_do_nothing(self):
        with open(os.path.join(self.home, 'rc'), 'w') as f:
            f.write('echo "rc""-read"; x=from-rc\n')
        s = Session(self.home, {'ENV': '$HOME/rc', 'PROMPT_COMMAND': 'echo "prompt""-cmd"',
                                'PS0': '<ps0>'}, name='bash')
        self.assertEqual(s.command(b'echo "[${x-unset}]"\r').strip(), b'[unset]')
        s.command(b'true\r')
        s.keys(b'exit\r')
        self.assertEqual(s.finish(), 0)
        for mark in (b'rc-read', b'prompt-cmd', b'<ps0>'):
            self.assertNotIn(mark, s.out)


class JobControl(Base):
    """Ctrl+C, Ctrl+Z and finished jobs through the loop, with the line editor on."""

    def run_until(self, s, line):
        """Types a line and waits for it to start running; the offset of the line's output."""
        start = len(s.out)
        s.keys(line + b'\r')
        s.wait_for(b'\x1b]133;C\x1b\\', start, timeout=30)
        return start

    # Lines that run until Ctrl+C: a program, shell code in the shell itself, shell code beside
    # a program in a pipeline, and shell code in a command substitution. None of them may end
    # the shell, and none may run the rest of its line. Each with the program that runs while
    # Ctrl+C comes (None: a loop of shell code, the shell's or a subshell's).
    INTERRUPTED = [
        (b'sleep 100; echo after', 'sleep'),
        (b'while :; do :; done; echo after', None),
        (b'while :; do :; done | cat; echo after', None),
        (b'x=$(while :; do :; done); echo after', None),
        (b'f() { while :; do :; done; }; f; echo after', None),
        # A trap taken away gives the shell back its own Ctrl+C, not the default that ends it.
        (b'trap : INT; trap - INT; while :; do :; done; echo after', None),
    ]

    def test_ctrl_c_returns_to_the_prompt(self):
        s = Session(self.home)
        for line, program in self.INTERRUPTED:
            with self.subTest(line):
                before = s.cpu_times()
                start = self.run_until(s, line)
                if program:
                    s.wait_foreground(program)
                else:
                    s.wait_looping(before)
                s.keys(b'\x03')
                end = s.wait_for(b'\x1b]133;D;130\x1b\\', start, timeout=30)
                s.wait_for(MARK_B, end)
                shown = re.sub(rb'\x1b\[[0-9;]*m', b'', s.out[start:end])
                self.assertNotIn(b'after', shown.replace(line, b''))
                self.assertEqual(s.command(b'echo $?\r').strip(), b'130')
        s.keys(b'exit\r')
        self.assertEqual(s.finish(), 0)

    def test_ctrl_c_drops_the_line_being_typed(self):
        # As bash: the typed line goes, "^C" and a fresh prompt, and $? is 130; in each of the
        # shell's identities, in vi mode (insert and command) and inside a search.
        for name in ('kivosh', 'bash', 'ksh'):
            for mode, keys in ((b'emacs', b'abc'), (b'vi', b'abc'), (b'vi', b'abc\x1b'),
                               (b'emacs', b'\x12ech')):
                with self.subTest(name=name, mode=mode, keys=keys):
                    s = Session(self.home, name=name)
                    s.command(b'set -o ' + mode + b'\r')
                    start = len(s.out)
                    s.keys(keys, b'\x03')
                    end = s.wait_for(re.compile(rb'\^C\r+\n'), start)
                    s.wait_for(MARK_B, end)
                    self.assertEqual(s.command(b'echo $?\r').strip(), b'130')
                    self.assertEqual(s.command(b'echo ok\r').strip(), b'ok')
                    s.keys(b'exit\r')
                    self.assertEqual(s.finish(), 0)

    def test_stop_resume_and_done_report(self):
        s = Session(self.home)
        # A job started at the terminal writes its number and process id there.
        started = s.command(b'sleep 0.3 &\r').strip()
        self.assertRegex(started, rb'^\[1\] \d+$')
        first = start = self.run_until(s, b'sleep 100')
        s.wait_foreground('sleep')
        s.keys(b'\x1a')
        end = s.wait_for(b'\x1b]133;D;148\x1b\\', start, timeout=30)
        self.assertIn(b'[2]+  Stopped                 sleep 100\r\n', s.out[start:end])
        # The background job ends meanwhile: reported once, before a prompt.
        job = int(started.split()[1])

        def ended():
            try:
                with open('/proc/%d/stat' % job) as f:
                    return f.read().rsplit(')', 1)[1].split()[0] == 'Z'
            except OSError:
                return True
        deadline = time.monotonic() + 30
        while not ended() and time.monotonic() < deadline:
            s.pump(0.05)
        self.assertTrue(ended())
        self.assertEqual(s.command(b'echo $?\r').strip(), b'148')
        s.command(b'true\r')
        self.assertEqual(s.out[first:].count(b'Done'), 1)
        self.assertRegex(s.out[first:], rb'\[1\]\+  Done {20}sleep 0\.3 *\r\n(\x1b\][^\x1b]*\x1b\\)*\x1b\]133;A')
        start = self.run_until(s, b'fg')
        s.wait_for(b'sleep 100\r\n', start)
        s.wait_foreground('sleep')
        s.keys(b'\x03')
        s.wait_for(b'\x1b]133;D;130\x1b\\', start, timeout=30)
        self.assertEqual(s.command(b'echo $?\r').strip(), b'130')
        self.assertEqual(s.command(b'jobs\r'), b'')
        s.keys(b'exit\r')
        self.assertEqual(s.finish(), 0)

    def test_shell_ini_prompt_and_keys(self):
        os.makedirs(os.path.join(self.home, 'config'))
        with open(os.path.join(self.home, 'config', 'shell.ini'), 'w') as f:
            f.write("[prompt]\nPS1='ini> '\n[shell]\nkeys=vi\n")
        inputrc = os.path.join(self.home, 'inputrc')
        with open(inputrc, 'w') as f:
            f.write('set editing-mode emacs\n')
        s = Session(self.home, {'PS1': None, 'INPUTRC': inputrc})
        self.assertIn(b'ini> ' + MARK_B, s.out)
        # shell.ini's editing mode holds over the init file's, from the first line on.
        self.assertEqual(s.command(b"set -o | grep '^vi '\r").strip(), b'vi              on')
        s.keys(b'exit\r')
        s.finish()


class Editing(Base):
    CASES = [
        # keys, what the command prints
        ([b'echo 12345678901234567890', b'\x18\x15', b'\r'], b'123456789012345'),
        ([b'echo one two three', b'\x1b\x7f', b'\x1b\x7f', b'\x19', b'\r'], b'one two three'),
        ([b'echo src dst', b'\x1bt', b'\r'], b'dst src'),
        ([b'echo hello_world-test', b'\x01', b'\x1bf', b'\x1bc', b'\r'], b'Hello_World-test'),
        ([b'echo abc', b'\x02\x02\x0b', b'\x05 x\x19', b'\r'], b'a xbc'),
        # The last word of the line before ("echo a xbc").
        ([b'echo a b', b'\x17\x17', b'\x1b.', b'\r'], b'xbc'),
        ([b'echo \xc3\xa9x', b'\x14', b'\r'], b'x\xc3\xa9'),
        ([b'echo abc def', b'\x1bb\x1bu', b'\r'], b'abc DEF'),
        ([b'echo ABC', b'\x01\x1bf\x1bl', b'\r'], b'abc'),
        # A typed x ends the kill run, so "two" and "x" are two ring entries: yank, yank-pop.
        ([b'echo one two', b'\x1b\x7f', b'x\x17', b'\x19\x1by', b'\r'], b'one two'),
        # Five ring entries; an argument typed between the yank and yank-pop still pops from
        # that yank: three entries older than the newest.
        ([b'echo ', b'a\x17b\x17c\x17d\x17e\x17', b'\x19\x1b3\x1by', b'\r'], b'b'),
        # insert-last-argument, then with -1 the same run goes on to the entry before.
        ([b'echo p q', b'\r'], b'p q'),
        ([b'echo ', b'\x1b.', b'\x1b-\x1b.', b'\r'], b'b'),
        ([b'echo one two', b'\r'], b'one two'),
        ([b'\x10', b'\r'], b'one two'),  # the previous command again
        ([b'echo x', b'\x1b#'], b''),  # accepted as a comment
    ]

    def test_emacs_commands(self):
        s = Session(self.home, {'INPUTRC': '/dev/null'})
        for keys, want in self.CASES:
            out = s.command(*keys)
            self.assertEqual(out.strip(), want, keys)
        s.keys(b'exit\r')
        s.finish()

    def test_external_editor_command_words(self):
        # Ctrl+X Ctrl+E: the editor command is split into words at white space (a line feed
        # too), the file to edit last; what the editor leaves in it runs.
        editor = os.path.join(self.home, 'ed.sh')
        with open(editor, 'w') as f:
            f.write('#!/bin/sh\necho "echo $1 edited" > "$2"\n')
        os.chmod(editor, 0o755)
        s = Session(self.home, {'VISUAL': editor + '\nagain'})
        self.assertEqual(s.command(b'echo before', b'\x18\x05').strip(), b'again edited')
        s.keys(b'exit\r')
        s.finish()

    def test_prompt_shows_folder_and_status(self):
        s = Session(self.home, {'PS1': '[\\W]\\S\\$ '})
        start = len(s.out)
        s.command(b'false\r')
        sign = b'\x1b[31m#\x1b[0m' if os.geteuid() == 0 else b'$'
        s.wait_for(b'[~] \x1b[31m[1]\x1b[0m' + sign + b' ' + MARK_B, start)
        s.keys(b'x')
        s.wait_screen(('[~] [1]%s x' % ('#' if os.geteuid() == 0 else '$')))
        s.keys(b'\x15exit\r')
        s.finish()



class Bindings(Base):
    """Keyboard macros, the listing commands and `bind -x` at the terminal."""

    @staticmethod
    def below(text):
        """The lines as printed below the line (the terminal may add a carriage return)."""
        return re.compile(rb'\r+\n'.join(re.escape(part) for part in text.split(b'\r\n')))

    def test_keyboard_macros(self):
        s = Session(self.home)
        start = len(s.out)
        s.keys(b'\x18e')  # no macro yet
        s.wait_for(b'\x07', start)
        # Only the keys between the two commands are kept; a count of 3 plays them three times.
        self.assertEqual(s.command(b'echo ', b'\x18(', b'ab', b'\x18)', b'\x1b3\x18e', b'\r').strip(),
                         b'abababab')
        s.command(b'bind \'"\\C-xp": print-last-kbd-macro\'\r')
        steps = [
            (b'\x18(x\x02y\x18)\x18p', b'x\\C-by\r\n'),
            # Ctrl+G drops a recording and keeps the last macro.
            (b'\x05\x15\x18(zz\x07\x18p', b'x\\C-by\r\n'),
        ]
        for keys, shown in steps:
            start = len(s.out)
            s.keys(keys)
            s.wait_for(self.below(b'\r\n' + shown), start)
        # A binding's macro may call the last keyboard macro.
        s.command(b'\x05\x15bind \'"\\C-t": "\\C-xe!"\'\r')
        s.keys(b'\x18(ab\x18)\x05\x15')
        self.assertEqual(s.command(b'echo ', b'\x14', b'\r').strip(), b'ab!')
        # A macro holding its own call stops after as many plays as a macro typing its own key,
        # with a bell, and the shell reads the terminal again.
        s.keys(b'\x05\x15\x18(q\x18e\x18)\x05\x15')
        start = len(s.out)
        out = s.command(b'\x18e', b'\x01echo \r')
        self.assertEqual(out.strip(), b'q' * 1000)
        self.assertIn(b'\x07', s.out[start:])
        # A paste recorded in a macro plays back whole, its end too: the keys after it are keys.
        s.keys(b'\x05\x15\x18(', b'\x1b[200~echo pas\x1b[201~', b'ted\x18)\x05\x15')
        self.assertEqual(s.command(b'\x18e', b'\r').strip(), b'pasted')
        s.keys(b'exit\r')
        s.finish()

    def test_listing_commands(self):
        s = Session(self.home)
        s.command(b'bind \'"\\C-xd": dump-variables\' \'"\\C-xf": dump-functions\' '
                  b'\'"\\C-xm": dump-macros\' \'"\\C-xz": "zz"\'\r')
        rows = [
            (b'\x18d', b'\r\nset bind-tty-special-chars on\r\nset blink-matching-paren off\r\n'),
            (b'\x1b1\x18d', b"\r\nbind-tty-special-chars is set to `on'\r\n"),
            (b'\x18f', b'\r\n"\\C-y": yank\r\n"\\e.": yank-last-arg\r\n'),
            (b'\x1b1\x18f', b'\r\nyank can be found on "\\C-y".\r\n'),
            (b'\x18m', b'\r\n"\\C-xz": "zz"\r\n'),
            (b'\x1b1\x18m', b'\r\n\\C-xz outputs zz\r\n'),
        ]
        for keys, shown in rows:
            start = len(s.out)
            s.keys(keys)
            # The listing is printed below the line, then the prompt is drawn again.
            s.wait_for(b'$ ' + MARK_B, s.wait_for(self.below(shown), start))
        s.keys(b'exit\r')
        s.finish()

    def test_skip_csi_sequence(self):
        s = Session(self.home)
        s.command(b'bind \'"\\C-xc": skip-csi-sequence\'\r')
        # The rest of a control sequence, up to its final byte, never reaches the line.
        self.assertEqual(s.command(b'\x18c', b'1;5m', b'echo ok\r').strip(), b'ok')
        s.keys(b'exit\r')
        s.finish()

    def test_shell_command_bindings(self):
        s = Session(self.home)
        s.command(b'bind -x \'"\\C-t": READLINE_LINE="echo [$READLINE_POINT] $READLINE_LINE"; '
                  b'READLINE_POINT=1000\'\r')
        s.command(b'bind -x \'"\\C-xt": READLINE_LINE="echo new"; READLINE_POINT=abc\'\r')
        s.command(b'bind -x \'"\\C-xy": stty -a | grep -c -- -icanon; READLINE_POINT=0\'\r')
        rows = [
            # The cursor's offset goes in; a point past the end comes back as the end.
            (b'xyz\x02\x14', b'', b'.\r', b'[2] xyz.'),
            # A point that is no number puts the cursor at the end of the new line.
            (b'old\x01\x18t', b'', b'.\r', b'new.'),
            # The command runs on a cooked terminal below the line.
            (b'cho z\x18y', b'\r\n0\r\n', b'e\r', b'z'),
        ]
        for keys, shown, more, want in rows:
            start = len(s.out)
            s.keys(keys)
            # The line is drawn afresh below what the command printed.
            s.wait_for(b'$ ' + MARK_B, s.wait_for(self.below(shown), start))
            self.assertEqual(s.command(more).strip(), want, keys)
        # The variables stay set.
        self.assertEqual(s.command(b'echo $READLINE_LINE $READLINE_POINT\r').strip(), b'cho z 0')
        s.keys(b'exit\r')
        s.finish()

class Redraw(Base):
    """The screen after each key, read through a terminal emulator: each redraw must leave the
    screen a drawing of the whole text from the prompt's first row gives."""

    # The keys the model below knows.
    HOME, END, LEFT, RIGHT, RUBOUT, DELETE, KILL = (b'\x01', b'\x05', b'\x02', b'\x06',
                                                    b'\x7f', b'\x04', b'\x0b')

    @classmethod
    def apply(cls, line, cursor, key):
        """What the key does to (line, cursor) in the emacs keys."""
        if key == cls.HOME:
            return line, 0
        if key == cls.END:
            return line, len(line)
        if key == cls.LEFT:
            return line, max(cursor - 1, 0)
        if key == cls.RIGHT:
            return line, min(cursor + 1, len(line))
        if key == cls.RUBOUT:
            return (line[:cursor - 1] + line[cursor:], cursor - 1) if cursor else (line, cursor)
        if key == cls.DELETE:
            return line[:cursor] + line[cursor + 1:], cursor
        if key == cls.KILL:
            return line[:cursor], cursor
        text = key.decode()
        return line[:cursor] + text + line[cursor:], cursor + len(text)

    @staticmethod
    def fresh(text, cols, rows):
        """The rows and the cursor a full drawing of text from the top left gives (a cursor
        left past the last column stands at the start of the next row, where the editor moves
        it)."""
        scr = pyte.Screen(cols, rows)
        pyte.ByteStream(scr).feed(text.encode())
        return [row.rstrip() for row in scr.display], (scr.cursor.y, scr.cursor.x)

    def test_screen_after_each_key(self):
        cols, rows = 20, 12
        s = Session(self.home, {'PS1': '$ '}, cols=cols, rows=rows)
        top = s.screen.cursor.y
        keys = ([b'abc'] + [b'd'] * 15 + [b'e', b'fg', self.HOME, self.RIGHT, self.RIGHT, b'X'] +
                [b'Y'] * 4 + [self.RUBOUT, self.RUBOUT, self.END, self.LEFT * 3, self.KILL,
                              self.HOME, self.DELETE, self.DELETE, '\u00e9\u4e00z'.encode(),
                              b'e', '\u0301'.encode(), self.RUBOUT, self.END, b'0123456789' * 3,
                              self.HOME, self.KILL, b'last'])
        line, cursor = '', 0
        for key in keys:
            for k in ([key] if key[:1] not in (b'\x02',) else [key[:1]] * len(key)):
                line, cursor = self.apply(line, cursor, k)
            start = len(s.out)
            s.keys(key, settle=0.01)
            want_rows, want_cursor = self.fresh('$ ' + line, cols, rows)
            _, cur = self.fresh('$ ' + line[:cursor], cols, rows)
            if cur[1] >= cols:
                cur = (cur[0] + 1, 0)
            s.until(lambda: s.rows()[top:] == want_rows[:rows - top] and
                    (s.screen.cursor.y - top, s.screen.cursor.x) == cur)
            got = s.rows()[top:]
            self.assertEqual(got, want_rows[:rows - top], (key, line, s.out[start:]))
            self.assertEqual((s.screen.cursor.y - top, s.screen.cursor.x), cur, (key, line))
        s.keys(self.HOME + self.KILL + b'exit\r')
        s.finish()

    def test_wide_character_at_margin(self):
        # 19 columns used: U+4E00 does not fit, and the terminal starts the next row with it;
        # the editor counts it there, the cursor after it at column 2 of the second row, which
        # the next key's redraw leaves by one row up.
        s = Session(self.home, {'PS1': '$ ', 'PATH': self.home}, cols=20)
        s.keys(b'a' * 17)
        s.quiet()
        start = len(s.out)
        s.keys('\u4e00'.encode())
        s.quiet()
        got = s.out[start:]
        self.assertIn('\u4e00'.encode(), got)
        self.assertTrue(got.endswith(b'\r\x1b[2C\x1b[?25h'), got)
        start = len(s.out)
        s.keys(b'z')
        s.quiet()
        self.assertTrue(s.out[start:].startswith(b'\x1b[?25l\x1b[1A\r\x1b[J'), s.out[start:])
        s.keys(b'\x15exit\r')
        s.finish()

    def test_each_key_rewrites_prompt_and_line(self):
        # One write a key: the cursor hidden, back to the prompt's first row, the rows below
        # erased, prompt and line written again, the cursor put back and shown.
        s = Session(self.home, {'PS1': '$ ', 'PATH': self.home}, cols=20)
        s.keys(b'x' * 25)
        s.quiet()
        start = len(s.out)
        s.keys(b'x')
        s.quiet()
        got = s.out[start:]
        m = re.fullmatch(rb'\x1b\[\?25l\x1b\[1A\r\x1b\[J(.*)\r\x1b\[8C\x1b\[\?25h', got, re.S)
        self.assertTrue(m, got)
        self.assertEqual(re.sub(rb'\x1b(\[[0-9;]*m|\][^\x1b]*\x1b\\)', b'', m.group(1)), b'$ ' + b'x' * 26)
        # The cursor moved back within the line: drawn again, then left where it stands.
        start = len(s.out)
        s.keys(b'\x02' * 10)
        s.quiet()
        self.assertTrue(s.out[start:].endswith(b'\x1b[1A\r\x1b[18C\x1b[?25h'), s.out[start:])
        s.keys(b'\x05\x15exit\r')
        s.finish()

    def test_prompt_with_invisible_escapes(self):
        s = Session(self.home, {'PS1': '\\[\\e[1m\\]>> \\[\\e[0m\\]'})
        s.keys(b'ls\x02')
        s.until(lambda: '>> ls' in s.rows() and s.screen.cursor.x == 4)
        self.assertIn('>> ls', s.rows())
        self.assertEqual(s.screen.cursor.x, 4)
        s.keys(b'\x05\x15exit\r')
        s.finish()

class Hostile(Base):
    def test_bounded_input(self):
        s = Session(self.home)
        # A paste far past the longest line keeps the first MiB and loses nothing after it.
        big = b'a' * (3 << 20)
        # (Megabytes through a pseudo-terminal: slow on a loaded machine.)
        out = s.command(b'\x1b[200~echo ' + big + b'\x1b[201~', b'\r', timeout=120)
        self.assertEqual(len(out.strip()), (1 << 20) - len(b'echo '))
        # Keys that come in one read with a paste are typed after it: the line the paste ends
        # in runs, and so do the lines typed after it.
        start = len(s.out)
        self.assertEqual(s.command(b'\x1b[200~echo o\x1b[201~ne\recho t""wo\recho th""ree\r')
                         .strip(), b'one')
        s.wait_for(b'two\r\n', start)
        s.wait_for(b'three\r\n', start)
        # An escape sequence of 100,000 parameter bytes, then invalid UTF-8: the shell reads on.
        s.keys(b'\x1b[' + b'1' * 100000 + b'm\xff\xfe\x15')
        self.assertEqual(s.command(b'echo ok\r').strip(), b'ok')
        # A macro that types its own key, or two that type each other, stop with a bell.
        s.command(b'bind \'"\\C-t": "x\\C-t"\' \'"\\C-xa": "y\\C-xb"\' \'"\\C-xb": "\\C-xa"\'\r')
        for key in (b'\x14', b'\x18a'):
            start = len(s.out)
            self.assertEqual(s.command(key, b'\x15echo ok\r').strip(), b'ok')
            self.assertIn(b'\x07', s.out[start:])
        s.keys(b'exit\r')
        s.finish()


class Search(Base):
    def test_reverse_incremental_search(self):
        with open(os.path.join(self.home, 'hist'), 'w') as f:
            f.write('echo make\necho make test\necho ls\n')
        s = Session(self.home, {'HISTFILE': os.path.join(self.home, 'hist')})
        steps = [
            (b'\x12ma', b"(reverse-i-search)`ma': echo make test"),
            (b'\x12', b"(reverse-i-search)`ma': echo make"),
            (b'\x12', b"(failed reverse-i-search)`ma': echo make"),
            (b'\x7f', b"(reverse-i-search)`m': echo make test"),
            # A text found nowhere keeps the last match on show.
            (b'z', b"(failed reverse-i-search)`mz': echo make test"),
        ]
        for keys, shown in steps:
            s.keys(keys)
            s.wait_screen(shown.decode())
        # Ctrl+G gives back the empty line it started from.
        s.keys(b'\x07')
        s.until(lambda: s.rows()[s.screen.cursor.y] == '$' and s.screen.cursor.x == 2)
        self.assertEqual(s.rows()[s.screen.cursor.y], '$')
        self.assertEqual(s.screen.cursor.x, 2)
        s.keys(b'exit\r')
        s.finish()


class Expansion(Base):
    # `history -s vi a.c b.h` then the reference: what it must expand to.
    CASES = [
        (b'!!:1', b'a.c'), (b'!$', b'b.h'), (b'!^', b'a.c'), (b'!*', b'a.c b.h'),
        (b'!!:0-1', b'vi a.c'), (b'!!:1-', b'a.c'), (b'!!:2*', b'b.h'), (b'!$:r', b'b'),
        (b'!$:e', b'.h'), (b'!$:h', b'b.h'), (b'!!:s/a/x/', b'vi x.c b.h'),
        (b'!!:gs/.//', b'vi ac bh'), (b'!!:Gs/./-/', b'vi a-c b-h'),
    ]

    def bash_expands(self, ref):
        script = b'set -o history -H\nhistory -s vi a.c b.h\n: ' + ref + b'\n'
        r = subprocess.run(['bash', '--norc', '--noprofile'], input=script, capture_output=True,
                           env={'PATH': '/usr/bin:/bin', 'HOME': self.home, 'HISTFILE': '/dev/null'})
        return r.stderr

    def test_designators_and_modifiers(self):
        s = Session(self.home)
        for ref, want in self.CASES:
            s.command(b'history -s vi a.c b.h\r')
            out = s.command(b'echo ' + ref + b'\r')
            self.assertEqual(re.sub(rb'\r+\n', b'\n', out), b'echo ' + want + b'\n' + want + b'\n', ref)
        s.command(b'history -s vi a.c b.h\r')
        start = len(s.out)
        s.keys(b'echo !!:5\r')
        s.wait_for(re.compile(rb'kivosh: !!:5: bad word specifier\r+\n'), start)
        s.keys(b'exit\r')
        s.finish()

    @unittest.skipUnless(shutil.which('bash'), 'bash missing')
    def test_bash_agrees(self):
        # bash with history on echoes each expanded line on its standard error.
        for ref, want in self.CASES[:10]:
            self.assertEqual(self.bash_expands(ref), b': ' + want + b'\n', ref)
        # bash names only the word designator in its message.
        self.assertIn(b':5: bad word specifier', self.bash_expands(b'!!:5'))


class HistoryFile(Base):
    def test_trimmed_through_a_private_temporary(self):
        path = os.path.join(self.home, 'big_history')
        with open(path, 'w') as f:
            for i in range(1, 25001):
                f.write('echo %d\n' % i)
        os.chmod(path, 0o644)
        s = Session(self.home, {'HISTFILE': path})
        s.keys(b'exit\r')
        s.finish()
        with open(path) as f:
            lines = f.read().split('\n')
        self.assertEqual(lines[-1], '')
        lines = lines[:-1]
        self.assertEqual(len(lines), 10001)
        self.assertEqual(lines[0], 'echo 15001')
        self.assertEqual(lines[-1], 'exit')
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        self.assertFalse(os.path.exists(path + '.tmp'))

    def test_new_file_is_private_and_escaped(self):
        path = os.path.join(self.home, 'data', 'kivosh_history')
        s = Session(self.home)
        s.command(b"echo 'a\\nb'\r")
        s.keys(b'exit\r')
        s.finish()
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        with open(path, 'rb') as f:
            self.assertEqual(f.read(), b"echo 'a\\\\nb'\nexit\n")

    def test_two_shells_lose_nothing(self):
        path = os.path.join(self.home, 'shared')
        with open(path, 'w') as f:
            for i in range(25000):
                f.write('old %d\n' % i)
        a = Session(self.home, {'HISTFILE': path})
        b = Session(self.home, {'HISTFILE': path})
        for i in range(20):
            a.command(b'echo a%d\r' % i)
            b.command(b'echo b%d\r' % i)
        a.keys(b'exit\r')
        b.keys(b'exit\r')
        a.finish()
        b.finish()
        with open(path) as f:
            lines = f.read().split('\n')
        for i in range(20):
            self.assertIn('echo a%d' % i, lines)
            self.assertIn('echo b%d' % i, lines)
        self.assertEqual(lines.count('exit'), 2)


class Terminal(Base):
    def settings(self, master):
        # The shell's side of the pair holds the settings it made.
        n = struct.unpack('I', fcntl.ioctl(master, TIOCGPTN, b'\0' * 4))[0]
        fd = os.open('/dev/pts/%d' % n, os.O_RDWR | os.O_NOCTTY)
        try:
            return termios.tcgetattr(fd)[:6]
        finally:
            os.close(fd)

    def test_cooked_while_commands_run_and_after_sigterm(self):
        s = Session(self.home)
        cooked = s.command(b'stty -a\r')
        self.assertIn(b' icanon', cooked)
        self.assertIn(b' echo ', cooked)
        self.assertNotIn(b'-icanon', cooked)
        start = len(s.out)
        s.keys(b'sleep 0.5\r')
        begin = s.wait_for(b'\x1b]133;C\x1b\\', start)
        before = self.settings(s.fd)
        s.wait_for(b'\x1b]133;B\x1b\\', s.wait_for(b'\x1b]133;D;0', begin))
        s.keys(b'echo half')
        self.assertNotEqual(self.settings(s.fd), before)
        os.kill(s.pid, signal.SIGTERM)
        deadline = time.time() + 10
        while self.settings(s.fd) != before and time.time() < deadline:
            time.sleep(0.02)
        self.assertEqual(self.settings(s.fd), before)
        self.assertEqual(s.finish(), -signal.SIGTERM)


if __name__ == '__main__':
    KIVOSH = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)
