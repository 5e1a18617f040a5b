# What the end-to-end tests of the cloud share: the loopback service (kivocloud-testserver) run
# as a program, its mailed codes read from its output, and runs of the built program, each with
# a home of its own, signed in through the control port as a person does it (the address, the
# mailed code, easy recovery for a new account). Test code only; the window helpers come from
# src/app/program/test/ctl_wire.py. Imported by the *_window_test.py scripts of the cloud.
import os
import queue
import shutil
import signal
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "src", "app", "program", "test"))

from ctl_wire import Program, check, end, glyph_store, make_key, program_env, split_ids, \
    test_home, wait_for  # noqa: E402


class Service:
    """The test service as a program: its environment for the terminal, and the codes it
    mails. args go to the program (--state DIR, --port N)."""

    def __init__(self, program, *args):
        self.program = program
        self.args = list(args)
        self.mail = queue.Queue()
        self.start()

    def start(self):
        self.proc = subprocess.Popen([self.program, *self.args], stdout=subprocess.PIPE,
                                     text=True)
        line = self.proc.stdout.readline().split()
        self.env = dict(kv.split("=", 1) for kv in line)

        def read_mail(out):
            for line in out:
                parts = line.split()
                if len(parts) == 3 and parts[0] == "mail":
                    self.mail.put((parts[1], parts[2]))
        threading.Thread(target=read_mail, args=(self.proc.stdout,), daemon=True).start()

    def mailed(self, email):
        while True:
            got = self.mail.get(timeout=60)
            if got[0] == email:
                return got[1]

    def stop(self):
        end(self.proc)

    def restart(self):
        """Started again on its state folder, on the same port (the same address and key)."""
        if "--port" not in self.args:
            self.args += ["--port", self.env["KIVOTERM_CLOUD_ADDR"].rsplit(":", 1)[1]]
        self.start()

    def signal(self, sig):
        self.proc.send_signal(sig)
        if sig == signal.SIGKILL:
            self.proc.wait()


class Home(Program):
    """One computer: the program with its own home against the service."""

    def __init__(self, kivoterm, root, name, service, settings="", key_env=None, glyphs=None,
                 **extra):
        """glyphs: a glyph store of its own (a fresh folder: no letter made before)."""
        kivoterm = os.path.abspath(kivoterm)
        self.root = os.path.join(root, name)
        self.name = name
        key = make_key(9)
        home, run = test_home(self.root, key, "read,type,run,config",
                              "ai_control = on\nshell = /bin/sh\nblink_ms = 0\n"
                              "system_meters = off\n" + settings, name)
        cloud = dict(service.env)
        if key_env is not None:
            cloud["KIVOTERM_CLOUD_KEY"] = key_env
        self.env_cloud = dict(cloud)
        self.env = program_env(home, run, HOME=home, PS1="$ ", KIVOTERM_CPU="1",
                               HOSTNAME=name + "-box", KL_MSDF_DIR=glyphs or glyph_store(kivoterm),
                               **cloud, **extra)
        for n in ("PROMPT_COMMAND", "ENV"):
            self.env.pop(n, None)
        self.kivoterm = kivoterm
        self.run_dir, self.key = run, key
        super().__init__(kivoterm, home, run, key, self.env, cwd=self.root)
        if not self.up():
            raise SystemExit("%s: the control port did not answer" % name)

    def restart(self):
        """The program started again on the same home (after it ended or was killed)."""
        Program.__init__(self, self.kivoterm, self.home, self.run_dir, self.key, self.env,
                         cwd=self.root)
        return check(self.up(), "%s: the control port did not answer after a restart" % self.name)

    def kill(self, sig=signal.SIGKILL):
        """Ends the window program with a signal (its session host stays, as it does for a
        person); its exit status."""
        self.proc.send_signal(sig)
        try:
            return self.proc.wait(60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.wait()

    def field(self, verb, name):
        for line in self.ask(verb).splitlines():
            if line.startswith(name + " "):
                return line[len(name) + 1:]
        return ""

    def until(self, verb, name, value, seconds=60):
        ok = wait_for(lambda: self.field(verb, name) == value, seconds)
        return check(ok, "%s: %s %s never became %s (it is %s)" %
                     (self.name, verb, name, value, self.field(verb, name)))

    def sign_in(self, service, email, new):
        """Signs in by the address and the mailed code; a new account chooses easy recovery."""
        check(self.ask("account email %s" % email) in ("asked", "goes out when this computer's "
                                                         "keys are read"), "email refused")
        self.until("account", "step", "Code")
        check(self.ask("account code %s" % service.mailed(email)) == "asked", "code refused")
        if new:
            self.until("account", "step", "Choose")
            self.ask("account choose easy")
        return self.until("account", "signed in", "true")

    def cli(self, *words):
        """The program run as a command of this home (kivoterm note ..., kivoterm ctl ...)."""
        out = subprocess.run([self.kivoterm, *words], env=self.env, capture_output=True,
                             text=True, timeout=60)
        self.said = out.stderr  # what it said besides
        return out.stdout

    def splits(self):
        return wait_for(lambda: split_ids(self.ask("splits")))


def hosts_end(root):
    """Ends the session hosts the test's homes started (a window program killed leaves its
    host running, as it does for a person): the processes run from a folder under root."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                program = f.read().split(b"\0")[0].decode(errors="replace")
        except OSError:
            continue
        if program.startswith(root + os.sep):
            try:
                os.kill(int(pid), signal.SIGTERM)
            except OSError:
                pass


def stop_all(root, service, *homes):
    """The end of a test: the computers that started, the service, and the folder they used."""
    for h in homes:
        if h:
            h.stop()
    if service:
        service.stop()
    hosts_end(root)
    shutil.rmtree(root, ignore_errors=True)
