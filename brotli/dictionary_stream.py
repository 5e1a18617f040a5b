#!/usr/bin/python3
"""Writes Brotli streams made only of static-dictionary references, one meta-block per word.

Decoding such a stream with any conforming decoder yields the referenced words, transformed.
`gen-dictionary` uses it to rebuild the format's static dictionary with the brotli command (a
stream naming every word once, untransformed, decodes to the dictionary itself); the tests use
it to check every word transform against the same command.

    dictionary_stream.py all > stream.br            every word, identity transform
    dictionary_stream.py refs LEN:INDEX:TRANSFORM ... > stream.br
"""
import sys

# Bits of the word index per word length 0..24.
NDBITS = [0, 0, 0, 0, 10, 10, 11, 11, 10, 10, 10, 10, 10, 9, 9, 8, 7, 7, 8, 7, 7, 6, 6, 5, 5, 0, 0, 0, 0, 0]


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n):
            self.bits.append((value >> i) & 1)

    def data(self):
        b = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(sum(b[i + j] << j for j in range(8)) for i in range(0, len(b), 8))


def copy_code(length):
    """Copy-length code and its extra bits for lengths 4..24."""
    if length <= 9:
        return length - 2, 0, 0
    for code, base, extra in ((8, 10, 1), (9, 12, 1), (10, 14, 2), (11, 18, 2), (12, 22, 3)):
        if base <= length < base + (1 << extra):
            return code, length - base, extra
    raise ValueError(length)


def distance_code(distance):
    """Distance symbol and extra bits with NPOSTFIX 0 and NDIRECT 0."""
    x = distance - 1
    for hcode in range(48):
        nbits = 1 + (hcode >> 1)
        offset = ((2 + (hcode & 1)) << nbits) - 4
        if offset <= x < offset + (1 << nbits):
            return 16 + hcode, x - offset, nbits
    raise ValueError(distance)


def simple_code(w, symbol, alphabet_bits):
    w.put(1, 2)          # HSKIP 1: simple prefix code
    w.put(0, 2)          # one symbol
    w.put(symbol, alphabet_bits)


def out_length(length, transform):
    """Length of a transformed word; needs only the transform's shape."""
    prefix, kind, suffix = TRANSFORM_SHAPE[transform]
    keep = length
    if 1 <= kind <= 9:
        keep = max(0, length - kind)
    elif kind >= 12:
        keep = max(0, length - (kind - 11))
    return prefix + keep + suffix


def stream(refs):
    w = BitWriter()
    w.put(1, 1)
    w.put(7, 3)          # WBITS 24
    produced = 0
    for length, index, transform in refs:
        mlen = out_length(length, transform)
        if mlen == 0:
            continue     # a meta-block cannot be empty; such a reference adds nothing anyway
        w.put(0, 1)      # ISLAST
        w.put(0, 2)      # four nibbles
        w.put(mlen - 1, 16)
        w.put(0, 1)      # compressed
        for _ in range(3):
            w.put(0, 1)  # one block type per category
        w.put(0, 2)      # NPOSTFIX
        w.put(0, 4)      # NDIRECT
        w.put(0, 2)      # literal context mode
        w.put(0, 1)      # one literal tree
        w.put(0, 1)      # one distance tree
        simple_code(w, 0, 8)
        code, extra, nbits = copy_code(length)
        command = 128 + code if code < 8 else 192 + code - 8 if code < 16 else 384 + code - 16
        simple_code(w, command, 10)
        word_id = (transform << NDBITS[length]) | index
        dcode, dextra, dbits = distance_code(produced + 1 + word_id)
        simple_code(w, dcode, 6)
        w.put(extra, nbits)
        w.put(dextra, dbits)
        produced += mlen
    w.put(1, 1)
    w.put(1, 1)          # ISLAST, ISLASTEMPTY
    return w.data()


# (prefix length, kind, suffix length) of each transform, enough to know output lengths.
TRANSFORM_SHAPE = []


def load_shapes(path):
    import re
    text = open(path).read()
    body = text[text.index("transforms[transform_count] = {"):]
    body = body[:body.index("};")]
    kinds = {"Id": 0, "Up1": 10, "UpAll": 11}
    kinds.update({"L%d" % k: k for k in range(1, 10)})
    kinds.update({"F%d" % k: 11 + k for k in range(1, 10)})
    for prefix, kind, suffix in re.findall(r'\{"((?:[^"\\]|\\.)*)", (\w+), "((?:[^"\\]|\\.)*)"\}', body):
        unescape = lambda s: s.encode().decode("unicode_escape").encode("latin-1")
        TRANSFORM_SHAPE.append((len(unescape(prefix)), kinds[kind], len(unescape(suffix))))


def main():
    import os
    load_shapes(os.path.join(os.path.dirname(os.path.abspath(__file__)), "tables.cpp"))
    if sys.argv[1] == "all":
        refs = [(l, i, 0) for l in range(4, 25) for i in range(1 << NDBITS[l])]
    else:
        refs = [tuple(int(x) for x in a.split(":")) for a in sys.argv[2:]]
    sys.stdout.buffer.write(stream(refs))


if __name__ == "__main__":
    main()
