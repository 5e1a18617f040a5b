#!/usr/bin/python3
# The Account page of Preferences in the built program under Xvfb, against the loopback cloud
# service (kivocloud-testserver): each step of the form drawn (a picture per state, each unlike
# the one before), its fields typed into and its buttons pressed by pointer clicks and by Tab
# and Enter: a new account with private recovery (the two groups typed back from the copied
# code), signing out, and a second account whose key comes locked, opened with its recovery
# code after a wrong one. Usage: account_page_test.py KIVOTERM TESTSERVER (under xvfb-run).
import hashlib
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from ctl_wire import Program, check, end, failures, finish, glyph_store, make_key, missing, \
    test_home, wait_for, window_named

KIVOTERM, TESTSERVER = sys.argv[1], sys.argv[2]


def main():
    if missing("xdotool"):
        return 0
    root = tempfile.mkdtemp(prefix="kivo-account-")
    server = program = None
    try:
        server = subprocess.Popen([TESTSERVER, "--private-account", "locked@example.org"],
                                  stdout=subprocess.PIPE, text=True)
        env_line = server.stdout.readline().split()
        cloud = dict(kv.split("=", 1) for kv in env_line)
        account_line = server.stdout.readline().split()
        locked_code = account_line[2]
        mail = queue.Queue()

        def read_mail():
            for line in server.stdout:
                parts = line.split()
                if len(parts) == 3 and parts[0] == "mail":
                    mail.put((parts[1], parts[2]))
        threading.Thread(target=read_mail, daemon=True).start()

        def mailed(email):
            while True:
                got = mail.get(timeout=30)
                if got[0] == email:
                    return got[1]

        key = make_key(5)
        home, run = test_home(root, key, "read,type,run,rules,config,history",
                              "ai_control = on\nshell = /bin/sh\nblink_ms = 0\n", "account",
                              said_yes=True)
        env = dict(os.environ, KIVO_TEST="1", KIVOTERM_HOME=home, XDG_RUNTIME_DIR=run, HOME=home,
                   SHELL="/bin/sh", KIVOTERM_CPU="1", HOSTNAME="xvfb-box",
                   KL_MSDF_DIR=glyph_store(KIVOTERM), **cloud)
        program = Program(KIVOTERM, home, run, key, env, args=("--fresh",))
        port = program.ask
        if not check(program.up(),
                     "the control port did not answer"):
            return 1
        check(port("panel open prefs Account") == "ok", "Preferences did not open")
        win = window_named("KivoTerm Preferences")
        if not check(win, "no Preferences window"):
            return 1

        def status(field):
            for line in port("account").splitlines():
                if line.startswith(field + " "):
                    return line[len(field) + 1:]
            return ""

        def until(field, value, seconds=30):
            return check(wait_for(lambda: status(field) == value, seconds),
                         "%s never became %s (it is %s)" % (field, value, status(field)))

        def hits():
            out = []
            for line in port("panel hits prefs").splitlines():
                f = line.split("\t")
                if len(f) == 7 and f[0].startswith("Account"):
                    out.append((f[0], int(f[2]), [float(v) for v in f[3:]]))
            return out

        def click(kind, index):
            """A pointer click in the middle of that hit, as the person makes it."""
            spot = wait_for(lambda: [r for k, i, r in hits() if k == kind and i == index], 10)
            if not check(spot, "no %s %d on the page" % (kind, index)):
                return
            x0, y0, x1, y1 = spot[0]
            subprocess.run(["xdotool", "mousemove", "--window", win, str(int((x0 + x1) / 2)),
                            str(int((y0 + y1) / 2)), "click", "1"], check=True)
            time.sleep(0.3)

        def keys(*names):
            subprocess.run(["xdotool", "key", "--window", win, *names], check=True)
            time.sleep(0.2)

        def type_text(text):
            subprocess.run(["xdotool", "type", "--window", win, "--delay", "20", text],
                           check=True)
            time.sleep(0.2)

        def tab_to(kind, index):
            """Tab from control to control until the focus is on that one."""
            for _ in range(40):
                f = port("panel focus prefs").split("\t")
                if len(f) >= 3 and f[0] == kind and f[2] == str(index):
                    return True
                keys("Tab")
            return check(False, "Tab never reached %s %d" % (kind, index))

        pictures = []

        def picture(name):
            """The page once it shows the last step: taken again until it differs from the
            picture before (each step changes what the page shows)."""
            path = os.path.join(root, name + ".png")
            got = [None]

            def taken():
                if os.path.exists(path):
                    os.remove(path)
                port("panel shot prefs %s" % path)
                if not wait_for(lambda: os.path.exists(path) and os.path.getsize(path) > 1000,
                                10):
                    return False
                with open(path, "rb") as f:
                    got[0] = hashlib.sha256(f.read()).hexdigest()
                return not pictures or pictures[-1][1] != got[0]
            ok = wait_for(taken, 20, every=0.2)
            if check(got[0], "no picture of %s" % name):
                check(ok, "%s looks like %s" % (name, pictures[-1][0] if pictures else ""))
                pictures.append((name, got[0]))

        # Not signed in: the e-mail typed into its field, "Send code" clicked.
        until("running", "false")
        picture("email")
        click("Account_Field", 1)
        type_text("new@example.org")
        click("Account_Button", 100000)
        until("step", "Code")
        picture("code")

        # The mailed code typed into the field reached by Tab; Enter signs in.
        tab_to("Account_Field", 2)
        type_text(mailed("new@example.org"))
        keys("Return")
        until("step", "Choose")
        picture("choose")

        click("Account_Button", 500000)  # Choose Private
        until("step", "Sheet")
        picture("sheet")
        click("Account_Button", 600000)  # Copy
        picture("copied")
        code = port("clipboard")
        check(len(code) == 29 and code.count("-") == 5, "the copied code is %r" % code)
        groups = code.split("-")
        # The sheet asks for two of the six groups: wrong ones keep it; one pair makes it.
        made = False
        for a in range(6):
            for b in range(a + 1, 6):
                click("Account_Field", 4)
                type_text(groups[a].lower())
                click("Account_Field", 5)
                type_text(groups[b])
                # Enter sends the groups; the Tab after it moves the focus off the field once
                # the keys before it are taken.
                keys("Return", "Tab")
                check(wait_for(lambda: port("panel focus prefs").split("\t")[0:3:2] !=
                               ["Account_Field", "5"], 10), "Enter and Tab never taken")
                # Right groups make the account: a request on its way, or its answer come.
                sent = '"busy":true' in port("account status --json") or status("note") == "Made"
                if sent and wait_for(lambda: status("note") == "Made", 10):
                    made = True
                    break
                check(status("note") == "Groups_Wrong", "wrong groups gave %s" % status("note"))
            if made:
                break
        check(made, "no pair of groups made the account")
        until("signed in", "true")
        picture("signed_in")
        check(not os.path.exists(os.path.join(home, "config", "cloud", "recovery")), "a code file")
        for name in os.listdir(os.path.join(home, "config", "cloud")):
            with open(os.path.join(home, "config", "cloud", name), "rb") as f:
                data = f.read()
            check(code.encode() not in data and code.replace("-", "").encode() not in data,
                  "the recovery code is in %s" % name)

        # Sign out by the keyboard.
        tab_to("Account_Button", 1200000)
        keys("Return")
        until("signed in", "false")
        until("note", "Signed_Out")
        picture("signed_out")

        # An account whose key comes locked: a wrong recovery code, then the right one.
        check(port("account email locked@example.org") == "asked", "email refused")
        until("step", "Code")
        check(port("account code %s" % mailed("locked@example.org")) == "asked", "code refused")
        until("note", "Signed_In")
        picture("locked")
        click("Account_Button", 900000)  # Enter the recovery code
        click("Account_Field", 3)
        picture("enter_recovery")
        type_text("AAAA-BBBB-CCCC-DDDD-EEEE-FFFF")
        keys("Return")
        until("note", "Recovery_Wrong", 60)
        picture("recovery_wrong")
        click("Account_Field", 3)  # the form stays for another try
        type_text(locked_code.lower().replace("-", " "))
        click("Account_Button", 1000000)  # Unlock
        until("note", "Unlocked", 60)
        picture("unlocked")
    finally:
        if program:
            program.stop()
        if server:
            end(server)
        if not failures:
            shutil.rmtree(root, ignore_errors=True)
        else:
            print("pictures kept in", root, file=sys.stderr)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
