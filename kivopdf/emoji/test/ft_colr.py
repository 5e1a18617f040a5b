#!/usr/bin/python3
# The reference for COLR version 0 glyphs: FreeType's own layer drawing (FT_LOAD_COLOR) of one
# code point at a pixel size. Prints "width height left top" and then the premultiplied RGBA
# bytes in hex on one line.  Usage: ft_colr.py FONT CODEPOINT PIXELS
import sys

import freetype

face = freetype.Face(sys.argv[1])
face.set_pixel_sizes(0, int(sys.argv[3]))
# unhinted: hinting would snap edges to whole pixels
face.load_char(int(sys.argv[2], 0),
               freetype.FT_LOAD_COLOR | freetype.FT_LOAD_RENDER | freetype.FT_LOAD_NO_HINTING)
bm = face.glyph.bitmap
assert bm.pixel_mode == 7, bm.pixel_mode  # FT_PIXEL_MODE_BGRA
out = bytearray()
buf = bytes(bm.buffer)
for y in range(bm.rows):
    row = buf[y * bm.pitch:y * bm.pitch + 4 * bm.width]
    for x in range(bm.width):
        b, g, r, a = row[4 * x:4 * x + 4]
        out += bytes((r, g, b, a))
print(bm.width, bm.rows, face.glyph.bitmap_left, face.glyph.bitmap_top)
print(out.hex())
