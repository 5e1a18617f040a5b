#!/usr/bin/env python3
"""Writes MPEG audio streams of random but valid content for the paths no encoder here takes:
Layer I (stereo, joint stereo with each bound, single channel, CRC words) and Layer III with
mixed blocks and intensity stereo (MPEG-1, and MPEG-2 with its own intensity scalefactors).
ffmpeg's decoders are the reference for what they decode to (media/mp3/test/fixtures.txt). The
codes and band widths come from media/mp3/lists.cpp.

Two choices keep to what ffmpeg decodes as the standard says: a mixed granule is followed by a
stop or another mixed granule (ffmpeg's output for a short granule after a mixed one is not
the overlap-add of the two), and the MPEG-2 intensity positions of the right channel stay
below the maximum of their field and below 16 (ffmpeg takes the positions from 16 up as the
illegal ones, not the maximum of each field).

  make_streams.py KIND OUT      KIND: layer1, layer1-joint, layer1-mono, layer3-mixed,
                                layer3-intensity, layer3-intensity-ms, lsf-intensity
"""
import os
import random
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
LISTS = open(os.path.join(HERE, '..', 'lists.cpp')).read()


def table(name):
    m = re.search(r'\b%s\[\d+\] = \{([^}]*)\}' % name, LISTS)
    return [int(v) for v in m.group(1).replace('\n', ' ').split(',') if v.strip()]


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def bytes(self, length):
        b = self.bits + [0] * (length * 8 - len(self.bits))
        assert len(b) == length * 8, (len(self.bits), length)
        return bytes(int(''.join(map(str, b[i:i + 8])), 2) for i in range(0, len(b), 8))


def crc16(bits):
    crc = 0xFFFF
    for bit in bits:
        top = ((crc >> 15) & 1) ^ bit
        crc = (crc << 1) & 0xFFFF
        if top:
            crc ^= 0x8005
    return crc


def header(version, layer, crc, bitrate_index, rate_index, mode, mode_ext):
    b = Bits()
    b.put(0x7FF, 11)
    b.put(version, 2)
    b.put(4 - layer, 2)
    b.put(0 if crc else 1, 1)
    b.put(bitrate_index, 4)
    b.put(rate_index, 2)
    b.put(0, 1)  # padding
    b.put(0, 1)
    b.put(mode, 2)
    b.put(mode_ext, 2)
    b.put(0, 4)
    return b


def layer1_frame(rng, mode, mode_ext, crc):
    # 48 kHz, 384 kbit/s: 384 bytes, no padding.
    nch = 1 if mode == 3 else 2
    bound = 4 * (mode_ext + 1) if mode == 1 else 32
    h = header(3, 1, crc, 12, 1, mode, mode_ext)
    budget = 384 * 8 - 32 - (16 if crc else 0)
    while True:
        alloc = [[0] * 32 for _ in range(2)]
        for sb in range(32):
            for ch in range(nch):
                if sb >= bound and ch == 1:
                    alloc[1][sb] = alloc[0][sb]
                else:
                    alloc[ch][sb] = rng.choice([0, 0, 1, 2, 3, 4, 5, 7, 14]) if sb < 24 else 0
        bits = sum(4 for sb in range(32) for ch in range(nch) if not (sb >= bound and ch == 1))
        for sb in range(32):
            for ch in range(nch):
                if alloc[ch][sb]:
                    bits += 6
                    if sb < bound or ch == 0:
                        bits += 12 * (alloc[ch][sb] + 1)
        if bits <= budget:
            break
    body = Bits()
    for sb in range(32):
        for ch in range(nch):
            if not (sb >= bound and ch == 1):
                body.put(alloc[ch][sb], 4)
    covered = list(body.bits)
    for sb in range(32):
        for ch in range(nch):
            if alloc[ch][sb]:
                body.put(rng.randrange(8, 40), 6)
    for _ in range(12):
        for sb in range(32):
            for ch in range(nch):
                a = alloc[ch][sb]
                if a and (sb < bound or ch == 0):
                    body.put(rng.randrange(0, (1 << (a + 1)) - 1), a + 1)
    out = Bits()
    out.bits = list(h.bits)
    if crc:
        out.put(crc16(h.bits[16:32] + covered), 16)
    out.bits += body.bits
    return out.bytes(384)


# Layer III -------------------------------------------------------------------------------

HUFF1 = table('huffman_table_1')  # [x][y][length, word], x and y 0..1
SFB_LONG = table('sfb_long_widths')
SFB_SHORT = table('sfb_short_widths')
SLEN = table('scalefac_compress_slen')
NR_OF_SFB = table('lsf_nr_of_sfb')


def starts(widths):
    s = [0]
    for w in widths:
        s.append(s[-1] + w)
    return s


def huffman_lines(rng, big_values, count1, nonzero_to, out):
    """Lines 0..2 big_values by table 1, then count1 quadruples by table B."""
    lines = []
    for i in range(big_values):
        x = rng.choice([0, 1]) if 2 * i < nonzero_to else 0
        y = rng.choice([0, 1]) if 2 * i + 1 < nonzero_to else 0
        length, word = HUFF1[(x * 2 + y) * 2], HUFF1[(x * 2 + y) * 2 + 1]
        out.put(word, length)
        for v in (x, y):
            if v:
                s = rng.choice([0, 1])
                out.put(s, 1)
                lines.append(-v if s else v)
            else:
                lines.append(0)
    for _ in range(count1):
        q = [rng.choice([0, 0, 1]) if len(lines) + k < nonzero_to else 0 for k in range(4)]
        sym = q[0] * 8 + q[1] * 4 + q[2] * 2 + q[3]
        out.put(15 - sym, 4)
        for v in q:
            if v:
                out.put(rng.choice([0, 1]), 1)
        lines += q
    return lines


def layer3_stream(kind, frames, rng):
    lsf = kind == 'lsf-intensity'
    # MPEG-1 at 48 kHz, 320 kbit/s: 960 bytes; MPEG-2 at 16 kHz, 160 kbit/s: 720 bytes.
    rate_row = 5 if lsf else 1
    rate_index = 2 if lsf else 1
    frame_bytes = 720 if lsf else 960
    mode_ext = {'layer3-mixed': 2, 'layer3-intensity': 1, 'layer3-intensity-ms': 3,
                'lsf-intensity': 1}[kind]
    sfb_l = starts(SFB_LONG[rate_row * 22:rate_row * 22 + 22])
    sfb_s = starts(SFB_SHORT[rate_row * 13:rate_row * 13 + 13])
    ngr = 1 if lsf else 2
    side_bytes = 17 if lsf else 32
    out = b''
    # Block types per granule for both channels: a normal run, start, short (mixed or not),
    # stop, so that the windows join as an encoder's would.
    pattern = [(0, 0), (1, 0), (2, 1), (2, 1), (3, 0), (0, 0), (1, 0), (2, 0), (2, 1), (3, 0),
               (1, 0), (2, 0), (2, 0), (3, 0)]
    g_index = 0
    for f in range(frames):
        side = Bits()
        main = Bits()
        side.put(0, 9 if not lsf else 8)  # main_data_begin
        side.put(0, 3 if not lsf else 2)  # private bits
        if not lsf:
            side.put(0, 8)  # scfsi
        for gr in range(ngr):
            block_type, mixed = pattern[g_index % len(pattern)]
            g_index += 1
            if kind != 'layer3-mixed' and mixed:
                mixed = 0
            right_top = None
            for ch in range(2):
                part = Bits()
                # Scalefactors.
                intensity_right = ch == 1 and (mode_ext & 1)
                if not lsf:
                    sfc = rng.randrange(16) if not intensity_right else rng.choice([4, 5, 6, 7])
                    slen1, slen2 = SLEN[2 * sfc], SLEN[2 * sfc + 1]
                    top = lambda s: (1 << s) - 1
                    # Intensity positions of MPEG-1 are 0..7, 7 the illegal one.
                    pick = (lambda s: rng.randrange(0, min(top(s), 7) + 1)) if intensity_right \
                        else (lambda s: rng.randrange(0, top(s) + 1))
                    if block_type == 2:
                        if mixed:
                            for b in range(8):
                                part.put(pick(slen1), slen1)
                            first = 3
                        else:
                            first = 0
                        for b in range(first, 12):
                            for w in range(3):
                                s = slen1 if b < 6 else slen2
                                part.put(pick(s), s)
                    else:
                        for b in range(21):
                            s = slen1 if b < 11 else slen2
                            part.put(pick(s), s)
                else:
                    block = 0 if block_type != 2 else (2 if mixed else 1)
                    if intensity_right:
                        isfc = rng.randrange(0, 180)
                        sfc = isfc * 2 + rng.choice([0, 1])
                        slen = [isfc // 36, (isfc % 36) // 6, (isfc % 36) % 6, 0]
                        row = 3
                    else:
                        sfc = rng.randrange(0, 400)
                        slen = [(sfc >> 4) // 5, (sfc >> 4) % 5, (sfc & 15) >> 2, sfc & 3]
                        row = 0
                    for i in range(4):
                        for _ in range(NR_OF_SFB[(row * 3 + block) * 4 + i]):
                            top = (1 << slen[i]) - 1
                            part.put(rng.randrange(0, min(top, 16) if intensity_right else top + 1)
                                     if slen[i] else 0, slen[i])
                part2 = len(part.bits)
                # Lines: the left channel over most of the spectrum, the right one (with
                # intensity) only at the bottom.
                if intensity_right:
                    nonzero_to = rng.choice([0, 40, 100, 200])
                else:
                    nonzero_to = rng.choice([300, 400, 500])
                big_values = rng.randrange(100, 200)
                count1 = rng.randrange(0, (576 - 2 * big_values) // 4)
                huffman_lines(rng, big_values, count1, nonzero_to, part)
                # Side information of the granule.
                side.put(len(part.bits), 12)
                side.put(big_values, 9)
                side.put(rng.randrange(180, 196), 8)
                side.put(sfc, 9 if lsf else 4)
                if block_type:
                    side.put(1, 1)
                    side.put(block_type, 2)
                    side.put(mixed, 1)
                    side.put(1, 5)
                    side.put(1, 5)
                    for _ in range(3):
                        side.put(rng.randrange(0, 3), 3)
                else:
                    side.put(0, 1)
                    for _ in range(3):
                        side.put(1, 5)
                    side.put(rng.randrange(0, 8), 4)
                    side.put(rng.randrange(0, 4), 3)
                if not lsf:
                    side.put(rng.choice([0, 1]), 1)  # preflag
                side.put(rng.choice([0, 1]), 1)  # scalefac_scale
                side.put(1, 1)  # count1 table B
                main.bits += part.bits
        h = header(2 if lsf else 3, 3, False, 14, rate_index, 1, mode_ext)
        assert len(side.bits) == side_bytes * 8, len(side.bits)
        frame = Bits()
        frame.bits = h.bits + side.bits + main.bits
        out += frame.bytes(frame_bytes)
    return out


def main():
    kind, path = sys.argv[1], sys.argv[2]
    rng = random.Random(kind)
    if kind.startswith('layer1'):
        mode = {'layer1': 0, 'layer1-joint': 1, 'layer1-mono': 3}[kind]
        data = b''.join(layer1_frame(rng, mode, f % 4, crc=(f % 2 == 0)) for f in range(120))
    else:
        data = layer3_stream(kind, 80, rng)
    with open(path, 'wb') as f:
        f.write(data)


main()
