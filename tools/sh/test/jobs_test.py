"""Job control, in-process tool commands and ulimit of kivosh, driven through a pseudo-terminal.
Where the two shells must agree, bash (line editing off) runs the same session and the two
transcripts are compared after the lines only bash writes (the start line of an & job and its
reports of ended jobs) are taken out and process ids are blanked.

Usage: jobs_test.py KIVOSH"""

import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pty_session import PROMPT, Session  # noqa: E402

KIVOSH = None
BASH = ["/bin/bash", "--norc", "--noprofile", "--noediting", "-i"]
STOPPED = "Stopped" + " " * 17


def normalized(text):
    text = re.sub(r"^\[\d+\] \d+\n", "", text, flags=re.M)
    text = re.sub(r"^\[\d+\][+ -]  (Done|Terminated|Killed|Exit \d+)\b.*\n", "", text, flags=re.M)
    # Process ids are padded to five columns: ids of other widths pad differently.
    text = re.sub(r" *\b\d{3,}\b", " <pid>", text)
    # Only the built-in a message comes from is compared: the texts are kivosh's own.
    text = re.sub(r"^(bash|kivosh: \d+): (\w+): .*", r"sh: \2: error", text, flags=re.M)
    return text


def play(argv, steps, checks=None, env=None):
    """Runs the steps; ("line", text) types a line and waits for the prompt, ("start", text)
    types a line that keeps running, ("key", char) presses a key and waits for the prompt,
    ("fg", expected) checks whether the terminal belongs to a job (True) or the shell (False)."""
    s = Session(argv, env)
    try:
        s.prompt()
        for kind, arg in steps:
            if kind == "line":
                s.run(arg)
            elif kind == "start":
                s.line(arg)
                time.sleep(0.4)
            elif kind == "key":
                s.send(arg)
                s.prompt()
            elif kind == "fg":
                owner = s.foreground_group()
                if arg != (owner != s.pid):
                    raise AssertionError("terminal owner %d, shell %d" % (owner, s.pid))
        return s.out
    finally:
        s.close()


class Job_Control(unittest.TestCase):
    # Sessions both shells must play alike.
    SESSIONS = {
        "stop, list, resume in the background, kill": [
            ("start", "sleep 100"),
            ("fg", True),
            ("key", "\x1a"),
            ("fg", False),
            ("line", "echo R:$?"),
            ("line", "jobs"),
            ("line", "jobs -l"),
            ("line", "bg"),
            ("line", "jobs"),
            ("line", "kill %1; wait %1; echo R:$?"),
        ],
        "a stopped pipeline comes back with fg and takes the terminal": [
            ("start", "sleep 100 | sleep 101"),
            ("key", "\x1a"),
            ("line", "echo R:$?"),
            ("line", "jobs"),
            ("start", "fg"),
            ("fg", True),
            ("key", "\x03"),
            ("fg", False),
            ("line", "echo R:$?; jobs"),
        ],
        "fg of a single program stopped twice": [
            ("start", "sleep 100"),
            ("key", "\x1a"),
            ("start", "fg %1"),
            ("key", "\x1a"),
            ("line", "echo R:$?; jobs"),
        ],
        "current and previous job marks": [
            ("line", "sleep 100 & sleep 101 & sleep 102 &"),
            ("line", "jobs"),
            ("line", "jobs %-; jobs %%; jobs %+; jobs %1; jobs 1"),
            ("line", "kill %1 %2 %3; wait; echo R:$?"),
        ],
        "disown takes a job out of the table": [
            ("line", "sleep 100 &"),
            ("line", "disown; jobs; echo R:$?"),
            ("line", "kill $!; echo R:$?"),
        ],
        "wait gives each job's status": [
            ("line", "sleep 0.1 & wait $!; echo R:$?"),
            ("line", "sh -c 'exit 7' & wait $!; echo R:$?"),
            ("line", "sleep 0.1 & sleep 0.2 & wait; echo R:$?"),
        ],
        "no such job": [
            ("line", "fg; echo R:$?"),
            ("line", "bg; echo R:$?"),
        ],
    }

    def test_sessions_match_bash(self):
        # The sessions mostly wait (for prompts and for keys to act): all of them at once.
        with concurrent.futures.ThreadPoolExecutor(max_workers=2 * len(self.SESSIONS)) as pool:
            runs = {
                name: (pool.submit(play, [KIVOSH], steps), pool.submit(play, BASH, steps))
                for name, steps in self.SESSIONS.items()
            }
            for name, (ours, theirs) in runs.items():
                with self.subTest(name):
                    self.assertEqual(normalized(ours.result()), normalized(theirs.result()))

    def test_stop_notice_and_status(self):
        out = play([KIVOSH], [("start", "sleep 100"), ("key", "\x1a"), ("line", "echo R:$?")])
        self.assertIn("\n[1]+  " + STOPPED + "sleep 100\n", out)
        self.assertIn("R:148\n", out)
        out = play([KIVOSH], [("start", "sleep 100 | sleep 100"), ("key", "\x1a")])
        self.assertEqual(out.count("Stopped"), 1)
        # kill wakes a stopped pipeline so that it can end.
        out = play(
            [KIVOSH],
            [("start", "sleep 103 | cat"), ("key", "\x1a"), ("line", "kill %1; wait %1; echo R:$?"), ("line", "jobs")],
        )
        self.assertIn("\nR:143\n", out)
        self.assertTrue(out.endswith("\nPS1> jobs\nPS1> "), out)

    def test_pipeline_after_its_first_program_ended(self):
        # A pipeline's first program may end and be collected before the next one starts: the
        # next one starts the group again instead of failing to join it.
        s = Session([KIVOSH])
        try:
            s.prompt()
            # (Some 300 programs: slow on a loaded machine.)
            out = s.run("for i in $(seq 100); do /bin/true | /bin/true | /bin/true; done; echo R:$?", 120)
        finally:
            s.close()
        self.assertNotIn("not permitted", out)
        self.assertIn("R:0\n", out)

    def test_job_names(self):
        steps = [
            ("line", "sleep 100 & true & sleep 102 &"),
            ("line", "sleep 0.2"),
            ("line", "jobs %-; jobs %sl; jobs %tr; jobs %9; echo R:$?"),
            ("line", "kill %1 %2"),
        ]
        out = play([KIVOSH], steps)
        # The finished job is reported before a prompt, always marked "+", and leaves the
        # table, so the jobs after it move up.
        self.assertIn("[2]+  Done                    true\n", out)
        # (The two killed at the end may be reported too, once they are collected.)
        self.assertEqual(out.split("kill %1 %2")[0].count("Done"), 1)
        self.assertIn("[1]-  Running                 sleep 100 &\n", out)
        self.assertIn("jobs: no such job\n", out.split("jobs %tr")[1].split("R:1")[0])
        self.assertIn("no such job\nR:1\n", out)
        # A job that failed or was killed is reported Done too; two ended in one pass are both
        # number 1, the second having moved up.
        out = play([KIVOSH], [("line", "sh -c 'exit 3' & sleep 100 & kill %2"), ("line", "sleep 0.3")])
        self.assertRegex(out, r"\n\[1\]\+  Done {20}sh -c 'exit 3'\n")
        self.assertRegex(out, r"\n\[[12]\]\+  Done {20}sleep 100\n")
        out = play([KIVOSH], [("line", "sleep 0.2 & sleep 0.2 &"), ("line", "sleep 0.5")])
        self.assertEqual(re.findall(r"\[\d\]\+  Done {20}sleep 0\.2\n", out), ["[1]+  Done" + " " * 20 + "sleep 0.2\n"] * 2)
        out = subprocess.run([KIVOSH, "-c", "wait 99999; echo R:$?; wait %1"], capture_output=True, text=True)
        self.assertEqual(out.stdout, "R:127\n")

    def test_long_listing_names_every_process(self):
        """jobs -l: the job's line with its first process, then a line for each further process
        in pipeline order, its state written where it differs from the line above. Every id
        listed must be the program the line names."""

        def procs_of(pids):
            words = {}
            for pid in pids:
                try:
                    with open("/proc/%d/cmdline" % pid, "rb") as f:
                        words[pid] = f.read().decode().rstrip("\0").replace("\0", " ")
                except FileNotFoundError:
                    words[pid] = None
            return words

        def listing(out, rows):
            """rows: (state, words of the process) for each line; the first line shows the
            job's text instead. The process ids, in order."""
            lines = out.splitlines()
            self.assertEqual(len(lines), len(rows), out)
            pids = []
            for k, (line, (state, _)) in enumerate(zip(lines, rows)):
                if k == 0:
                    m = re.match(r"^\[1\]\+ ( *\d+) (.{24})(.*)$", line)
                else:
                    m = re.match(r"^ {5}( *\d+) (.{24})(.*)$", line)
                self.assertTrue(m, line)
                self.assertGreaterEqual(len(m.group(1)), 5, line)
                self.assertEqual(m.group(2).rstrip(), state, line)
                if k > 0:
                    self.assertEqual(m.group(3), rows[k][1], line)
                pids.append(int(m.group(1)))
            self.assertEqual(len(set(pids)), len(pids), out)
            return pids, lines[0][35:]

        def until(check, what, timeout=10.0):
            end = time.monotonic() + timeout
            while not check():
                if time.monotonic() > end:
                    raise AssertionError("timed out waiting for " + what)
                time.sleep(0.02)

        s = Session([KIVOSH])
        try:
            s.prompt()
            # A stopped pipeline: each stage's program, in the job's own group.
            s.line("sleep 100 | sleep 101 | sleep 102")
            until(lambda: s.foreground_group() != s.pid, "the job to take the terminal")
            group = s.foreground_group()
            # Each running its program, so that the stop finds them past their exec.
            until(
                lambda: sorted(w or "" for w in procs_of(
                    p for p in map(int, filter(str.isdigit, os.listdir("/proc"))) if _pgid(p) == group
                ).values()) == ["sleep 100", "sleep 101", "sleep 102"],
                "three programs in the job",
            )
            s.send("\x1a")
            s.prompt()
            rows = [("Stopped", "sleep 100"), ("", "sleep 101"), ("", "sleep 102")]
            pids, text = listing(s.run("jobs -l"), rows)
            self.assertEqual(text, "sleep 100 | sleep 101 | sleep 102")
            # A process the shell has made may still be taking up its program (its cmdline
            # reads empty for that moment on a loaded machine).
            want = {pid: w for pid, (_, w) in zip(pids, rows)}
            until(lambda: procs_of(pids) == want, "the programs named in the listing: %r" % want)
            self.assertEqual({os.getpgid(pid) for pid in pids}, {group})
            s.run("kill %1; wait %1")

            # A running job whose first program has ended: each line says how its own
            # program stands.
            s.run("sh -c 'exit 3' | sleep 103 &")
            seen = []
            until(
                lambda: seen.append(s.run("jobs -l")) or ("Done" in seen[-1] and seen[-1].count("\n") == 2),
                "the first program to end",
            )
            rows = [("Done", "sh -c exit 3"), ("Running", "sleep 103")]
            pids, text = listing(seen[-1], rows)
            self.assertEqual(text, "sh -c 'exit 3' | sleep 103 &")
            until(lambda: procs_of(pids[1:]) == {pids[1]: "sleep 103"}, "sleep 103 as listed")
            s.run("kill %1; wait %1")

            # A pipeline that has ended, listed before the prompt reports it (the report, after
            # the listing, is left out). A program is shown ended before its job counts as
            # finished, so the job stays in the table until a listing shows every program ended.
            s.run("sleep 0.5 | sh -c 'exit 4' | sleep 0.4 &")
            seen = []
            until(
                lambda: seen.append(re.sub(r"^\[\d+\]\+  Done {20}.*\n", "", s.run("jobs -l"), flags=re.M))
                or ("Running" not in seen[-1] and seen[-1].count("\n") == 3),
                "the job to end",
            )
            rows = [("Done", "sleep 0.5"), ("", "sh -c exit 4"), ("", "sleep 0.4")]
            listing(seen[-1], rows)
        finally:
            s.close()


def _pgid(pid):
    try:
        return os.getpgid(pid)
    except ProcessLookupError:
        return -1


class Hosted(unittest.TestCase):
    ENV = {"KIVOTERM_OUR_COMMANDS": "1"}

    def test_type(self):
        out = subprocess.run(
            [KIVOSH, "-c", "type yes; type env"],
            env={"KIVOTERM_OUR_COMMANDS": "1", "PATH": "/usr/bin:/bin"},
            capture_output=True,
            text=True,
        ).stdout
        self.assertEqual(
            out, "yes is a built-in of kivosh, from KivoTerm's commands.\nenv is /usr/bin/env\n"
        )

    def test_ctrl_z_and_ctrl_c(self):
        steps = [
            ("start", "yes > /dev/null"),
            ("fg", False),
            ("key", "\x1a\x03"),
            ("line", "echo R:$?"),
        ]
        out = play([KIVOSH], steps, env=self.ENV)
        self.assertIn("kivosh: yes can't be paused and keeps running; Ctrl+C stops it.\n", out)
        self.assertIn("R:130\n", out)

    def test_environment_and_folder(self):
        with tempfile.TemporaryDirectory() as d:
            open(os.path.join(d, "here"), "w").close()
            script = "X=1; X=2 env | grep ^X=; echo X:$X; cd %s; ls; (cd /; ls -d .) | cat" % d
            out = subprocess.run(
                [KIVOSH, "-c", script],
                env={"KIVOTERM_OUR_COMMANDS": "1", "PATH": "/usr/bin:/bin"},
                capture_output=True,
                text=True,
            ).stdout
        self.assertEqual(out, "X=2\nX:1\nhere\n.\n")

    def test_no_process_for_hosted_pipelines(self):
        with tempfile.TemporaryDirectory() as d:
            log = os.path.join(d, "trace")
            script = "x=$(yes | head -n 3 | wc -l); echo $x | cat | tr 3 4"
            out = subprocess.run(
                ["strace", "-f", "-qq", "-e", "trace=execve,fork,vfork", "-o", log, KIVOSH, "-c", script],
                env={"KIVOTERM_OUR_COMMANDS": "1", "PATH": "/usr/bin:/bin"},
                capture_output=True,
                text=True,
            ).stdout
            self.assertEqual(out, "4\n")
            with open(log) as f:
                calls = [l for l in f.read().splitlines() if "execve(" in l or "fork(" in l]
        self.assertEqual(len(calls), 1, calls)  # the shell's own start


class Restart(unittest.TestCase):
    def test_jobs_survive(self):
        """The process that restarts keeps its children: here the process that starts kivosh
        with the state file has started two sleeps first, one of them stopped."""
        with tempfile.TemporaryDirectory() as d:
            out_r, out_w = os.pipe()
            pid = os.fork()
            if pid == 0:
                os.close(out_r)
                run = subprocess.Popen(["sleep", "100"])
                held = subprocess.Popen(["sleep", "100"])
                os.kill(held.pid, 19)  # SIGSTOP
                path = os.path.join(d, "kivosh-state-%d-1.tmp" % os.getpid())
                fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
                os.write(
                    fd,
                    b"kivosh-state 1\njob %d 0 %d sleep 100\njob %d 1 %d sleep  100 \\n\n"
                    % (run.pid, run.pid, held.pid, held.pid),
                )
                os.close(fd)
                os.dup2(out_w, 1)
                # Job names with job control on, as in the interactive shell that restarted.
                script = "set -m; jobs; kill %1; wait %1; echo R:$?; kill -9 %2; wait %2; echo R:$?; jobs"
                os.execv(KIVOSH, [KIVOSH, "--restore=" + path, "-c", script])
            os.close(out_w)
            with os.fdopen(out_r) as f:
                out = f.read()
            os.waitpid(pid, 0)
        self.assertEqual(
            out,
            "[1]-  Running                 sleep 100 &\n"
            "[2]+  Stopped                 sleep  100 \n\n"  # the text holds a newline
            "R:143\nR:137\n"
            "[1]-  Done                    sleep 100\n"
            "[2]+  Done                    sleep  100 \n\n",
        )


class Copies(unittest.TestCase):
    """exec, umask, ulimit and traps in a subshell or a pipeline stage, which run on threads of
    the shell process, stay in that copy, as they do in bash's forked copies."""

    CASES = [
        "(exec true); echo alive",
        "echo x | exec cat; echo alive",
        "f() { exec true; }; echo | f; echo alive",
        "(umask 077); umask; echo | umask 077; umask",
        "(ulimit -n 50); ulimit -n >/dev/null && echo kept",
        "(cd /; exec pwd); pwd",
        "(trap '' INT); sh -c 'kill -INT $$; echo survived'; echo $?",
        "echo | trap '' TERM; sh -c 'kill -TERM $$; echo survived' 2>/dev/null; echo $?",
    ]

    def test_nothing_leaks_to_the_shell(self):
        with tempfile.TemporaryDirectory() as d:
            for script in self.CASES:
                with self.subTest(script):
                    ours = subprocess.run([KIVOSH, "-c", script], capture_output=True, text=True, cwd=d)
                    theirs = subprocess.run(["/bin/bash", "-c", script], capture_output=True, text=True, cwd=d)
                    self.assertEqual(ours.stdout, theirs.stdout)


class Memtrack(unittest.TestCase):
    def test_held_at_exit(self):
        for script, status in (("true", 0), ("x=$(echo a | cat); exit 3", 3)):
            with self.subTest(script):
                r = subprocess.run(
                    [KIVOSH, "-c", script], env={"KIVOSH_MEMTRACK": "leaks", "PATH": "/usr/bin:/bin"}, capture_output=True, text=True
                )
                self.assertRegex(r.stderr, r"^kivosh: memtrack: held at exit: \d+ bytes in \d+ blocks\n$")
                self.assertEqual(r.returncode, status)
        r = subprocess.run([KIVOSH, "-c", "true"], env={"KIVOSH_MEMTRACK": "on"}, capture_output=True, text=True)
        self.assertEqual((r.stderr, r.returncode), ("", 0))

    def test_hosted_runs_track_their_own_heap(self):
        # Each in-process tool command tracks its own heap; clean runs report nothing.
        script = "printf 'b\\na\\nb\\n' | sort | uniq -c | tr -s ' ' | cut -d' ' -f2-; basename /x/y"
        r = subprocess.run(
            [KIVOSH, "-c", script],
            env={"KIVOTERM_OUR_COMMANDS": "1", "KIVOTOOL_MEMTRACK": "1", "PATH": "/usr/bin:/bin"},
            capture_output=True,
            text=True,
        )
        self.assertEqual((r.stdout, r.stderr, r.returncode), ("1 a\n2 b\ny\n", "", 0))


class Ulimit(unittest.TestCase):
    def run_both(self, script):
        ours = subprocess.run([KIVOSH, "-c", script], capture_output=True, text=True)
        theirs = subprocess.run(["/bin/bash", "-c", script], capture_output=True, text=True)
        return ours, theirs

    def test_each_limit_as_bash_shows_it(self):
        for letter in "cdfnstv":
            for flags in ("", "H", "S", "HS"):
                script = "ulimit -%s%s" % (flags, letter)
                with self.subTest(script):
                    ours, theirs = self.run_both(script)
                    self.assertEqual((ours.stdout, ours.returncode), (theirs.stdout, theirs.returncode))

    def test_setting(self):
        cases = [
            "ulimit -f 100; ulimit -f; ulimit -Hf",
            "ulimit -Sn 64; ulimit -n; sh -c 'ulimit -n'",
            "ulimit -St 5; ulimit -t; ulimit -Ht 7; ulimit -Ht",
            "ulimit -c unlimited 2>/dev/null; ulimit -Sc 0; ulimit -c",
            # A subshell's limits stay in it, and its programs get them.
            "(ulimit -n 64; ulimit -n; sh -c 'ulimit -n'); ulimit -n >/dev/null && echo kept",
            "ulimit -Sn 32 | cat; ulimit -Sn | grep -vx 32 >/dev/null && echo kept",
        ]
        for script in cases:
            with self.subTest(script):
                ours, theirs = self.run_both(script)
                self.assertEqual(ours.stdout, theirs.stdout)

    def test_errors_and_all(self):
        cases = [
            ("ulimit -f abc", "ulimit: abc: invalid number", 1),
            ("ulimit -x", "ulimit: -x: unknown limit", 2),
            ("ulimit -Hn unlimited", "ulimit: unlimited: cannot change", 1),
        ]
        for script, message, status in cases:
            with self.subTest(script):
                r = subprocess.run([KIVOSH, "-c", script], capture_output=True, text=True)
                self.assertIn(message, r.stderr)
                self.assertEqual(r.returncode, status)
        r = subprocess.run([KIVOSH, "-c", "ulimit -a"], capture_output=True, text=True)
        lines = r.stdout.splitlines()
        self.assertEqual([l.split("-")[-1][0] for l in lines], list("cdfnstv"))
        self.assertRegex(lines[3], r"^open files          \(files -n\)  \d+$")


if __name__ == "__main__":
    KIVOSH = os.path.abspath(sys.argv.pop(1))
    unittest.main()
