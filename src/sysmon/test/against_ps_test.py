#!/usr/bin/python3
"""The sampler's process table beside procps's on the same /proc in the same second: every
process both saw has the same command name (kernel workers aside), the settled ones (sleeping
children, a zombie) the same state letter and resident size within the kernel's counter slack,
sleeping children show no CPU, and a child that keeps one CPU busy shows
100 divided by the CPU count. Argument: the built sysmon_dump."""
import os
import subprocess
import sys
import time

dump = sys.argv[1]
kids = [subprocess.Popen(["sleep", "300"]) for _ in range(5)]
spin = subprocess.Popen(["/usr/bin/python3", "-c", "while True: pass"])
zombie = subprocess.Popen(["true"])  # left unwaited: a zombie while the test runs


def state_of(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


# The settled ones are settled: the sleeps asleep, the zombie a zombie.
end = time.monotonic() + 30
while (any(state_of(k.pid) != "S" for k in kids) or state_of(zombie.pid) != "Z") and \
        time.monotonic() < end:
    time.sleep(0.02)
try:
    def procps():
        return subprocess.run(["ps", "-eo", "pid=,stat=,rss=,comm="], capture_output=True,
                              text=True, check=True).stdout
    ps = procps()
    ours = subprocess.run([dump, "1000"], capture_output=True, text=True, check=True).stdout
    ps_after = procps()
finally:
    for k in kids + [spin]:
        k.kill()
        k.wait()
    zombie.wait()

def table(text):
    rows = {}
    for line in text.splitlines():
        pid, stat, rss, comm = line.split(None, 3)
        rows[int(pid)] = (stat[0], int(rss), comm)
    return rows


theirs = table(ps)
# Another program's process that runs a new program between the two looks has another name
# by then: names are compared where procps saw the same one before and after.
named_after = {pid: row[2] for pid, row in table(ps_after).items()}
mine, cpus = {}, 1
for line in ours.splitlines():
    if line.startswith("cpus "):
        cpus = int(line.split()[1])
        continue
    pid, state, rss, cpu, name = line.split(" ", 4)
    mine[int(pid)] = (state, int(rss), float(cpu), name)

faults = []
both = set(theirs) & set(mine)
if len(both) < 8:
    faults.append("only %d processes seen by both" % len(both))
settled = {k.pid for k in kids} | {zombie.pid}
for pid in sorted(both):
    state, rss, cpu, name = mine[pid]
    tstate, trss, tcomm = theirs[pid]
    # ps shows a control character of a name as "?" (another test's process may have them).
    shown = "".join("?" if ord(ch) < 0x20 or ord(ch) == 0x7F else ch for ch in name)
    # A kernel worker's name follows the work it does at the moment.
    if shown != tcomm and not name.startswith("kworker/") and named_after.get(pid) == tcomm:
        faults.append("pid %d: name %r, ps %r" % (pid, name, tcomm))
    if pid in settled and state != tstate:
        faults.append("pid %d: state %s, ps %s" % (pid, state, tstate))
    # The stat file's resident count is the kernel's running estimate (per-CPU counters not
    # yet folded in) while ps sums them: a settled process differs by at most their slack.
    if pid in settled and abs(rss - trss) > max(1024, trss // 4):
        faults.append("pid %d: rss %d KiB, ps %d KiB" % (pid, rss, trss))
for k in kids:
    if k.pid not in mine:
        faults.append("sleep child %d missing" % k.pid)
    elif mine[k.pid][2] != 0.0:
        faults.append("sleep child %d shows cpu %.2f" % (k.pid, mine[k.pid][2]))
if zombie.pid not in mine or mine[zombie.pid][0] != "Z" or mine[zombie.pid][1] != 0:
    faults.append("zombie %d: %r" % (zombie.pid, mine.get(zombie.pid)))
want = 100.0 / cpus
got = mine.get(spin.pid, ("?", 0, -1.0, ""))[2]
# One CPU's worth, unless the machine is so busy that the child did not get a whole one.
if os.getloadavg()[0] < 0.75 * cpus:
    if abs(got - want) > max(0.15 * want, 1.0):
        faults.append("busy child: cpu %.2f, want about %.2f" % (got, want))
elif not 0 < got <= 1.15 * want:
    faults.append("busy child on a busy machine: cpu %.2f, want up to %.2f" % (got, want))
if faults:
    print("\n".join(faults))
    sys.exit(1)
print("ok: %d processes compared, busy child %.2f of %.2f" % (len(both), got, want))
