#!/usr/bin/env python3
"""make install's script over this build, into a scratch DESTDIR: every program runs from
there and answers --version, each manual page renders with man -l, the terminfo entry, the
shell-integration scripts, the desktop entry and icon are in place, kivoterm's tools folder
beside it holds the programs its splits and its picture helper run, no installed program
carries debug information, the kivotool, kivosh and zerk pages give one entry a command and
one line a usage form, and uninstall takes every file and every folder it made away again.
  install_test.py SOURCE_DIR BUILD_DIR"""
import os
import subprocess
import sys
import tempfile

src, build = sys.argv[1], sys.argv[2]
programs = ["kivoterm", "kivosh", "kivotool", "zerk"]
failed = []
passed = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    (passed if ok else failed).append(what)


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


with tempfile.TemporaryDirectory() as dest:
    env = dict(os.environ, PREFIX="/usr", DESTDIR=dest)
    env.pop("DISPLAY", None)
    r = run([src + "/scripts/install", build], env=env)
    check(r.returncode == 0, "install ran: " + r.stderr.strip())
    root = dest + "/usr"
    pages = {}
    for p in programs:
        exe = root + "/bin/" + p
        v = run([exe, "--version"], env=dict(os.environ, DISPLAY=""))
        check(v.returncode == 0 and "1." in v.stdout, p + " --version from the install")
        sections = run(["readelf", "-S", "-W", exe]).stdout
        check(".debug_info" not in sections, p + " installed without debug information")
        page = root + "/share/man/man1/" + p + ".1.gz"
        m = run(["man", "-l", page], env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING=""))
        check(m.returncode == 0 and "NAME" in m.stdout and p in m.stdout,
              p + "'s manual page renders")
        check(m.stdout.count("kivoterm.dev") + m.stdout.count("kivoterm.org") <= 1,
              p + "'s manual page names the web address once")
        pages[p] = m.stdout
    # kivoterm lies beside its tools folder, whose programs are the installed ones.
    check(os.path.realpath(root + "/bin/kivoterm") == root + "/lib/kivoterm/kivoterm",
          "bin/kivoterm is the program beside its tools folder")
    for p in ["kivoterm", "kivosh", "kivotool"]:
        tool = root + "/lib/kivoterm/tools/" + p
        v = run([tool, "--version"], env=dict(os.environ, DISPLAY=""))
        check(os.path.realpath(tool) == os.path.realpath(root + "/bin/" + p) and
              v.returncode == 0, "the tools folder runs the installed " + p)
    # One entry a command (a name alone on its line when it is long, its summary under it),
    # one line a usage form.
    tool = pages["kivotool"]
    check("\n       basename\n              strip the folders" in tool and
          "\n       yes    print a line over and over" in tool, "kivotool(1): an entry a command")
    check("\n       kivosh -c commands [name [arg...]]\n       kivosh -s [arg...]\n" in
          pages["kivosh"], "kivosh(1): a line a usage form")
    check("\n       zerk -e 'CODE' [ARG...]\n       zerk check [--json] FILE...\n" in pages["zerk"],
          "zerk(1): a line a usage form")
    for f in ["lib/kivoterm/kivoterm-faces", "share/terminfo/k/kivoterm",
              "share/applications/kivoterm.desktop",
              "share/icons/hicolor/scalable/apps/kivoterm.svg",
              "share/kivoterm/shell-integration/kivoterm.bash",
              "share/kivoterm/shell-integration/kivoterm.fish",
              "share/kivoterm/shell-integration/zsh/.zshrc"]:
        check(os.path.isfile(root + "/" + f), f + " installed")
    info = run(["infocmp", "-x", "-A", root + "/share/terminfo", "kivoterm"])
    check(info.returncode == 0 and "Sync=" in info.stdout, "the terminfo entry reads back")
    # A relative PREFIX is refused before anything is written.
    bad = run([src + "/scripts/install", build], env=dict(env, PREFIX="usr"))
    check(bad.returncode == 2 and "absolute" in bad.stderr, "a relative PREFIX is refused")
    r = run([src + "/scripts/install", "--uninstall", build], env=env)
    check(r.returncode == 0, "uninstall ran")
    left = [os.path.join(d, f) for d, _, fs in os.walk(dest) for f in fs]
    check(left == [], "uninstall left nothing: " + " ".join(left))
    folders = [d for d, _, _ in os.walk(dest) if d != dest]
    check(folders == [], "uninstall removed the folders it made: " + " ".join(folders))
    # Into a tree that was there before: its folders stay, emptied of ours; a reinstall over
    # an install is taken away whole again.
    os.makedirs(dest + "/usr/share/applications")
    os.makedirs(dest + "/usr/bin")
    for _ in range(2):
        r = run([src + "/scripts/install", build], env=env)
        check(r.returncode == 0, "install over existing folders ran: " + r.stderr.strip())
    r = run([src + "/scripts/install", "--uninstall", build], env=env)
    folders = sorted(d[len(dest):] for d, _, _ in os.walk(dest) if d != dest)
    check(folders == ["/usr", "/usr/bin", "/usr/share", "/usr/share/applications"],
          "uninstall kept the folders that were there: " + " ".join(folders))

print("install: %d passed, %d failed" % (len(passed), len(failed)))
sys.exit(1 if failed else 0)
