#!/usr/bin/env python3
"""Damaged films and sounds through mediadump: each row damages a file ffmpeg made (bytes
repeated, inserted or zeroed, a size field set to unknown, the file cut) and checks what a person
is told and what still plays. Damage inside a cluster whose sizes still hold loses at most the
rest of that cluster: as many pictures as ffmpeg shows, the whole length of sound with what
follows at its own time, and "N damaged stretch(es)" on standard error. Bytes that move the
clusters (inserted or repeated) leave the reader between clusters on bytes that are no element:
it stops there with Corrupt, after every picture and sample before the damage, and the status
is 1. --strict stops at the first damage with status 1. Every verb checks its writes (a full
disk is status 1 and "write error").

  damage_test.py MEDIADUMP FIXTURES_DIR
"""
import os
import struct
import subprocess
import sys
import tempfile

dump, fx = sys.argv[1], sys.argv[2]
tmp = tempfile.TemporaryDirectory()
failures = []


def f(name):
    return os.path.join(fx, name)


def run(*args):
    return subprocess.run([dump] + list(args), capture_output=True)


def write(name, data):
    path = os.path.join(tmp.name, name)
    with open(path, 'wb') as h:
        h.write(data)
    return path


def peer_pictures(path):
    out = subprocess.run(['ffmpeg', '-nostdin', '-v', 'quiet', '-i', path, '-map', '0:v', '-f',
                          'framemd5', '-'], capture_output=True, text=True).stdout
    return sum(1 for line in out.splitlines() if not line.startswith('#'))


def samples(raw):
    return struct.unpack(f'<{len(raw) // 4}f', raw)


def clusters(data):
    at, out = data.find(b'\x1f\x43\xb6\x75'), []
    while at >= 0:
        out.append(at)
        at = data.find(b'\x1f\x43\xb6\x75', at + 4)
    return out


def check(what, ok, detail):
    if not ok:
        failures.append(f'{what}: {detail}')


# (name, the damaged bytes, whether the clusters' sizes still hold)
films = ['damage-vp8-vorbis.webm', 'damage-vp9-opus.webm']
for film in films:
    data = open(f(film), 'rb').read()
    rate = 44100 if 'vorbis' in film else 48000
    clean = run('pcm', f(film)).stdout
    clean_pictures = run('framemd5', f(film)).stdout.splitlines()
    cl = clusters(data)
    cases = [('2 KiB repeated inside the second cluster',
              data[:cl[1] + 5000 + 2048] + data[cl[1] + 5000:cl[1] + 5000 + 2048] +
              data[cl[1] + 5000 + 2048:], False),
             ('512 zero bytes inserted in the third cluster',
              data[:cl[2] + 3000] + bytes(512) + data[cl[2] + 3000:], False),
             ('512 bytes of the third cluster zeroed',
              data[:cl[2] + 3000] + bytes(512) + data[cl[2] + 3512:], True)]
    for percent in (10, 30, 50, 70):
        at = len(data) * percent // 100
        cases.append((f'200 zero bytes inserted at {percent} %', data[:at] + bytes(200) +
                      data[at:], False))
    for name, bad, holds in cases:
        what = f'{film}, {name}'
        path = write('damaged.webm', bad)
        pictures = run('framemd5', path)
        told = pictures.stderr.decode()
        got = pictures.stdout.splitlines()
        sound = run('pcm', path)
        err = sound.stderr.decode()
        if holds:
            want = peer_pictures(path)
            check(what, len(got) >= want - 1, f'{len(got)} pictures, ffmpeg {want}')
            check(what, 'damaged stretch' in told or 'Damaged' in told, f'framemd5 said {told!r}')
            check(what, sound.returncode == 0 and '1 damaged stretch played' in err,
                  f'pcm status {sound.returncode}, {err!r}')
            # The sound keeps its length and its times: the last 2 s are the clean decode's.
            # The block after the damage stands at its time: an Opus block's is put back on its
            # 2.5 ms grid, exactly; a Vorbis block's is stamped in whole milliseconds, so its
            # frames may stand up to a millisecond's frames off the ones the clean decode
            # counted.
            a, b = samples(sound.stdout), samples(clean)
            tail = 2 * rate
            reach = 0 if 'opus' in film else (rate + 999) // 1000
            check(what, len(a) == len(b), f'{len(a)} samples of sound, clean {len(b)}')
            if len(a) == len(b):
                moved = [e for e in range(-reach, reach + 1)
                         if a[-tail - reach + e:len(a) - reach + e] ==
                         b[-tail - reach:len(b) - reach]]
                worst = max(abs(x - y) for x, y in zip(a[-tail:], b[-tail:]))
                check(what, moved, f'the last 2 s differ from the clean decode by {worst}, '
                      f'also moved by up to {reach} frames')
        else:
            # Stopped at the damage, said as Corrupt: the clean pictures and samples before it,
            # but for the block it spoiled before the reader could tell (a block holds no
            # checksum): the last picture, at most 0.1 s of sound.
            check(what, pictures.returncode == 1 and 'Corrupt' in told and
                  0 < len(got) < len(clean_pictures) and got[:-1] == clean_pictures[:len(got) - 1],
                  f'framemd5 status {pictures.returncode}, {len(got)} pictures, {told!r}')
            kept = sound.stdout[:max(len(sound.stdout) - rate // 10 * 4, 0)]
            check(what, sound.returncode == 1 and 'Corrupt' in err and 'damaged stretch' in err and
                  rate * 4 < len(sound.stdout) < len(clean) and clean.startswith(kept),
                  f'pcm status {sound.returncode}, {len(sound.stdout)} bytes, {err!r}')
        # --strict: the clean decode up to the damage, but for the block it spoiled before the
        # reader could tell (a block holds no checksum): at most 0.1 s.
        strict = run('pcm', '--strict', path)
        kept = strict.stdout[:max(len(strict.stdout) - rate // 10 * 4, 0)]
        check(what, strict.returncode == 1 and b'damaged at frame' in strict.stderr and
              clean.startswith(kept) and len(strict.stdout) < len(clean),
              f'pcm --strict status {strict.returncode}, {len(strict.stdout)} bytes')
        strict = run('framemd5', '--strict', path)
        check(what, strict.returncode == 1 and b'damaged' in strict.stderr.lower(),
              f'framemd5 --strict status {strict.returncode} {strict.stderr[-120:]!r}')

# Tracks: its size set to unknown runs to the Segment's end, so the clusters are inside it and
# nothing plays (the tracks are there and the file opens); bytes repeated inside it make a header
# that does not hold, said so with status 1.
data = open(f('damage-vp8-vorbis.webm'), 'rb').read()
tracks = data.find(b'\x16\x54\xae\x6b', data.find(b'\x16\x54\xae\x6b') + 4)  # past the SeekHead
length = 1
while not data[tracks + 4] & (0x80 >> (length - 1)):
    length += 1
unknown = bytearray(data)
unknown[tracks + 4] = (0x80 >> (length - 1)) | ((1 << (8 - length)) - 1)
unknown[tracks + 5:tracks + 4 + length] = b'\xff' * (length - 1)
path = write('tracks-unknown.webm', unknown)
for verb in ('framemd5', 'pcm'):
    r = run(verb, path)
    check(f'{verb} of Tracks of unknown size', r.returncode == 0 and r.stdout == b'',
          f'status {r.returncode}, {len(r.stdout)} bytes, {r.stderr[:120]!r}')
check('info of Tracks of unknown size', b'codec=vorbis' in run('info', path).stdout,
      'the sound track is not there')
at = tracks + 120  # inside the sound track's CodecPrivate
path = write('tracks-repeated.webm', data[:at + 2048] + data[at:at + 2048] + data[at + 2048:])
for verb in ('pcm', 'info'):
    r = run(verb, path)
    check(f'{verb} of 2 KiB repeated inside Tracks (no track whose decoder opens)',
          r.returncode == 1 and b'Unsupported_Codec' in r.stderr,
          f'status {r.returncode} {r.stderr!r}')

# Subtitles: a file whose Tracks has bytes repeated opens with the tracks read before them, which
# hold no subtitle track; in one whose second cluster has bytes inserted the cues before the
# damage are printed and the reading stops there, said as the other verbs say it.
data_subs = open(f('subs-ffmpeg-srt.mkv'), 'rb').read()
tracks = data_subs.find(b'\x16\x54\xae\x6b', data_subs.find(b'\x16\x54\xae\x6b') + 4)
path = write('subs-tracks.mkv', data_subs[:tracks + 20] + data_subs[tracks + 20:tracks + 60] +
             data_subs[tracks + 20:])
r = run('subs', path)
check('subs of bytes repeated inside Tracks', r.returncode == 1 and
      b'no text or PGS subtitle track' in r.stderr, f'status {r.returncode} {r.stderr!r}')
cl = clusters(data_subs)
path = write('subs-damaged.mkv', data_subs[:cl[1] + 40] + bytes(64) + data_subs[cl[1] + 40:])
r = run('subs', path)
check('subs with a damaged cluster', r.returncode == 1 and b'1 damaged stretch' in r.stderr and
      b'Corrupt' in r.stderr and r.stdout, f'status {r.returncode}, {r.stderr!r}, '
      f'{len(r.stdout)} bytes')

# A damaged VP8 frame (zeros over the second half of its first partition, whose size the frame's
# tag gives: zeros over the whole of it read as a valid picture of other modes) says Damaged for
# the frames it spoils, as VP9 does, and the status is 1; the frames after them are shown.
key = data.find(b'\x9d\x01\x2a', clusters(data)[0])
first = int.from_bytes(data[key - 3:key], 'little') >> 5
bad = bytearray(data)
bad[key + 7 + first // 2:key + 7 + first] = bytes(first - first // 2)
path = write('vp8-frame-zeroed.webm', bad)
r = run('framemd5', path)
shown = len(r.stdout.splitlines())
check('a damaged VP8 frame', r.returncode == 1 and b'Damaged' in r.stderr and shown > 100,
      f'status {r.returncode}, {shown} pictures, {r.stderr[:120]!r}')

# Cut short: every picture and sample up to the cut, and the cut is said.
path = write('cut.webm', data[:len(data) * 6 // 10])
r = run('framemd5', path)
check('a film cut at 60 %', b'cut short' in r.stderr and len(r.stdout.splitlines()) > 250,
      f'status {r.returncode}, {r.stderr!r}')
r = run('pcm', path)
check('the sound of a film cut at 60 %', r.returncode == 0 and b'cut short' in r.stderr and
      len(r.stdout) > 44100 * 4 * 10, f'status {r.returncode}, {r.stderr!r}, {len(r.stdout)} bytes')

# A full disk: every verb says so and fails.
for args in (['framemd5', f('damage-vp8-vorbis.webm')], ['packets', f('damage-vp8-vorbis.webm')],
             ['info', f('damage-vp8-vorbis.webm')], ['tags', f('tags.ogg')],
             ['pcm', f('damage-vp8-vorbis.webm')], ['subs', f('subs-ffmpeg-srt.mkv')],
             ['--help']):
    with open('/dev/full', 'wb') as full:
        r = subprocess.run([dump] + args, stdout=full, stderr=subprocess.PIPE)
    check(f'{args[0]} > /dev/full', r.returncode == 1 and r.stderr.count(b'write error') == 1,
          f'status {r.returncode} {r.stderr!r}')

for line in failures:
    print('FAIL', line)
print(f'{len(failures)} failed' if failures else 'all damage cases hold')
sys.exit(1 if failures else 0)
