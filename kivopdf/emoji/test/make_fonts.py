#!/usr/bin/python3
# Builds the emoji engine's fixture fonts with fontTools (and the PNG pictures of the bitmap
# strikes with Pillow) into kivopdf/emoji/test/fonts/. Run again after changing a fixture:
#   /usr/bin/python3 kivopdf/emoji/test/make_fonts.py
import io
import os
import struct

from fontTools.colorLib import builder as colr_builder
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables.DefaultTable import DefaultTable
from PIL import Image

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fonts")


def square(pen, x0, y0, x1, y1, clockwise=True):
    pts = [(x0, y0), (x0, y1), (x1, y1), (x1, y0)]
    if not clockwise:
        pts.reverse()
    pen.moveTo(pts[0])
    for p in pts[1:]:
        pen.lineTo(p)
    pen.closePath()


def circle(pen, cx, cy, r):
    # four off-curve points only: the implied on-curve points lie between them
    pen.qCurveTo((cx + r, cy), (cx, cy + r), (cx - r, cy), (cx, cy - r), None)
    pen.closePath()


def diamond(pen, cx, cy, r):
    pen.moveTo((cx, cy - r))
    pen.lineTo((cx - r, cy))
    pen.lineTo((cx, cy + r))
    pen.lineTo((cx + r, cy))
    pen.closePath()


def tt_glyph(draw):
    pen = TTGlyphPen(None)
    draw(pen)
    return pen.glyph()


def base_font(names, glyphs, cmap, upem=1024, cff=False):
    fb = FontBuilder(upem, isTTF=not cff)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap(cmap)
    if cff:
        cs = {}
        for n in names:
            pen = T2CharStringPen(upem, None)
            if n in glyphs:
                glyphs[n](pen)
            cs[n] = pen.getCharString()
        fb.setupCFF("Fixture", {"FullName": "Fixture"}, cs, {})
    else:
        fb.setupGlyf({n: tt_glyph(glyphs.get(n, lambda p: None)) for n in names})
    # left side bearings equal to each outline's xMin, as FreeType places outlines by them
    lsb = {}
    for n in names:
        g = fb.font["glyf"][n] if not cff else None
        lsb[n] = getattr(g, "xMin", 0) if g is not None else 0
    fb.setupHorizontalMetrics({n: (upem, lsb[n]) for n in names})
    fb.setupHorizontalHeader(ascent=int(upem * 0.95), descent=-int(upem * 0.25))
    fb.setupNameTable({"familyName": "Fixture Emoji", "styleName": "Regular",
                       "version": "Version 1.000"})
    fb.setupOS2()
    fb.setupPost()
    return fb


def save(font, name):
    font.save(os.path.join(OUT, name))


def colr0():
    names = [".notdef", "sq", "ring", "smile", "fg", "fg_layer", "left", "right", "pair",
             "past", "disc"]
    glyphs = {
        "sq": lambda p: square(p, 100, 0, 900, 800),
        "ring": lambda p: circle(p, 500, 400, 300),
        "fg_layer": lambda p: square(p, 200, 100, 800, 700),
        "left": lambda p: square(p, 40, 100, 430, 700),
        "right": lambda p: diamond(p, 760, 400, 230),
        # FreeType sizes a colour glyph's bitmap by the base glyph's own outline
        "pair": lambda p: square(p, 40, 100, 990, 700),
        "disc": lambda p: circle(p, 500, 400, 300),
    }
    fb = base_font(names, glyphs, {0x1F600: "smile", 0x1F601: "fg", 0x1F602: "pair",
                                   0x1F603: "past", 0x1F604: "disc"})
    # "pair": two opaque shapes with straight edges that do not touch, so every edge pixel
    # lies over nothing and blending in linear light or in sRGB gives the same bytes; "disc":
    # one opaque layer with curved edges
    fb.setupCOLR({"smile": [("sq", 0), ("ring", 1)], "fg": [("fg_layer", 0xFFFF)],
                  "pair": [("left", 0), ("right", 2)], "past": [("sq", 3)],
                  "disc": [("ring", 2)]}, version=0)
    fb.setupCPAL([[(1.0, 0.0, 0.0, 1.0), (0.0, 0.4, 1.0, 0.5), (0.1, 0.3, 0.9, 1.0)]])
    save(fb.font, "colr0.ttf")
    return fb


def colr1():
    names = [".notdef", "sq", "loop", "grad", "rot"]
    glyphs = {"sq": lambda p: square(p, 100, 0, 900, 800)}
    fb = base_font(names, glyphs, {0x1F610: "loop", 0x1F611: "grad", 0x1F612: "rot"})
    solid = {"Format": 2, "PaletteIndex": 0, "Alpha": 1.0}
    fb.font["COLR"] = colr_builder.buildCOLR({
        # a glyph whose paint leads back to itself
        "loop": {"Format": 1, "Layers": [
            {"Format": 10, "Glyph": "sq", "Paint": solid},
            {"Format": 11, "Glyph": "loop"}]},
        "grad": {"Format": 10, "Glyph": "sq", "Paint": {
            "Format": 4, "ColorLine": {"Extend": 0, "ColorStop": [
                {"StopOffset": 0.0, "PaletteIndex": 0, "Alpha": 1.0},
                {"StopOffset": 1.0, "PaletteIndex": 1, "Alpha": 1.0}]},
            "x0": 100, "y0": 0, "x1": 900, "y1": 0, "x2": 100, "y2": 800}},
        "rot": {"Format": 26, "angle": 0.5, "centerX": 500, "centerY": 400,
                "Paint": {"Format": 10, "Glyph": "sq", "Paint": solid}},
    }, glyphMap=fb.font.getReverseGlyphMap())
    fb.setupCPAL([[(1.0, 0.0, 0.0, 1.0), (0.0, 0.0, 1.0, 1.0)]])
    save(fb.font, "colr1.ttf")


def png_bytes(size, colour):
    img = Image.new("RGBA", (size, size), colour)
    buf = io.BytesIO()
    img.save(buf, "PNG")
    return buf.getvalue()


def cbdt_tables(strikes):
    """strikes: list of (ppem, {glyph id: png bytes}); index format 1, image format 17."""
    cbdt = bytearray(struct.pack(">HH", 3, 0))
    cblc = bytearray(struct.pack(">HHI", 3, 0, len(strikes)))
    size_records = []
    sub_arrays = []
    array_base = 8 + 48 * len(strikes)
    offset = array_base
    for ppem, pics in strikes:
        gids = sorted(pics)
        first, last = gids[0], gids[-1]
        image_data_offset = len(cbdt)
        offsets = []
        for g in range(first, last + 1):
            offsets.append(len(cbdt) - image_data_offset)
            if g in pics:
                data = pics[g]
                cbdt += struct.pack(">BBbbB", ppem, ppem, 0, min(int(ppem * 0.8), 127), ppem)  # small metrics
                cbdt += struct.pack(">I", len(data)) + data
        offsets.append(len(cbdt) - image_data_offset)
        sub = struct.pack(">HHI", 1, 17, image_data_offset)
        sub += b"".join(struct.pack(">I", o) for o in offsets)
        array = struct.pack(">HHI", first, last, 8) + sub
        size_records.append(struct.pack(">IIII", offset, len(array), 1, 0) + bytes(24) +
                            struct.pack(">HHBBBb", first, last, ppem, ppem, 32, 1))
        sub_arrays.append(array)
        offset += len(array)
    for r in size_records:
        cblc += r
    for a in sub_arrays:
        cblc += a
    return bytes(cblc), bytes(cbdt)


def raw_table(font, tag, data):
    t = DefaultTable(tag)
    t.data = data
    font[tag] = t


def cbdt_font():
    names = [".notdef", "e1", "e2"]
    fb = base_font(names, {}, {0x1F601: "e1", 0x1F602: "e2"}, upem=2048)
    strikes = [(20, {1: png_bytes(20, (255, 0, 0, 255))}),
               (64, {1: png_bytes(64, (0, 255, 0, 255))}),
               (136, {1: png_bytes(136, (0, 0, 255, 255)), 2: png_bytes(136, (255, 255, 0, 128))})]
    cblc, cbdt = cbdt_tables(strikes)
    raw_table(fb.font, "CBLC", cblc)
    raw_table(fb.font, "CBDT", cbdt)
    save(fb.font, "cbdt.ttf")


def sbix_font():
    names = [".notdef", "a", "d1", "d2", "d3"]
    fb = base_font(names, {}, {0x1F603: "a", 0x1F604: "d1", 0x1F605: "d2", 0x1F606: "d3"})
    # glyphs: 1 a picture, 2 -> 1 (dupe), 3 -> 2 -> 1, 4 -> 3 -> 2 -> 1 (one too many)
    recs = [b"", struct.pack(">hh4s", 0, 0, b"png ") + png_bytes(32, (10, 20, 30, 255)),
            struct.pack(">hh4sH", 0, 0, b"dupe", 1), struct.pack(">hh4sH", 0, 0, b"dupe", 2),
            struct.pack(">hh4sH", 0, 0, b"dupe", 3)]
    strike = bytearray(struct.pack(">HH", 32, 72))
    at = 4 + 4 * (len(recs) + 1)
    for r in recs:
        strike += struct.pack(">I", at)
        at += len(r)
    strike += struct.pack(">I", at)
    for r in recs:
        strike += r
    sbix = struct.pack(">HHII", 1, 1, 1, 12) + bytes(strike)
    raw_table(fb.font, "sbix", sbix)
    save(fb.font, "sbix.ttf")


def message_fonts(colr0_fb):
    # not OpenType at all
    with open(os.path.join(OUT, "not_opentype.bin"), "wb") as f:
        f.write(b"This is not a font file, only text.\n")
    # WOFF-wrapped colour font
    font = TTFont(os.path.join(OUT, "colr0.ttf"))
    font.flavor = "woff"
    save(font, "colr0.woff")
    # units per em 15: damaged
    font = TTFont(os.path.join(OUT, "colr0.ttf"))
    font["head"].unitsPerEm = 15
    save(font, "upem15.ttf")
    # no colour tables
    font = TTFont(os.path.join(OUT, "colr0.ttf"))
    del font["COLR"]
    del font["CPAL"]
    save(font, "plain.ttf")
    # COLR over CFF outlines, no bitmaps
    names = [".notdef", "sq", "smile"]
    fb = base_font(names, {"sq": lambda p: square(p, 100, 0, 900, 800)}, {0x1F600: "smile"},
                   cff=True)
    fb.setupCOLR({"smile": [("sq", 0)]}, version=0)
    fb.setupCPAL([[(1.0, 0.0, 0.0, 1.0)]])
    save(fb.font, "cff_colr.otf")


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    fb = colr0()
    colr1()
    cbdt_font()
    sbix_font()
    message_fonts(fb)
