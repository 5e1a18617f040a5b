#!/usr/bin/env python3
"""Derives the index variants of an AVI file that ffmpeg wrote (ffmpeg always writes both the
OpenDML standard indexes and idx1): the indx chunks renamed to JUNK, so that readers fall back
to idx1; optionally idx1 rebased to count from the start of the file; or idx1 renamed too, so
that only a scan of the movi list finds the chunks.

  avi_reindex.py IN OUT idx1|idx1-zero|none
"""
import struct
import sys

src, out, mode = sys.argv[1:4]
d = bytearray(open(src, 'rb').read())


def chunks(start, end):
    pos = start
    while pos + 8 <= end:
        cid, size = bytes(d[pos:pos + 4]), struct.unpack_from('<I', d, pos + 4)[0]
        yield pos, cid, size
        pos += 8 + size + (size & 1)


def walk(start, end, movi):
    for pos, cid, size in chunks(start, end):
        if cid in (b'RIFF', b'LIST'):
            kind = bytes(d[pos + 8:pos + 12])
            if kind == b'movi' and movi[0] is None:
                movi[0] = pos + 8
            if kind in (b'AVI ', b'hdrl', b'strl'):
                walk(pos + 12, pos + 8 + size, movi)
        elif cid == b'indx':
            d[pos:pos + 4] = b'JUNK'
        elif cid == b'idx1':
            if mode == 'none':
                d[pos:pos + 4] = b'JUNK'
            elif mode == 'idx1-zero':
                for e in range(pos + 8, pos + 8 + size - 15, 16):
                    off = struct.unpack_from('<I', d, e + 8)[0]
                    struct.pack_into('<I', d, e + 8, off + movi[0])


walk(0, len(d), [None])
open(out, 'wb').write(d)
