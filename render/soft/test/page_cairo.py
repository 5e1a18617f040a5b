#!/usr/bin/python3
# The page tests' reference: draws a scene's description (render/soft/test/page_scene.cpp
# writes it) with cairo and writes the pixels as premultiplied 32-bit words, row by row.
#   page_cairo.py SCENE.json OUT.raw [SCENE.json OUT.raw]...
# Stroke triangles are filled as their union, glyph runs as the glyphs' outlines, meshes as
# cairo's Gouraud patches; a blend mode is cairo's operator of the same formula (Replace is
# SOURCE, Mask is DEST_IN inside the shape).
import json
import sys

import cairo

OPERATORS = {
    "normal": cairo.OPERATOR_OVER,
    "multiply": cairo.OPERATOR_MULTIPLY,
    "screen": cairo.OPERATOR_SCREEN,
    "darken": cairo.OPERATOR_DARKEN,
    "lighten": cairo.OPERATOR_LIGHTEN,
    "replace": cairo.OPERATOR_SOURCE,
    "mask": cairo.OPERATOR_DEST_IN,
}


def polys(cr, ps):
    for p in ps:
        if len(p) < 4:
            continue
        cr.move_to(p[0], p[1])
        for i in range(2, len(p), 2):
            cr.line_to(p[i], p[i + 1])
        cr.close_path()


def triangles(cr, flat):
    # Each triangle wound the same way, so that the winding rule gives their union.
    for i in range(0, len(flat) - 5, 6):
        a, b, c = (flat[i], flat[i + 1]), (flat[i + 2], flat[i + 3]), (flat[i + 4], flat[i + 5])
        cross = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])
        if cross == 0:
            continue
        if cross < 0:
            b, c = c, b
        cr.move_to(*a)
        cr.line_to(*b)
        cr.line_to(*c)
        cr.close_path()


def clip_chain(cr, clips, index):
    while index >= 0:
        node = clips[index]
        if node["rect"]:
            x0, y0, x1, y1 = node["rect"]
            cr.rectangle(x0, y0, x1 - x0, y1 - y0)
            cr.clip()
        if node["paths"]:
            polys(cr, node["paths"])
            cr.set_fill_rule(cairo.FILL_RULE_EVEN_ODD if node["even_odd"]
                             else cairo.FILL_RULE_WINDING)
            cr.clip()
        index = int(node["parent"])


def gradient(p):
    g = p["geometry"]
    if p["kind"] == "linear":
        pat = cairo.LinearGradient(g[0], g[1], g[2], g[3])
    else:
        pat = cairo.RadialGradient(g[0], g[1], g[2], g[3], g[4], g[5])
    for off, r, gr, b, a in p["stops"]:
        pat.add_color_stop_rgba(off, r, gr, b, a)
    start, end = p["extend"]
    if start != end:
        raise SystemExit("cairo extends both ends or neither")
    pat.set_extend(cairo.EXTEND_PAD if start else cairo.EXTEND_NONE)
    m = cairo.Matrix(*p["matrix"])
    m.invert()
    pat.set_matrix(m)
    return pat


def source(cr, op):
    p = op["paint"]
    if p["kind"] == "solid":
        r, g, b, a = p["colour"]
        if a > 0:
            cr.set_source_rgba(r / a, g / a, b / a, a)
        else:
            cr.set_source_rgba(0, 0, 0, 0)
        return 1.0
    cr.set_source(gradient(p))
    return p["opacity"]


def shape(cr, op):
    kind = op["op"]
    if kind in ("fill", "glyphs") or (kind == "mesh" and op["paths"]):
        polys(cr, op["paths"])
        even_odd = op["even_odd"] and kind != "glyphs"
        cr.set_fill_rule(cairo.FILL_RULE_EVEN_ODD if even_odd else cairo.FILL_RULE_WINDING)
    elif kind == "stroke":
        triangles(cr, op["triangles"][0])
        cr.set_fill_rule(cairo.FILL_RULE_WINDING)
    elif kind in ("rect", "image"):
        polys(cr, op["corners"])
        cr.set_fill_rule(cairo.FILL_RULE_WINDING)


def picture_pattern(pictures, op):
    pic = pictures[op["image"]]
    w, h = int(pic["width"]), int(pic["height"])
    data = bytearray(open(pic["file"], "rb").read())
    stride = cairo.ImageSurface.format_stride_for_width(cairo.FORMAT_ARGB32, w)
    if stride != w * 4:
        raise SystemExit("unexpected stride")
    surface = cairo.ImageSurface.create_for_data(data, cairo.FORMAT_ARGB32, w, h, stride)
    pat = cairo.SurfacePattern(surface)
    pat.set_filter(cairo.FILTER_BILINEAR)
    pat.set_extend(cairo.EXTEND_PAD)
    # Page to picture pixels, from corners 0, 1 and 3 and their texture coordinates.
    (x0, y0, x1, y1, _, _, x3, y3) = op["corners"][0]
    (u0, v0, u1, v1, _, _, u3, v3) = op["uvs"][0]
    to_page = cairo.Matrix((x1 - x0), (y1 - y0), (x3 - x0), (y3 - y0), x0, y0)
    # uv (s, t) along the edges: picture pixel = (u0 + s (u1 - u0) + t (u3 - u0)) w ...
    to_pixels = cairo.Matrix((u1 - u0) * w, (v1 - v0) * h, (u3 - u0) * w, (v3 - v0) * h,
                             u0 * w, v0 * h)
    to_page.invert()
    pat.set_matrix(to_page.multiply(to_pixels))
    return pat, surface


def draw(cr, op, scene):
    kind = op["op"]
    cr.save()
    clip_chain(cr, scene["clips"], int(op["clip"]))
    if op["rect"]:
        x0, y0, x1, y1 = op["rect"]
        cr.rectangle(x0, y0, x1 - x0, y1 - y0)
        cr.clip()
    blend = op["blend"]
    if scene.get("knockout"):
        blend = "replace"
    operator = OPERATORS[blend]
    keep = []
    if kind == "mesh":
        pat = cairo.MeshPattern()
        m = op["mesh"]
        for i in range(0, len(m) - 2, 3):
            pat.begin_patch()
            pat.move_to(m[i][0], m[i][1])
            pat.line_to(m[i + 1][0], m[i + 1][1])
            pat.line_to(m[i + 2][0], m[i + 2][1])
            for k in range(3):
                pat.set_corner_color_rgba(k, *m[i + k][2:6])
            pat.end_patch()
        cr.set_source(pat)
        alpha = op["paint"]["opacity"]
    elif kind == "image":
        pat, surface = picture_pattern(scene["pictures"], op)
        keep.append(surface)
        alpha = 1.0
    else:
        alpha = source(cr, op)
    cr.set_operator(operator)
    has_shape = kind != "mesh" or op["paths"]
    if has_shape:
        shape(cr, op)
    if kind == "image":
        if op["tinted"]:
            r, g, b, a = op["paint"]["colour"]
            cr.clip()
            cr.set_source_rgba(r / a if a else 0, g / a if a else 0, b / a if a else 0, a)
            cr.mask(pat)
        else:
            cr.clip()
            cr.set_source(pat)
            cr.paint_with_alpha(op["paint"]["colour"][3])
    elif blend == "mask" or alpha < 1 or kind == "mesh":
        # Within the shape only: an unbounded operator or an opacity of the paint.
        if has_shape:
            cr.clip()
        cr.paint_with_alpha(alpha)
    else:
        cr.fill()
    cr.restore()


def render(scene):
    w, h = int(scene["width"]), int(scene["height"])
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    cr = cairo.Context(surface)
    cr.set_matrix(cairo.Matrix(*scene["transform"]))
    x0, y0, x1, y1 = scene["paper"]
    cr.rectangle(x0, y0, x1 - x0, y1 - y0)
    cr.set_source_rgb(1, 1, 1)
    cr.fill()
    stack = []  # open groups: their ops, for the composite at their end
    for op in scene["ops"]:
        if op["op"] == "group":
            cr.push_group()
            stack.append((op, scene.get("knockout", False)))
            scene["knockout"] = op["knockout"]
        elif op["op"] == "end":
            group, outer = stack.pop()
            scene["knockout"] = outer
            pattern = cr.pop_group()
            cr.save()
            clip_chain(cr, scene["clips"], int(group["clip"]))
            cr.set_source(pattern)
            cr.set_operator(OPERATORS["replace" if outer else group["blend"]])
            cr.paint_with_alpha(group["opacity"])
            cr.restore()
        else:
            draw(cr, op, scene)
    surface.flush()
    return bytes(surface.get_data())[: w * h * 4]


def main():
    args = sys.argv[1:]
    for i in range(0, len(args) - 1, 2):
        with open(args[i]) as f:
            scene = json.load(f)
        with open(args[i + 1], "wb") as out:
            out.write(render(scene))


main()
