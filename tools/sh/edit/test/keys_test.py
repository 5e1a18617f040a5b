#!/usr/bin/python3
"""Completion, vi mode and the external editor typed through a pseudo-terminal, each case also
typed into bash --norc --noprofile in the same harness: what the accepted line prints must be
the same (the rows where the two differ on purpose are marked). Also the safety of completion
(no substitution in the line runs, awkward file names come back as the same file, Ctrl+C stops a
slow listing) and the completion benchmark beside bash.

Usage: keys_test.py KIVOSH [bench]
"""
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import sys
import tempfile
import termios
import time
import unittest

KIVOSH = None
BASH = shutil.which('bash')
CLEAN = re.compile(rb'\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[=>]|\x07')


class Shell:
    """A shell in a pseudo-terminal 80x24, in a folder, with PS1 '$ '."""

    def __init__(self, argv, folder, home, env=None):
        base = {'PATH': '/usr/bin:/bin', 'HOME': home, 'KIVOTERM_HOME': home, 'PS1': '$ ',
                'TERM': 'xterm', 'INPUTRC': os.path.join(home, 'inputrc'), 'LANG': 'C.UTF-8',
                'HISTFILE': os.path.join(home, 'hist')}
        base.update(env or {})
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(folder)
            os.execve(argv[0], argv, base)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack('HHHH', 24, 80, 0, 0))
        self.out = b''
        self.last_data = time.time()
        # The first prompt, however long a loaded machine takes to start the shell: keys typed
        # before its line editor is up would be echoed by the terminal's own line discipline.
        self.settle(wait_first=True, limit=60)

    def settle(self, quiet=0.25, limit=10, wait_first=False):
        """Reads until the shell has been quiet for a while (with wait_first, a while after
        its first byte)."""
        end = time.time() + limit
        last = time.time()
        got = len(self.out)
        while time.time() < end and (time.time() - last < quiet or
                                     (wait_first and len(self.out) == got)):
            r, _, _ = select.select([self.fd], [], [], 0.02)
            if not r:
                continue
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return
            if not data:
                return
            self.out += data
            last = self.last_data = time.time()

    def type(self, keys):
        start = len(self.out)
        for k in keys:
            os.write(self.fd, k)
            self.settle()
        return self.out[start:]

    def close(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        except OSError:
            pass
        os.close(self.fd)


def printed(raw):
    """The lines a command printed between square brackets."""
    text = CLEAN.sub(b'', raw).replace(b'\r', b'')
    return re.findall(rb'^\[(.*)\]$', text, re.M)


class Base(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix='kivosh-keys-')
        self.folder = os.path.join(self.home, 'w')
        os.mkdir(self.folder)
        with open(os.path.join(self.home, 'inputrc'), 'w') as f:
            f.write('set keyseq-timeout 20\nset bell-style none\n')

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def run_in(self, argv, cases, env=None, vi=False):
        s = Shell(argv, self.folder, self.home, env)
        results = []
        try:
            if vi:
                s.type([b'set -o vi\r'])
            for keys in cases:
                results.append(printed(s.type(keys)))
        finally:
            s.close()
        return results

    def compare(self, cases, vi=False, differs=(), env=None):
        ours = self.run_in([KIVOSH], cases, env=env, vi=vi)
        if not BASH:
            return ours
        ref = self.run_in([BASH, '--norc', '--noprofile'], cases, env=env, vi=vi)
        for i, keys in enumerate(cases):
            if i in differs:
                continue
            self.assertEqual(ours[i], ref[i], keys)
        return ours


class Completion(Base):
    def setUp(self):
        super().setUp()
        for name in ('foo.c', 'foo.h'):
            open(os.path.join(self.folder, name), 'w').close()
        os.mkdir(os.path.join(self.folder, 'a b'))

    def test_files_and_folders(self):
        cases = [
            [b'printf "[%s]\\n" f\t', b'\t', b'c\r'],            # foo. then the list, then c
            [b'printf "[%s]\\n" a\t', b'x\r'],                   # a\ b/ and no space after it
            [b'printf "[%s]\\n" fo\t', b'\t', b'\x15\r'],
        ]
        got = self.compare(cases)
        self.assertEqual(got[0], [b'foo.c'])
        self.assertEqual(got[1], [b'a b/x'])

    def test_screen_shows_the_list_below(self):
        s = Shell([KIVOSH], self.folder, self.home)
        try:
            shown = CLEAN.sub(b'', s.type([b'ls f\t', b'\t'])).replace(b'\r', b'')
            # Every column but the last is padded to the column width, the row's last item too.
            self.assertIn(b'foo.c  foo.h  \n$ ls foo.', shown)
        finally:
            s.close()

    def test_cd_offers_only_folders(self):
        # bash without its completion scripts offers every file after cd.
        got = self.compare([[b'cd \t', b'\r', b'printf "[%s]\\n" "${PWD##*/}"\r']], differs=(0,))
        self.assertEqual(got[0], [b'a b'])

    def test_commands_variables_and_options(self):
        cases = [
            [b'printf "[%s]\\n" $KIVO_ZZ\t\r'],
            [b'ech\t"[x]"\r'],
            [b'f() { :; }; printf "[%s]\\n" ok\r', b'f\t\x15printf "[%s]\\n" ok2\r'],
        ]
        got = self.compare(cases, differs=(2,), env={'KIVO_ZZQ': 'value'})
        self.assertEqual(got[0], [b'value'])
        self.assertEqual(got[1], [b'x'])
        # Options from "--help" (bash without its completion scripts has none).
        s = Shell([KIVOSH], self.folder, self.home)
        try:
            out = printed(s.type([b'ls --almost-a\t\x01printf "[%s]\\n" \r']))
            self.assertEqual(out, [b'ls', b'--almost-all'])
        finally:
            s.close()
        # A usage line's bracketed groups: the closing bracket is not part of the option.
        tools = os.path.join(self.home, 'bin')
        os.mkdir(tools)
        with open(os.path.join(tools, 'usage-tool'), 'w') as f:
            f.write('#!/bin/sh\necho "usage: usage-tool [-v | --version] --color[=WHEN],"\n')
        os.chmod(os.path.join(tools, 'usage-tool'), 0o755)
        s = Shell([KIVOSH], self.folder, self.home, {'PATH': tools + ':/usr/bin:/bin'})
        try:
            for typed, want in [(b'--vers', b'--version'), (b'--col', b'--color')]:
                keys = b'usage-tool ' + typed + b'\t\x01printf "[%s]\\n" \r'
                self.assertEqual(printed(s.type([keys])), [b'usage-tool', want], typed)
        finally:
            s.close()
        # A program that closes its output and keeps running: Tab still comes back, with what
        # it printed.
        with open(os.path.join(tools, 'hang-tool'), 'w') as f:
            f.write('#!/bin/sh\necho "usage: --hangopt"\nexec >&-\nexec sleep 600\n')
        os.chmod(os.path.join(tools, 'hang-tool'), 0o755)
        s = Shell([KIVOSH], self.folder, self.home, {'PATH': tools + ':/usr/bin:/bin'})
        try:
            start = len(s.out)
            s.type([b'hang-tool --ha\t\x01printf "[%s]\\n" \r'])
            deadline = time.time() + 30
            while not printed(s.out[start:]) and time.time() < deadline:
                s.settle(limit=2, wait_first=True)
            self.assertEqual(printed(s.out[start:]), [b'hang-tool', b'--hangopt'])
        finally:
            s.close()

    def test_menus_braces_globs(self):
        with open(os.path.join(self.home, 'inputrc'), 'a') as f:
            f.write('"\\C-o": menu-complete\n"\\C-y": menu-complete-backward\n')
        P = b'printf "[%s]\\n" '
        cases = [
            [P + b'foo', b'\x0f', b'\r'],                       # foo.c
            [P + b'foo', b'\x0f', b'\x0f', b'\r'],              # foo.h
            [P + b'foo', b'\x0f', b'\x0f', b'\x0f', b'\r'],     # back to foo
            [P + b'foo', b'\x19', b'\r'],                       # backward: foo.h first
            [P + b'foo', b'\x1b{', b'\r'],                      # braces
            [P + b'foo', b'\x1b*', b'\r'],                      # every match
            [P + b'*.c', b'\x18*', b'\r'],                      # the glob's expansion
            [P + b'f*', b'\x18g', b'\r'],                       # listed, the line kept
        ]
        # The menu comes back to the word as typed; bash comes back to the common prefix. The
        # braces are left as they are by this shell's POSIX mode (bash expands them).
        got = self.compare(cases, differs=(2, 4))
        self.assertEqual(got[:8], [[b'foo.c'], [b'foo.h'], [b'foo'], [b'foo.h'],
                                   [b'{foo.c,foo.h}'], [b'foo.c', b'foo.h'], [b'foo.c'],
                                   [b'foo.c', b'foo.h']])

    def test_export_block(self):
        with open(os.path.join(self.home, 'inputrc'), 'a') as f:
            f.write('"\\C-xe": export-completions\n')
        s = Shell([KIVOSH], self.folder, self.home)
        try:
            raw = s.type([b'ls foo', b'\x18e']).replace(b'\r', b'')
            self.assertIn(b'\n2\n3:6\nfoo.c\nfoo.h\n', raw)
        finally:
            s.close()

    def test_no_substitution_runs(self):
        marker = os.path.join(self.home, 'ran')
        s = Shell([KIVOSH], self.folder, self.home)
        try:
            s.type([('echo $(touch %s)f\t' % marker).encode(), b'\x01\x0b',
                    ('ls `touch %s`*\x1b*' % marker).encode(), b'\x01\x0b',
                    ('echo $(touch %s)/\x18*' % marker).encode(), b'\x01\x0b'])
            self.assertFalse(os.path.exists(marker))
            # A "$" in a glob is a byte of the names sought, not a parameter.
            open(os.path.join(self.folder, 'cost$1'), 'w').close()
            listed = s.type([b'ls cost$*\x18g']).replace(b'\r', b'')
            self.assertRegex(CLEAN.sub(b'', listed), rb'\ncost\$1 *\n')
        finally:
            s.close()

    def test_awkward_names_name_the_same_file(self):
        names = ['new\nline', "it's", 'say "hi"', 'tab\there', 'esc\x1b[31m', 'dollar$x']
        for n in names:
            with open(os.path.join(self.folder, 'q' + n), 'w') as f:
                f.write(n)
        s = Shell([KIVOSH], self.folder, self.home)
        try:
            for n in names:
                # The unique prefix of each name completes it; cat must find the file.
                raw = s.type([b'cat -- q' + n[:2].encode().replace(b'\n', b'') + b'\t', b'\r'])
                self.assertIn(n.encode().replace(b'\n', b'\r\n'), raw, n)
        finally:
            s.close()

    def test_ctrl_c_stops_a_listing(self):
        big = os.path.join(self.folder, 'many')
        os.mkdir(big)
        for i in range(20000):
            open(os.path.join(big, 'f%05d' % i), 'w').close()
        s = Shell([KIVOSH], self.folder, self.home)
        try:
            # Tab then Ctrl+C at once: the listing stops and the line stays editable.
            os.write(s.fd, b'ls many/z\t\x03')
            s.settle()
            start = len(s.out)
            s.type([b'\x15printf "[%s]\\n" alive\r'])
            # On a loaded machine the shell may be quiet for longer than a settle waits.
            deadline = time.time() + 30
            while not printed(s.out[start:]) and time.time() < deadline:
                s.settle(limit=2, wait_first=True)
            self.assertEqual(printed(s.out[start:]), [b'alive'])
        finally:
            s.close()


class Vi(Base):
    # Each line echoes what vi editing left of it.
    CASES = [
        [b'echo "[abc]"', b'\x1b', b'0', b'x', b'\r'],                  # x on the first byte
        [b'echo "[foo bar]"', b'\x1b', b'0', b'w', b'w', b'dw', b'\r'],
        [b'echo "[foo bar baz]"', b'\x1b', b'0', b'W', b'l', b'l', b'c2w', b'X', b'\x1b', b'\r'],
        [b'echo "[foo bar]"', b'\x1b', b'F', b'f', b'de', b'\r'],
        [b'echo "[a/b/c]"', b'\x1b', b'0', b'f/', b';', b'x', b'\r'],
        [b'echo "[a/b/c]"', b'\x1b', b'0', b'f[', b't/', b';', b'D', b'a]"', b'\x1b', b'\r'],
        [b'echo "[abc]"', b'\x1b', b'F', b'a', b'~', b'~', b'\r'],
        [b'echo "[one two three]"', b'\x1b', b'0', b'3w', b'yw', b'$', b'h', b'P', b'\r'],
        [b'echo "[xyz]"', b'\x1b', b'h', b'h', b'r', b'Q', b'\r'],
        [b'echo "[12345]"', b'\x1b', b'0', b'f1', b'2x', b'.', b'\r'],
        [b'echo "[(a [b] c)]"', b'\x1b', b'0', b'f(', b'%', b'x', b'\r'],
        [b'echo "[hello]"', b'\x1b', b'0', b'f[', b'l', b'R', b'HE', b'\x1b', b'\r'],
        [b'echo "[word]"', b'\x1b', b'0', b'fw', b'cw', b'new', b'\x1b', b'\r'],
        [b'echo "[a b c]"', b'\x1b', b'0', b'fb', b'dd', b'p', b'\r'],   # differs: see below
        [b'echo "[aa bb]"', b'\x1b', b'u', b'\r'],   # differs: see below
        [b'echo "[x]"', b'\x1b', b'I', b'#', b'\x1b', b'x', b'A', b' [y]', b'\x1b', b'\r'],
        [b'echo "[keep]"', b'\x1b', b'0', b'fk', b'mq', b'$', b'`q', b'x', b'\r'],
        [b'echo "[hist one]"\r', b'echo "[two]"\r', b'\x1b', b'/one\r', b'\r'],
        [b'echo "[caf\xc3\xa9 x]"', b'\x1b', b'0', b'f\xc3\xa9', b'x', b'\r'],
        [b'echo "[one two three]"', b'\x1b', b'B', b'dB', b'\r'],
        [b'echo "[one two three]"', b'\x1b', b'0', b'2W', b'e', b'x', b'\r'],
        [b'echo "[a-b-c-d]"', b'\x1b', b'0', b'f-', b';', b',', b'x', b'\r'],
        [b'echo "[a-b-c-d]"', b'\x1b', b'T-', b'X', b'\r'],
        [b'  echo "[x]"', b'\x1b', b'^', b'i', b'echo "[y]"; ', b'\x1b', b'\r'],
        [b'echo "[ab]"', b'\x1b', b'0', b'f[', b'l', b'y2l', b'$', b'h', b'P', b'\r'],
        [b'echo "[q]"', b'\x1b', b'yy', b'A', b'; ', b'\x1b', b'p', b'\r'],
        [b'echo "[old]"', b'\x1b', b'cc', b'echo "[new]"', b'\x1b', b'\r'],
        [b'echo "[abc]"', b'\x1b', b'0', b'f[', b'C', b'[z]"', b'\x1b', b'\r'],
        [b'echo "[abc]"', b'\x1b', b'F', b'c', b'X', b'\r'],
        [b'echo "[a b c d e]"', b'\x1b', b'0', b'f[', b'l', b'2d2w', b'\r'],
        [b'echo "[a b c d e]"', b'\x1b', b'0', b'f[', b'l', b'3dw', b'\r'],
        [b'echo "[h1]"\r', b'echo "[h2]"\r', b'\x1b', b'k', b'k', b'j', b'\r'],
        [b'echo "[s1]"\r', b'echo "[s2]"\r', b'\x1b', b'/echo\r', b'n', b'N', b'\r'],
        [b'echo "[f1]"\r', b'echo "[f2]"\r', b'\x1b', b'k', b'k', b'?f2\r', b'\r'],
        [b'echo "[a b]"', b'\x1b', b'0', b'f]', b'd0', b'i', b'echo "[', b'\x1b', b'\r'],
        [b'echo "[tail]" xyz', b'\x1b', b'0', b'f]', b'l', b'l', b'd$', b'\r'],
        [b'echo [a] [b]\r', b'echo', b'\x1b', b'_', b'\x1b', b'\r'],
        [b'echo [ab] [cd]', b'\x1b', b'x', b'U', b'W', b'W', b'x', b'\r'],   # U: back to column 0
    ]

    def test_against_bash(self):
        # Where the two differ on purpose: "p" on the line "dd" emptied puts the text at the
        # cursor (bash leaves the line empty there); "u" undoes the typing of the line, which is
        # one undo group (bash keeps the text typed before the first ESC).
        # ";" after "t" steps past the character it stopped before (bash stays in front of it).
        got = self.compare(self.CASES, vi=True, differs=(5, 13, 14))
        self.assertEqual(got[5], [b'a/'])
        # Every row but the first ("cho" runs nothing) and the undo prints something: a row
        # both shells broke alike proves nothing.
        for i, row in enumerate(got):
            if i not in (0, 14):
                self.assertTrue(row, self.CASES[i])
        self.assertEqual(got[13], [b'a b c'])
        self.assertEqual(got[14], [])

    def test_mode_in_prompt(self):
        with open(os.path.join(self.home, 'inputrc'), 'a') as f:
            f.write('set show-mode-in-prompt on\n')
        s = Shell([KIVOSH], self.folder, self.home)
        try:
            text = CLEAN.sub(b'', s.type([b'set -o vi\r', b'echo x']))
            self.assertIn(b'(ins)$ echo x', text)
            raw = s.type([b'\x1b'])
            self.assertIn(b'\x1b[2 q', raw)
            # Only what changed is drawn again: "(ins)" becomes "(cmd)" from its second byte.
            self.assertIn(b'cmd)$ echo x', CLEAN.sub(b'', raw))
        finally:
            s.close()

    def test_escape_no_longer_beeps(self):
        s = Shell([KIVOSH], self.folder, self.home)
        try:
            s.type([b'set -o vi\r'])
            raw = s.type([b'echo "[abc]"', b'\x1b', b'0', b'x', b'\r'])
            self.assertNotIn(b'\x07', raw)
            self.assertEqual(printed(raw), [])   # "cho ..." is no command
        finally:
            s.close()


class Colours(Base):
    """The line in colour and the grey suggestion from history (bash has neither)."""

    def test_suggestion_and_colours(self):
        with open(os.path.join(self.home, 'hist'), 'w') as f:
            f.write('echo [from-history]\n')
        s = Shell([KIVOSH], self.folder, self.home)
        try:
            raw = s.type([b'echo [f'])
            self.assertIn(b'\x1b[90mrom-history]\x1b[0m', raw)
            self.assertIn(b'\x1b[32mecho\x1b[0m', raw)
            # End of line takes the suggestion; the accepted line is drawn without grey.
            self.assertEqual(printed(s.type([b'\x05', b'\r'])), [b'from-history'])
            # Alt+F takes one word of it; the cursor moved off the end shows none.
            raw = s.type([b'echo [', b'\x1bf', b'\x02'])
            self.assertNotIn(b'\x1b[90m', raw[raw.rfind(b'\x1b[J'):])
            self.assertEqual(printed(s.type([b'\x05]\r'])), [b'from'])
            raw = s.type([b'nosuchcmd x'])
            self.assertIn(b'\x1b[31mnosuchcmd\x1b[0m', raw)
        finally:
            s.close()

    def test_no_suggest_switch(self):
        with open(os.path.join(self.home, 'hist'), 'w') as f:
            f.write('echo from-history\n')
        s = Shell([KIVOSH], self.folder, self.home, env={'KIVOSH_NO_SUGGEST': '1'})
        try:
            self.assertNotIn(b'\x1b[90m', s.type([b'echo f']))
        finally:
            s.close()


class Jumping(Base):
    """Folders from the terminal's jump database after j, jc and jo, and the visits cd records
    (bash has neither)."""

    def setUp(self):
        super().setUp()
        self.proj = os.path.join(self.folder, 'my proj')
        os.makedirs(os.path.join(self.proj, 'src'))
        os.mkdir(os.path.join(self.home, 'data'))
        self.db = os.path.join(self.home, 'data', 'jump.db')
        self.write_db()

    def write_db(self):
        now = int(time.time())
        with open(self.db, 'w') as f:
            f.write('kivoterm-jump 1\n10.000\t%d\t%s\n1.000\t%d\t%s/gone\n'
                    % (now, self.proj, now, self.folder))

    def test_completes_folders_then_jumps(self):
        s = Shell([KIVOSH], self.folder, self.home)
        try:
            # The folder's path, quoted as a word, and no space after it.
            shown = CLEAN.sub(b'', s.type([b'j pro\t'])).replace(b'\r', b'')
            self.assertIn(b'j ' + self.proj.replace(' ', '\\ ').encode(), shown)
            self.assertEqual(printed(s.type([b'\r', b'printf "[%s]\\n" "$PWD"\r'])),
                             [self.proj.encode()])
            # No folder of the database matches: the folders below the current one.
            os.mkdir(os.path.join(self.folder, 'zz'))
            s.type([b'cd ..\r'])
            shown = CLEAN.sub(b'', s.type([b'jc z\t'])).replace(b'\r', b'')
            self.assertIn(b'jc zz/', shown)
        finally:
            s.close()

    def test_cd_records_visits_unless_the_terminal_does(self):
        src = os.path.join(self.proj, 'src')
        for env, recorded in (({}, True), ({'KIVOTERM_RECORDS_JUMP': '1'}, False)):
            self.write_db()
            s = Shell([KIVOSH], self.folder, self.home, env=env)
            try:
                s.type([b'cd "my proj/src"\r', b'cd\r'])
            finally:
                s.close()
            with open(self.db) as f:
                paths = [line.split('\t')[2].rstrip('\n') for line in f.readlines()[1:]]
            self.assertEqual(src in paths, recorded, env)
            # cd with no operand goes home, which is never recorded.
            self.assertNotIn(self.home, paths)


class External(Base):
    def test_editor_edits_the_line(self):
        script = os.path.join(self.home, 'ed.sh')
        with open(script, 'w') as f:
            f.write('#!/bin/sh\nprintf \'printf "[%%s]\\\\n" edited\\nprintf "[%%s]\\\\n" two\\n\' > "$1"\n')
        os.chmod(script, 0o755)
        env = {'VISUAL': script, 'TMPDIR': self.home}
        cases = [[b'echo "[before]"', b'\x18\x05']]
        ours = self.run_in([KIVOSH], cases, env=env)
        self.assertEqual(ours[0], [b'edited', b'two'])
        if BASH:
            self.assertEqual(self.run_in([BASH, '--norc', '--noprofile'], cases, env=env), ours)
        vi = self.run_in([KIVOSH], [[b'echo "[before]"', b'\x1b', b'v']], env=env, vi=True)
        self.assertEqual(vi[0], [b'edited', b'two'])
        self.assertFalse([n for n in os.listdir(self.home) if n.startswith('kivosh-edit-')])


def bench():
    """Latency of Tab in a folder of 100,000 files and over a PATH of 5,000 programs, beside
    bash, in the same harness: the time from the Tab to the last byte of its redraw (the best of
    five, each in a new shell, so the first Tab pays for listing the folder or PATH)."""
    home = tempfile.mkdtemp(prefix='kivosh-keys-bench-')
    try:
        folder = os.path.join(home, 'big')
        os.mkdir(folder)
        for i in range(100000):
            open(os.path.join(folder, 'file%06d' % i), 'w').close()
        bins = os.path.join(home, 'bin')
        os.mkdir(bins)
        for i in range(5000):
            p = os.path.join(bins, 'prog%04d' % i)
            with open(p, 'w') as f:
                f.write('#!/bin/sh\n')
            os.chmod(p, 0o755)
        with open(os.path.join(home, 'inputrc'), 'w') as f:
            f.write('set keyseq-timeout 20\n')
        env = {'PATH': bins + ':/usr/bin:/bin'}
        rows = [('100k files', b'ls file09999', b'\t'), ('5k programs', b'prog499', b'\t')]
        print('%-12s %12s %12s %8s' % ('completion', 'kivosh ms', 'bash ms', 'bash/kiv'))
        for name, typed, key in rows:
            times = {}
            for label, argv in (('kivosh', [KIVOSH]), ('bash', [BASH, '--norc', '--noprofile'])):
                best = None
                for _ in range(5):
                    s = Shell(argv, folder, home, env)
                    s.type([typed])
                    t0 = time.time()
                    os.write(s.fd, key)
                    s.settle(quiet=0.05, limit=30, wait_first=True)
                    spent = (s.last_data - t0) * 1000
                    s.close()
                    best = spent if best is None else min(best, spent)
                times[label] = best
            print('%-12s %12.1f %12.1f %8.2f' % (name, times['kivosh'], times['bash'],
                                                 times['bash'] / times['kivosh']))
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == '__main__':
    KIVOSH = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1 and sys.argv[1] == 'bench':
        bench()
    else:
        unittest.main()
