"""shell.ini read by an interactive kivosh under a pseudo-terminal: each section's effect, the
lines of other programs left alone, broken lines passed over quietly while the rest applies, the
start-up lines, and the file applied again once its modification time changes.

Usage: config_test.py KIVOSH"""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pty_session import Session  # noqa: E402

KIVOSH = None

FIRST = """# settings of the shell
[env]
PATH^=/opt/front
PATH+=/opt/back
X = a
Q="a"
H=$HOME/x$(echo y)
-REMOVE
1BAD=x
broken line
[ALIAS:KIVOSH]
ll = 'ls -l'
[alias:other]
zz=nope
[-]
skipped=1
[prompt]
PS2='more> '
PS9=ignored
[shell]
keys=vi
builtins=yes
[startup]
echo started-1
STARTVAR=2
"""

SECOND = """[alias]
la = "ls -a"
[shell]
keys = Emacs
"""


class Shell_Ini(unittest.TestCase):
    def test_sections_errors_and_reapply(self):
        with tempfile.TemporaryDirectory() as home:
            os.makedirs(os.path.join(home, "config"))
            ini = os.path.join(home, "config", "shell.ini")
            with open(ini, "w") as f:
                f.write(FIRST)
            env = {"KIVOTERM_HOME": home, "HOME": "/home/someone", "REMOVE": "1", "PATH": "/usr/bin:/bin"}
            s = Session([KIVOSH], env)
            try:
                start = s.prompt().start()
                head = s.out[:start]
                # Broken lines are passed over without a word.
                self.assertNotIn("shell.ini", head)
                self.assertNotIn("1BAD", head)
                self.assertNotIn("broken", head)
                self.assertIn("started-1\n", head)
                checks = [
                    ('echo "[$X][$Q][$H][${REMOVE-unset}][$STARTVAR]"', '[ a]["a"][/home/someone/xy][unset][2]\n'),
                    # (the shell may put its tool folder in front of PATH before the file applies)
                    ("echo ${PATH%%:*} ${PATH##*:}; case :$PATH: in *:/usr/bin:/bin:*) echo kept; esac",
                     "/opt/front /opt/back\nkept\n"),
                    ("alias ll >/dev/null && echo ll; alias zz 2>/dev/null || echo no-zz", "ll\nno-zz\n"),
                    ("echo \"$PS2|${PS9-unset}|${skipped-unset}\"", "more> |unset|unset\n"),
                    ("set -o | grep '^vi '", "vi              on\n"),
                    ("type yes", "yes is a built-in of kivosh, from KivoTerm's commands.\n"),
                    ("sh -c 'echo \"$X\"'", " a\n"),
                ]
                for line, want in checks:
                    with self.subTest(line):
                        self.assertEqual(s.run(line), want)
                with open(ini, "w") as f:
                    f.write(SECOND)
                st = os.stat(ini)
                os.utime(ini, ns=(st.st_atime_ns, st.st_mtime_ns + 5 * 10**9))
                s.run("true")  # the prompt after it has the file applied again
                checks = [
                    ("alias ll 2>/dev/null || echo no-ll; alias la >/dev/null && echo la", "no-ll\nla\n"),
                    ("set -o | grep '^vi '", "vi              on\n"),  # "Emacs" is not "emacs"
                ]
                for line, want in checks:
                    with self.subTest(line):
                        self.assertEqual(s.run(line), want)
            finally:
                s.close()


if __name__ == "__main__":
    KIVOSH = os.path.abspath(sys.argv.pop(1))
    unittest.main()
