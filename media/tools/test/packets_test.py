#!/usr/bin/env python3
"""`mediadump packets` against `ffprobe -show_packets`, packet for packet: for every fixture of
the container readers, each track's list of (size, pts in ns, keyframe flag) equals ffprobe's
list for the same stream, in the same order. ffprobe's pts is taken in its stream time base and
our nanoseconds are turned into ticks of that time base (floor), so a time that ffprobe rounds
to its ticks (the frames of a lace, spaced by DefaultDuration) compares exactly; a row may leave out the pts (None) where ffprobe has
none to give, and name what else it does not compare, with the reason.

  packets_test.py MEDIADUMP FIXTURES_DIR
"""
import fractions
import os
import subprocess
import sys

dump, fx = sys.argv[1], sys.argv[2]


def codec_delays(path):
    out = subprocess.run(['mkvinfo', path], check=True, capture_output=True, text=True).stdout
    delays, track = {}, -1
    for line in out.splitlines():
        if '+ Track number:' in line:
            track += 1
        elif 'Codec-inherent delay:' in line:
            h, m, sec = line.split(': ', 1)[1].strip().split(':')
            whole, frac = sec.split('.')
            delays[track] = ((int(h) * 60 + int(m)) * 60 + int(whole)) * 10**9 + int(frac)
    return delays


codecs = {}


def ffprobe(path):
    out = subprocess.run(
        ['ffprobe', '-v', 'quiet', '-show_entries',
         'packet=stream_index,size,pts,flags:stream=index,time_base,codec_name,initial_padding', '-of', 'compact', path],
        check=True, capture_output=True, text=True).stdout
    bases, delays, packets = {}, {}, []
    codecs.clear()
    for line in out.splitlines():
        kind, _, rest = line.partition('|')
        f = dict(kv.split('=', 1) for kv in rest.split('|') if '=' in kv)
        if kind == 'stream':
            i = int(f['index'])
            bases[i] = fractions.Fraction(f['time_base'])
            codecs[i] = f.get('codec_name')
            # Matroska's demuxer moves an Opus track back by its CodecDelay (rounded to ticks),
            # which mkvinfo shows.
            if f.get('codec_name') == 'opus' and path.endswith(('.mkv', '.webm')):
                d = fractions.Fraction(codec_delays(path).get(i, 0), 1000000000) / bases[i]
                delays[i] = int(d + fractions.Fraction(1, 2))
        elif kind == 'packet':
            packets.append(f)
    tracks = {}
    for p in packets:
        i = int(p['stream_index'])
        pts = None if p['pts'] == 'N/A' else int(p['pts'])
        tracks.setdefault(i, []).append((int(p['size']), pts, 1 if 'K' in p['flags'] else 0))
    return tracks, bases, delays


def ours(path):
    r = subprocess.run([dump, 'packets', path], capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError(f'mediadump packets {path}: status {r.returncode}: {r.stderr}')
    tracks = {}
    for line in r.stdout.splitlines():
        t, size, pts, key = (int(x) for x in line.split())
        tracks.setdefault(t, []).append((size, pts, key))
    return tracks


# (fixture, our track of ffprobe's stream i, what is not compared: 'pts' in every stream,
# 'ptsN' in stream N, 'key' the keyframe flags, 'keyN' those of stream N)
MKV = MP4 = lambda i: i + 1
AVI = OGG = lambda i: i
rows = [
    # Vorbis frames laced without a DefaultDuration: ffprobe times each by the Vorbis packet
    # lengths (a decoder's knowledge); the reader gives every frame of the block its time.
    ('lace-xiph.mkv', MKV, 'pts'),
    ('lace-ebml.mkv', MKV, 'pts'),
    ('lace-fixed.mkv', MKV, ''),
    ('zlib.mkv', MKV, ''),
    # ffprobe takes this MPEG-4 track's keyframe flags from its picture parser, and not always
    # as the blocks carry them (mkvinfo shows the blocks' flags, which are what we give).
    ('strip.mkv', MKV, 'key'),
    ('unknown-size.mkv', MKV, ''),
    ('av.webm', MKV, ''),
    ('vp9.webm', MKV, ''),
    # Cut short: read up to the cut, as ffprobe does (a last block the cut runs through is
    # dropped by both).
    ('av-cut.webm', MKV, ''),
    # mkvmerge laces the Opus frames (no DefaultDuration): as with Vorbis above.
    ('no-cues.mkv', MKV, 'pts1'),
    ('ctts.mp4', MP4, ''),
    ('frag.mp4', MP4, ''),
    ('alac.m4a', MP4, ''),
    ('avi-mpeg4.avi', AVI, ''),
    ('avi-idx1.avi', AVI, ''),
    ('avi-idx1-zero.avi', AVI, ''),
    # Without an index only an MJPG stream's later chunks count as keyframes; ffprobe finds
    # the MPEG-4 keyframes in the pictures themselves.
    ('avi-noindex.avi', AVI, 'key0'),
    ('avi-mjpeg-noindex.avi', AVI, ''),
    # Ogg gives no packet a time of its own (only pages carry granules, checked by ogg_test):
    # sizes and order are compared. A chain is one stream to ffprobe and link after link to us.
    ('vorbis.ogg', OGG, 'pts'),
    ('opus.ogg', OGG, 'pts'),
    ('ogg-second.ogg', OGG, 'pts'),
    ('chained.ogg', OGG, 'pts'),
]

failures = 0
for name, track_of, skip in rows:
    path = os.path.join(fx, name)
    try:
        (want, bases, delays), got = ffprobe(path), ours(path)
    except (RuntimeError, subprocess.CalledProcessError) as e:
        print(f'FAIL {name}: {e}')
        failures += 1
        continue
    bad = []
    mkv = name.endswith(('.mkv', '.webm'))
    if sorted(track_of(i) for i in want) != sorted(got):
        bad.append(f'tracks {sorted(track_of(i) for i in want)} != {sorted(got)}')
    for i, packets in want.items():
        mine = got.get(track_of(i), [])
        if len(mine) != len(packets):
            bad.append(f'stream {i}: {len(mine)} packets, ffprobe {len(packets)}')
        ns = bases[i] * 1000000000
        for n, (w, m) in enumerate(zip(packets, mine)):
            # Our times are floors of exact ones: a tick count comes back by rounding up,
            # except in Matroska, where ffprobe itself floors laced frames' times to ticks.
            ticks = m[1] * ns.denominator
            ticks = ticks // ns.numerator if mkv else -(-ticks // ns.numerator)
            m = (m[0], ticks - delays.get(i, 0), m[2])
            if skip in ('pts', f'pts{i}') or w[1] is None:
                w, m = (w[0], None, w[2]), (m[0], None, m[2])
            if skip in ('key', f'key{i}'):
                w, m = w[:2], m[:2]
            if w != m:
                bad.append(f'stream {i} packet {n}: ours {m}, ffprobe {w}')
                break
    if bad:
        failures += 1
        print(f'FAIL {name}: ' + '; '.join(bad))
    else:
        print(f'ok   {name}: {sum(len(p) for p in want.values())} packets')
sys.exit(1 if failures else 0)
