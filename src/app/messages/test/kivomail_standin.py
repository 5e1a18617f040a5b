#!/usr/bin/python3
# A stand-in for KivoMail's control program, for tests: it keeps its state in the folder named
# by KIVOMAIL_STANDIN_DIR.
#   key request ...        prints a key (kept in granted.key), or refuses when "refuse" exists
#   --json watch ...       checks KM_AI_KEY against granted.key, then prints answer.txt as it is
#                          and exits with the status in "status" (0 when missing)
# Every call appends its arguments, one call per line, to argv.txt.
import os
import sys

state = os.environ.get("KIVOMAIL_STANDIN_DIR", ".")


def path(name):
    return os.path.join(state, name)


def read(name, default=""):
    try:
        with open(path(name), encoding="utf-8") as f:
            return f.read()
    except OSError:
        return default


args = sys.argv[1:]
with open(path("argv.txt"), "a", encoding="utf-8") as f:
    f.write(" ".join(args) + "\n")

if args[:2] == ["key", "request"]:
    if os.path.exists(path("refuse")):
        print("KivoMail said no")
        sys.exit(1)
    key = read("offer", "km-key-0001").strip()
    with open(path("granted.key"), "w", encoding="utf-8") as f:
        f.write(key)
    print("Asking KivoMail for a key for", args[3] if len(args) > 3 else "?")
    print(key)
    sys.exit(0)

if args[:2] == ["--json", "watch"]:
    if os.environ.get("KM_AI_KEY", "") != read("granted.key").strip():
        print("that key is not known here")
        sys.exit(3)
    sys.stdout.write(read("answer.txt"))
    sys.exit(int(read("status", "0").strip() or "0"))

print("unknown call")
sys.exit(2)
