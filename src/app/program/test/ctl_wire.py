# What the window tests that drive the built program share: the control port's wire as a client
# speaks it (frames of a little-endian length and a body, the socket's name for a home), a test
# home with a key for the port, the checks with their list of failures, waiting, ending a run,
# and an sshd of a test's own. Imported by every *_test.py beside it, by the window tests of
# other folders of src/app, and by bench/order_functions.py for its X server.
import hashlib
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time

# Every failed check of the run, in order; a script's status is finish()'s.
failures = []


def check(cond, what):
    """Records what failed (and says it at once) when cond does not hold; cond either way."""
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)
    return cond


def alive(pid):
    """Whether a process of that id runs (or waits to be reaped)."""
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False

def file_text(path):
    """The file's text, or "" while there is no file (yet)."""
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def wait_for(probe, seconds=30, every=0.1):
    """probe's first true value within the time, asked again every `every` s; else its last."""
    deadline = time.monotonic() + seconds
    value = probe()
    while not value and time.monotonic() < deadline:
        time.sleep(every)
        value = probe()
    return value


def text_whole(ask, folder, seconds=60):
    """Waits until every terminal window has drawn a frame that lacked no glyph (a shot of each
    into the folder: a shot is taken of such a frame) and the last frame of every open panel
    lacked none (`panel list`): what a test that reads the letters off the X server waits for,
    the drawing never waiting for them. Whether it came."""
    try:
        windows = [w["id"] for w in json.loads(ask("window list --json"))]
    except (ValueError, KeyError, TypeError):
        return False
    for w in windows:
        path = os.path.join(folder, "whole-%s.png" % w)
        if os.path.exists(path):
            os.remove(path)
        if shot_asked(ask, "shot %s --window %s" % (path, w), seconds) != \
                "the next frame goes to the file" or not wait_for(
                    lambda: os.path.exists(path) and os.path.getsize(path) > 100, seconds):
            return False
    panels = lambda: [l for l in ask("panel list").splitlines() if "\topen\t" in l]
    return bool(windows) and wait_for(
        lambda: all("\ttext=whole\t" in l for l in panels()), seconds)


def pixels_differing(a, b):
    """How many pixels of two pictures of one size differ beyond a little (inf: the sizes)."""
    r = subprocess.run(["compare", "-metric", "AE", "-fuzz", "12%", a, b, "null:"],
                       capture_output=True, text=True)
    try:
        return float(r.stderr.split()[0])
    except (IndexError, ValueError):
        return float("inf")


def picture_when_whole(path, mode="RGB", seconds=30):
    """The PNG at path once it is written whole (read in that PIL mode), or None in time."""
    from PIL import Image

    def whole():
        try:
            with Image.open(path) as im:
                im.load()
                return im.convert(mode)
        except (OSError, SyntaxError):
            return None
    return wait_for(whole, seconds)


def settled(probe, ok, seconds=30, every=0.2):
    """probe()'s answers until ok(answer) holds or the time is up: the last answer either way."""
    deadline = time.monotonic() + seconds
    answer = probe()
    while not ok(answer) and time.monotonic() < deadline:
        time.sleep(every)
        answer = probe()
    return answer


SHOT_BUSY = "a shot is being taken"


def shot_asked(ask, words, seconds=30):
    """The port's answer to a shot request (`ask(words)`), asked again while the shot before is
    still being written: shots in a row each wait for the earlier one's end."""
    return settled(lambda: ask(words), lambda answer: SHOT_BUSY not in answer, seconds, 0.05)


def finish(passed="ok"):
    """The script's exit status: 1 after counting the failures, else 0 after `passed`."""
    if failures:
        print("%d failures" % len(failures), file=sys.stderr)
        return 1
    print(passed)
    return 0


def missing(*tools):
    """Whether one of the tools is not installed, said as the reason the test is skipped."""
    for tool in tools:
        if not shutil.which(tool):
            print("skipped: %s is not installed (scripts/deps test)" % tool)
            return True
    return False


def end(proc, group=False):
    """Ends a started program (its whole process group when it was started in a session of its
    own), killing it when it takes more than 30 s."""
    def send(sig):
        try:
            if group:
                os.killpg(proc.pid, sig)
            else:
                proc.send_signal(sig)
        except ProcessLookupError:
            pass
    send(signal.SIGTERM)
    try:
        proc.wait(30)
    except subprocess.TimeoutExpired:
        send(signal.SIGKILL)
        proc.wait()


def xvfb(*args):
    """An X server of its own (Xvfb with the arguments given): (its process, its display). Its
    number is tried from a place of this process's own, well above the ones desktops and other
    tools take first: a server another run has just stopped may still answer on its number while
    it goes, and a window manager that reached it there ends with it. The pipe its number comes
    on stays open while it runs (a closed one would end it, were it to write there again)."""
    first = 1000 + os.getpid() % 2000
    for n in range(first, first + 20):
        r, w = os.pipe()
        proc = subprocess.Popen(["Xvfb", ":%d" % n, "-displayfd", str(w), "-nolisten", "tcp",
                                 "-noreset", *args], pass_fds=(w,), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            part = os.read(r, 16)
            if not part:
                break
            number += part
        if number.endswith(b"\n"):
            proc.number_pipe = r
            return proc, ":" + number.decode().strip()
        # The number is taken: the server ended at once.
        os.close(r)
        proc.wait()
    return proc, ":"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def sshd_start(root):
    """An sshd of the test's own on 127.0.0.1 (private configuration, host key and user key, in
    root/keys), once it listens: (its process, its port, an ssh client configuration that logs
    in with the user key and asks nothing). None, with the reason said, when OpenSSH is not
    installed."""
    sshd_bin = shutil.which("sshd") or "/usr/sbin/sshd"
    if not os.path.exists(sshd_bin) or not shutil.which("ssh"):
        print("OpenSSH is not installed (scripts/deps test)", file=sys.stderr)
        return None
    keys = os.path.join(root, "keys")
    os.makedirs(keys, mode=0o700)
    for name in ("host", "user"):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                        os.path.join(keys, name)], check=True)
    shutil.copy(os.path.join(keys, "user.pub"), os.path.join(keys, "authorized"))
    port = free_port()
    # The remote shell gets a home of the test's own, so that the login account's startup
    # files (which may wait on locks or the network) play no part.
    home = os.path.join(root, "remote-home")
    os.makedirs(home, exist_ok=True)
    config = os.path.join(keys, "sshd_config")
    with open(config, "w") as f:
        f.write("ListenAddress 127.0.0.1\nPort %d\nHostKey %s\nAuthorizedKeysFile %s\n"
                "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
                "StrictModes no\nSubsystem sftp internal-sftp\nPidFile %s\nSetEnv HOME=%s\n"
                % (port, os.path.join(keys, "host"), os.path.join(keys, "authorized"),
                   os.path.join(keys, "sshd.pid"), home))
    # sshd wants its privilege-separation folder, which its package makes at boot.
    if not os.path.isdir("/run/sshd"):
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
    sshd = subprocess.Popen([sshd_bin, "-D", "-e", "-f", config], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)

    def listening():
        try:
            socket.create_connection(("127.0.0.1", port), 1).close()
            return True
        except OSError:
            return False
    check(wait_for(listening, 20), "sshd listens")
    client = os.path.join(keys, "ssh_config")
    with open(client, "w") as f:
        f.write("Host *\n  IdentityFile %s\n  UserKnownHostsFile /dev/null\n"
                "  StrictHostKeyChecking no\n  LogLevel ERROR\n  BatchMode yes\n"
                % os.path.join(keys, "user"))
    return sshd, port, client


def home_hash(home):
    h = 0xcbf29ce484222325
    for b in home.encode():
        h ^= b
        h = (h * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return ((h >> 32) ^ h) & 0xFFFFFFFF


def port_path(run, home):
    """The control port's socket of a run with that runtime folder and home."""
    return os.path.join(run, "kivoterm", "ctl-%08x.sock" % home_hash(home))


def make_key(n):
    """A well-formed key for the port, one digit repeated."""
    return "kc_" + str(n) * 48


def test_home(root, key, scopes="read,type,run", kivorc="ai_control = on\n", who="tester",
              said_yes=False):
    """root/home with its config folder, the key allowed the scopes and the kivorc given, and
    root/run (0700) as the runtime folder: (home, run). With said_yes the settings log holds the
    person's earlier yes to AI control, so a start asks nothing on the consent card and the port
    answers at once (a home where the card was answered before)."""
    home = os.path.join(root, "home")
    run = os.path.join(root, "run")
    config = os.path.join(home, "config")
    os.makedirs(run, mode=0o700)
    os.makedirs(config)
    with open(os.path.join(config, "ai-keys"), "w") as f:
        f.write("%s\t%s\t%s\t\n" % (who, scopes, hashlib.sha256(key.encode()).hexdigest()))
    with open(os.path.join(config, "kivorc"), "w") as f:
        f.write(kivorc)
    if said_yes:
        with open(os.path.join(config, "settings.log"), "w") as f:
            f.write("2026-01-01T00:00:00Z ai_control: off -> on (by Preferences)\n")
    return home, run


def program_env(home, run, **extra):
    """The environment of a test run of the program: test mode, its home and runtime folder,
    HOME too (the shells read no start-up files of the machine's user: one that stalls, as a
    stale lock of a tool it starts does, would stall every split), /bin/sh as the shell unless
    extra names another, and the rest of extra."""
    env = dict(os.environ, KIVO_TEST="1", KIVOTERM_HOME=home, XDG_RUNTIME_DIR=run, HOME=home,
               SHELL="/bin/sh")
    env.update(extra)
    return env


def glyph_store(program):
    """The glyph store every window test of a build shares, beside its bin folder."""
    return os.path.join(os.path.dirname(os.path.abspath(program)), "..", "glyph-store")


def recv_exact(s, n):
    out = b""
    while len(out) < n:
        part = s.recv(n - len(out))
        if not part:
            return None
        out += part
    return out


def frame(s):
    head = recv_exact(s, 4)
    if head is None:
        return None
    (n,) = struct.unpack("<I", head)
    body = recv_exact(s, n)
    return None if body is None else body.decode("utf-8", "replace")


def raw(path, body, timeout=20):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.connect(path)
    if isinstance(body, str):
        body = body.encode()
    s.sendall(struct.pack("<I", len(body)) + body)
    try:
        return frame(s)
    finally:
        s.close()


def ask(sock, key, words, timeout=60, unreachable=None):
    """The port's answer to words asked with the key: "" when it gave none; when the socket
    would not take the request, `unreachable` if given, else "error: " and why."""
    try:
        return raw(sock, "key %s\n%s" % (key, words), timeout) or ""
    except OSError as e:
        return "error: %s" % e if unreachable is None else unreachable


def started_here(root, exe=None):
    """The processes this test's runs left (their environment names a home under root), or
    only those running exe."""
    pids = []
    for d in os.listdir("/proc"):
        if not d.isdigit() or int(d) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % d, "rb") as f:
                environ = f.read().split(b"\0")
            if exe and os.path.realpath("/proc/%s/exe" % d) != os.path.realpath(exe):
                continue
        except OSError:
            continue
        if any(v.startswith(b"KIVOTERM_HOME=" + root.encode()) for v in environ):
            pids.append(int(d))
    return pids


def split_ids(answer):
    """The split ids in the answer of `splits` (the shown one's mark taken off)."""
    return [l.split("\t")[0].rstrip("*") for l in answer.splitlines()
            if l and not l.startswith("error")]


def windows_of(pid, seconds=60, env=None):
    """The ids of the shown windows of the process, once it has one."""
    return wait_for(lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env,
        capture_output=True, text=True).stdout.split(), seconds) or []


def window_named(name, seconds=30):
    """The first shown window of that name, or None."""
    ids = wait_for(lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", name],
        capture_output=True, text=True).stdout.split(), seconds)
    return ids[0] if ids else None


def question_window(pid, seconds=60, env=None):
    """The question panel's window of the process (the window named "KivoTerm" alone), or None."""
    def named():
        for w in windows_of(pid, seconds, env):
            name = subprocess.run(["xdotool", "getwindowname", w], env=env, capture_output=True,
                                  text=True).stdout.strip()
            if name == "KivoTerm":
                return w
        return None
    return wait_for(named, seconds)


def card_ring(window, env=None):
    """Where a picture of the window shows the consent card's focus ring: (x0, y0, x1, y1) of
    its strongly coloured pixels, the one such thing on the card; None while no ring is drawn
    (no card, or no window)."""
    from io import BytesIO
    from PIL import Image
    shot = subprocess.run(["import", "-silent", "-window", window, "png:-"], env=env,
                          capture_output=True).stdout
    try:
        im = Image.open(BytesIO(shot)).convert("RGB")
    except (OSError, SyntaxError):
        return None
    width = im.size[0]
    at = [divmod(i, width) for i, (r, g, b) in enumerate(im.getdata())
          if max(r, g, b) - min(r, g, b) > 90]
    if len(at) < 50:
        return None
    ys, xs = [y for y, _ in at], [x for _, x in at]
    return min(xs), min(ys), max(xs), max(ys)


def allow_on_card(pid, answered, seconds=60, env=None, keys=False):
    """Answers the consent card in the question panel's window as a person does, once the card is
    drawn: a click on "Allow" (the last button, right of "Don't allow" which has the focus ring
    at first), or with keys Tab to move the ring onto it and Enter; `answered()` tells when the
    yes has come. A click or key in the card's first half second on screen counts for nothing
    (a key then still goes to the split), so the click or Tab comes again while the picture
    shows the card as it was. Whether the yes came in time."""
    window = question_window(pid, seconds, env)
    ring = window and wait_for(lambda: card_ring(window, env), seconds)
    if not ring:
        return False
    x0, y0, x1, y1 = ring
    # "Allow" is the shorter word: its middle lies about a third of the ring's width right of it.
    x, y = x1 + (x1 - x0) // 3, (y0 + y1) // 2
    # The ring around "Allow" ends well right of the first one (the two touch at their edges).
    moved = lambda: (lambda r: r and r[2] > x1 + (x1 - x0) // 4)(card_ring(window, env))
    deadline = time.monotonic() + seconds
    while not answered():
        if time.monotonic() > deadline:
            return False
        if not keys:
            subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click",
                            "1"], env=env, capture_output=True)
            wait_for(answered, 2)
        elif not moved():
            # Tab only while the ring stands where it was first drawn: never back off "Allow".
            if card_ring(window, env) == ring:
                subprocess.run(["xdotool", "key", "--window", window, "Tab"], env=env,
                               capture_output=True)
            wait_for(moved, 5)
        else:
            subprocess.run(["xdotool", "key", "--window", window, "Return"], env=env,
                           capture_output=True)
            wait_for(answered, 5)
    return True


class Program:
    """One run of the program with a home of its own, asked through its control port with the
    key: started at once (by default fresh, its consent card answered by Tab and Enter); `up`
    once the port answers; `stop` ends it (its whole session with group)."""

    def __init__(self, program, home, run, key, env, args=("--fresh", "--keys", "tab,enter"),
                 timeout=60, unreachable=None, group=False, **popen):
        self.home, self.key = home, key
        self.timeout, self.unreachable, self.group = timeout, unreachable, group
        self.sock = port_path(run, home)
        popen.setdefault("stdout", subprocess.DEVNULL)
        popen.setdefault("stderr", subprocess.DEVNULL)
        popen.setdefault("start_new_session", group)
        self.proc = subprocess.Popen([program, *args], env=env, **popen)

    def ask(self, words):
        return ask(self.sock, self.key, words, self.timeout, self.unreachable)

    def up(self, seconds=60):
        return wait_for(lambda: self.ask("version").startswith("KivoTerm"), seconds)

    def first_window(self, seconds=60):
        """Its first shown window, or None."""
        ids = windows_of(self.proc.pid, seconds)
        return ids[0] if ids else None

    def stop(self):
        end(self.proc, self.group)
