#!/usr/bin/env python3
"""`mediadump subs` against ffmpeg and ffprobe. Text: for SRT, WebVTT and ASS/SSA files (the
hand-made samples, files ffmpeg wrote from them, Matroska files ffmpeg and mkvmerge muxed), the
cue list (start, end, text) equals what `ffmpeg -i F -f srt -` writes, read back here: times
within 10 ms, the text identical once ffmpeg's tags and override blocks are taken out. PGS: the
cues of a segment-by-segment stream and of its Matroska mux start where ffprobe's subtitle frames
that show rectangles start, end at the next frame, and hold as many pictures as it has
rectangles. Files without subtitles are refused with a message.

  subs_test.py MEDIADUMP FIXTURES_DIR
"""
import os
import re
import subprocess
import sys

dump, fx = sys.argv[1], sys.argv[2]
samples = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(
    __file__)))), 'subtitle', 'test', 'samples')

# Deliberate differences, each with its reason: ffmpeg writes a no-break space as ASS's \h into
# SRT and WebVTT, which have no escapes, so we show it as typed; in ASS we read \h as a space.
TYPED_H = ("ffmpeg wrote ASS's \\h into a format without escapes",
           lambda t: t.replace('\\h', '\u00a0'), None)
SPACE_H = ("ASS's \\h is a space to us, a no-break space to ffmpeg",
           None, lambda t: t.replace('\u00a0', ' '))

# (file we read, file ffmpeg reads for the reference, deliberate difference)
TEXT = [
    (f'{samples}/features.srt', None, None),
    (f'{samples}/crlf.srt', None, None),
    (f'{samples}/features.vtt', None, None),
    (f'{samples}/features.ass', None, None),
    (f'{samples}/legacy.ssa', None, None),
    (f'{fx}/subs-from-srt.ass', None, None),
    # ffmpeg wrote the SRT sample's "a < b" into WebVTT unescaped, and its WebVTT reader then
    # drops the rest of that cue; we keep a "<" that no ">" follows.
    (f'{fx}/subs-from-srt.vtt', f'{samples}/features.srt', None),
    (f'{fx}/subs-from-ass.srt', None, None),
    (f'{fx}/subs-from-ass.vtt', None, None),
    (f'{fx}/subs-from-vtt.srt', None, TYPED_H),
    (f'{fx}/subs-from-vtt.ass', None, SPACE_H),
    (f'{fx}/subs-from-ssa.srt', None, None),
    (f'{fx}/subs-ffmpeg-srt.mkv', None, None),
    (f'{fx}/subs-ffmpeg-ass.mkv', None, None),
    (f'{fx}/subs-ffmpeg-vtt.mkv', None, TYPED_H),
    (f'{fx}/subs-mkvmerge-srt.mkv', None, None),
    (f'{fx}/subs-mkvmerge-ass.mkv', None, None),
    (f'{fx}/subs-mkvmerge-ssa.mkv', None, None),
    # ffmpeg 5.1 reads no S_TEXT/WEBVTT track: the file it was muxed from stands in.
    (f'{fx}/subs-mkvmerge-vtt.mkv', f'{samples}/features.vtt', None),
]
PGS = [f'{fx}/subs-pgs.sup', f'{fx}/subs-pgs.mkv', f'{fx}/subs-pgs-extracted.sup']

TAG = re.compile(r'</?[A-Za-z][^>]*>')
BLOCK = re.compile(r'\{[^}]*\}')


def ours(path):
    out = subprocess.run([dump, 'subs', path], check=True, capture_output=True).stdout
    cues = []
    for line in out.decode('utf-8').splitlines():
        start, end, text = line.split(' ', 2) if line.count(' ') >= 2 else line.split(' ') + ['']
        cues.append((int(start), int(end), text.replace('\\n', '\n')))
    return cues


def srt_time(t):
    h, m, rest = t.strip().split(':')
    s, ms = rest.split(',')
    return ((int(h) * 60 + int(m)) * 60 + int(s)) * 1000 + int(ms)


def reference(path):
    out = subprocess.run(['ffmpeg', '-nostdin', '-v', 'error', '-i', path, '-map', '0:s:0',
                          '-f', 'srt', '-'], check=True, capture_output=True).stdout
    cues = []
    for block in out.decode('utf-8').replace('\r\n', '\n').split('\n\n'):
        lines = block.strip('\n').split('\n')
        if len(lines) < 2 or '-->' not in lines[1]:
            continue
        start, end = lines[1].split('-->')
        text = '\n'.join(lines[2:])
        # ffmpeg writes a no-break space as ASS's \h.
        text = BLOCK.sub('', TAG.sub('', text)).replace('\\h', '\u00a0')
        cues.append((srt_time(start), srt_time(end), text))
    return cues


def frames(path):
    out = subprocess.run(['ffprobe', '-v', 'error', '-show_frames',
                          '-of', 'compact', path], check=True, capture_output=True, text=True).stdout
    shown = []
    for line in out.splitlines():
        f = dict(kv.split('=', 1) for kv in line.split('|')[1:] if '=' in kv)
        shown.append((round(float(f['pts_time']) * 1000), int(f['num_rects'])))
    cues = []
    for i, (t, rects) in enumerate(shown):
        if rects:
            end = shown[i + 1][0] if i + 1 < len(shown) else None
            cues.append((t, end, rects))
    return cues


failures = []
checked = 0
for path, ref_path, differ in TEXT:
    name = os.path.basename(path)
    mine, theirs = ours(path), reference(ref_path or path)
    why = None
    if differ:
        why, fix_ours, fix_theirs = differ
        if fix_ours:
            mine = [(a, b, fix_ours(t)) for a, b, t in mine]
        if fix_theirs:
            theirs = [(a, b, fix_theirs(t)) for a, b, t in theirs]
    if not theirs:
        failures.append(f'{name}: ffmpeg gave no cues')
        continue
    if len(mine) != len(theirs):
        failures.append(f'{name}: {len(mine)} cues, ffmpeg {len(theirs)}:\n  {mine}\n  {theirs}')
        continue
    for a, b in zip(mine, theirs):
        checked += 1
        if abs(a[0] - b[0]) > 10 or abs(a[1] - b[1]) > 10 or a[2] != b[2]:
            failures.append(f'{name}: {a!r} but ffmpeg {b!r}' + (f' ({why})' if why else ''))

for path in PGS:
    name = os.path.basename(path)
    mine = []
    for start, end, pictures in ours(path):
        mine.append((start, end, len(pictures.split())))
    theirs = frames(path)
    if not theirs or len(mine) != len(theirs):
        failures.append(f'{name}: {mine} but ffprobe {theirs}')
        continue
    for a, b in zip(mine, theirs):
        checked += 1
        if a[0] != b[0] or (b[1] is not None and a[1] != b[1]) or a[2] != b[2]:
            failures.append(f'{name}: {a} but ffprobe {b}')

# Files with no subtitles to read: refused with a message, never an empty success.
REFUSED = [
    (f'{fx}/subs-none.mkv', 'no text or PGS subtitle track'),
    (f'{samples}/../fixtures.txt', 'not an SRT, WebVTT or ASS/SSA file'),
    (f'{fx}/no-such-file.srt', 'No such file'),
]
for path, message in REFUSED:
    run = subprocess.run([dump, 'subs', path], capture_output=True, text=True)
    if run.returncode != 1 or run.stdout or message not in run.stderr:
        failures.append(f'{os.path.basename(path)}: status {run.returncode}, {run.stderr!r}')

# A Matroska file cut short by one byte: the cues before the cut are printed, and the status 1
# comes with the reason on standard error.
import tempfile
with tempfile.TemporaryDirectory() as tmp:
    whole = open(f'{fx}/subs-mkvmerge-srt.mkv', 'rb').read()
    cut = os.path.join(tmp, 'cut.mkv')
    with open(cut, 'wb') as f:
        f.write(whole[:-1])
    run = subprocess.run([dump, 'subs', cut], capture_output=True, text=True)
    if run.returncode != 1 or not re.search(r'cut.mkv: (Corrupt|Truncated)', run.stderr) \
            or not run.stdout:
        failures.append(f'cut.mkv: status {run.returncode}, {run.stderr!r}, {len(run.stdout)} bytes')

# A vacuous pass (no cue compared) is a failure too.
if checked < 40:
    failures.append(f'only {checked} cues compared')
if failures:
    sys.exit('\n'.join(failures))
print(f'{checked} cues agree with ffmpeg and ffprobe')
