#!/usr/bin/env python3
"""The media helper as a black box: this script plays the pool's side of the wire (requests on
the helper's standard input, answers and fetches on its standard output, fetches answered from
the file) and checks the hellos, the answers byte for byte beside ffmpeg's decode, every fetch
the helper sends, and how it ends on a broken frame.

  helper_test.py HELPER FIXTURES_DIR

HELPER is the helper program (run with "--media-helper").
"""
import os
import struct
import subprocess
import sys

HELPER, FIXTURES = sys.argv[1], sys.argv[2]
MAX_FETCH = 16777216
failures = []
# GStreamer's plugin registry, made once in the one cache folder the helper may read.
CACHE = os.path.join(os.path.dirname(os.path.abspath(FIXTURES)), 'media-gst-cache')
os.makedirs(CACHE, exist_ok=True)
ENV = {'LANG': 'C.UTF-8', 'HOME': CACHE, 'XDG_CACHE_HOME': CACHE}
subprocess.run(['gst-inspect-1.0', 'playbin'], env=ENV, stdout=subprocess.DEVNULL,
               stderr=subprocess.DEVNULL)


def check(what, got, want):
    if got != want:
        failures.append(f'{what}: got {got!r}, want {want!r}')


class Helper:
    def __init__(self, media=b''):
        self.media = media
        self.fetches = []
        self.p = subprocess.Popen([HELPER, '--media-helper'], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  env=ENV)

    def read(self, n):
        b = b''
        while len(b) < n:
            piece = self.p.stdout.read(n - len(b))
            if not piece:
                raise EOFError(f'the helper ended after {len(b)} of {n} bytes')
            b += piece
        return b

    def hellos(self):
        return self.read(16)

    def send(self, raw):
        self.p.stdin.write(raw)
        self.p.stdin.flush()

    def request(self, kind, text=b'', data=b'', cap=1 << 30, name=b'film'):
        body = struct.pack('<HHIII', kind, 0, 30000, 1, cap)
        body += struct.pack('<H', len(name)) + name
        body += struct.pack('<I', len(text)) + text + struct.pack('<I', len(data)) + data
        self.send(struct.pack('<I', len(body)) + body)
        # Fetches come first, then the answer.
        while True:
            length, what = struct.unpack('<IB', self.read(5))
            if what == ord('F'):
                tag, l1, l2 = struct.unpack('<HHH', self.read(6))
                offset, count = int(self.read(l1)), int(self.read(l2))
                self.fetches.append((tag, offset, count))
                part = self.media[offset:offset + count]
                self.send(struct.pack('<BI', 1, len(part)) + part)
                continue
            check('answer tag', what, ord('A'))
            status, flag, n = struct.unpack('<HBI', self.read(7))
            data = self.read(n)
            (t,) = struct.unpack('<I', self.read(4))
            text = self.read(t)
            check('answer length', length, 12 + n + t)
            return status, data, text

    def end(self):
        self.p.stdin.close()
        rest = self.p.stdout.read()
        return self.p.wait(10), rest


# Locked in at level Full (2), protocol 1.
hellos = b'KLSB\x01\x02\x00\x00KLPV\x01\x00\x00\x00'

# The kinds a fresh helper answers.
h = Helper()
check('hellos', h.hellos(), hellos)
check('a read on a fresh helper', h.request(9, b'frames=10\n')[0], 3)
check('a seek on a fresh helper', h.request(10, b'frame=0\n')[0], 3)
check('a poll before any video', h.request(12)[0], 3)
check('kind 7', h.request(7)[0], 1)
check('kind 0', h.request(0)[0], 1)
check('kind 14', h.request(14)[0], 1)
status, data, text = h.request(13)
check('a caption before any', (status, len(data), text), (0, 64, b''))
check('fetches without a request that may fetch', h.fetches, [])
check('end of input', h.end(), (0, b''))

# A sound by our own decoder, every sample beside ffmpeg's.
wav = open(os.path.join(FIXTURES, 's16.wav'), 'rb').read()
ref = open(os.path.join(FIXTURES, 's16.wav.f32'), 'rb').read()
h = Helper(wav)
h.hellos()
status, data, text = h.request(8, b'size=%d\next=wav\n' % len(wav), cap=1024)
check('open', (status, data, text),
      (0, b'', b'err=0\nrate=44100\nchannels=2\ntotal=44100\nknown=1\n'))
status, data, text = h.request(9, b'frames=100000\n')
check('a read of 100000 frames', (status, text), (0, b'err=0\n'))
check('at most 65536 frames', len(data) <= 65536 * 8, True)
check('the frames as ffmpeg decodes them', data == ref[:len(data)], True)
at = len(data)
while at < len(ref):
    status, data, text = h.request(9, b'frames=4096\n')
    check('read', (status, text, data == ref[at:at + len(data)]), (0, b'err=0\n', True))
    if not data:
        break
    at += len(data)
check('every frame read', at, len(ref))
check('after the end', h.request(9, b'frames=10\n'), (0, b'', b'err=12\n'))
check('a seek before the start', h.request(10, b'frame=-5\n'), (0, b'', b'err=0\n'))
check('reading again from 0', h.request(9, b'frames=10\n'), (0, ref[:80], b'err=0\n'))
check('a seek to the middle', h.request(10, b'frame=22050\n'), (0, b'', b'err=0\n'))
check('reading from there', h.request(9, b'frames=2\n'), (0, ref[22050 * 8:22050 * 8 + 16],
                                                       b'err=0\n'))
check('a read over its answer cap', h.request(9, b'frames=100\n', cap=100)[0], 4)
for tag, offset, count in h.fetches:
    check('fetch tag', tag, 3)
    if not 1 <= count <= MAX_FETCH or not 0 <= offset < len(wav):
        failures.append(f'fetch out of bounds: offset {offset}, count {count}')
check('fetches made', len(h.fetches) > 0, True)
check('end of input', h.end(), (0, b''))

# A file nothing knows: an open that fails is an answer, and the helper goes on.
h = Helper(b'\x00' * 3)
h.hellos()
check('three bytes', h.request(8, b'size=3\next=\n', cap=1024), (0, b'', b'err=4\n'))
check('and still a read of nothing', h.request(9, b'frames=1\n')[0], 3)
h.end()

# Broken frames end the helper without a word.
broken = {
    'length 19': struct.pack('<I', 19) + bytes(19),
    'length past the cap': struct.pack('<I', 34603297),
    'name of 257 bytes': (lambda body: struct.pack('<I', len(body)) + body)(
        struct.pack('<HHIIIH', 8, 0, 0, 0, 0, 257) + bytes(257) + bytes(8)),
    'data longer than the frame': (lambda body: struct.pack('<I', len(body)) + body)(
        struct.pack('<HHIIIHII', 8, 0, 0, 0, 0, 0, 0, 9) + bytes(4)),
}
for what, raw in broken.items():
    h = Helper()
    h.hellos()
    h.send(raw)
    try:
        h.p.stdin.close()
    except BrokenPipeError:
        pass
    rest = h.p.stdout.read()
    check(what + ': nothing written', rest, b'')
    check(what + ': ended', h.p.wait(10), 0)

if failures:
    print('\n'.join(failures))
    sys.exit(1)
print('media helper: every check passed')
