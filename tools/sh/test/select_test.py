"""The select loop at a terminal: kivosh in its bash and ksh modes plays the same sessions as
bash, with replies typed into a pseudo-terminal, and the transcripts must match. The menus here
are short enough (nine words at most) for bash to print them in one column, as kivosh always
does; what kivosh does on its own (long menus, blanks around a reply, the end of input) is
checked against its own rules.

Usage: select_test.py KIVOSH"""

import concurrent.futures
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pty_session import Session  # noqa: E402

KIVOSH = None
BASH = ["/bin/bash", "--norc", "--noprofile", "--noediting", "-i"]
FOLDER = None


def kivosh_as(name):
    """kivosh started under the name that picks its mode ("bash" or "ksh")."""
    path = os.path.join(FOLDER, name)
    if not os.path.exists(path):
        os.symlink(KIVOSH, path)
    return [path]


def play(argv, steps):
    """Types each step: ("line", text) runs a command line and waits for the shell's prompt;
    ("start", text) types a command line that starts a select loop and waits for its prompt;
    ("reply", text) answers the select prompt and waits for it to come back; ("last", text)
    answers it and waits for the shell's prompt; ("eof", None) presses Ctrl+D at the select
    prompt and waits for the shell's prompt."""
    s = Session(argv, {"COLUMNS": "80"})
    try:
        s.prompt()
        for kind, arg in steps:
            if kind == "line":
                s.run(arg)
            elif kind == "eof":
                s.send("\x04")
                s.prompt()
            else:
                s.line(arg)
                if kind == "last":
                    s.prompt()
                else:  # "start" and "reply" wait for the select prompt
                    s.expect(r"(#\? |pick> )$")
        return s.out
    finally:
        s.close()


class Select(unittest.TestCase):
    # Sessions bash and both modes of kivosh must play alike.
    SESSIONS = {
        "numbers choose, other replies leave the variable empty, an empty line shows the menu": [
            ("start", 'select v in alpha "be ta" gamma; do echo "v=[$v] r=[$REPLY]"; '
                      '[ "$v" = gamma ] && break; done; echo st=$?'),
            ("reply", "2"),
            ("reply", ""),
            ("reply", "7"),
            ("reply", "x"),
            ("reply", "0"),
            ("reply", "-1"),
            ("reply", "2x"),
            ("last", "3"),
        ],
        "PS3 is the prompt and break ends the loop": [
            ("line", "PS3='pick> '"),
            ("start", "select v in a b c; do echo \"got $v\"; break; done; echo st=$?"),
            ("last", "3"),
            ("start", "select v in a b c; do echo \"got $v\"; false; break; done; echo st=$?"),
            ("last", "1"),
        ],
        "continue goes back to the prompt without the menu; break 2 leaves an outer loop": [
            ("start", "for i in 1 2; do select v in a b c d e f g h i; do "
                      "[ \"$REPLY\" = 9 ] && break 2; echo \"$i $v\"; continue; echo no; done; "
                      "done; echo st=$? i=$i"),
            ("reply", "1"),
            ("reply", "09"),
            ("last", "9"),
        ],
        "the positional parameters without an in list": [
            ("line", "set -- one two"),
            ("start", "select v; do echo \"$v\"; break; done"),
            ("last", "2"),
        ],
    }

    def test_sessions_match_bash(self):
        shells = {"bash": BASH, "kivosh bash": kivosh_as("bash"), "kivosh ksh": kivosh_as("ksh")}
        with concurrent.futures.ThreadPoolExecutor(max_workers=12) as pool:
            runs = {
                (name, shell): pool.submit(play, argv, steps)
                for name, steps in self.SESSIONS.items()
                for shell, argv in shells.items()
            }
            for name in self.SESSIONS:
                want = runs[(name, "bash")].result()
                for shell in ("kivosh bash", "kivosh ksh"):
                    with self.subTest(name, shell=shell):
                        self.assertEqual(runs[(name, shell)].result(), want)

    def test_own_rules(self):
        # One column and no padding of the numbers however long the menu; a reply counts in
        # decimal ("010" is the tenth word); blanks around a reply are trimmed off REPLY; the
        # end of input ends the loop with the last body's status.
        for name in ("bash", "ksh"):
            with self.subTest(name):
                out = play(kivosh_as(name), [
                    ("start", "select v in $(seq 1 12); do echo \"v=[$v] r=[$REPLY]\"; done; "
                              "echo st=$?"),
                    ("reply", "010"),
                    ("reply", " 3 "),
                    ("eof", None),
                    ("start", "select v in a; do false; done; echo st=$?"),
                    ("reply", "1"),
                    ("eof", None),
                ])
                menu = "".join("%d) %d\n" % (i, i) for i in range(1, 13))
                self.assertIn(menu + "#? 010\nv=[10] r=[010]\n#?  3 \nv=[3] r=[3]\n#? st=0\n",
                              out)
                self.assertIn("1) a\n#? 1\n#? st=1\n", out)


if __name__ == "__main__":
    KIVOSH = os.path.abspath(sys.argv.pop(1))
    with tempfile.TemporaryDirectory() as d:
        FOLDER = d
        ok = unittest.main(exit=False).result.wasSuccessful()
    sys.exit(0 if ok else 1)
