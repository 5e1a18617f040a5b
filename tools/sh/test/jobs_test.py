"""Job control, in-process tool commands and ksh mode's ulimit in kivosh, driven through a pseudo-terminal.
Where the two shells must agree, bash (line editing off) runs the same session and the two
transcripts are compared after the lines only bash writes (the start line of an & job and its
reports of ended jobs) are taken out and process ids are blanked.

Usage: jobs_test.py KIVOSH"""

import collections
import concurrent.futures
import ctypes
import os
import re
import signal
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
SYS_TGKILL = 234  # x86-64


def normalized(text):
    text = re.sub(r"^\[\d+\] \d+\n", "", text, flags=re.M)
    text = re.sub(r"^\[\d+\][+ -]  (Done|Terminated|Killed|Exit \d+)\b.*\n", "", text, flags=re.M)
    # Process ids are padded to five columns: ids of other widths pad differently.
    text = re.sub(r" *\b\d{3,}\b", " <pid>", text)
    # Only the built-in a message comes from is compared: the texts are kivosh's own.
    text = re.sub(r"^(bash|kivosh: \d+): (\w+): .*", r"sh: \2: error", text, flags=re.M)
    return text


def until(check, what, timeout=10.0):
    end = time.monotonic() + timeout
    while not check():
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


def procs(parent=None, group=None):
    """The processes of a parent or of a group: {pid: (state letter, command line)}."""
    found = {}
    for pid in map(int, filter(str.isdigit, os.listdir("/proc"))):
        try:
            with open("/proc/%d/stat" % pid) as f:
                state, ppid, pgrp = f.read().rsplit(")", 1)[1].split()[:3]
            if int(ppid if parent else pgrp) != (parent or group):
                continue
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                words = f.read().decode().rstrip("\0").replace("\0", " ")
        except (FileNotFoundError, ProcessLookupError, ValueError):
            continue
        found[pid] = (state, words)
    return found


def job_runs(s, programs=()):
    """Whether the terminal belongs to a job whose processes all run (none stopped, so a key
    pressed now reaches them), among them the programs named (each past its start)."""
    group = s.foreground_group()
    if group == s.pid:
        return False
    members = procs(group=group).values()
    if not members or any(state == "T" for state, _ in members):
        return False
    return collections.Counter(programs) <= collections.Counter(w for _, w in members)


def hosted_runs(s):
    """Whether a tool command runs in the shell with its Ctrl+Z notice set up: the shell then
    catches SIGTSTP, which it otherwise ignores."""
    with open("/proc/%d/status" % s.pid) as f:
        caught = next(int(l.split()[1], 16) for l in f if l.startswith("SigCgt:"))
    return bool(caught & (1 << (signal.SIGTSTP - 1)))


def play(argv, steps, checks=None, env=None):
    """Runs the steps; ("line", text) types a line and waits for the prompt, ("start", text)
    types a line that keeps running and waits until its job has the terminal (a new pipeline:
    until each of its programs runs), ("hosted", text) starts a tool command in the shell,
    ("key", char) presses a key and waits for the prompt, ("fg", expected) checks whether the
    terminal belongs to a job (True) or the shell (False)."""
    s = Session(argv, env)
    try:
        s.prompt()
        for kind, arg in steps:
            if kind == "line":
                s.run(arg)
            elif kind == "start":
                s.line(arg)
                programs = () if arg.split()[0] in ("fg", "bg") else [p.strip() for p in arg.split("|")]
                until(lambda: job_runs(s, programs), "the job of %r to run" % arg)
            elif kind == "hosted":
                s.line(arg)
                until(lambda: hosted_runs(s), "%r to run in the shell" % arg)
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
            ("line", "kill %1 %2 %3; wait; echo R:$?"),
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

    def test_a_program_that_cannot_start_leaves_the_terminal_to_the_shell(self):
        # Its process took the terminal before its exec failed: the shell takes it back, reads
        # the next line and does not end.
        s = Session([KIVOSH])
        try:
            s.prompt()
            self.assertRegex(s.run("./no/such/program; echo R:$?"), r"not found\nR:127\n$")
            self.assertEqual(s.foreground_group(), s.pid)
            self.assertEqual(s.run("echo alive"), "alive\n")
        finally:
            s.close()

    # The shell's own answers, one session: the listing's exact lines, job names (through bg,
    # which writes the line of the job it names; bash refuses a job already in the background),
    # fg's new job number when a job stops again, wait's saved status. `jobs` takes no options
    # or operands (bash filters by them). Each row: a line and what it writes before the prompt.
    OWN_ROWS = [
        ("sleep 102 &", r"\[2\] \d+\n"),
        (
            "true & wait $!; jobs",
            r"\[3\] \d+\n"
            r"\[1\]   Stopped                 sleep 101\n"
            r"\[2\]-  Running                 sleep 102 &\n"
            r"\[3\]\+  Done                    true\n"
            # The report before the prompt, which takes the ended job out.
            r"\[3\]\+  Done                    true\n",
        ),
        (
            "jobs -l %1 nosuch; echo R:$?",
            r"\[1\]-  Stopped                 sleep 101\n\[2\]\+  Running                 sleep 102 &\nR:0\n",
        ),
        ("bg %+; bg %%; bg; bg 2; bg %2; bg '%sleep 102'", r"(\[2\]\+ sleep 102 &\n){6}"),
        ("bg %9; echo R:$?; bg %tr; echo R:$?", r"kivosh: \d+: bg: no such job\nR:1\n" * 2),
        # The first job whose text starts so; %- resumes the stopped one.
        ("bg %sl; bg %-; jobs", r"(\[1\]\+ sleep 101 &\n){2}"
         r"\[1\]-  Running                 sleep 101 &\n\[2\]\+  Running                 sleep 102 &\n"),
        # Collected once, its status kept for another wait; an id of no job is 127.
        (
            "sh -c 'exit 7' & p=$!; wait $p; echo R:$?; wait $p; echo R:$?; wait 99999; echo R:$?",
            r"\[3\] \d+\nR:7\nR:7\nR:127\n\[3\]\+  Done                    sh -c 'exit 7'\n",
        ),
    ]

    def test_own_answers(self):
        s = Session([KIVOSH])
        try:
            s.prompt()
            s.line("sleep 101")
            until(lambda: job_runs(s, ["sleep 101"]), "sleep 101 to run")
            s.send("\x1a")
            s.prompt()
            self.assertIn("\n[1]+  " + STOPPED + "sleep 101\n", s.out)
            for line, want in self.OWN_ROWS:
                with self.subTest(line):
                    self.assertRegex(s.run(line), "^" + want + "$")
            # fg takes the job out of the table; stopped again, it goes back at the end with
            # the number it has there.
            s.line("fg %1")
            until(lambda: job_runs(s), "sleep 101 to run in the foreground")
            s.send("\x1a")
            s.prompt()
            self.assertRegex(s.out, r"fg %1\nsleep 101\n(\^Z)?\n\[2\]\+  Stopped {17}sleep 101\n" + PROMPT + "$")
            self.assertEqual(
                s.run("echo R:$?; jobs"),
                "R:148\n[1]-  Running                 sleep 102 &\n[2]+  " + STOPPED + "sleep 101\n",
            )
            self.assertEqual(s.run("kill %1 %2; wait; echo R:$?"), "R:0\n")
        finally:
            s.close()

    def test_done_reports(self):
        def reported(s, start, count):
            # Ended jobs are found by the pass before a prompt; each prompt is another pass.
            until(lambda: s.run(":") is not None and s.out.count("Done", start) >= count, "%d reports" % count)
            return s.out[start:]

        s = Session([KIVOSH])
        try:
            s.prompt()
            # A job that failed or was killed is reported Done too, always marked "+", and leaves
            # the table, so the jobs after it move up.
            start = len(s.out)
            s.run("sh -c 'exit 3' & sleep 100 & sleep 101 & kill %2")
            out = reported(s, start, 2)
            self.assertRegex(out, r"\n\[1\]\+  Done {20}sh -c 'exit 3'\n")
            self.assertRegex(out, r"\n\[[12]\]\+  Done {20}sleep 100\n")
            self.assertEqual(s.run("jobs"), "[1]+  Running                 sleep 101 &\n")
            s.run("kill %1; wait")
            # Two ended by one pass are both number 1, the second having moved up.
            out = s.run("sleep 0.1 & a=$!; sleep 0.1 & wait $a $!")
            self.assertEqual(re.findall(r"\[\d\]\+  Done {20}sleep 0\.1\n", out), ["[1]+  Done" + " " * 20 + "sleep 0.1\n"] * 2)
        finally:
            s.close()
        out = subprocess.run([KIVOSH, "-c", "wait 99999; echo R:$?; wait %1"], capture_output=True, text=True)
        self.assertEqual(out.stdout, "R:127\n")

    def test_pipeline_jobs(self):
        """A pipeline's programs are one job in a group of its own; the job runs while any of
        them does, and is stopped and listed as one."""
        s = Session([KIVOSH])
        try:
            s.prompt()
            s.line("sleep 100 | sleep 101 | sleep 102")
            until(lambda: job_runs(s, ["sleep 100", "sleep 101", "sleep 102"]), "three programs in the job")
            group = s.foreground_group()
            s.send("\x1a")
            s.prompt()
            self.assertEqual(s.run("jobs"), "[1]+  " + STOPPED + "sleep 100 | sleep 101 | sleep 102\n")
            members = procs(group=group).values()
            self.assertEqual(sorted(w for _, w in members), ["sleep 100", "sleep 101", "sleep 102"])
            self.assertEqual({state for state, _ in members}, {"T"})
            # A job collected by wait is still reported before the prompt.
            self.assertEqual(s.run("kill %1; wait %1; echo R:$?"), "R:143\n[1]+  Done" + " " * 20 + "sleep 100 | sleep 101 | sleep 102\n")

            # Its first program has ended: still running.
            s.run("sh -c 'exit 3' | sleep 103 &")
            until(
                lambda: [w for state, w in procs(parent=s.pid).values() if state != "Z"] == ["sleep 103"],
                "the first program to end",
            )
            self.assertEqual(s.run("jobs"), "[1]+  Running                 sh -c 'exit 3' | sleep 103 &\n")
            s.run("kill %1; wait %1")
        finally:
            s.close()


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
            ("hosted", "yes > /dev/null"),
            ("fg", False),
            ("key", "\x1a\x03"),
            ("line", "echo R:$?"),
        ]
        out = play([KIVOSH], steps, env=self.ENV)
        self.assertIn("kivosh: yes can't be paused and keeps running; Ctrl+C stops it.\n", out)
        self.assertIn("R:130\n", out)

    def test_a_crash_ends_only_the_run(self):
        # A fault on the command's thread (sent to it from here: the commands have no fault to
        # show on purpose) ends that run alone; from then on tool commands run as programs.
        # `history` then answers from the shell's own list, also where the terminal keeps them.
        script = ("yes > /dev/null; echo R:$?; type yes; yes | head -n 1; "
                  "history -s one; KIVOTERM_RECORDS_HISTORY=1 history")
        env = {"KIVOTERM_OUR_COMMANDS": "1", "PATH": "/usr/bin:/bin"}
        p = subprocess.Popen([KIVOSH, "-c", script], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            threads = []
            until(lambda: threads.extend(int(t) for t in os.listdir("/proc/%d/task" % p.pid) if int(t) != p.pid) or threads, "the run's thread")
            # The fault is sent once yes writes, inside the run's crash guard: a fault between the
            # thread's start and its guard is none the commands can cause.
            def written():
                with open("/proc/%d/task/%d/io" % (p.pid, threads[0])) as f:
                    return any(l.startswith("wchar:") and int(l.split()[1]) > 0 for l in f)
            until(written, "yes writing")
            libc = ctypes.CDLL(None, use_errno=True)
            self.assertEqual(libc.syscall(SYS_TGKILL, p.pid, threads[0], signal.SIGSEGV), 0)
            out, err = p.communicate(timeout=60)
        finally:
            p.kill()
        self.assertEqual(out, "R:139\nyes is /usr/bin/yes\ny\n    1  one\n")
        self.assertEqual(
            err,
            "kivosh: yes crashed; the run was stopped, status 139.\n"
            "kivosh: built-ins are off for this session; commands run as programs.\n",
        )
        self.assertEqual(p.returncode, 0)

    def test_reading_the_terminal_beside_a_program(self):
        # The pipeline's program would take the terminal, and the command in the shell would
        # then read it from the background (an input error): the terminal stays with the shell.
        s = Session([KIVOSH], self.ENV)
        try:
            s.prompt()
            s.line("wc -l | /bin/cat")
            until(
                lambda: hosted_runs(s)
                and "/bin/cat" in [w for _, w in procs(parent=s.pid).values()]
                and s.foreground_group() == s.pid,
                "wc to read the terminal, /bin/cat started",
            )
            s.send("a\nb\n\x04")
            s.prompt()
        finally:
            s.close()
        self.assertTrue(s.out.endswith("wc -l | /bin/cat\na\nb\n2\n" + PROMPT), s.out)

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
        # ulimit is ksh mode's.
        ("(ulimit -n 50); ulimit -n >/dev/null && echo kept", "set -o ksh; "),
        "(cd /; exec pwd); pwd",
        "(trap '' INT); sh -c 'kill -INT $$; echo survived'; echo $?",
        "echo | trap '' TERM; sh -c 'kill -TERM $$; echo survived' 2>/dev/null; echo $?",
    ]

    def test_nothing_leaks_to_the_shell(self):
        with tempfile.TemporaryDirectory() as d:
            for case in self.CASES:
                script, mode = case if isinstance(case, tuple) else (case, "")
                with self.subTest(script):
                    ours = subprocess.run([KIVOSH, "-c", mode + script], capture_output=True, text=True, cwd=d)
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


def ksh(script):
    """kivosh in ksh mode, where ulimit is a built-in, running the script."""
    return subprocess.run([KIVOSH, "-c", "set -o ksh; " + script], capture_output=True, text=True)


class Ulimit(unittest.TestCase):
    def run_both(self, script):
        ours = ksh(script)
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
        KSH = "set -o ksh; "
        cases = [
            (KSH, "ulimit -f abc", "ulimit: abc: invalid number", 1),
            (KSH, "ulimit -x", "ulimit: -x: unknown limit", 2),
            (KSH, "ulimit -Hn unlimited", "ulimit: unlimited: cannot change", 1),
            # A limit of 2^63 bytes or more is refused, not set as a limit below every size.
            (KSH, "ulimit -f 18014398509481984", "ulimit: 18014398509481984: invalid number", 1),
            (KSH, "ulimit -v 9007199254740992", "ulimit: 9007199254740992: invalid number", 1),
            (KSH, "ulimit -f 18014398509481983 && ulimit -f", "", 0),
            # Only ksh mode has the built-in.
            ("", "ulimit -n", "1: ulimit: not found", 127),
            ("set -o bash; ", "ulimit -n", "ulimit: command not found", 127),
        ]
        for mode, script, message, status in cases:
            with self.subTest(mode + script):
                r = subprocess.run([KIVOSH, "-c", mode + script], capture_output=True, text=True)
                self.assertIn(message, r.stderr)
                self.assertEqual(r.returncode, status)
        r = ksh("ulimit -a")
        lines = r.stdout.splitlines()
        self.assertEqual([l.split("-")[-1][0] for l in lines], list("cdfnstv"))
        self.assertRegex(lines[3], r"^open files          \(files -n\)  \d+$")


if __name__ == "__main__":
    KIVOSH = os.path.abspath(sys.argv.pop(1))
    unittest.main()
