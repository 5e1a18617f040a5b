#!/usr/bin/env python3
"""mediadump framemd5 against ffmpeg's framemd5, one row a file: the pictures of VP8 in WebM
and AVI, of VP8 in IVF, of VP9 in WebM, IVF and MP4, of Cinepak in AVI and of 8-bit run-length pictures in AVI through our decoders, time
and MD5 for each shown picture; the system decoder's pictures at the same times; the error and
usage paths. The files are the fixtures of media/vp8, media/vp9, media/cinepak and media/msrle (ffmpeg 5
has no run-length encoder: ImageMagick's run-length BMPs become the chunks of an AVI file
written here).

  framemd5_test.py MEDIADUMP FIXTURES_DIR
"""
import fractions
import os
import struct
import subprocess
import sys
import tempfile

dump, fx = sys.argv[1], sys.argv[2]


def f(name):
    return os.path.join(fx, name)


def ffmpeg(path, pix_fmt, decoder=None):
    """(pts_ns, md5) of each picture ffmpeg decodes."""
    cmd = ['ffmpeg', '-nostdin', '-loglevel', 'error']
    if decoder:
        cmd += ['-c:v', decoder]
    cmd += ['-i', path, '-map', '0:v:0', '-f', 'framemd5', '-pix_fmt', pix_fmt, '-']
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    tb, rows = fractions.Fraction(1, 1), []
    for line in out.splitlines():
        if line.startswith('#tb 0:'):
            tb = fractions.Fraction(line.split(':')[1].strip())
        elif line and not line.startswith('#'):
            cols = [c.strip() for c in line.split(',')]
            rows.append((int(int(cols[2]) * tb * 1000000000), cols[5]))
    return rows


def ours(*args):
    run = subprocess.run([dump, 'framemd5', *args], capture_output=True, text=True)
    rows = [(int(p), m) for p, m in (line.split() for line in run.stdout.splitlines())]
    return rows, run.stderr, run.returncode


def riff(fourcc, body):
    return fourcc + struct.pack('<I', len(body)) + body + b'\0' * (len(body) & 1)


def rle_avi(path, bmps, bits=8, compression=1):
    """An AVI file of one picture stream at 10 pictures a second whose chunks are the pixel data
    of the BMP files and whose format is the first one's (header and palette), with its bit
    depth and compression code set as given."""
    files = [open(b, 'rb').read() for b in bmps]
    first = files[0]
    w, h = struct.unpack('<ii', first[18:26])
    fmt = bytearray(first[14:struct.unpack('<I', first[10:14])[0]])
    struct.pack_into('<HI', fmt, 14, bits, compression)
    n = len(files)
    avih = struct.pack('<10I', 100000, 0, 0, 0x10, n, 0, 1, 0, w, h) + b'\0' * 16
    strh = b'vids' + b'\0' * 4 + struct.pack('<IHHIIIIIIII', 0, 0, 0, 0, 1, 10, 0, n, 0,
                                               0xFFFFFFFF, 0) + struct.pack('<4H', 0, 0, w, h)
    strl = b'strl' + riff(b'strh', strh) + riff(b'strf', bytes(fmt))
    movi, idx1 = b'movi', b''
    for f in files:
        data = f[struct.unpack('<I', f[10:14])[0]:]
        idx1 += b'00dc' + struct.pack('<III', 0x10, len(movi), len(data))
        movi += riff(b'00dc', data)
    hdrl = b'hdrl' + riff(b'avih', avih) + riff(b'LIST', strl)
    body = b'AVI ' + riff(b'LIST', hdrl) + riff(b'LIST', movi) + riff(b'idx1', idx1)
    with open(path, 'wb') as out:
        out.write(riff(b'RIFF', body))
    return path


tmp = tempfile.TemporaryDirectory()
rle8 = rle_avi(os.path.join(tmp.name, 'rle8.avi'),
               [f('msrle-a.bmp'), f('msrle-b.bmp'), f('msrle-c.bmp')])
# 4-bit run-length streams are not among the streams our decoders play.
rle4 = rle_avi(os.path.join(tmp.name, 'rle4.avi'), [f('msrle-a.bmp')], bits=4, compression=2)

failures = []

# (file, ffmpeg's decoder, pixel format)
for name, decoder, pix_fmt in [
        ('vp8-alt-ref.webm', 'libvpx', 'yuv420p'),
        ('vp8-321x241.webm', 'libvpx', 'yuv420p'),
        ('vp8-176x144.avi', 'libvpx', 'yuv420p'),
        ('vp9-photo-pan-320.webm', 'libvpx-vp9', 'yuv420p'),
        ('vp9-photo-pan-352.ivf', 'libvpx-vp9', 'yuv420p'),
        ('vp9-p1-444-97.ivf', 'libvpx-vp9', 'yuv444p'),
        ('vp8-small.ivf', 'libvpx', 'yuv420p'),
        ('vp9.mp4', 'libvpx-vp9', 'gbrp'),  # RGB, as vp9.webm is
        ('cvid-96x64.avi', None, 'rgba'),
        ('cvid-strips.avi', None, 'rgba'),
        (rle8, None, 'rgba')]:
    want = ffmpeg(f(name), pix_fmt, decoder)
    got, err, status = ours(f(name))
    # Matroska keeps times in milliseconds; ffmpeg rounds them to the frame rate.
    same = len(got) == len(want) and all(
        m == n and abs(p - q) < 1000000 for (p, m), (q, n) in zip(got, want))
    if status != 0 or not same or not want:
        failures.append(f'{name}: status {status} {err.strip()}\n  ours   {got[:3]}...'
                        f' ({len(got)})\n  ffmpeg {want[:3]}... ({len(want)})')

# A Tracks element whose size runs one byte past its end (into the first Cluster's identifier):
# the walk ends at the place it lost, so the file opens and shows no picture (ffmpeg's walk picks
# up at the next element and shows them all).
whole = bytearray(open(f('av.webm'), 'rb').read())
at = whole.rfind(bytes.fromhex('1654AE6B')) + 4
assert whole[at] & 0xC0 == 0x40, 'a 2-byte size'
size = ((whole[at] & 0x3F) << 8 | whole[at + 1]) + 1
whole[at:at + 2] = bytes([0x40 | size >> 8, size & 0xFF])
long_tracks = os.path.join(tmp.name, 'tracks-one-byte-long.webm')
open(long_tracks, 'wb').write(whole)
got, err, status = ours(long_tracks)
if status != 0 or got:
    failures.append(f'Tracks one byte long: status {status} {err.strip()}, {len(got)} pictures')

# The system decoder: the same pictures at the same times (its colours are its own), or the
# message that it cannot be had here.
want = ffmpeg(f('vp8-alt-ref.webm'), 'yuv420p', 'libvpx')
got, err, status = ours('--decoder', 'system', f('vp8-alt-ref.webm'))
if status == 0:
    if len(got) != len(want) or any(abs(p - q) >= 1000000 for (p, _), (q, _) in zip(got, want)):
        failures.append(f'system decoder: times {[p for p, _ in got][:5]}... ({len(got)})')
elif 'not available' not in err:
    failures.append(f'system decoder: status {status} {err.strip()}')

# (args, text wanted in stderr, status)
for args, text, code in [
        ([f('msrle-a.bmp')], 'Not_Recognised', 1),
        # 10 bits: every frame refused with the reason, and the status says so.
        ([f('vp9-p2-10bit-97.ivf')], 'VP9 frame at 0: Unsupported', 1),
        ([rle4], 'no picture stream that our decoders play', 1),
        ([f('missing.webm')], 'No such file or directory', 1),
        ([], 'usage: mediadump framemd5 [--decoder own|system] [--strict] FILE', 2),
        (['--decoder', 'magic', f('vp8-alt-ref.webm')], 'usage: mediadump framemd5', 2)]:
    got, err, status = ours(*args)
    if status != code or text not in err or got:
        failures.append(f'{args}: status {status}, stderr {err.strip()!r}')

for line in failures:
    print(line)
sys.exit(1 if failures else 0)
