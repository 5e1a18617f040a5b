"""kivotool top at a real terminal: the live view driven through a pseudo-terminal with the
screen kept by a small terminal model. Keys q, M, P, the kill offer's answers, arrows and
PgUp/PgDn, a window resize, a name with control characters, Ctrl+Z under bash's job control
and fg. Children of this script are the processes watched.

Usage: top_pty.py KIVOTOOL"""

import fcntl
import os
import pty
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

TOOL = sys.argv[1]
FAILS = []


class Screen:
    """The visible rows of a terminal: cursor moves, erase to the end of the row, text;
    styles are dropped."""

    SEQ = re.compile(rb"\x1b\[([0-9;?<]*)([A-Za-z~])|\x1b[()][A-Za-z0-9]|\x1b[=>]")

    def __init__(self, rows, cols):
        self.resize(rows, cols)
        self.raw = b""
        self.alt = False

    def resize(self, rows, cols):
        self.rows, self.cols = rows, cols
        self.grid = [[" "] * cols for _ in range(rows)]
        self.r = self.c = 0

    def feed(self, data):
        self.raw += data
        text = data
        at = 0
        while at < len(text):
            m = self.SEQ.match(text, at)
            if m:
                at = m.end()
                if m.group(2) is None:
                    continue
                p, f = m.group(1).decode(), m.group(2).decode()
                if f == "H":
                    parts = [int(x) if x else 1 for x in p.split(";")] if p else [1, 1]
                    self.r = min(parts[0], self.rows) - 1
                    self.c = min(parts[1] if len(parts) > 1 else 1, self.cols) - 1
                elif f == "K":
                    for k in range(self.c, self.cols):
                        self.grid[self.r][k] = " "
                elif f in "hl" and "1049" in p:
                    self.alt = f == "h"
                    self.grid = [[" "] * self.cols for _ in range(self.rows)]
                continue
            b = text[at]
            if b == 0x1B:
                at += 1
                continue
            if b == 0x0D:
                self.c = 0
                at += 1
                continue
            if b == 0x0A:
                self.r = min(self.r + 1, self.rows - 1)
                at += 1
                continue
            # one UTF-8 character
            n = 1
            if b >= 0xF0:
                n = 4
            elif b >= 0xE0:
                n = 3
            elif b >= 0xC0:
                n = 2
            ch = text[at : at + n].decode("utf-8", "replace")
            at += n
            if self.c < self.cols:
                self.grid[self.r][self.c] = ch
                self.c += 1

    def line(self, k):
        return "".join(self.grid[k]).rstrip()

    def text(self):
        return "\n".join(self.line(k) for k in range(self.rows))


class Top:
    def __init__(self, argv, rows=30, cols=100, home=None, env_extra=None):
        self.screen = Screen(rows, cols)
        pid, fd = pty.fork()
        if pid == 0:
            env = {
                "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                "HOME": home or "/nonexistent",
                "TERM": "xterm",
                "LANG": "C.UTF-8",
                "PS1": "PS1> ",
            }
            env.update(env_extra or {})
            os.execve(argv[0], argv, env)
        self.pid, self.fd = pid, fd
        self.mark = 0
        self.set_size(rows, cols)

    def set_size(self, rows, cols):
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.screen.resize(rows, cols)

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            r, _, _ = select.select([self.fd], [], [], left)
            if not r:
                return
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return
            if not data:
                return
            self.screen.feed(data)

    def wait_for(self, pattern, timeout=15.0):
        rx = re.compile(pattern)
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if rx.search(self.screen.text()):
                return True
            self.pump(0.1)
        return bool(rx.search(self.screen.text()))

    def raw_wait(self, needle, timeout=15.0):
        """Waits for bytes written after the last ones waited for."""
        end = time.monotonic() + timeout
        while True:
            at = self.screen.raw.find(needle, self.mark)
            if at >= 0:
                self.mark = at + len(needle)
                return True
            if time.monotonic() >= end:
                return False
            self.pump(0.1)

    def until(self, cond, timeout=15.0):
        """Reads until cond() holds on the screen; whether it did."""
        end = time.monotonic() + timeout
        while True:
            if cond():
                return True
            if time.monotonic() >= end:
                return False
            self.pump(0.1)

    def first_row_pid(self):
        rows = self.rows_after_header()
        return first_pid(rows[0]) if rows else None

    def selected(self):
        """The pid the status line describes."""
        m = re.match(r"\s*\S*\s*(\d+) ", self.status_line())
        return int(m.group(1)) if m else None

    def send(self, b):
        os.write(self.fd, b)

    def status_line(self):
        for k in range(self.screen.rows):
            if re.search(r"\bPID\b.*\bCOMMAND\b", self.screen.line(k)):
                return self.screen.line(k - 1)
        return ""

    def rows_after_header(self):
        out = []
        seen = False
        for k in range(self.screen.rows):
            line = self.screen.line(k)
            if seen and line.strip():
                out.append(line)
            if re.search(r"\bPID\b.*\bCOMMAND\b", line):
                seen = True
        return out

    def end(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            os.waitpid(self.pid, 0)
        except ChildProcessError:
            pass
        os.close(self.fd)


def check(cond, what, top=None):
    if not cond:
        FAILS.append(what)
        print("FAIL:", what)
        if top is not None:
            print(top.screen.text())


def first_pid(line):
    m = re.match(r"\s*(\d+)", line)
    return int(m.group(1)) if m else None


def fake_proc(root, user, system, idle):
    """A process tree whose figures are all known: two CPUs, 4 GiB, up 2:01, two processes."""
    def put(path, text):
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as f:
            f.write(text)
    half = "%d 0 %d %d 0 0 0 0" % (user // 2, system // 2, idle // 2)
    put("stat", "cpu  %d 0 %d %d 0 0 0 0\ncpu0 %s\ncpu1 %s\nintr 0\n" % (user, system, idle, half, half))
    put("meminfo", "MemTotal: 4194304 kB\nMemFree: 1048576 kB\nMemAvailable: 2097152 kB\n"
        "Buffers: 262144 kB\nCached: 262144 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n")
    put("uptime", "7260.00 0\n")
    put("loadavg", "1.50 0.75 0.25 2/50 99\n")
    tail = " 8192000 256 18446744073709551615 0 0 0 0 0 0 0 0 0 0 0 0 17 0 0 0\n"
    # 900 s of CPU over an hour of life: 25 % on the first screen.
    put("100/stat", "100 (worker) R 1 1 1 0 -1 0 0 0 0 0 90000 0 0 0 20 0 1 0 366000" + tail)
    put("100/statm", "1000 256 128 10 0 100 0\n")
    put("101/stat", "101 (ev\x1b[2Jx) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 366000" + tail)
    put("101/statm", "1000 256 128 10 0 100 0\n")


def first_screen_of_fake_proc(work, home):
    root = os.path.join(work, "proc")
    fake_proc(root, 1000, 500, 8500)
    top = Top([TOOL, "top", "-d", "100"], rows=30, cols=100, home=home,
              env_extra={"KIVOTOOL_TOP_PROC": root})
    try:
        want = [
            b" up  2:01,  0 users,  load average: 1.50, 0.75, 0.25",
            b"Tasks:   2 total,   1 running,   1 sleeping,   0 stopped,   0 zombie",
            b"%Cpu(s): 10.0 us,  5.0 sy,  0.0 ni, 85.0 id,  0.0 wa,  0.0 hi,  0.0 si,  0.0 st ",
            b"MiB Mem :   4096.0 total,   1024.0 free,   2048.0 used,    512.0 buff/cache     ",
            b"MiB Swap:      0.0 total,      0.0 free,      0.0 used.   2048.0 avail Mem ",
        ]
        for w in want:
            check(top.raw_wait(w), "the first screen of the canned tree shows %r" % w, top)
        check(top.wait_for(r"  100 .* R  25\.0   0\.0  15:00\.00 worker"), "the worker's row", top)
        check(top.wait_for(re.escape("ev\\x1b[2Jx")), "the canned name is escaped", top)
        # The second sample (0.3 s later) saw no ticks; then 300 user, 100 system and 600
        # idle ticks pass and space asks for a sample at once.
        check(top.wait_for(r"%Cpu\(s\):  0\.0 us,  0\.0 sy,  0\.0 ni,100\.0 id"), "no ticks: all idle", top)
        fake_proc(root, 1300, 600, 9100)
        top.send(b" ")
        check(top.wait_for(r"%Cpu\(s\): 30\.0 us, 10\.0 sy,  0\.0 ni, 60\.0 id"), "the ticks between two samples", top)
        top.send(b"q")
        _, status = os.waitpid(top.pid, 0)
        check(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, "q ends the canned run")
    finally:
        top.end()


def zero_delay_still_reads_keys(work, home):
    """With a delay of 0 a sample follows the last at once; keys must still be read between."""
    root = os.path.join(work, "proc0")
    fake_proc(root, 1000, 500, 8500)
    top = Top([TOOL, "top", "-d", "0"], rows=30, cols=100, home=home,
              env_extra={"KIVOTOOL_TOP_PROC": root})
    try:
        check(top.wait_for(r"  100 .* worker"), "the zero-delay view draws", top)
        top.send(b"q")
        # Samples come without a pause: the view keeps drawing until it reads the q.
        status = None
        deadline = time.monotonic() + 15.0
        while status is None and time.monotonic() < deadline:
            top.pump(0.05)
            done, st = os.waitpid(top.pid, os.WNOHANG)
            if done:
                status = st
        check(status is not None and os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0,
              "q ends a zero-delay view", top)
    finally:
        top.end()


def main():
    work = tempfile.mkdtemp(prefix="kt-top-pty-")
    home = os.path.join(work, "home")
    os.makedirs(home)
    # Watched children: a busy one with little memory, an idle one with much, a sleep whose
    # name holds an escape and a bell, and one that notes SIGUSR1 in a file.
    busy = subprocess.Popen(["/usr/bin/python3", "-c", "while True: pass"])
    big = subprocess.Popen(
        ["/usr/bin/python3", "-c", "import time; x = bytearray(200 << 20); x[::4096] = b'1' * len(x[::4096]); time.sleep(600)"]
    )
    odd_name = os.path.join(work, "ev\x1b[2Jl\x07x")
    os.symlink("/bin/sleep", odd_name)
    odd = subprocess.Popen([odd_name, "600"])
    mark = os.path.join(work, "usr1")
    catcher = subprocess.Popen(
        [
            "/usr/bin/python3",
            "-c",
            "import signal, time, sys\n"
            "def h(s, f): open(sys.argv[1], 'w').write('got')\n"
            "signal.signal(signal.SIGUSR1, h)\n"
            "while True: time.sleep(0.05)\n",
            mark,
        ]
    )
    kids = [busy, big, odd, catcher]
    pids = ",".join(str(k.pid) for k in kids)

    def status(pid, key):
        with open("/proc/%d/status" % pid) as f:
            return next((l.split()[1] for l in f if l.startswith(key + ":")), "0")

    # The big one holds its memory and the catcher has its handler before top looks.
    def ready():
        return (int(status(big.pid, "VmRSS")) >= 190 << 10 and
                int(status(catcher.pid, "SigCgt"), 16) & 1 << (signal.SIGUSR1 - 1))
    end = time.monotonic() + 30
    while not ready() and time.monotonic() < end:
        time.sleep(0.05)
    check(ready(), "the watched children are ready")
    try:
        first_screen_of_fake_proc(work, home)
        zero_delay_still_reads_keys(work, home)
        top = Top([TOOL, "top", "-d", "1", "-p", pids], rows=30, cols=100, home=home)
        check(top.wait_for(r"PID USER"), "the first screen shows the header", top)
        check(top.wait_for(r"Tasks:\s+4 total"), "the task line counts the four watched", top)
        check(top.wait_for(r"%Cpu\(s\):.* us,.* sy,.* id"), "the CPU line", top)
        check(top.wait_for(r"MiB Mem :.*total"), "the memory line", top)
        check(top.wait_for(r"load average: [0-9.]+, [0-9.]+, [0-9.]+"), "the load line", top)
        # The escape and the bell of the odd name are shown as text, never sent raw.
        check(top.wait_for(re.escape("ev\\x1b[2Jl\\x07x")), "control characters are escaped", top)
        check(b"\x1b[2J" not in top.screen.raw and b"\x07" not in top.screen.raw,
              "no escape of a name reaches the terminal")

        # P: the busy one first; M: the big one first.
        top.send(b"P")
        check(top.until(lambda: top.first_row_pid() == busy.pid), "P sorts by %CPU", top)
        top.send(b"M")
        check(top.until(lambda: top.first_row_pid() == big.pid), "M sorts by %MEM", top)

        # Arrows and pages move the selection; the status line names the selected process.
        order = [first_pid(r) for r in top.rows_after_header()]
        for key, want, what in (
            (b"\x1b[B", order[0], "Down selects the first row"),
            (b"\x1b[B", order[1], "Down moves to the second"),
            (b"\x1b[A", order[0], "Up moves back"),
            (b"\x1b[6~", order[-1], "PgDn goes to the last"),
            (b"\x1b[5~", order[0], "PgUp goes to the first"),
        ):
            top.send(key)
            check(top.until(lambda: top.selected() == want), what, top)

        # Enter on a selected row opens the details panel, Enter again closes it.
        top.send(b"\r")
        check(top.wait_for(r"── details ─+"), "Enter opens the details panel", top)
        check(top.wait_for(r" command  "), "the panel shows the command line", top)
        top.send(b"\r")
        check(top.until(lambda: "── details" not in top.screen.text()), "Enter closes it", top)

        # The search filters as it is typed and Escape brings every row back; the help and
        # fields screens; a click on a column header sorts by it; W writes toprc.
        top.send(b"\x1b")  # drop the selection first; alone, or it would read as Alt+/
        top.pump(0.3)
        top.send(b"/")
        check(top.wait_for(r"(?m)^Search:$"), "/ opens the search prompt", top)
        top.send(b"ev")
        check(top.until(lambda: len(top.rows_after_header()) == 1 and "ev\\x1b" in top.rows_after_header()[0]),
              "the search filters while it is typed", top)
        top.send(b"\x1b")
        check(top.until(lambda: len(top.rows_after_header()) == 4), "Escape shows every row again", top)
        top.send(b"h")
        check(top.wait_for(r"Help for interactive commands - kivotool top"), "h shows the help", top)
        top.send(b"x")
        check(top.wait_for(r"PID USER"), "any key leaves the help", top)
        top.send(b"f")
        check(top.wait_for(r"Fields Management for window 1:Def, whose current sort field is %MEM"),
              "f shows the fields screen", top)
        top.send(b"q")
        check(top.wait_for(r"PID USER"), "q leaves the fields screen", top)
        header = [k for k in range(top.screen.rows) if "PID USER" in top.screen.line(k)][0]
        col = top.screen.line(header).index("TIME+")
        top.send(b"\x1b[<0;%d;%dM\x1b[<0;%d;%dm" % (col + 1, header + 1, col + 1, header + 1))
        check(top.until(lambda: top.first_row_pid() == busy.pid), "a click on TIME+ sorts by it", top)
        top.send(b"M")
        check(top.until(lambda: top.first_row_pid() == big.pid), "M again", top)
        top.send(b"W")
        check(top.wait_for(r"Wrote .*toprc"), "W writes toprc", top)
        check("sort=%MEM" in open(os.path.join(home, ".config/kivotool/toprc")).read(), "toprc holds the sort")

        order = [first_pid(r) for r in top.rows_after_header()]
        top.send(b"\x1b[B")
        check(top.until(lambda: top.selected() == order[0]), "Down selects the first row again", top)
        # The kill offer: 65 and FOO are refused, Escape sends nothing, usr1 is sent to the
        # pid typed, an empty answer sends 15 to the selected row.
        for answer, want in ((b"65\r", "Signal not sent"), (b"FOO\r", "Signal not sent")):
            top.send(b"k")
            check(top.wait_for(r"PID to signal/kill \[default pid = %d\]" % order[0]), "k asks for the pid", top)
            top.send(b"\r")
            check(top.wait_for(r"Send pid %d signal \[15/sigterm\]" % order[0]), "k asks for the signal", top)
            top.send(answer)
            check(top.wait_for(want), "answer %r gives %s" % (answer, want), top)
        top.send(b"k\r")
        top.wait_for(r"Send pid")
        top.send(b"\x1b")
        top.pump(0.5)
        check(all(k.poll() is None for k in kids), "Escape at the signal prompt sends nothing")
        top.send(b"k")
        top.wait_for(r"PID to signal/kill")
        top.send(b"%d\r" % catcher.pid)
        top.wait_for(r"Send pid %d" % catcher.pid)
        top.send(b"usr1\r")
        check(top.wait_for(r"Sent signal 10 to pid %d" % catcher.pid), "usr1 is sent", top)
        end = time.monotonic() + 5
        while not os.path.exists(mark) and time.monotonic() < end:
            time.sleep(0.05)
        check(os.path.exists(mark) and catcher.poll() is None, "the catcher got SIGUSR1 and lives")
        top.send(b"k\r")
        top.wait_for(r"Send pid %d" % order[0])
        top.send(b"\r")
        check(top.wait_for(r"Sent signal 15 to pid %d" % order[0]), "an empty answer sends 15", top)
        victim = [k for k in kids if k.pid == order[0]][0]
        check(victim is big, "the selected row was the big one")
        try:
            victim.wait(5)
        except subprocess.TimeoutExpired:
            pass
        check(victim.returncode == -signal.SIGTERM,
              "the selected process ended by SIGTERM (%r)" % (victim.returncode,))

        # Renice clamps to 19; the fields screen moves PID two places down.
        top.send(b"r")
        top.wait_for(r"PID to renice")
        top.send(b"%d\r" % catcher.pid)
        top.wait_for(r"Renice PID %d to value:" % catcher.pid)
        top.send(b"40\r")
        check(top.wait_for(r"Reniced pid %d to 19" % catcher.pid), "renice 40 sets 19", top)
        check(os.getpriority(os.PRIO_PROCESS, catcher.pid) == 19, "the catcher runs at nice 19")
        top.send(b"r\r")
        top.wait_for(r"Renice PID")
        top.send(b"x\r")
        check(top.wait_for(r"Not renamed: not a number"), "renice refuses a non-number", top)
        top.send(b"f")
        top.wait_for(r"Fields Management")
        for key in (b"\x1b[C", b"\x1b[B", b"\x1b[B", b"\r"):
            top.send(key)
            top.pump(0.2)
        top.send(b"q")
        check(top.wait_for(r"(?m)^ *USER +PR +PID +NI "), "PID moved two places down", top)

        # A resize: the header bar fills the new width, rows past the new height are not drawn.
        top.set_size(20, 60)
        os.kill(top.pid, signal.SIGWINCH)
        top.pump(1.0)
        check(top.wait_for(r"USER +PR +PID"), "redrawn after the resize", top)
        head = [top.screen.line(k) for k in range(top.screen.rows) if "USER" in top.screen.line(k)]
        check(head and len(head[0]) <= 60, "the header fits 60 columns", top)

        # q quits, leaves the alternate screen and ends with 0.
        top.send(b"q")
        check(top.raw_wait(b"\x1b[?1049l"), "q leaves the alternate screen")
        _, status = os.waitpid(top.pid, 0)
        check(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, "q ends with status 0")
        os.close(top.fd)
        check(os.path.exists(os.path.join(home, ".config/kivotool/topstate")), "topstate is written")

        # Ctrl+Z under bash's job control, then fg: the terminal is given back before the stop
        # and the view is drawn again in full after it.
        sh = Top(["/bin/bash", "--norc", "--noprofile", "-i"], rows=24, cols=90, home=home)
        sh.raw_wait(b"PS1> ")
        sh.send(("%s top -d 1 -p %d\n" % (TOOL, big.pid)).encode())
        check(sh.raw_wait(b"PID USER"), "top under bash draws its screen", sh)
        sh.send(b"\x1a")
        check(sh.raw_wait(b"\x1b[?1049l"), "Ctrl+Z leaves the alternate screen", sh)
        check(sh.raw_wait(b"Stopped"), "bash reports the stop", sh)
        sh.raw_wait(b"PS1> ")
        sh.send(b"fg\n")
        check(sh.raw_wait(b"\x1b[?1049h"), "fg enters the alternate screen again", sh)
        check(sh.raw_wait(b"PID USER"), "fg redraws the whole screen", sh)
        sh.send(b"q")
        check(sh.raw_wait(b"PS1> "), "top ends and bash prompts again", sh)
        sh.end()
    finally:
        for k in kids:
            try:
                k.kill()
                k.wait()
            except Exception:
                pass
        subprocess.run(["rm", "-rf", work])
    if FAILS:
        print("%d failures" % len(FAILS))
        sys.exit(1)
    print("top at a terminal: all checks passed")


main()
