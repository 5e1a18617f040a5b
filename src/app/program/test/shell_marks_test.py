#!/usr/bin/python3
# The shell-integration scripts as the program writes them, run in bash, zsh and fish (and kivosh,
# which marks its prompts itself and gets no script) in a pseudo-terminal, with the raw bytes the shells write read back: prompt and command marks, the
# command line, folders, status and time words, repository words (and nothing a repository
# names is run), the folder-jumping functions j, jc and jo, and a split of the program running bash whose commands the port then knows.
# Usage: shell_marks_test.py KIVOTERM (run under xvfb-run).
import base64
import os
import pty
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from ctl_wire import check, finish, raw, wait_for

KIVOTERM = sys.argv[1]
ESC = b"\x1b"
ST = b"\x1b\\"


def mark(body):
    return b"\x1b]" + body + ST


class Shell:
    """A shell in a pseudo-terminal; `line` types a line and returns the bytes up to the next
    prompt's end mark."""

    def __init__(self, argv, env, cwd):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execvpe(argv[0], argv, env)
        self.out = b""
        self.first = self.until(1)

    def until(self, prompts, timeout=20, after=b""):
        """Reads until `prompts` input marks have come (counted after the first `after`)."""
        start = len(self.out)
        deadline = time.monotonic() + timeout

        def seen():
            at = self.out.find(after, start)
            return 0 if at < 0 else self.out[at:].count(mark(b"133;B"))

        while seen() < prompts and time.monotonic() < deadline:
            ready, _, _ = select.select([self.fd], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                self.out += chunk
                # Answer a cursor-position question, as a terminal would.
                if b"\x1b[6n" in chunk:
                    os.write(self.fd, b"\x1b[1;1R")
        return self.out[start:]

    def line(self, text, timeout=20):
        os.write(self.fd, text.encode() + b"\r")
        # The next prompt's mark, after the command's end mark: kivosh draws its prompt and line
        # once more as Enter is taken, input mark included.
        return self.until(1, timeout, after=b"\x1b]133;D")

    def end(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def plain(data):
    """The bytes without the invisible-text brackets of bash and zsh."""
    return data.replace(b"\x01", b"").replace(b"\x02", b"")


def key_of(folder):
    out = ""
    for ch in folder:
        low = ch.lower() if "A" <= ch <= "Z" else ch
        out += low if ("a" <= low <= "z" or "0" <= low <= "9") else "_"
    return out


def main():
    root = tempfile.mkdtemp(prefix="kivo-marks-")
    try:
        home = os.path.join(root, "home")
        os.makedirs(os.path.join(root, "run"), mode=0o700)
        os.makedirs(home)
        env = dict(os.environ)
        for name in list(env):
            if name.startswith("KIVOTERM_") or name in ("PROMPT_COMMAND", "ZDOTDIR", "ENV"):
                del env[name]
        env.update(KIVO_TEST="1", KIVOTERM_HOME=home, XDG_RUNTIME_DIR=os.path.join(root, "run"),
                   HOME=home, SHELL="/bin/bash")

        # The program writes its prompt folder at its start.
        prompt = os.path.join(home, "cache", "prompt")
        proc = subprocess.Popen([KIVOTERM, "--fresh"], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        names = ["kivoterm.bash", "kivoterm.zsh", "kivoterm.fish", "kivoterm.ps1",
                 "zsh/.zshenv", "zsh/.zprofile", "zsh/.zshrc", "zsh/.zlogin",
                 "jump.sh", "jump.zsh", "jump.fish", "jump.ps1"]
        check(wait_for(lambda: all(os.path.exists(os.path.join(prompt, n))
                                   for n in names + ["style"]), 60), "scripts written")
        check(not os.path.exists(os.path.join(prompt, "kivoterm.kivosh")), "no script for kivosh")
        with open(os.path.join(prompt, "style")) as f:
            check(f.read() == "informative\n", "style file")
        times = {n: os.stat(os.path.join(prompt, n)).st_mtime_ns for n in names}

        # A split running bash: its commands are known to the port through the marks. The port
        # may start listening a while after the prompt folder is written.
        run_dir = os.path.join(root, "run", "kivoterm")
        ports = wait_for(lambda: [n for n in (os.listdir(run_dir) if os.path.isdir(run_dir) else [])
                                  if n.startswith("ctl-")], 60)
        check(bool(ports), "control port listening")
        if not ports:
            return 1
        sock = os.path.join(run_dir, ports[0])

        def ask(words):
            return raw(sock, "ask test\n" + words, 30) or ""
        check(ask("version").startswith("KivoTerm"), "the port answers")
        proc.terminate()
        proc.wait(30)
        # A second start leaves the scripts alone, and writes the style again.
        style = os.path.join(prompt, "style")
        os.utime(style, ns=(1000, 1000))
        proc = subprocess.Popen([KIVOTERM, "--fresh"], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        check(wait_for(lambda: os.stat(style).st_mtime_ns != 1000, 60), "style written again")
        check(all(os.stat(os.path.join(prompt, n)).st_mtime_ns == times[n] for n in names),
              "scripts not rewritten by a second start")
        proc.terminate()
        proc.wait(30)

        work = os.path.join(root, "My Project")
        os.makedirs(os.path.join(work, ".git"))
        with open(os.path.join(work, ".git", "HEAD"), "w") as f:
            f.write("ref: refs/heads/main\n")
        with open(os.path.join(prompt, "git", key_of(work)), "w") as f:
            f.write("*+ \u21912\n")
        evil = os.path.join(root, "evil")
        os.makedirs(os.path.join(evil, ".git"))
        with open(os.path.join(evil, ".git", "HEAD"), "w") as f:
            f.write("ref: refs/heads/$(touch${IFS}pwned)`touch${IFS}pwned2`\n")
        real = os.path.join(root, "real")
        os.makedirs(real)
        subprocess.run(["git", "init", "-q", "-b", "trunk", real], check=True)

        base = {k: v for k, v in env.items() if not k.startswith("KIVO")}
        base.update(HOME=home, TERM="xterm-256color", KIVOTERM_PROMPT_DIR=prompt,
                    XDG_CONFIG_HOME=os.path.join(home, "xdg"), XDG_DATA_HOME=os.path.join(home, "xdg"),
                    HISTFILE=os.path.join(home, "hist"))
        kivosh = os.path.join(os.path.dirname(os.path.abspath(KIVOTERM)), "kivosh")
        shells = {
            "bash": (["bash", "--norc", "-i"],
                     {"PROMPT_COMMAND": '[ -n "$__kt_loaded" ] || . "$KIVOTERM_PROMPT_DIR/kivoterm.bash"',
                      "HISTCONTROL": "ignorespace"}),
            "zsh": (["zsh", "-i"], {"ZDOTDIR": os.path.join(prompt, "zsh"), "KIVOTERM_REAL_ZDOTDIR": ""}),
            "fish": (["fish", "-C", 'source "$KIVOTERM_PROMPT_DIR/kivoterm.fish"'],
                     {"fish_features": "no-mark-prompt"}),
            # kivosh sends its marks itself and gets nothing more than every split.
            "kivosh": ([kivosh, "-i"], {"KIVOTERM_RECORDS_HISTORY": "1"}),
        }
        host = socket.gethostname()
        for name, (argv, extra) in shells.items():
            if not shutil.which(argv[0]):
                print("skipped %s: not installed" % name)
                continue
            e = dict(base)
            e.update(extra)
            sh = Shell(argv, e, root)
            what = lambda text: "%s: %s" % (name, text)
            check(mark(b"133;A") in sh.first, what("first prompt marked: %r" % sh.first[-300:]))
            if name == "kivosh":
                # Its marks and prompt words are its own, and a HEAD's words still run nothing.
                out = sh.line("echo hi")
                check(mark(b"6973;cmd;" + base64.b64encode(b"echo hi")) + mark(b"133;C") in out,
                      what("command line: %r" % out[:200]))
                out = sh.line("sh -c 'exit 3'")
                check(mark(b"133;D;3") + b"\x1b]7;file://" in out, what("status: %r" % out[-300:]))
                out = plain(sh.line("cd '%s'" % evil))
                time.sleep(0.3)
                check(not os.path.exists(os.path.join(evil, "pwned")) and
                      not os.path.exists(os.path.join(evil, "pwned2")), what("nothing a HEAD names runs"))
                sh.end()
                continue
            # The folder-jumping functions the script read, calling the tool beside the program.
            out = plain(sh.line("type j jc jo"))
            check(out.count(b"function") >= 3 and b"not found" not in out,
                  what("j, jc and jo: %r" % out[-300:]))
            with open(os.path.join(prompt, "jump.fish" if name == "fish" else "jump.sh")) as f:
                tool = os.path.join(os.path.dirname(os.path.abspath(KIVOTERM)), "tools",
                                    "kivotool")
                check(tool in f.read(), what("the jump script calls %s" % tool))
            out = sh.line(" ls")
            check(mark(b"6973;cmd;IA==") + mark(b"133;C") in out, what("leading blank: %r" % out[:200]))
            fold = (host.split(".")[0] if name == "fish" else host).encode()
            next_prompt = mark(b"133;D;0") + mark(b"7;file://" + fold + root.encode())
            check(next_prompt in out, what("D and folder: %r" % out[-400:]))
            a = out.find(mark(b"133;A"))
            check(a > out.find(next_prompt) and out.find(mark(b"133;B"), a) > a, what("A then B: %r" % out[-300:]))
            out = sh.line("echo hi")
            check(mark(b"6973;cmd;" + base64.b64encode(b"echo hi")) + mark(b"133;C") in out,
                  what("command line: %r" % out[:200]))
            # The time is cut to tenths; a loaded machine may add a tenth or more to the sleep.
            out = plain(sh.line("sleep 2.345"))
            took = re.search(rb"took (\d+\.\d) s", out)
            check(took is not None and 2.3 <= float(took.group(1)) < 10, what("took: %r" % out[-300:]))
            out = plain(sh.line("sh -c 'kill -INT $$'"))
            check(b"130 INT" in out, what("status by signal: %r" % out[-300:]))
            out = plain(sh.line("sh -c 'exit 144'"))
            check(b"\x1b[31m144\x1b[0m" in out, what("status 144: %r" % out[-300:]))
            out = plain(sh.line("cd '%s'" % work))
            check("main*+ \u21912".encode() in out, what("repository words: %r" % out[-300:]))
            out = plain(sh.line("cd '%s'" % real))
            check(b"trunk" in out, what("a real repository's branch"))
            out = plain(sh.line("cd '%s'" % evil))
            time.sleep(0.3)
            check(not os.path.exists(os.path.join(evil, "pwned")) and
                  not os.path.exists(os.path.join(evil, "pwned2")), what("nothing a HEAD names runs"))
            if name == "bash":
                # PS0 reports where a line was entered. A line whose first command is a subshell,
                # or a function's definition, runs no DEBUG trap before it: its start is marked
                # after its output, the terminal placing it where the line was entered.
                rows = (("echo hi", b"", b"hi\r\n"), ("(echo sub)", b"sub\r\n", b""),
                        ("(echo s1) && echo after", b"s1\r\n", b"after\r\n"),
                        ("f() { :; }", b"", b""))
                for typed, before, after in rows:
                    out = sh.line(typed)
                    said = (mark(b"6973;entered") + before +
                            mark(b"6973;cmd;" + base64.b64encode(typed.encode())) +
                            mark(b"133;C") + after + mark(b"133;D;0"))
                    check(said in out, what("%s: %r" % (typed, out[-400:])))
            sh.line("cd '%s'" % root)
            sh.end()
            # Without history recording only C is sent.
            e["KIVOTERM_RECORDS_HISTORY"] = "0"
            sh = Shell(argv, e, root)
            out = sh.line("echo quiet")
            check(b"6973;cmd" not in out and mark(b"133;C") in out, what("no command line: %r" % out[:200]))
            sh.end()
        # Not interactive: the script does nothing.
        got = subprocess.run(["bash", "-c", '. "$KIVOTERM_PROMPT_DIR/kivoterm.bash"; echo "[$__kt_loaded]"'],
                             env=dict(base), capture_output=True, text=True)
        check(got.stdout == "[]\n", "bash script in a script: %r" % got.stdout)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return finish("shell marks test: all checks passed")


if __name__ == "__main__":
    sys.exit(main())
