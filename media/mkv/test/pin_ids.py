#!/usr/bin/env python3
"""Gives a Matroska file made by a muxer with no repeatable mode (GStreamer's matroskamux draws
its segment and track UIDs at random and writes the wall-clock date) fixed values in their
place, so the fixture is the same file in every build. Only the data of SegmentUID, DateUTC and
TrackUID change, byte for byte in place; the layout stays as the muxer wrote it.

  pin_ids.py FILE
"""
import sys

SEGMENT, INFO, TRACKS, TRACK_ENTRY, CLUSTER = 0x18538067, 0x1549A966, 0x1654AE6B, 0xAE, 0x1F43B675
SEGMENT_UID, DATE_UTC, TRACK_UID = 0x73A4, 0x4461, 0x73C5


def vint(b, at, keep_marker):
    first = b[at]
    length = 1
    while length <= 8 and not first & (0x80 >> (length - 1)):
        length += 1
    if length > 8:
        sys.exit(f'{sys.argv[1]}: no element at byte {at}')
    value = first if keep_marker else first & (0xFF >> length)
    for i in range(1, length):
        value = value << 8 | b[at + i]
    unknown = not keep_marker and value == (1 << (7 * length)) - 1
    return value, at + length, unknown


def children(b, start, end):
    at = start
    while at < end:
        ident, at, _ = vint(b, at, True)
        size, at, unknown = vint(b, at, False)
        yield ident, at, (end if unknown else at + size)
        if unknown:
            return
        at += size


def main():
    b = bytearray(open(sys.argv[1], 'rb').read())
    track = 0
    for ident, at, end in children(b, 0, len(b)):
        if ident != SEGMENT:
            continue
        for child, cat, cend in children(b, at, end):
            if child == CLUSTER:
                break
            for leaf, lat, lend in children(b, cat, cend):
                if child == INFO and leaf == SEGMENT_UID:
                    b[lat:lend] = bytes(range(1, lend - lat + 1))
                elif child == INFO and leaf == DATE_UTC:
                    b[lat:lend] = bytes(lend - lat)
                elif child == TRACKS and leaf == TRACK_ENTRY:
                    track += 1
                    for uid, uat, uend in children(b, lat, lend):
                        if uid == TRACK_UID:
                            b[uat:uend] = track.to_bytes(uend - uat, 'big')
        break
    open(sys.argv[1], 'wb').write(b)


if __name__ == '__main__':
    main()
