#!/usr/bin/python3
# Agents and remote shells in splits. A fake agent (python3, started as "claude") keeps a
# session transcript with token counts and compactions where the agent would: the coach's
# figures follow it. An ssh split: a bash split runs ssh to an sshd on 127.0.0.1 that the test starts as its own
# process (private configuration, host key and user key); the terminal notices the session,
# remembers its destination, offers the prompt marks once the remote prompt shows, adds them
# when told to, and the remote shell's commands become blocks of their own; it offers the
# terminfo entry when the remote side lacks the terminal type, copies dropped files to the
# remote folder with scp, and offers to connect again when the connection is lost. An agent
# that stops working in a hidden tab posts its notice once; send-tail reads the agent's split.
# Usage: agent_splits_test.py KIVOTERM (run under xvfb-run).
import os
import shutil
import subprocess
import sys
import tempfile
import time

from ctl_wire import ask, check, end, finish, make_key, port_path, sshd_start, test_home, wait_for

KIVOTERM = sys.argv[1]


FAKE_AGENT = r"""#!/usr/bin/python3
import json, os, sys, time
folder = "".join(c if c.isalnum() else "-" for c in os.getcwd())
projects = os.path.join(os.environ["HOME"], ".claude", "projects", folder)
os.makedirs(projects, exist_ok=True)
path = os.path.join(projects, "session.jsonl")
def usage(tokens):
    return json.dumps({"type": "assistant", "message": {"usage": {
        "input_tokens": tokens - 50000, "cache_read_input_tokens": 40000,
        "cache_creation_input_tokens": 10000}}}, separators=(",", ":")) + "\n"
with open(path, "w") as f:
    f.write(usage(150000))
tokens = 150000
while True:
    print("ready> ", end="", flush=True)
    line = sys.stdin.readline()
    if not line:
        break
    if line.strip() == "work":
        # Its working line at the bottom of the screen while it works, cleared when done.
        print("\n" * 80 + "\u273b Working\u2026 (esc to interrupt)", end="", flush=True)
        time.sleep(8)
        print("\r\x1b[2Kdone")
        continue
    tokens += 40000
    with open(path, "a") as f:
        f.write('{"type":"system","subtype":"compact_boundary"}\n' + usage(tokens))
    print("done")
"""


def main():
    root = tempfile.mkdtemp(prefix="kivo-ssh-")
    sshd = term = None
    try:
        started = sshd_start(root)
        if not started:
            return 1
        sshd, port, client = started

        key = make_key(3)
        # The built-in reminder and compact request would type into the fake agent and move its
        # figures: they are off here, and a context rule of the test's own tells instead.
        home, run = test_home(root, key, "read,type,run,rules,config,history",
                              kivorc="ai_control = on\ncoach_remind = off\ncoach_compact = 0\n",
                              who="t", said_yes=True)
        # The fake agent: its transcript in the agent's projects folder for its working folder,
        # 150 000 tokens used; each line it reads is answered with a compaction and more use.
        agents = os.path.join(root, "agents")
        os.makedirs(agents)
        with open(os.path.join(agents, "claude"), "w") as f:
            f.write(FAKE_AGENT)
        os.chmod(os.path.join(agents, "claude"), 0o755)
        env = dict(os.environ)
        for name in list(env):
            if name.startswith("KIVOTERM_") or name in ("PROMPT_COMMAND", "ZDOTDIR", "ENV"):
                del env[name]
        env.update(KIVO_TEST="1", KIVOTERM_HOME=home, XDG_RUNTIME_DIR=run,
                   SHELL="/bin/bash", HOME=home, PATH=agents + ":" + os.environ["PATH"])
        sock = port_path(run, home)
        term = subprocess.Popen([KIVOTERM, "--fresh"], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def ctl(words):
            return ask(sock, key, words, 20, unreachable="")
        check(wait_for(lambda: ctl("version").startswith("KivoTerm"), 60), "the port answers")
        split = ctl("splits").split("\t")[0].split()[0] if ctl("splits") else "1"
        split = "".join(ch for ch in split if ch.isdigit()) or "1"
        check(wait_for(lambda: "prompt " in ctl("blocks %s" % split), 30),
              "the local shell sends prompt marks: %r" % ctl("blocks %s" % split))
        # The coach reads the fake agent's transcript.
        work = os.path.join(root, "work")
        os.makedirs(work)
        agent = ctl("split %s right" % split)
        check(agent.isdigit(), "agent split: %r" % agent)
        check(wait_for(lambda: "#" in ctl("screen %s" % agent) or "$" in ctl("screen %s" % agent), 30),
              "the agent split's shell is ready")
        ctl("type %s \"cd %s && claude\\r\"" % (agent, work))
        coach = lambda: ctl("coach %s" % agent)
        check(wait_for(lambda: "\nctx 150000\npercent 75\nwindow 200000\ncompacts 0\n" in coach(), 30),
              "the coach's figures: %r" % coach())
        check(ctl("trigger add --name full --kind context --context 90 --act notify --text "
                  "compact") == "6", "a context rule: %r" % ctl("trigger list"))
        ctl("type %s \"go on\\r\"" % agent)
        check(wait_for(lambda: "\nctx 190000\npercent 95\nwindow 200000\ncompacts 1\n" in coach(), 30),
              "after a compaction: %r %r" % (coach(), ctl("screen %s" % agent)))
        check(".claude/projects/" in coach() and coach().endswith("busy esc to interrupt | esc to cancel"),
              "the transcript and the busy markers: %r" % coach())
        # The context rule fires once the context is that full and the split is quiet.
        check(wait_for(lambda: "full\tat 95 %\twork\tTold you" in ctl("trigger log"), 15),
              "the context rule: %r" % ctl("trigger log"))
        # send-tail: the last lines of the agent's split in that folder, 1 to 2000 of them, 40
        # when the count does not read.
        tail = lambda *words: ctl("send-tail --cwd %s %s" % (work, " ".join(words)))
        last = tail("--lines", "0")
        check(last and "\n" not in last and not last.startswith("error"),
              "send-tail --lines 0: the last line: %r" % last)
        three = tail("--lines", "3").split("\n")
        check(len(three) <= 3 and three[-1] == last, "--lines 3: %r" % three)
        every = tail("--lines", "many").split("\n")
        check(3 <= len(every) <= 40 and every[-1] == last, "--lines many: %r" % every)
        check(len(tail("--lines", "9999").split("\n")) <= 2000, "--lines 9999")
        for words, want in (
                ("send-tail --cwd /nowhere", "error: no split of that agent in /nowhere"),
                ("send-tail --to agent", "error: send-tail needs --cwd FOLDER"),
                ("send-tail --cwd %s --to fish" % work,
                 "error: no agent \"fish\". Use claude, codex, gemini or agent.")):
            check(ctl(words) == want, "%s: %r" % (words, ctl(words)))
        # While the agent shows its working line, its status line counts the time at work (the
        # split is zoomed, so that the line has room for it).
        ctl("command run zoom_split --split %s" % agent)
        ctl("type %s \"work\\r\"" % agent)
        working = lambda: ctl("statusline %s" % agent).split("\n")[-1]
        check(wait_for(lambda: working().startswith("working at work 0:0"), 6),
              "the working time: %r" % ctl("statusline %s" % agent))
        # The window's title tells that an agent works, and names it for the focused split.
        title = lambda: {f[0]: f[2] for f in (line.split("\t") for line in
                                              ctl("title-bar").splitlines()[2:]) if len(f) == 3}
        check(wait_for(lambda: title().get("mark") == "Working", 6),
              "the title's Working mark: %r" % ctl("title-bar"))
        check(title().get("program", "").startswith("Claude Code"),
              "the title names the agent: %r" % ctl("title-bar"))
        check(wait_for(lambda: working().strip() == "working", 12),
              "no working time once done: %r" % ctl("statusline %s" % agent))
        # The agent at work again, its tab then hidden: when it stops, one notice says so.
        ctl("type %s \"work\\r\"" % agent)
        check(wait_for(lambda: working().startswith("working at work 0:0"), 6),
              "at work again: %r" % ctl("statusline %s" % agent))
        agent_tab = ctl("tab list").splitlines()[0].split("\t")[0].rstrip("*")
        ctl("tab new")
        told = "agent\t%s\tSplit %s\tAn agent finished or is waiting\n" % (agent, agent)
        check(wait_for(lambda: told in ctl("notices"), 20),
              "the agent-stopped notice: %r" % ctl("notices"))
        time.sleep(1)
        check(ctl("notices").count(told) == 1, "one notice: %r" % ctl("notices"))
        ctl("tab select %s" % agent_tab)
        check(wait_for(lambda: ctl("tab list").splitlines()[0].startswith(agent_tab + "*"), 10),
              "back on the agent's tab: %r" % ctl("tab list"))
        ctl("command run zoom_split --split %s" % agent)
        ctl("close %s" % agent)

        def label_end():
            first = ctl("statusline %s" % split).split("\n")[0].split()
            return float(first[1]) if len(first) == 2 and first[0] == "label_end" else -1
        before_ssh = label_end()
        check(before_ssh >= 0, "the status line's label: %r" % ctl("statusline %s" % split))
        ctl("type %s \"ssh -F %s -p %d 127.0.0.1\\r\"" % (split, client, port))
        report = lambda: ctl("ssh %s" % split)
        check(wait_for(lambda: "session on\n" in report(), 30), "ssh noticed: %r" % report())
        check("\ndest 127.0.0.1\nhost 127.0.0.1\n" in report(), "destination: %r" % report())
        # The status line names the session's host.
        check(wait_for(lambda: label_end() > before_ssh, 10),
              "the host on the status line: %r" % ctl("statusline %s" % split))
        check(wait_for(lambda: "\nask Marks\n" in report(), 30), "marks offered: %r" % report())
        check("question Add KivoTerm's prompt marks to this session on 127.0.0.1?\n"
              "answers Add | Always | Not now\n" in report(), "the question: %r" % report())
        # The remote shell names a computer of its own in its folder reports.
        ctl("type %s \"HOSTNAME=far\r\"" % split)
        check(ctl("ssh %s --answer 1" % split) == "ok", "marks added")
        check(wait_for(lambda: "\ntyping 0" in report(), 20), "the script typed: %r" % report())
        # The remote shell now marks its prompts: a command there is a block of its own.
        ctl("type %s \"echo remote-$((6*7))\\r\"" % split)
        check(wait_for(lambda: "echo remote-$((6*7))" in ctl("blocks %s" % split), 20),
              "the remote command is a block: %r" % ctl("blocks %s" % split))
        check("marks true" in report(), "remote marks: %r" % report())

        # A remote side that lacks the terminal type is offered the terminfo entry, once.
        ctl("type %s \"echo \\\"'kivoterm': unknown terminal\\\"\r\"" % split)
        check(wait_for(lambda: "\nask Terminfo\n" in report(), 20), "terminfo offered: %r" % report())
        check("question 127.0.0.1 doesn't know KivoTerm's terminal type.\n"
              "answers Install it there | Not now\n" in report(), "the question: %r" % report())
        check(ctl("ssh %s --answer 2" % split) == "ok", "not now")
        ctl("type %s \"echo \\\"'kivoterm': unknown terminal\\\"\r\"" % split)
        time.sleep(1)
        check("\nask None\n" in report(), "asked once a session: %r" % report())

        # Files dropped on the split are copied to the remote folder with scp.
        far = os.path.join(root, "far")
        os.makedirs(far)
        sent = os.path.join(root, "sent.txt")
        with open(sent, "w") as f:
            f.write("sent over scp\n")
        ctl("type %s \"cd %s\r\"" % (split, far))
        check(wait_for(lambda: "\nremote far:%s\n" % far in report(), 20),
              "the remote folder: %r" % report())
        check(ctl("drop %s %s" % (split, sent)) == "asked whether to send 1 files to far",
              "the drop is a question")
        check("question Send 1 file to far:%s?\nanswers Send | Paste paths\n" % far in report(),
              "the question: %r" % report())
        check(ctl("ssh %s --answer 1" % split) == "ok", "send")
        copied = os.path.join(far, "sent.txt")
        check(wait_for(lambda: os.path.exists(copied), 20), "copied: %r" % report())
        check(wait_for(lambda: "\nsaid Sent 1 file to 127.0.0.1:%s\n" % far in report(), 20),
              "the copy's message: %r" % report())

        # The connection lost: the terminal offers to connect again, and does when told. The
        # phrases are looked for row by row, so ssh's "Connection to 127.0.0.1 closed by remote
        # host." must fit a row: the split is zoomed to the window's width first.
        ctl("command run zoom_split --split %s" % split)
        ctl("type %s \"clear; kill -9 $PPID\r\"" % split)
        check(wait_for(lambda: "\nask Reconnect\n" in report(), 20), "reconnect offered: %r %r"
              % (report(), ctl("screen %s" % split)))
        check("question The connection to 127.0.0.1 was lost.\n"
              "answers Connect again | Not now\n" in report(), "the question: %r" % report())
        check(ctl("ssh %s --answer 1" % split) == "ok", "connect again")
        # The lost session stays recorded (with its marks) until the typed ssh command shows:
        # the new one starts without marks.
        check(wait_for(lambda: "session on\n" in report() and "\nask Reconnect\n" not in report()
                    and "\nmarks false\n" in report() and "\nremote :\n" in report(), 20),
              "a new session: %r" % report())
        check(wait_for(lambda: ctl("screen %s" % split).rstrip().endswith(("$", "#")), 20),
              "the remote prompt again: %r" % ctl("screen %s" % split))
        # The marks were offered once in the split's life; the new session gets them from the
        # ssh_marks command (through the port as from the palette).
        # This time the remote shell names this computer in its folder reports, as a login to
        # the same machine does: they are local reports, and the session goes on.
        answer = ctl("command run ssh_marks --split %s" % split)
        check(answer == "done", "the ssh_marks command: %r" % answer)
        check(wait_for(lambda: "\ntyping 0" in report() and "marks true" in report(), 20),
              "the marks typed: %r" % report())
        ctl("type %s \"echo again-$((6*7))\\r\"" % split)
        check(wait_for(lambda: "echo again-$((6*7))" in ctl("blocks %s" % split), 20),
              "a block of the new session: %r %r" % (ctl("blocks %s" % split),
                                                     ctl("screen %s" % split)))
        check("session on\n" in report() and "marks true" in report(),
              "the session goes on: %r" % report())
    finally:
        for p in (term, sshd):
            if p:
                end(p)
        shutil.rmtree(root, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
