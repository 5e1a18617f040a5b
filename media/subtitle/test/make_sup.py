#!/usr/bin/env python3
"""Writes a PGS stream (.sup) segment by segment, for the tests that read it through Matroska
and compare it with ffmpeg's decoder: epochs, a split object, a palette update, a cropped and a
forced object, clearing display sets, all four run-length code forms.

  make_sup.py OUT.sup
"""
import struct
import sys

WIDTH, HEIGHT = 320, 240


def segment(pts_ms, kind, payload):
    pts = pts_ms * 90
    return b'PG' + struct.pack('>IIBH', pts, pts, kind, len(payload)) + payload


def pcs(number, state, palette, objects, update=False):
    body = struct.pack('>HHBHBBBB', WIDTH, HEIGHT, 0x10, number, state, 0x80 if update else 0,
                       palette, len(objects))
    for obj_id, flags, x, y, crop in objects:
        body += struct.pack('>HBBHH', obj_id, 0, flags, x, y)
        if flags & 0x80:
            body += struct.pack('>HHHH', *crop)
    return body


def wds(windows):
    body = bytes([len(windows)])
    for i, (x, y, w, h) in enumerate(windows):
        body += struct.pack('>BHHHH', i, x, y, w, h)
    return body


def pds(palette, version, entries):
    body = bytes([palette, version])
    for e in entries:
        body += bytes(e)
    return body


def rle(rows):
    """Each row a list of (length, colour) runs, coded in the shortest form."""
    out = bytearray()
    for row in rows:
        for length, colour in row:
            while length > 0:
                n = min(length, 16383)
                if colour != 0 and n <= 2:
                    out += bytes([colour]) * n
                elif colour == 0:
                    out += bytes([0, n]) if n < 64 else bytes([0, 0x40 | n >> 8, n & 0xFF])
                else:
                    out += bytes([0, 0x80 | n, colour]) if n < 64 else \
                        bytes([0, 0xC0 | n >> 8, n & 0xFF, colour])
                length -= n
        out += b'\0\0'
    return bytes(out)


def ods(obj_id, width, height, data, parts):
    """The object's segments: its data cut into `parts` pieces."""
    cut = [len(data) * i // parts for i in range(parts + 1)]
    out = []
    for i in range(parts):
        seq = (0x80 if i == 0 else 0) | (0x40 if i == parts - 1 else 0)
        body = struct.pack('>HBB', obj_id, 0, seq)
        if i == 0:
            body += struct.pack('>I', len(data) + 4)[1:] + struct.pack('>HH', width, height)
        out.append(body + data[cut[i]:cut[i + 1]])
    return out


def display_set(pts_ms, number, state, palette, objects, windows, palettes=(), objs=(),
                update=False):
    out = segment(pts_ms, 0x16, pcs(number, state, palette, objects, update))
    out += segment(pts_ms, 0x17, wds(windows))
    for p in palettes:
        out += segment(pts_ms, 0x14, p)
    for o in objs:
        for part in o:
            out += segment(pts_ms, 0x15, part)
    return out + segment(pts_ms, 0x80, b'')


# Opaque colours by limited-range BT.709 (Y, Cr, Cb) and a half-transparent one.
PALETTE = [(0, 16, 128, 128, 0), (1, 235, 128, 128, 255), (2, 63, 240, 102, 255),
           (3, 173, 42, 26, 255), (4, 32, 118, 240, 255), (5, 126, 128, 128, 128)]


def banner(width, height):
    rows = []
    for y in range(height):
        if y % 4 == 0:
            rows.append([(width, 1)])
        elif y % 4 == 1:
            rows.append([(3, 0), (width - 6, 2), (3, 0)])
        elif y % 4 == 2:
            rows.append([(1, 3), (1, 4), (width - 2, 5)])
        else:
            runs = [(x % 7 + 1, x % 6) for x in range(12)]
            rows.append(runs + [(width - sum(n for n, _ in runs), 1)])
    return rle(rows)


def main():
    big = banner(200, 24)
    small = rle([[(20, 4)]] * 10)
    out = display_set(1000, 1, 0x80, 0, [(1, 0, 40, 180, None)], [(40, 180, 200, 24)],
                      [pds(0, 0, PALETTE)], [ods(1, 200, 24, big, 3)])
    # A palette update: colour 2 becomes blue.
    out += display_set(2500, 2, 0x00, 0, [(1, 0, 40, 180, None)], [(40, 180, 200, 24)],
                       [pds(0, 1, [(2, 32, 118, 240, 255)])], update=True)
    out += display_set(4000, 3, 0x00, 0, [], [(40, 180, 200, 24)])
    # A new epoch: the banner cropped to its middle, and a forced small box.
    out += display_set(5000, 4, 0x80, 0,
                       [(1, 0x80, 60, 20, (50, 4, 100, 16)), (2, 0x40, 10, 10, None)],
                       [(60, 20, 100, 16), (10, 10, 20, 10)],
                       [pds(0, 0, PALETTE)], [ods(1, 200, 24, big, 1), ods(2, 20, 10, small, 2)])
    out += display_set(7000, 5, 0x00, 0, [], [(60, 20, 100, 16)])
    with open(sys.argv[1], 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
