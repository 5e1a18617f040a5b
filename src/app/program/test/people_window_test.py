#!/usr/bin/python3
# The people and chat panels of the built program under Xvfb on the demo people
# (KIVOTERM_PEOPLE_FAKE): where their windows open on the screen given, pictures of the chat
# panel before and after the group "Family" is clicked, the chat command's texts, the Add
# sheet's QR code read back by zbarimg from a picture of the panel, and the toast command.
# Usage: people_window_test.py KIVOTERM WIDTH HEIGHT (under xvfb-run with a screen that size).
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

from ctl_wire import home_hash, raw

KIVOTERM = sys.argv[1]
SCREEN_W, SCREEN_H = int(sys.argv[2]), int(sys.argv[3])
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)
    return cond


def wait_for(probe, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.1)
    return None


def main():
    for tool in ("xdotool", "zbarimg", "identify"):
        if not shutil.which(tool):
            print("skipped: %s is not installed (scripts/deps test)" % tool)
            return 0
    root = tempfile.mkdtemp(prefix="kivo-people-")
    proc = None
    try:
        home = os.path.join(root, "home")
        run = os.path.join(root, "run")
        os.makedirs(run, mode=0o700)
        config = os.path.join(home, "config")
        os.makedirs(config)
        key = "kc_" + "7" * 48
        with open(os.path.join(config, "ai-keys"), "w") as f:
            f.write("people\tread,type,run,rules,config,history\t%s\t\n" %
                    hashlib.sha256(key.encode()).hexdigest())
        with open(os.path.join(config, "kivorc"), "w") as f:
            f.write("ai_control = on\nshell = /bin/sh\nblink_ms = 0\n")
        env = dict(os.environ)
        env.update(KIVO_TEST="1", KIVOTERM_HOME=home, XDG_RUNTIME_DIR=run, HOME=home,
                   SHELL="/bin/sh", KIVOTERM_CPU="1", KIVOTERM_PEOPLE_FAKE="1")
        env["KL_MSDF_DIR"] = os.path.join(os.path.dirname(os.path.abspath(KIVOTERM)), "..",
                                          "glyph-store")
        sock = os.path.join(run, "kivoterm", "ctl-%08x.sock" % home_hash(home))
        proc = subprocess.Popen([KIVOTERM, "--fresh", "--keys", "tab,enter"], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def ask(words):
            try:
                return raw(sock, "key %s\n%s" % (key, words), 60)
            except OSError as e:
                return "error: %s" % e
        if not check(wait_for(lambda: ask("version").startswith("KivoTerm"), 60),
                     "the control port did not answer"):
            return 1

        def window(name):
            out = wait_for(lambda: subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--name", name],
                capture_output=True, text=True).stdout.split(), 20)
            return out[0] if out else None

        def geometry(win):
            out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", win],
                                 capture_output=True, text=True).stdout
            return dict(line.split("=", 1) for line in out.split())

        def picture(panel, name):
            time.sleep(0.8)
            path = os.path.join(root, name + ".png")
            os.path.exists(path) and os.remove(path)
            ask("panel shot %s %s" % (panel, path))
            ok = wait_for(lambda: os.path.exists(path) and os.path.getsize(path) > 1000, 10)
            return path if check(ok, "no picture of %s" % name) else None

        def digest(path):
            with open(path, "rb") as f:
                return hashlib.sha256(f.read()).hexdigest()

        # The chat panel: its window inside the screen, the rows of the demo.
        check(ask("panel open chat") == "ok", "the chat panel did not open")
        chat = window("KivoTerm Chat")
        if check(chat, "no chat window"):
            g = geometry(chat)
            x, y, w, h = (int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
            check(x >= 0 and y >= 0 and x + w <= SCREEN_W and y + h <= SCREEN_H,
                  "chat window %s outside the %dx%d screen" % (g, SCREEN_W, SCREEN_H))
        group = "c1" + "0" * 29 + "1"
        check(ask("chat status") == "said \nerror \nname \nconversations 1\ncontacts 5",
              "chat status: " + ask("chat status"))
        check(ask("chat outbox") == "1\t%s\tsending\t-\t22 bytes\n2\t%s\tfailed\trate_limited\t26 bytes\n"
              % (group, group), "chat outbox: " + ask("chat outbox"))
        check(ask("chat list") == "%s\t\tkey true\tgen 1\tmessages 0\n" % group,
              "chat list: " + ask("chat list"))
        first = picture("chat", "chat-first")
        # The group row: below four contacts, the request and the Groups heading (at scale 1).
        check(ask("panel click chat 60 328") == "ok", "click on Family")
        family = picture("chat", "chat-family")
        if first and family:
            check(digest(first) != digest(family), "the group's conversation looks like the first")
            colours = subprocess.run(["identify", "-format", "%k", family],
                                     capture_output=True, text=True).stdout.strip()
            check(colours.isdigit() and int(colours) > 8, "the chat panel is nearly blank: %s" % colours)

        # The people panel: the Add sheet's QR tab, read back by zbarimg.
        check(ask("panel open people") == "ok", "the people panel did not open")
        people = window("KivoTerm People")
        if check(people, "no people window"):
            g = geometry(people)
            x, y, w, h = (int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
            check(x >= 0 and y >= 0 and x + w <= SCREEN_W and y + h <= SCREEN_H,
                  "people window %s outside the %dx%d screen" % (g, SCREEN_W, SCREEN_H))
            subprocess.run(["xdotool", "key", "--window", people, "ctrl+n"], check=True)
            time.sleep(0.3)
            subprocess.run(["xdotool", "key", "--window", people, "ctrl+3"], check=True)
            qr = picture("people", "people-qr")
            if qr:
                read = subprocess.run(["zbarimg", "-q", "--raw", qr], capture_output=True,
                                      text=True).stdout.strip()
                check(read.startswith("https://kivo.example/add/") and len(read) == 37,
                      "the QR code reads %r" % read)

        # Toasts: made, pressed where they have no button, hovered and closed.
        check(ask("toast hello world") == "toasts 1\nhello\tworld\t\n", "toast made")
        time.sleep(0.5)
        check(ask("toast press 1") == "error: no such part", "no button on the toast")
        check(ask("toast press hover") == "ok", "toast hovered")
        time.sleep(0.5)
        check(ask("toast press close") == "ok", "toast closed")
        check(ask("toast") == "toasts 0\n", "no toast left")
    finally:
        if proc:
            proc.terminate()
            try:
                proc.wait(30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        print("%d failures" % len(failures), file=sys.stderr)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
