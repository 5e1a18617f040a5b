#!/usr/bin/env python3
"""Songs joined end to end, as `cat` makes them, through mediadump beside mpg123, opusdec and
ffmpeg: MP3s each with its ID3v2 tag (a well-formed tag between songs is no damage, and the
length is both songs'), Ogg links whose serial comes again (a, b, a: every link plays), an Opus
link of another channel count (mixed to the first link's, said once), a Vorbis link of another
rate (the reading stops there with status 1 and the reason, never in silence); then an Opus
stream with five empty packets (silence of their length, the end trimmed as in the clean
file) and a sparse 8 GiB file that begins with "OggS" (an unknown coding from its first bytes).

  joined_test.py MEDIADUMP FIXTURES_DIR
"""
import os
import subprocess
import sys
import tempfile

from ogg_crc import ogg_crc

dump, fx = sys.argv[1], sys.argv[2]
tmp = tempfile.TemporaryDirectory()
failures = []


def f(name):
    return os.path.join(fx, name)


def joined(name, *parts):
    path = os.path.join(tmp.name, name)
    with open(path, 'wb') as out:
        for p in parts:
            out.write(open(f(p), 'rb').read())
    return path


def run(*args):
    return subprocess.run([dump] + list(args), capture_output=True)


def frames(command, width):
    return len(subprocess.run(command, capture_output=True).stdout) // width


def info(path):
    text = run('info', path).stdout.decode()
    return dict(line.split('=', 1) for line in text.splitlines() if '=' in line)


def check(what, ok, detail):
    if not ok:
        failures.append(f'{what}: {detail}')


# (file, reference frame count, channels, stderr wanted, status)
mp3 = joined('joined.mp3', 'join-a.mp3', 'join-b.mp3')
aba_opus = joined('aba.opus', 'join-a.opus', 'join-b.opus', 'join-a.opus')
aba_ogg = joined('aba.ogg', 'join-a.ogg', 'join-b.ogg', 'join-a.ogg')
mono_first = joined('mono-then-stereo.opus', 'join-mono.opus', 'join-a.opus')
other_rate = joined('then-22k.ogg', 'join-a.ogg', 'join-22k.ogg')
opusdec = ['opusdec', '--quiet', '--rate', '48000', '--float']
rows = [
    (mp3, frames(['mpg123', '-q', '-s', mp3], 4), 2, '', 0),
    (aba_opus, 8 * 48000, 2, '', 0),
    # Each link as long as oggdec makes it alone (oggdec and ffmpeg disagree on the chain).
    (aba_ogg, 2 * frames(['oggdec', '-Q', '-R', '-o', '-', f('join-a.ogg')], 4) +
     frames(['oggdec', '-Q', '-R', '-o', '-', f('join-b.ogg')], 4), 2, '', 0),
    # opusdec plays both links too (as stereo); here the stereo link is mixed to mono.
    (mono_first, frames(opusdec + [mono_first, '-'], 8), 1,
     'a later link has 2 channels, mixed to 1', 0),
]
for path, want, channels, err, status in rows:
    what = os.path.basename(path)
    r = run('pcm', path)
    got = len(r.stdout) // (4 * channels)
    check(what, got == want, f'{got} frames, the reference {want}')
    check(what, r.returncode == status and err in r.stderr.decode() and
          b'damaged' not in r.stderr, f'status {r.returncode}, {r.stderr!r}')
    check(what, info(path).get('total_frames') == str(want),
          f'info total_frames={info(path).get("total_frames")}, wanted {want}')
    strict = run('pcm', '--strict', path)
    check(what + ' --strict', strict.stdout == r.stdout and strict.returncode == status,
          f'status {strict.returncode}, {len(strict.stdout)} bytes of {len(r.stdout)}')

# A link of another rate: the first link's frames, then the reason and status 1.
r = run('pcm', other_rate)
first = len(run('pcm', f('join-a.ogg')).stdout)
check('a link of another rate', r.returncode == 1 and b'Unsupported_Layout' in r.stderr and
      len(r.stdout) == first, f'status {r.returncode}, {len(r.stdout)} bytes, {r.stderr!r}')

# Five empty packets in an Opus page: each is silence of the length of the packet before it, so
# the stream keeps its length and its end trim, and the damage is told.


data = open(f('join-a.opus'), 'rb').read()
pages, at = [], 0
while at < len(data):
    n = data[at + 26]
    lacing = list(data[at + 27:at + 27 + n])
    pages.append((at, lacing, at + 27 + n + sum(lacing)))
    at = at + 27 + n + sum(lacing)
# The first audio page that holds whole packets only (none continued from or to another page).
at, lacing, end = next(p for p in pages[2:] if p[1] and p[1][-1] < 255 and not data[p[0] + 5] & 1)
body, packets, packet = at + 27 + len(lacing), [], b''
for v in lacing:
    packet += data[body:body + v]
    body += v
    if v < 255:
        packets.append(packet)
        packet = b''
assert len(packets) >= 8, 'a page of eight packets or more'
packets = [b'' if 2 <= i < 7 else p for i, p in enumerate(packets)]
new_lacing = b''.join(bytes([255] * (len(p) // 255) + [len(p) % 255]) for p in packets)
head = bytearray(data[at:at + 27])
head[22:26] = bytes(4)
head[26] = len(new_lacing)
page = bytearray(bytes(head) + new_lacing + b''.join(packets))
page[22:26] = ogg_crc(page).to_bytes(4, 'little')
emptied = os.path.join(tmp.name, 'empty-packets.opus')
open(emptied, 'wb').write(data[:at] + bytes(page) + data[end:])
clean = run('pcm', f('join-a.opus')).stdout
r = run('pcm', emptied)
check('five empty Opus packets', len(r.stdout) == len(clean) and
      b'5 damaged stretches' in r.stderr and r.returncode == 0,
      f'{len(r.stdout)} bytes of {len(clean)}, status {r.returncode}, {r.stderr!r}')
check('five empty Opus packets', r.stdout[-48000 * 8:] == clean[-48000 * 8:],
      'the last second differs from the clean decode')

# A sparse 8 GiB file beginning with "OggS": no page in its first bytes, so no coding known here.
sparse = os.path.join(tmp.name, 'sparse.ogg')
with open(sparse, 'wb') as h:
    h.write(b'OggS')
    h.truncate(8 << 30)
r = subprocess.run([dump, 'info', sparse], capture_output=True, timeout=60)
check('a sparse file starting with OggS', r.returncode == 1 and b'Unsupported_Codec' in r.stderr,
      f'status {r.returncode}, {r.stderr!r}')

for line in failures:
    print('FAIL', line)
print(f'{len(failures)} failed' if failures else 'all joined and chained files hold')
sys.exit(1 if failures else 0)
