#!/usr/bin/python3
# Writes what fontTools and FreeType read from font files, for the font layer's differential
# test: character map (in our preference order), advances, outline end points (fontTools pen)
# and tight bounding boxes (FreeType, unhinted, one pixel per font unit).
#   font_oracle.py OUT_FILE MAX_GLYPHS FONT...
import sys
from multiprocessing import Pool

import freetype
from fontTools.pens.basePen import BasePen
from fontTools.pens.boundsPen import BoundsPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont

PAIRS = [(3, 10), (3, 1), (0, 4), (0, 3), (0, 1), (3, 0)]


class EndPen(BasePen):
    """End points of every segment, implied on-curve points included."""

    def __init__(self, glyphset, glyf=None):
        super().__init__(glyphset)
        self.points = []
        self.glyf = glyf

    def addComponent(self, name, transform):
        if self.glyf is None:
            return super().addComponent(name, transform)
        # Components in their file coordinates too (the glyph set would move them).
        self.glyf[name].draw(TransformPen(self, transform), self.glyf, 0)

    def _moveTo(self, p):
        self.points.append(p)

    def _lineTo(self, p):
        self.points.append(p)

    def _curveToOne(self, p1, p2, p3):
        self.points.append(p3)

    def _qCurveToOne(self, p1, p2):
        self.points.append(p2)


class FileBoundsPen(BoundsPen):
    """Tight bounds, components in their file coordinates."""

    def __init__(self, glyphset, glyf=None):
        super().__init__(glyphset)
        self.glyf = glyf

    def addComponent(self, name, transform):
        if self.glyf is None:
            return super().addComponent(name, transform)
        self.glyf[name].draw(TransformPen(self, transform), self.glyf, 0)


def point_matching(font, name):
    if "glyf" not in font:
        return False
    g = font["glyf"][name]
    if not g.isComposite():
        return False
    # Components placed by matching points, or with scaled offsets, are drawn differently
    # on purpose: their offsets are always taken as plain x and y values.
    return any(hasattr(c, "firstPt") or (c.flags & 0x0800) for c in g.components)


def dump(args):
    path, max_glyphs = args
    out = []
    font = TTFont(path, fontNumber=0, lazy=True)
    order = font.getGlyphOrder()
    upem = font["head"].unitsPerEm
    out.append("font %s" % path)
    out.append("upem %d" % upem)
    tables = {}
    for t in font["cmap"].tables:
        key = (t.platformID, t.platEncID)
        if key in PAIRS and key not in tables and t.format in (0, 4, 6, 12):
            tables[key] = t.cmap
    codes = set()
    for m in tables.values():
        codes.update(m.keys())
    gid_of = {n: i for i, n in enumerate(order)}
    for cp in sorted(codes):
        gid = 0
        for key in PAIRS:
            m = tables.get(key)
            if m is None:
                continue
            name = m.get(cp)
            if name is not None and gid_of.get(name, 0) != 0:
                gid = gid_of[name]
                break
            if key == (3, 0):
                name = m.get(0xF000 + (cp & 0xFF))
                if name is not None and gid_of.get(name, 0) != 0:
                    gid = gid_of[name]
                    break
        if cp != 0:
            out.append("cmap %d %d" % (cp, gid))

    # One pixel per font unit: coordinates come in 26.6 fixed point, so the box is exact to
    # 1/64 unit (unscaled loading would round curve extremes to whole units).
    face = freetype.Face(path, 0)
    face.set_pixel_sizes(upem, upem)
    flags = freetype.FT_LOAD_NO_HINTING | freetype.FT_LOAD_NO_BITMAP
    n = len(order)
    step = max(1, n // max_glyphs)
    glyphset = font.getGlyphSet()
    hmtx = font["hmtx"]
    for gid in range(0, n, step)[:max_glyphs]:
        name = order[gid]
        if point_matching(font, name):
            out.append("skip %d" % gid)
            continue
        pen = EndPen(glyphset, font["glyf"] if "glyf" in font else None)
        if "glyf" in font:
            # The file's own coordinates: the glyph set would move them to agree with hmtx.
            font["glyf"][name].draw(pen, font["glyf"], 0)
        else:
            glyphset[name].draw(pen)
        face.load_glyph(gid, flags)
        outline = face.glyph.outline
        if outline.n_points == 0:
            box = "empty"
        else:
            b = outline.get_bbox()
            c = outline.get_cbox()
            # FreeType moves a TrueType outline so that it agrees with the left side bearing
            # of hmtx; the control box of the file's own points tells by how much.
            dx = dy = 0
            if "glyf" in font:
                coords = font["glyf"][name].getCoordinates(font["glyf"])[0]
                if len(coords):
                    dx = c.xMin / 64 - min(x for x, y in coords)
                    dy = c.yMin / 64 - min(y for x, y in coords)
            box = "%r %r %r %r" % (b.xMin / 64 - dx, b.yMin / 64 - dy, b.xMax / 64 - dx, b.yMax / 64 - dy)
        # fontTools' tight box of the same outline, for the rare glyph where FreeType's own
        # CFF engine places a point a fraction of a unit away.
        bounds = FileBoundsPen(glyphset, font["glyf"] if "glyf" in font else None)
        if "glyf" in font:
            font["glyf"][name].draw(bounds, font["glyf"], 0)
        else:
            glyphset[name].draw(bounds)
        tbox = "%r %r %r %r" % bounds.bounds if bounds.bounds else "empty"
        pts = " ".join("%r %r" % (float(x), float(y)) for x, y in pen.points)
        out.append("glyph %d %d %s %s %d %s" % (gid, hmtx[name][0], box, tbox, len(pen.points), pts))
    return "\n".join(out)


def main():
    target, max_glyphs, fonts = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    with Pool(3) as pool:
        parts = pool.map(dump, [(f, max_glyphs) for f in fonts])
    with open(target, "w") as f:
        f.write("\n".join(parts) + "\n")


if __name__ == "__main__":
    main()
