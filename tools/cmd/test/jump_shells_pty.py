"""The j, jc and jo functions of `kivotool jump --init SHELL` loaded into real shells at a
pseudo-terminal: `j proj` changes to the best folder of a jump.db fixture, `j -` goes back,
`jc` stays below the current folder, and in bash, zsh and fish a change of folder is recorded
in jump.db by the hook. Each shell present on the machine is run; kivosh too when given.

Usage: jump_shells_pty.py KIVOTOOL [KIVOSH]"""

import os
import pty
import select
import shutil
import sys
import tempfile
import time

TOOL = os.path.abspath(sys.argv[1])
KIVOSH = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else ""
FAILS = []


def check(what, cond, detail=""):
    if not cond:
        FAILS.append(f"{what}: {detail}")


class Shell:
    def __init__(self, argv, env, cwd):
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(cwd)
            os.execve(argv[0], argv, env)
        self.pid, self.fd, self.out = pid, fd, ""

    def read_until(self, text, timeout=10):
        end = time.time() + timeout
        while text not in self.out and time.time() < end:
            r, _, _ = select.select([self.fd], [], [], 0.1)
            if r:
                try:
                    data = os.read(self.fd, 65536)
                except OSError:
                    break
                if not data:
                    break
                self.out += data.decode("utf-8", "replace")
        found = text in self.out
        self.out = self.out[self.out.index(text) + len(text):] if found else ""
        return found

    # Runs a line, then prints the folder between markers that the echoed input cannot hold.
    def pwd(self, line):
        n = str(time.monotonic_ns())
        os.write(self.fd, f"{line}\r".encode())
        os.write(self.fd, f'echo "@@""P{n}:$PWD:"\r'.encode())
        if not self.read_until(f"@@P{n}:"):
            return None
        end = time.time() + 5
        while ":" not in self.out and time.time() < end:
            r, _, _ = select.select([self.fd], [], [], 0.1)
            if r:
                self.out += os.read(self.fd, 65536).decode("utf-8", "replace")
        return self.out.split(":")[0]

    # Whether the shell runs lines typed at it: a marker line is typed again while nothing
    # answers, since what is typed before its line editor takes the terminal may be dropped.
    def started(self, tries=20):
        for _ in range(tries):
            os.write(self.fd, b'echo "@@""R"\r')
            if self.read_until("@@R", 1):
                return True
        return False

    def close(self):
        try:
            os.write(self.fd, b"exit\r")
        except OSError:
            pass
        end = time.time() + 5
        while os.waitpid(self.pid, os.WNOHANG)[0] == 0:
            if time.time() > end:
                os.kill(self.pid, 9)
                os.waitpid(self.pid, 0)
                break
            self.read_until("\0", 0.1)


def one(name, argv, load, hook):
    root = tempfile.mkdtemp(prefix=f"jump-{name}-")
    try:
        for d in ("w/proj", "w/proj/sub/proj", "w/other", "home"):
            os.makedirs(os.path.join(root, d))
        os.makedirs(os.path.join(root, "kh", "data"))
        now = int(time.time())
        db = os.path.join(root, "kh", "data", "jump.db")
        with open(db, "w") as f:
            f.write("kivoterm-jump 1\n")
            f.write(f"5.000\t{now}\t{root}/w/proj\n1.000\t{now}\t{root}/w/proj/sub/proj\n")
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.path.join(root, "home"),
            "KIVOTERM_HOME": os.path.join(root, "kh"),
            "TERM": "dumb",
            "PS1": "$ ",
            "LANG": "C.UTF-8",
        }
        sh = Shell(argv, env, os.path.join(root, "w", "other"))
        check(f"{name}: the shell starts", sh.started(), repr(sh.out))
        check(f"{name}: the functions load",
              sh.pwd(load.replace("TOOL", f"'{TOOL}'")) == f"{root}/w/other", repr(sh.out))
        got = sh.pwd("j proj")
        check(f"{name}: j proj", got == f"{root}/w/proj", repr(got))
        got = sh.pwd("jc proj")
        check(f"{name}: jc proj", got == f"{root}/w/proj/sub/proj", repr(got))
        got = sh.pwd("j -")
        check(f"{name}: j -", got == f"{root}/w/proj", repr(got))
        got = sh.pwd("j nosuchfolder")
        check(f"{name}: j with no match stays", got == f"{root}/w/proj", repr(got))
        if hook:
            sh.pwd(f"cd {root}/w/other")
            sh.pwd("true")
            end = time.time() + 10
            while f"\t{root}/w/other\n" not in open(db).read() and time.time() < end:
                sh.read_until("\0", 0.1)
            text = open(db).read()
            check(f"{name}: the hook records a visit", f"\t{root}/w/other\n" in text, text)
        sh.close()
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    posix = 'eval "$(TOOL jump --init {})"'
    shells = [
        ("bash", ["/usr/bin/bash", "--norc", "--noprofile", "-i"], posix.format("bash"), True),
        ("zsh", ["/usr/bin/zsh", "-f", "-i"], posix.format("zsh"), True),
        ("fish", ["/usr/bin/fish", "--no-config", "-i"], "TOOL jump --init fish | source", True),
        ("dash", ["/usr/bin/dash", "-i"], posix.format("dash"), False),
    ]
    if KIVOSH:
        shells.append(("kivosh", [KIVOSH, "-i"], posix.format("kivosh"), False))
    ran = 0
    for name, argv, load, hook in shells:
        if not os.path.exists(argv[0]):
            print(f"skipped {name}: not installed")
            continue
        ran += 1
        one(name, argv, load, hook)
    for f in FAILS:
        print("FAIL", f)
    print(f"{ran} shells, {len(FAILS)} failures")
    sys.exit(1 if FAILS or ran == 0 else 0)


main()
