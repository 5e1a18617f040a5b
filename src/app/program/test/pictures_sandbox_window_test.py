#!/usr/bin/python3
# Picture files that programs print are decoded in the sandboxed picture helper of the tools
# folder, never in the program that reads them: a PNG printed as an iTerm2 inline file in a split
# of the session host and in a split of the window itself is shown once a `kivotool
# --picture-helper` child of that process has decoded it; with the tools folder's kivotool made
# unstartable (the program run from a folder of the test's own) the PNG is refused while a
# picture of raw pixels printed after it, which needs no decoder, is shown. The splits' search
# path holds the tools folder and nothing else of the build's folder.
# Usage: pictures_sandbox_window_test.py KIVOTERM (under xvfb-run).
import base64
import os
import shutil
import subprocess
import sys
import tempfile

from ctl_wire import Program, check, finish, glyph_store, make_key, missing, program_env, \
    split_ids, started_here, test_home, wait_for

KIVOTERM = sys.argv[1]
KEY = make_key(6)


def cmdline(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return []


def parent(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return 0


def helpers_under(pid):
    """The picture helpers whose parent is that process."""
    return [int(d) for d in os.listdir("/proc") if d.isdigit() and
            b"--picture-helper" in cmdline(int(d)) and parent(int(d)) == pid]


def host_of(home):
    """The session host of a home: the program running from a file in its cache."""
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % d).startswith(home + "/") and \
                        b"--host" in cmdline(int(d)):
                    return int(d)
            except OSError:
                pass
    return 0


def pictures_files(root):
    """An iTerm2 inline PNG of 64x64 and a kitty picture of 8x8 raw pixels, as files to cat."""
    png = os.path.join(root, "red.png")
    subprocess.run(["convert", "-size", "64x64", "xc:red", png], check=True)
    with open(png, "rb") as f:
        data = f.read()
    b64 = base64.b64encode(data).decode()
    iterm = os.path.join(root, "red.iterm")
    with open(iterm, "w") as f:
        f.write("\x1b]1337;File=inline=1;size=%d:%s\x07" % (len(data), b64))
    raw = os.path.join(root, "raw.kitty")
    with open(raw, "w") as f:
        f.write("\x1b_Ga=T,f=32,s=8,v=8,q=2;%s\x1b\\" %
                base64.b64encode(bytes([0, 0, 255, 255] * 64)).decode())
    return iterm, raw


def program_copy(root):
    """The program in a folder of its own whose tools folder's kivotool cannot be started."""
    folder = os.path.join(root, "broken")
    os.makedirs(os.path.join(folder, "tools"))
    exe = os.path.join(folder, "kivoterm")
    try:
        os.link(os.path.realpath(KIVOTERM), exe)
    except OSError:
        shutil.copy2(os.path.realpath(KIVOTERM), exe)
    with open(os.path.join(folder, "tools", "kivotool"), "w") as f:
        f.write("not a program\n")
    return exe


def one_run(root, name, program, hosted, helper_works, iterm, raw):
    home, run = test_home(os.path.join(root, name), KEY, "read,type,run",
                          "ai_control = on\nshell = /bin/sh\nsessions_host = %s\n" %
                          ("on" if hosted else "off"), said_yes=True)
    env = program_env(home, run, HOME=home, PS1="$ ", ENV="",
                      KL_MSDF_DIR=glyph_store(KIVOTERM))
    p = Program(program, home, run, KEY, env, args=("--fresh",))
    try:
        if not check(p.up(), "%s: the control port did not answer" % name):
            return
        split = wait_for(lambda: split_ids(p.ask("splits")))[0]
        decoder = wait_for(lambda: host_of(home), 60) if hosted else p.proc.pid
        check(decoder, "%s: no session host" % name)
        # The split's shell may still be starting in the session host; typed before it runs,
        # the text would go nowhere.
        check(wait_for(lambda: p.ask("status %s" % split) == "running", 60),
              "%s: the split's shell does not run: %r" % (name, p.ask("status %s" % split)))
        typed = p.ask('type %s "cat %s %s; echo printed\\r"' % (split, iterm, raw))
        check(typed.startswith("typed"), "%s: not typed: %r" % (name, typed))
        if helper_works:
            shown = wait_for(lambda: "picture 64x64" in p.ask("pictures %s" % split), 60)
            check(shown, "%s: the PNG is not shown: %r; screen %r" %
                  (name, p.ask("pictures %s" % split), p.ask("screen %s" % split)))
            check(helpers_under(decoder), "%s: no picture helper of process %d decoded it" %
                  (name, decoder))
        else:
            # The raw picture comes after the PNG, and a screen's pictures come together: once
            # it is there the PNG's turn is over.
            check(wait_for(lambda: "picture 8x8" in p.ask("pictures %s" % split), 60),
                  "%s: the raw picture is not shown: %r" % (name, p.ask("pictures %s" % split)))
            answer = p.ask("pictures %s" % split)
            check("picture 64x64" not in answer,
                  "%s: the PNG was decoded without its helper: %r" % (name, answer))
        if name == "hosted":
            # The search path: the tools folder first, and nothing else of the build's folder.
            tools = os.path.join(os.path.dirname(os.path.realpath(KIVOTERM)), "tools")
            p.ask('type %s "clear; for c in term_feed vp9dump kivotool kivosh kivoterm; do '
                  'echo $c=$(command -v $c); done; echo path=$PATH; echo listed\\r"' % split)
            screen = wait_for(lambda: (lambda s: s if "\nlisted" in s else "")(
                p.ask("screen %s" % split)), 30)
            found = dict((k.strip(), v.strip()) for k, v in
                         (l.split("=", 1) for l in screen.splitlines() if "=" in l))
            check(found.get("path", "").startswith(tools + ":"),
                  "the tools folder is not first on the search path: %r" % screen)
            for tool in ("term_feed", "vp9dump"):
                check(found.get(tool) == "", "the build's %s is found: %r" % (tool, screen))
            for tool in ("kivotool", "kivosh", "kivoterm"):
                check(found.get(tool) == "%s/%s" % (tools, tool),
                      "%s is not found in the tools folder: %r" % (tool, screen))
    finally:
        p.stop()
        for pid in started_here(os.path.join(root, name)):
            try:
                os.kill(pid, 15)
            except ProcessLookupError:
                pass


def main():
    if missing("convert"):
        return 0
    root = tempfile.mkdtemp(prefix="kivo-picsandbox-")
    try:
        iterm, raw = pictures_files(root)
        broken = program_copy(root)
        for name, program, hosted, works in [("hosted", KIVOTERM, True, True),
                                             ("window", KIVOTERM, False, True),
                                             ("hosted-unstartable", broken, True, False),
                                             ("window-unstartable", broken, False, False)]:
            one_run(root, name, program, hosted, works, iterm, raw)
    finally:
        if not os.environ.get("KIVO_KEEP"):
            shutil.rmtree(root, ignore_errors=True)
    return finish("pictures sandbox window test passed")


if __name__ == "__main__":
    sys.exit(main())
