#!/usr/bin/python3
"""FreeType's ink of glyphs: for each character of TEXT in FONT at PX pixels per em, the sum of
its unhinted anti-aliased coverage (0 to 1 per pixel), one line per character.

  glyph_weight_oracle.py FONT PX TEXT
"""
import sys

import freetype


def main():
    path, px, text = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    face = freetype.Face(path)
    face.set_pixel_sizes(0, px)
    for ch in text:
        face.load_char(ch, freetype.FT_LOAD_RENDER | freetype.FT_LOAD_NO_HINTING)
        bm = face.glyph.bitmap
        ink = 0
        for j in range(bm.rows):
            row = bm.buffer[j * bm.pitch:j * bm.pitch + bm.width]
            ink += sum(row)
        print('%.4f' % (ink / 255.0))


main()
