#!/usr/bin/python3
"""Checks the content index's character classes, base letters and digit values for every code
point against values derived here, independently of the generator, from the Unicode 16.0
UnicodeData.txt and DerivedNormalizationProps.txt (scripts/unicode/ucd16.py fetches them).

  check_unicode.py DUMP     DUMP holds "cp class base digit" lines (hexadecimal cp and base)
Exit 0 when all agree, 1 with the differences, 77 when the data cannot be had.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "scripts", "unicode"))
try:
    import ucd16
    folder = ucd16.directory()
except Exception as e:  # no network and no cached copy
    print("Unicode 16.0 data unavailable: %s" % e)
    sys.exit(77)

ud = {}
first = None
for line in open(os.path.join(folder, "UnicodeData.txt"), encoding="utf-8"):
    f = line.rstrip("\n").split(";")
    cp = int(f[0], 16)
    if f[1].endswith("First>"):
        first = cp
        continue
    for c in range(first if f[1].endswith("Last>") else cp, cp + 1):
        ud[c] = f
nfkd_no = set()
for line in open(os.path.join(folder, "DerivedNormalizationProps.txt"), encoding="utf-8"):
    parts = [p.strip() for p in line.split(";")]
    if len(parts) >= 3 and parts[1] == "NFKD_QC" and parts[2] == "N":
        a, _, b = parts[0].partition("..")
        nfkd_no.update(range(int(a, 16), int(b or a, 16) + 1))


def gc(c):
    return ud[c][2] if c in ud else "Cn"


def blocks_named():
    out = []
    for line in open(os.path.join(folder, "Blocks.txt"), encoding="utf-8"):
        r, name = line.strip().split("; ")
        a, b = r.split("..")
        out.append((int(a, 16), int(b, 16), name))
    return out


IDEO_NAMES = ("Thai", "Lao", "Myanmar", "Khmer", "Hiragana", "Katakana",
              "Katakana Phonetic Extensions")
ideo_blocks = [(a, b) for a, b, n in blocks_named()
               if n in IDEO_NAMES or n.startswith("Myanmar Extended-") or
               n.startswith("CJK Unified Ideographs")]
ideo_blocks += [(0xFF66, 0xFF9D), (0xF900, 0xFAD9), (0x2F800, 0x2FA1D)]


def klass(c):
    g = gc(c)
    if g.startswith("L"):
        if c in (0x3005, 0x3006, 0x303B) or any(a <= c <= b for a, b in ideo_blocks):
            return 4
        return 1
    if g == "Nl":
        return 1
    if g == "Nd":
        return 2
    if g in ("Mn", "Mc", "Me"):
        return 3
    return 0


def decomp(c):
    """Full compatibility decomposition, only for code points NFKD changes."""
    if c not in nfkd_no:
        return [c]
    out = []
    for x in ud[c][5].split():
        if not x.startswith("<"):
            out += decomp(int(x, 16))
    return out


def lower(c):
    return int(ud[c][13], 16) if c in ud and ud[c][13] else c


SKIP = {0x132, 0x133, 0x13F, 0x140, 0x149, 0x1EF, 0x1E9A} | set(range(0x1C4, 0x1CD)) | \
    set(range(0x1F1, 0x1F4))


def base(c):
    if c in (0x401, 0x451):
        return 0x435
    if c == 0x2C7C:
        return ord("j")
    if c == 0x2C7D:
        return ord("v")
    if 0xFF10 <= c <= 0xFF19:
        return c - 0xFF10 + 0x30
    if 0xFF21 <= c <= 0xFF3A:
        return c - 0xFF21 + 0x61
    if 0xFF41 <= c <= 0xFF5A:
        return c - 0xFF41 + 0x61
    if c < 0xC0 or c in SKIP or not gc(c).startswith("L"):
        return c
    if not (0xC0 <= c <= 0x24F or 0x370 <= c <= 0x3FF or 0x1E00 <= c <= 0x1FFF):
        return c
    d = decomp(c)
    if d == [c] or gc(d[0]) not in ("Lu", "Ll", "Lt", "Lo"):
        return c
    return lower(d[0])


def digit(c):
    if c < 0x80:
        return -1
    if gc(c) == "Nd":
        return int(ud[c][6])
    return -1


bad = []
for line in open(sys.argv[1]):
    cp, k, b, d = line.split()
    cp, k, b, d = int(cp, 16), int(k), int(b, 16), int(d)
    want = (klass(cp) if cp >= 0x80 else k, base(cp), digit(cp))
    if (k, b, d) != want:
        bad.append("U+%04X ours (%d, U+%04X, %d) derived (%d, U+%04X, %d)" % ((cp, k, b, d) + want))
for b in bad[:40]:
    print(b)
print("%d code points differ" % len(bad))
sys.exit(1 if bad else 0)
