#!/usr/bin/python3
"""Generated glyphs against FreeType: each glyph's MTSDF bitmap (from msdfdump) is sampled as the
drawing code does -- the three channels filtered bilinearly at a pixel centre, their median
against one half -- on FreeType's 48-pixel grid, and compared with FreeType's unhinted monochrome
rendering of the same glyph. At least 98% of the pixels must agree, and every disagreement must
lie within one pixel of an edge of FreeType's rendering.

  quality_test.py MSDFDUMP
"""
import subprocess
import sys

import freetype

PPEM = 48
CASES = [
    ('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', 'AOg@&Wi'),
    ('/usr/share/texmf/fonts/opentype/public/tex-gyre/texgyreheros-regular.otf', 'AOg@&Wi'),
    ('/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc', '永東鬱'),
]


def read_dump(text):
    glyphs, lines, i = [], text.splitlines(), 0
    while i < len(lines):
        f = lines[i].split()
        info = {f[k]: f[k + 1] for k in range(1, len(f) - 1, 2)}
        w, h = int(info['width']), int(info['height'])
        rows = []
        for r in lines[i + 1:i + 1 + h]:
            rows.append([tuple(int(r[8 * x + 2 * c:8 * x + 2 * c + 2], 16) for c in range(4))
                         for x in range(w)])
        glyphs.append((f[0], info, rows))
        i += 1 + h
    return glyphs


def median_inside(info, rows, ex, ey):
    """The median test at an em point, bilinear over the texels as a GPU sampler does."""
    w, h = int(info['width']), int(info['height'])
    scale, left, bottom = float(info['scale']), float(info['left']), float(info['bottom'])
    u = (ex - left) * scale - 0.5
    v = (ey - bottom) * scale - 0.5
    x0, y0 = int(u // 1), int(v // 1)
    fx, fy = u - x0, v - y0

    def texel(x, y):
        x = min(max(x, 0), w - 1)
        y = min(max(y, 0), h - 1)
        return rows[y][x]
    ch = []
    for c in range(3):
        a = texel(x0, y0)[c] * (1 - fx) + texel(x0 + 1, y0)[c] * fx
        b = texel(x0, y0 + 1)[c] * (1 - fx) + texel(x0 + 1, y0 + 1)[c] * fx
        ch.append(a * (1 - fy) + b * fy)
    ch.sort()
    return ch[1] >= 127.5


def freetype_mask(face, code):
    face.load_char(code, freetype.FT_LOAD_RENDER | freetype.FT_LOAD_NO_HINTING |
                   freetype.FT_LOAD_TARGET_MONO)
    g = face.glyph
    bm = g.bitmap
    mask = set()
    for j in range(bm.rows):
        for i in range(bm.width):
            if bm.buffer[j * bm.pitch + i // 8] & (0x80 >> (i % 8)):
                mask.add((g.bitmap_left + i, g.bitmap_top - j - 1))
    return mask


def main():
    dump = sys.argv[1]
    failed = False
    for path, text in CASES:
        face = freetype.Face(path)
        face.set_pixel_sizes(0, PPEM)
        out = subprocess.run([dump, path, text, '--tier', '0'], capture_output=True, text=True,
                             check=True).stdout
        for (label, info, rows), ch in zip(read_dump(out), text):
            ft = freetype_mask(face, ch)
            scale = float(info['scale'])
            if abs(scale - PPEM) > 1e-9:
                print(f'{path} {label}: generated at {scale} px/em, not {PPEM}')
                failed = True
                continue
            # Every FreeType pixel of the glyph's box and a margin around it.
            w, h = int(info['width']), int(info['height'])
            left, bottom = float(info['left']), float(info['bottom'])
            xs = range(int(left * PPEM) - 1, int(left * PPEM + w) + 2)
            ys = range(int(bottom * PPEM) - 1, int(bottom * PPEM + h) + 2)
            total = agree = 0
            far = []
            for py in ys:
                for px in xs:
                    ours = median_inside(info, rows, (px + 0.5) / PPEM, (py + 0.5) / PPEM)
                    theirs = (px, py) in ft
                    total += 1
                    if ours == theirs:
                        agree += 1
                        continue
                    edge = any(((px + dx, py + dy) in ft) != theirs
                               for dx in (-1, 0, 1) for dy in (-1, 0, 1))
                    if not edge:
                        far.append((px, py))
            share = agree / total
            name = path.rsplit('/', 1)[-1]
            print(f'{name} {label} {ch}: {agree}/{total} agree ({100 * share:.2f}%), '
                  f'{len(far)} away from an edge')
            if share < 0.98 or far:
                failed = True
    sys.exit(1 if failed else 0)


main()
