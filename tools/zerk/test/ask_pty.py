# Runs zerk on a pseudo-terminal, types the given bytes once the prompt is shown, and prints what
# the terminal showed (after the prompt) and the exit status as JSON. With "--no-tty" zerk runs
# in a new session without a controlling terminal instead. Used by zerk_test.cpp.
#   ask_pty.py ZERK SCRIPT PROMPT HEX_TYPED | ask_pty.py ZERK SCRIPT --no-tty
import json
import os
import pty
import select
import subprocess
import sys
import time

zerk, script = sys.argv[1], sys.argv[2]
if sys.argv[3] == "--no-tty":
    p = subprocess.run([zerk, "-e", script], stdin=subprocess.DEVNULL, capture_output=True,
                       start_new_session=True, timeout=20)
    print(json.dumps({"shown": p.stdout.decode(), "err": p.stderr.decode(), "code": p.returncode}))
    sys.exit(0)
prompt, typed = sys.argv[3].encode(), bytes.fromhex(sys.argv[4])
pid, fd = pty.fork()
if pid == 0:
    os.execv(zerk, [zerk, "-e", script])
seen = b""
deadline = time.time() + 20


def read_some(wait):
    global seen
    r, _, _ = select.select([fd], [], [], wait)
    if not r:
        return False
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        return None
    if not chunk:
        return None
    seen += chunk
    return True


while prompt not in seen and time.time() < deadline:
    if read_some(0.1) is None:
        break
# The raw mode is set before the prompt is written; typing now reaches the answer unechoed.
os.write(fd, typed)
while time.time() < deadline:
    if read_some(0.2) is None:
        break
_, status = os.waitpid(pid, 0)
after = seen[seen.find(prompt) + len(prompt):] if prompt in seen else seen
print(json.dumps({"shown": after.decode("utf-8", "replace"),
                  "code": os.waitstatus_to_exitcode(status)}))
