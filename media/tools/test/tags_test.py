#!/usr/bin/env python3
"""`mediadump tags` on files other programs wrote, one row a file: ID3v2.3 and 2.4 and ID3v1
from ffmpeg and lame (with a cover picture), Vorbis and Opus comments from oggenc and opusenc,
MP4 ilst from ffmpeg (ALAC sound, opened; AAC sound, read without opening it), Matroska tags
and a cover attachment from ffmpeg and mkvmerge. Each picture's size is the cover file's, and
the titles, artists and albums agree with what ffprobe reads. Fixtures: media/mp3/test and
media/tags/test fixtures.txt.

  tags_test.py MEDIADUMP FIXTURES_DIR
"""
import json
import os
import subprocess
import sys

dump, fx = sys.argv[1], sys.argv[2]

ID3_FULL = ('TITLE=Tïtle\nARTIST=Art\nALBUM=Alb\nDATE=2021\nTRACKNUMBER=3/9\nGENRE=Rock\n'
            'COMPOSER=Comp\nALBUMARTIST=AA\nDISCNUMBER=1/2\n')
M4A = ('TITLE=Tïtle\nARTIST=Art\nALBUMARTIST=AA\nCOMPOSER=Comp\nALBUM=Alb\nDATE=2021\nCOMMENT=Cmt\n'
       'GENRE=Rock\nTRACKNUMBER=3/9\nDISCNUMBER=1/2\npicture=3 image/png {tagcover.png} \n')
# (file, stdout wanted; {NAME} stands for the size of fixture NAME)
rows = [
    # ffmpeg writes the comment as TXXX, which is not mapped.
    ('id3v23.mp3', ID3_FULL + 'picture=3 image/png {cover.png} Front\n'),
    ('id3v24.mp3', ID3_FULL + 'picture=3 image/png {cover.png} Front\n'),
    ('id3v1.mp3', 'TITLE=Title of thirty characters...\nARTIST=Artist\nALBUM=Album\nDATE=1999\n'
                  'TRACKNUMBER=7\nCOMMENT=Comment\n'),
    # ID3v2.4 first; ID3v1 adds only the comment ID3v2 lacked.
    ('id3v1_lavf.mp3', 'TITLE=Both\nARTIST=Art\nALBUM=Alb\nDATE=2021\nTRACKNUMBER=7\nCOMMENT=Cmt\n'),
    ('lame_id3.mp3', 'TITLE=Title\nARTIST=Artist\nALBUM=Album\nDATE=2020\nTRACKNUMBER=7\n'
                     'COMMENT=Comment\n'),
    # Vorbis comments keep their names as written.
    ('tags.ogg', 'COMMENT=Cmt\nMixed=kept\ntitle=Tïtle\nartist=Art\ngenre=Rock\ndate=2021\n'
                 'album=Alb\ntracknumber=3\n'),
    # opusenc names the options it was given (the fixed serial number) in ENCODER_OPTIONS.
    ('tags.opus', 'ENCODER=opusenc from opus-tools 0.2\ntitle=Tïtle\nartist=Art\nalbum=Alb\n'
                  'date=2021\ntracknumber=3\nENCODER_OPTIONS=--serial 26\npicture=3 image/png {tagcover.png} \n'),
    ('tags.m4a', M4A),
    ('tags_aac.m4a', M4A),
    ('tags.mkv', 'TITLE=Tïtle\nARTIST=Art\nALBUM=Alb\nDATE=2021\nTRACKNUMBER=3\nGENRE=Rock\n'
                 'COMMENT=Cmt\nALBUMARTIST=AA\nDISCNUMBER=1/2\npicture=3 image/png {tagcover.png} cover.png\n'),
]


def f(name):
    return os.path.join(fx, name)


def expand(text):
    for name in ('cover.png', 'tagcover.png'):
        text = text.replace('{' + name + '}', str(os.path.getsize(f(name))))
    return text


def ffprobe_tags(name):
    out = subprocess.run(['ffprobe', '-v', 'quiet', '-of', 'json', '-show_entries',
                          'format_tags:stream_tags', f(name)], capture_output=True, text=True)
    data = json.loads(out.stdout or '{}')
    tags = {k.lower(): v for k, v in data.get('format', {}).get('tags', {}).items()}
    for s in data.get('streams', []):
        for k, v in s.get('tags', {}).items():
            tags.setdefault(k.lower(), v)
    return tags


failed = 0
for name, want in rows:
    want = expand(want)
    run = subprocess.run([dump, 'tags', f(name)], capture_output=True)
    got = run.stdout.decode('utf-8', 'replace')
    problems = []
    if run.returncode != 0:
        problems.append(f'status {run.returncode}: {run.stderr[:200]!r}')
    if got != want:
        problems.append(f'got\n{got}wanted\n{want}')
    ours = {}
    for line in got.splitlines():
        k, _, v = line.partition('=')
        ours.setdefault(k.lower(), v)
    theirs = ffprobe_tags(name)
    for key in ('title', 'artist', 'album'):
        if key in theirs and ours.get(key) != theirs[key]:
            problems.append(f'{key}: ours {ours.get(key)!r}, ffprobe {theirs[key]!r}')
    if problems:
        failed += 1
        print(f'FAIL tags {name}: ' + '; '.join(problems))
print(f'{len(rows) - failed} passed, {failed} failed')
sys.exit(1 if failed else 0)
