#!/usr/bin/python3
"""Runs the shell cases of this folder under reference shells and checks their expectations.

Each .cases file holds cases of the form

    #### name
    script lines
    ## STDOUT:
    expected standard output
    ## END
    ## status: N          (when not 0)

A case where kivosh deliberately prints something else carries "## differs: REASON" and
kivosh's own expectation after the references':

    ## KIVOSH STDOUT:
    what kivosh prints
    ## END
    ## kivosh status: N   (when it differs from the references' status)

POSIX cases (posix-*.cases) are checked against dash and bash, bash cases (bash-*.cases)
against bash, ksh cases (ksh-*.cases) against ksh93 and mksh; a ksh case marked
"## ksh93-only" is a feature mksh lacks (floating-point arithmetic, counted pattern groups)
and is checked against ksh93 alone. A case passes when every reference prints its standard
output and exits with its status.

    check.py [--fill] [--kivosh PATH] [FILE...]

--fill writes the references' common output into cases whose expectation is missing or
wrong, and drops the cases the references disagree on (only behaviour they share is kept).
--kivosh also runs the given kivosh on every case and prints its pass rate.
"""
import os, re, subprocess, sys, tempfile, concurrent.futures as cf

HERE = os.path.dirname(os.path.abspath(__file__))
REFS = {"posix": [("dash", ["dash"]), ("bash", ["bash"])],
        "bash": [("bash", ["bash"])],
        "ksh": [("ksh", ["ksh93"]), ("mksh", ["mksh"])]}
KIVOSH_NAME = {"posix": "sh", "bash": "bash", "ksh": "ksh"}


def parse(path):
    cases, cur, section = [], None, None
    for line in open(path, encoding="utf-8", errors="surrogateescape").read().split("\n"):
        if line.startswith("#### "):
            cur = {"name": line[5:], "script": [], "stdout": None, "status": 0, "marks": [],
                   "kstdout": None, "kstatus": None}
            cases.append(cur)
            section = "script"
        elif cur is None:
            continue
        elif line == "## STDOUT:":
            cur["stdout"] = []
            section = "stdout"
        elif line == "## KIVOSH STDOUT:":
            cur["kstdout"] = []
            section = "kstdout"
        elif line == "## END":
            section = None
        elif line.startswith("## status: "):
            cur["status"] = int(line[11:])
        elif line.startswith("## kivosh status: "):
            cur["kstatus"] = int(line[18:])
        elif line.startswith("## ") and section != "stdout":
            cur["marks"].append(line[3:])
        elif section == "script":
            cur["script"].append(line)
        elif section in ("stdout", "kstdout"):
            cur[section].append(line)
    for c in cases:
        while c["script"] and c["script"][-1] == "":
            c["script"].pop()
        c["script"] = "\n".join(c["script"]) + "\n"
        for k in ("stdout", "kstdout"):
            c[k] = None if c[k] is None else "".join(l + "\n" for l in c[k])
    return cases


def write(path, cases):
    out = []
    for c in cases:
        out.append("#### " + c["name"])
        out.append(c["script"].rstrip("\n"))
        for m in c["marks"]:
            out.append("## " + m)
        out.append("## STDOUT:")
        if c["stdout"]:
            out.append(c["stdout"][:-1] if c["stdout"].endswith("\n") else c["stdout"])
        out.append("## END")
        if c["status"]:
            out.append("## status: %d" % c["status"])
        if c["kstdout"] is not None:
            out.append("## KIVOSH STDOUT:")
            if c["kstdout"]:
                out.append(c["kstdout"][:-1])
            out.append("## END")
        if c["kstatus"] is not None:
            out.append("## kivosh status: %d" % c["kstatus"])
        out.append("")
    open(path, "w", encoding="utf-8", errors="surrogateescape").write("\n".join(out))


def run(argv, script):
    with tempfile.TemporaryDirectory(prefix="kivosh-case-") as d:
        # The script runs in a folder of its own; what a shell keeps in its home stays outside.
        work = os.path.join(d, "work")
        os.mkdir(work)
        with open(os.path.join(d, "t.sh"), "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(script)
        env = {"PATH": "/usr/bin:/bin", "HOME": d, "LC_ALL": "C", "KIVOTERM_HOME": d + "/.home"}
        try:
            p = subprocess.run(argv + ["../t.sh"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=20)
            return p.stdout.decode("utf-8", "surrogateescape"), p.returncode
        except subprocess.TimeoutExpired:
            return "<timeout>", -1


def kind_of(path):
    base = os.path.basename(path)
    return "bash" if base.startswith("bash-") else "ksh" if base.startswith("ksh-") else "posix"


def main():
    args = sys.argv[1:]
    fill = "--fill" in args
    kivosh = None
    if "--kivosh" in args:
        kivosh = args[args.index("--kivosh") + 1]
        args.remove("--kivosh")
        args.remove(kivosh)
    args = [a for a in args if a != "--fill"]
    files = args or sorted(os.path.join(HERE, f) for f in os.listdir(HERE) if f.endswith(".cases"))
    total = passed = bad = 0
    for path in files:
        kind = kind_of(path)
        cases = parse(path)
        with cf.ThreadPoolExecutor(8) as pool:
            def refs_of(c):
                names = REFS[kind]
                if "ksh93-only" in c["marks"]:
                    names = names[:1]
                return [run(a, c["script"]) for _, a in names]
            refs = list(pool.map(refs_of, cases))
            ours = None
            if kivosh:
                # kivosh takes its rules from the name it is called by.
                link_dir = tempfile.mkdtemp(prefix="kivosh-as-")
                link = os.path.join(link_dir, KIVOSH_NAME[kind])
                os.symlink(os.path.abspath(kivosh), link)
                ours = list(pool.map(lambda c: run([link], c["script"]), cases))
                os.unlink(link)
                os.rmdir(link_dir)
        changed = False
        for i, c in enumerate(cases):
            outs = refs[i]
            agree = all(o == outs[0] for o in outs)
            if not agree:
                print("%s: %s: references differ: %r" % (os.path.basename(path), c["name"], outs))
                bad += 1
                if fill:
                    c["drop"] = True
                    changed = True
                continue
            want = (c["stdout"], c["status"])
            if want != outs[0]:
                print("%s: %s: expected %r, references give %r" % (os.path.basename(path),
                                                                   c["name"], want, outs[0]))
                bad += 1
                if fill:
                    c["stdout"], c["status"] = outs[0]
                    changed = True
            if kivosh:
                total += 1
                mine = (outs[0][0] if c["kstdout"] is None else c["kstdout"],
                        outs[0][1] if c["kstatus"] is None else c["kstatus"])
                if ours[i] == mine:
                    passed += 1
                else:
                    print("  kivosh %s: %s: %r" % (os.path.basename(path), c["name"], ours[i]))
        if changed:
            write(path, [c for c in cases if not c.get("drop")])
    if kivosh and total:
        print("kivosh passes %d of %d cases (%.1f%%)" % (passed, total, 100.0 * passed / total))
    return 1 if bad and not fill else 0


if __name__ == "__main__":
    sys.exit(main())
