// Scenes: shapes and text made into display lists, and the same scene written out for the
// reference (one JSON object; cairo's own operators named per command).
#include "render/soft/test/page_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/geom.h"
#include "render/soft/renderer.h"
#include "render/ui/stroke.h"

using namespace render;

namespace page_test {

// Colour is stored premultiplied: solid(0.1, 0.7, 0.3, 0.6) holds 0.06, 0.42, 0.18, 0.6. Anything
// that writes Paint::colour by hand has to keep that form, since scene_page copies it into the
// command as it stands.
Paint solid(float r, float g, float b, float a) {
    Paint p;
    p.colour[0] = r * a, p.colour[1] = g * a, p.colour[2] = b * a, p.colour[3] = a;
    return p;
}

// Uses only the first four geometry slots, start point then end point; the other two keep their
// defaults. Stops are stored as given, with no premultiplying here, unlike the colour of solid().
Paint linear(float x0, float y0, float x1, float y1, std::vector<Gradient_Stop> stops) {
    Paint p;
    p.kind = Paint::Linear;
    p.geometry[0] = x0, p.geometry[1] = y0, p.geometry[2] = x1, p.geometry[3] = y1;
    p.stops = std::move(stops);
    return p;
}

// Geometry holds the start circle and then the end circle, each as centre x, centre y, radius.
// scene_page and scene_json both pass the six numbers on in this order.
Paint radial(float cx0, float cy0, float r0, float cx1, float cy1, float r1,
             std::vector<Gradient_Stop> stops) {
    Paint p;
    p.kind = Paint::Radial;
    const float g[6] = {cx0, cy0, r0, cx1, cy1, r1};
    std::copy(g, g + 6, p.geometry);
    p.stops = std::move(stops);
    return p;
}

// The first point is not repeated at the end, so the shape relies on being closed by whoever uses
// it: a fill closes it by itself, a stroke needs closed = true. The points start at (cx + r, cy).
Poly circle(float cx, float cy, float r, int steps) {
    Poly p;
    for (int i = 0; i < steps; ++i) {
        const double a = 2 * M_PI * i / steps;
        p.push_back({cx + r * (float)std::cos(a), cy + r * (float)std::sin(a)});
    }
    return p;
}

// Even steps land on r_out and odd ones on r_in, giving 2 * points vertices. The quarter turn
// taken off the angle puts the first tip straight above the centre with y down: star(170, 170,
// 140, 55, 5) starts at (170, 30).
Poly star(float cx, float cy, float r_out, float r_in, int points) {
    Poly p;
    for (int i = 0; i < 2 * points; ++i) {
        const double a = M_PI * i / points - M_PI / 2;
        const float r = i % 2 ? r_in : r_out;
        p.push_back({cx + r * (float)std::cos(a), cy + r * (float)std::sin(a)});
    }
    return p;
}

Poly box(float x0, float y0, float x1, float y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

UI_Vertex vertex(float x, float y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return UI_Vertex{{x, y}, UI_Rgba8{r, g, b, a}};
}

// Like the other builders, returns a reference to the op just added so that a caller can set
// further fields such as clip or no_theme. Use it before adding another op, because growing the
// list may move the elements.
Op& Scene::fill(std::vector<Poly> paths, Paint p, bool even_odd, uint8_t blend) {
    Op op{Op::Fill};
    op.paths = std::move(paths);
    op.paint = std::move(p);
    op.even_odd = even_odd;
    op.blend = blend;
    ops.push_back(std::move(op));
    return ops.back();
}

// The line is cut into triangles here, once, and both scene_page and scene_json read those
// triangles. The renderer and the reference therefore cover the same geometry, and no difference
// between them can come from the stroking.
Op& Scene::stroke(const Poly& line, bool closed, float width, Paint p, uint8_t cap, uint8_t join) {
    Op op{Op::Stroke};
    base::Array<Vec2> tris;
    stroke_polyline(line.data(), (int64_t)line.size(), closed,
                    Stroke_Style{width, cap, join, 0, 4, 0.1f}, tris);
    op.triangles.assign(tris.begin(), tris.end());
    // The base::Array is released by hand, and only after its points have been copied into the op.
    base::array_free(tris);
    op.line = line;
    op.closed = closed;
    op.width = width;
    op.cap = cap, op.join = join;
    op.paint = std::move(p);
    ops.push_back(std::move(op));
    return ops.back();
}

// Corners go round the box from (x0, y0), the same order that quad and image use.
Op& Scene::rect(float x0, float y0, float x1, float y1, Paint p) {
    const Vec2 c[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    return quad(c, std::move(p));
}

// The four corners may form a turned shape; they must follow each other round the outline, not
// cross over.
Op& Scene::quad(const Vec2 corners[4], Paint p) {
    Op op{Op::Rect};
    std::copy(corners, corners + 4, op.corners);
    op.paint = std::move(p);
    ops.push_back(std::move(op));
    return ops.back();
}

// Draws the bare triangles unless the caller then fills in paths or triangles on the returned op.
// In that case scene_page shows the mesh only through that shape. Opacity goes into the paint
// because vertices carry their own colours.
Op& Scene::mesh(std::vector<UI_Vertex> triangles, float opacity) {
    Op op{Op::Mesh};
    op.mesh = std::move(triangles);
    op.paint.opacity = opacity;
    ops.push_back(std::move(op));
    return ops.back();
}

namespace {

// A glyph's outline placed at (x, y) px per em (em units y up), its cubics cut finely.
void outline_of(const pdf::Path& path, float x, float y, float px, std::vector<Poly>& out) {
    // Font units have y up and the page has y down, hence the minus: a point 0.5 em above the
    // baseline at px = 80 lands 40 above y.
    auto map = [&](pdf::Point q) { return Vec2{x + q.x * px, y - q.y * px}; };
    int64_t k = 0;
    Poly cur;
    for (pdf::Path_Verb v : path.verbs) {
        switch (v) {
        case pdf::Path_Verb::Move:
            // A Move ends the contour before it. One with fewer than three points has no area and
            // is dropped.
            if (cur.size() > 2) out.push_back(cur);
            cur.assign(1, map(path.points[k++]));
            break;
        case pdf::Path_Verb::Line: cur.push_back(map(path.points[k++])); break;
        case pdf::Path_Verb::Cubic: {
            // The curve starts where the last verb ended; with no point yet, it starts at the pen
            // position.
            const Vec2 a = cur.empty() ? Vec2{x, y} : cur.back();
            const Vec2 b = map(path.points[k]), c = map(path.points[k + 1]),
                       d = map(path.points[k + 2]);
            k += 3;
            // Starts at 1 because the start point is already in cur. At i = 32, t is 1 and u is 0,
            // so the last point is exactly d and the next segment joins without a gap.
            for (int i = 1; i <= 32; ++i) {
                const float t = (float)i / 32, u = 1 - t;
                cur.push_back(
                    {u * u * u * a.x + 3 * u * u * t * b.x + 3 * u * t * t * c.x + t * t * t * d.x,
                     u * u * u * a.y + 3 * u * u * t * b.y + 3 * u * t * t * c.y +
                         t * t * t * d.y});
            }
            break;
        }
        // Nothing to add, as the polygons close themselves when filled. The contour is stored at
        // the next Move or after the loop.
        case pdf::Path_Verb::Close: break;
        }
    }
    if (cur.size() > 2) out.push_back(cur);
}

} // namespace

// Both the pointer and the index are needed: glyph bounds and advances come from the atlas here,
// while the op keeps just the index for the renderer. They must name the same atlas, or quads
// would sample the wrong texture.
Op& Scene::text(Sdf_Atlas* atlas, int atlas_index, float x, float y, float px, const char* text,
                UI_Rgba8 colour) {
    Op op{Op::Glyphs};
    op.atlas = atlas_index;
    op.px = px;
    for (const char* c = text; *c; ++c) {
        // Each byte is one character code, so multi-byte text is not decoded. The cast keeps bytes
        // above 127 from turning negative.
        const pdf::Font_Advance adv = pdf::font_advance(atlas->font, (uint8_t)*c);
        const Atlas_Glyph* g = sdf_atlas_glyph(atlas, adv.gid);
        // A glyph that is missing or has no ink adds no quad, yet the pen still moves on below, so
        // a space leaves its gap.
        if (g && !g->empty) {
            Glyph_Quad q;
            // Atlas bounds are in em with y already pointing down, so they are added to the pen,
            // whereas outline_of has to subtract.
            const float x0 = x + g->x0 * px, y0 = y + g->y0 * px, x1 = x + g->x1 * px,
                        y1 = y + g->y1 * px;
            const Vec2 corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
            // Listed in the same order as the corners, so each corner gets its own end of the uv
            // box.
            const Vec2 uvs[4] = {g->uv0, {g->uv1.x, g->uv0.y}, g->uv1, {g->uv0.x, g->uv1.y}};
            std::copy(corners, corners + 4, q.corners);
            std::copy(uvs, uvs + 4, q.uvs);
            q.colour = colour;
            op.glyphs.push_back(q);
            // gids and pens grow together with glyphs, so index i means the same glyph in all
            // three.
            op.gids.push_back(adv.gid);
            op.pens.push_back({x, y});
            // Outlines are fetched only when the scene asks for them. They serve the reference,
            // which fills them as paths; scene_page draws from the quads alone.
            const pdf::Glyph* o =
                outlines ? pdf::font_glyph(atlas->font, adv.gid, (uint8_t)*c) : nullptr;
            if (o) outline_of(o->path, x, y, px, op.outlines);
        }
        x += (float)adv.advance * px;
    }
    // The quads hold the colour as plain bytes, while the paint holds it premultiplied for the
    // reference.
    op.paint = solid(colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, colour.a / 255.0f);
    ops.push_back(std::move(op));
    return ops.back();
}

// picture is an index into pictures, so the caller pushes the picture itself. The whole picture is
// stretched over the box.
Op& Scene::image(int picture, float x0, float y0, float x1, float y1) {
    Op op{Op::Image};
    op.image = picture;
    const Vec2 c[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    const Vec2 uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    std::copy(c, c + 4, op.corners);
    std::copy(uv, uv + 4, op.uvs);
    // White at full alpha leaves the picture as it is. A caller may replace it, to fade the
    // picture or, with tinted set, to give a stencil its colour.
    op.paint = solid(1, 1, 1, 1);
    ops.push_back(std::move(op));
    return ops.back();
}

// Opens a group that lasts until the matching end(); ops added between the two belong to it, and
// groups may nest. Blend, opacity and clip here apply to the group as a whole.
Op& Scene::group(float opacity, uint8_t blend, bool knockout, int clip) {
    Op op{Op::Group_Begin};
    op.opacity = opacity;
    op.blend = blend;
    op.knockout = knockout;
    op.clip = clip;
    ops.push_back(std::move(op));
    return ops.back();
}

void Scene::end() { ops.push_back(Op{Op::Group_End}); }

// Returns the index that an op's clip or another node's parent refers to. Since the parent must
// already have an index, parents come before their children in the list, which is the order in
// which scene_page hands them over. Passing -1 means no parent.
int Scene::clip(std::vector<Poly> paths, bool even_odd, int parent, const double* r) {
    Clip_Node n;
    n.paths = std::move(paths);
    n.even_odd = even_odd;
    n.parent = parent;
    if (r) {
        n.has_rect = true;
        std::copy(r, r + 4, n.rect);
    }
    clips.push_back(std::move(n));
    return (int)clips.size() - 1;
}

// Clips and pictures go in before the ops, in list order, because ops refer to them by index.
// Gives null if the prep cannot be made or if an op is refused; a page is never returned half
// built.
Page_GPU* scene_page(Renderer& r, const Scene& s) {
    Page_Prep* p = page_prep_new(r, s.paper);
    if (!p) return nullptr;
    // Adds the polygons one after another and returns the index of the first; the command then
    // names the run by first and count. An empty list gives 0, which is harmless next to a count
    // of 0.
    auto paths = [&](const std::vector<Poly>& polys) {
        uint32_t first = 0;
        for (size_t i = 0; i < polys.size(); ++i) {
            const uint32_t at = page_path(p, polys[i].data(), (int64_t)polys[i].size());
            if (i == 0) first = at;
        }
        return first;
    };
    for (const Clip_Node& n : s.clips) {
        const uint32_t first = paths(n.paths);
        page_clip(p, n.parent, first, (uint32_t)n.paths.size(), n.even_odd,
                  n.has_rect ? n.rect : nullptr);
    }
    for (const Picture& pic : s.pictures) {
        // Counts mip levels down to a longest side of 1. For 48 by 32 the sides are 48, 24, 12, 6,
        // 3, 1, which makes 6 levels.
        int64_t levels = 1;
        while ((std::max(pic.width, pic.height) >> levels) > 0) ++levels;
        Texture* t = texture_create(r, pic.width, pic.height, levels, format_b8g8r8a8_unorm);
        // The copy is one block, so it runs only if level 0 holds exactly width * height pixels
        // with no padding. The smaller levels are built afterwards, as they are derived from level
        // 0.
        if (t && t->cpu && t->cpu->levels[0].count == pic.width * pic.height) {
            std::memcpy(t->cpu->levels[0].pixels, pic.pixels.data(), pic.pixels.size() * 4);
            soft_texture_mips(t->cpu);
        }
        // Called once per picture and in order, to keep Op::image in step with the page's own
        // numbering.
        page_image(p, t, pic.themed, pic.smooth);
    }
    auto gradient = [&](const Paint& paint) {
        Gradient_Desc d;
        d.radial = paint.kind == Paint::Radial;
        std::copy(paint.geometry, paint.geometry + 6, d.geometry);
        std::copy(paint.matrix, paint.matrix + 6, d.matrix);
        d.extend_start = paint.extend_start, d.extend_end = paint.extend_end;
        // The description only points at the stops; they belong to the scene, which outlives the
        // call.
        d.stops = paint.stops.data();
        d.stop_count = (int64_t)paint.stops.size();
        return page_gradient(p, d);
    };
    for (const Op& op : s.ops) {
        Cmd c;
        c.blend = op.blend;
        c.clip = op.clip;
        c.has_rect = op.has_rect;
        std::copy(op.rect, op.rect + 4, c.rect);
        c.no_theme = op.no_theme;
        std::copy(op.paint.colour, op.paint.colour + 4, c.colour);
        c.even_odd = op.even_odd;
        const bool shaded = op.paint.kind != Paint::Solid;
        // With a gradient the colours come from the stops, so only the alpha slot of the command's
        // colour matters and it carries the opacity. A solid paint already has its alpha in the
        // colour.
        if (shaded) {
            c.gradient = gradient(op.paint);
            c.colour[3] = op.paint.opacity;
        }
        bool ok = true;
        switch (op.kind) {
        case Op::Fill:
            c.kind = shaded ? Cmd_Kind::Gradient_Fill : Cmd_Kind::Fill;
            c.first = paths(op.paths);
            c.count = (uint32_t)op.paths.size();
            ok = page_cmd(p, c);
            break;
        case Op::Stroke:
            c.kind = shaded ? Cmd_Kind::Gradient_Stroke : Cmd_Kind::Stroke;
            c.first = page_points(p, op.triangles.data(), (int64_t)op.triangles.size());
            // Counts points, not triangles: three for each triangle.
            c.count = (uint32_t)op.triangles.size();
            ok = page_cmd(p, c);
            break;
        case Op::Rect:
            c.kind = shaded ? Cmd_Kind::Gradient : Cmd_Kind::Rect_Fill;
            c.corners = page_quad(p, op.corners);
            ok = page_cmd(p, c);
            break;
        case Op::Mesh: {
            const uint32_t m = page_mesh(p, op.mesh.data(), (int64_t)op.mesh.size());
            // Set for every mesh, as a mesh op normally has a solid paint and the branch above
            // would not have passed its opacity on.
            c.colour[3] = op.paint.opacity;
            // With a shape present, first and count describe the shape and the mesh moves to
            // mesh_first and mesh_count. Without one, first and count are the mesh itself. Paths
            // win if both paths and triangles are set.
            if (!op.paths.empty()) {
                c.kind = Cmd_Kind::Mesh_Fill;
                c.first = paths(op.paths);
                c.count = (uint32_t)op.paths.size();
                c.mesh_first = m, c.mesh_count = (uint32_t)op.mesh.size();
            } else if (!op.triangles.empty()) {
                c.kind = Cmd_Kind::Mesh_Stroke;
                c.first = page_points(p, op.triangles.data(), (int64_t)op.triangles.size());
                c.count = (uint32_t)op.triangles.size();
                c.mesh_first = m, c.mesh_count = (uint32_t)op.mesh.size();
            } else {
                c.kind = Cmd_Kind::Mesh;
                c.first = m, c.count = (uint32_t)op.mesh.size();
            }
            ok = page_cmd(p, c);
            break;
        }
        case Op::Glyphs: {
            c.kind = Cmd_Kind::Glyphs;
            c.index = op.atlas;
            // Stays 0 for a text without visible glyphs, such as one made of spaces; the count is
            // then 0 too.
            c.first = 0;
            for (size_t i = 0; i < op.glyphs.size(); ++i) {
                const uint32_t at =
                    page_glyph(p, op.glyphs[i].corners, op.glyphs[i].uvs, op.glyphs[i].colour);
                if (i == 0) c.first = at;
            }
            // Each quad counts as six vertices, two triangles: three visible glyphs give 18.
            c.count = (uint32_t)(6 * op.glyphs.size());
            ok = page_cmd(p, c);
            break;
        }
        case Op::Image:
            c.kind = Cmd_Kind::Image;
            c.index = op.image;
            c.tinted = op.tinted;
            c.first = page_image_quad(p, op.corners, op.uvs);
            ok = page_cmd(p, c);
            break;
        case Op::Group_Begin:
            // Opacity and knockout are passed on for groups only. The blend and clip set above
            // hold for the group too.
            c.opacity = op.opacity;
            c.knockout = op.knockout;
            ok = page_group_begin(p, c);
            break;
        case Op::Group_End: ok = page_group_end(p); break;
        }
        // Drops everything prepared so far, so the caller has nothing to release after a null.
        if (!ok) {
            page_prep_free(p);
            return nullptr;
        }
    }
    return page_prep_finish(p);
}

namespace {

// Builds the text by plain appending. Commas and braces are the caller's job, and strings are not
// escaped, so keys must be simple names.
struct Json {
    std::string s;
    void num(double v) {
        char b[32];
        // Nine significant digits are enough to read a float back unchanged, so the reference
        // works from the same coordinates as the renderer.
        std::snprintf(b, sizeof b, "%.9g", v);
        s += b;
    }
    template <class T>
    void nums(const T* v, int n) {
        s += '[';
        for (int i = 0; i < n; ++i) {
            if (i) s += ',';
            num((double)v[i]);
        }
        s += ']';
    }
    void key(const char* k) {
        s += '"';
        s += k;
        s += "\":";
    }
    // Each polygon becomes one flat list of x and y in turn: box(0, 0, 2, 1) is written as
    // [[0,0,2,0,2,1,0,1]].
    void polys(const std::vector<Poly>& ps) {
        s += '[';
        for (size_t i = 0; i < ps.size(); ++i) {
            if (i) s += ',';
            s += '[';
            for (size_t j = 0; j < ps[i].size(); ++j) {
                if (j) s += ',';
                num(ps[i][j].x), s += ',', num(ps[i][j].y);
            }
            s += ']';
        }
        s += ']';
    }
};

// Indexed by an op's blend byte, so the order must follow the values of Blend.
const char* const blend_names[] = {"normal",  "multiply", "screen", "darken",
                                   "lighten", "replace",  "mask"};

// Writes every field for every kind of paint, so the reader can count on each key and choose by
// "kind". The colour is premultiplied; the stops are written as the case gave them.
void paint_json(Json& j, const Paint& p) {
    j.key("paint");
    j.s += '{';
    j.key("kind");
    j.s += p.kind == Paint::Solid    ? "\"solid\""
           : p.kind == Paint::Linear ? "\"linear\""
                                     : "\"radial\"";
    j.s += ',';
    j.key("colour");
    j.nums(p.colour, 4);
    j.s += ',';
    j.key("geometry");
    j.nums(p.geometry, 6);
    j.s += ',';
    j.key("matrix");
    j.nums(p.matrix, 6);
    j.s += ',';
    j.key("extend");
    j.s += p.extend_start ? "[true," : "[false,";
    j.s += p.extend_end ? "true]," : "false],";
    j.key("opacity");
    j.num(p.opacity);
    j.s += ',';
    j.key("stops");
    j.s += '[';
    for (size_t i = 0; i < p.stops.size(); ++i) {
        if (i) j.s += ',';
        // One stop is five numbers, the offset and then its colour: offset 0.5 with {1, 0.9, 0.2,
        // 1} gives [0.5,1,0.899999976,0.200000003,1].
        const float v[5] = {p.stops[i].offset, p.stops[i].rgba[0], p.stops[i].rgba[1],
                            p.stops[i].rgba[2], p.stops[i].rgba[3]};
        j.nums(v, 5);
    }
    j.s += "]}";
}

} // namespace

std::string scene_json(const Scene& s, const double transform[6], int64_t width, int64_t height,
                       const std::string& stem) {
    Json j;
    j.s = "{";
    j.key("width"), j.num((double)width), j.s += ',';
    j.key("height"), j.num((double)height), j.s += ',';
    j.key("transform"), j.nums(transform, 6), j.s += ',';
    j.key("paper"), j.nums(s.paper, 4), j.s += ',';
    j.key("clips");
    j.s += '[';
    for (size_t i = 0; i < s.clips.size(); ++i) {
        const Clip_Node& n = s.clips[i];
        if (i) j.s += ',';
        j.s += '{';
        j.key("paths"), j.polys(n.paths), j.s += ',';
        j.key("even_odd"), j.s += n.even_odd ? "true," : "false,";
        j.key("rect");
        if (n.has_rect) j.nums(n.rect, 4);
        else j.s += "null";
        j.s += ',';
        j.key("parent"), j.num(n.parent);
        j.s += '}';
    }
    j.s += "],";
    j.key("pictures");
    j.s += '[';
    for (size_t i = 0; i < s.pictures.size(); ++i) {
        const Picture& pic = s.pictures[i];
        const std::string file = stem + "-" + std::to_string(i) + ".raw";
        // Raw 32-bit pixels without a header, in the machine's byte order. The size is found only
        // in the JSON's width and height.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(pic.pixels.data()),
                   (std::streamsize)(pic.pixels.size() * 4));
        if (i) j.s += ',';
        j.s += "{\"file\":\"" + file + "\",";
        j.key("width"), j.num((double)pic.width), j.s += ',';
        j.key("height"), j.num((double)pic.height), j.s += '}';
    }
    j.s += "],";
    j.key("ops");
    j.s += '[';
    for (size_t i = 0; i < s.ops.size(); ++i) {
        const Op& op = s.ops[i];
        // Indexed by op.kind, so a new kind in Op needs its name added at the same place here.
        static const char* const kinds[] = {"fill",   "stroke", "rect",  "mesh",
                                            "glyphs", "image",  "group", "end"};
        if (i) j.s += ',';
        j.s += "{\"op\":\"";
        j.s += kinds[op.kind];
        j.s += "\",";
        j.key("blend");
        j.s += '"';
        // A value beyond the table becomes "other" instead of reading past its end.
        j.s += op.blend < 7 ? blend_names[op.blend] : "other";
        j.s += "\",";
        j.key("clip"), j.num(op.clip), j.s += ',';
        j.key("rect");
        if (op.has_rect) j.nums(op.rect, 4);
        else j.s += "null";
        j.s += ',';
        j.key("even_odd"), j.s += op.even_odd ? "true," : "false,";
        // Glyph ops put their outlines under the same key as fills, so the reference can treat
        // text as paths. The list is empty if the scene did not ask for outlines when the text was
        // added.
        j.key("paths"), j.polys(op.kind == Op::Glyphs ? op.outlines : op.paths), j.s += ',';
        // All triangles go into one flat list, so the reader takes the points three at a time.
        j.key("triangles"), j.polys({op.triangles}), j.s += ',';
        j.key("corners"), j.polys({Poly(op.corners, op.corners + 4)}), j.s += ',';
        j.key("uvs"), j.polys({Poly(op.uvs, op.uvs + 4)}), j.s += ',';
        j.key("mesh");
        j.s += '[';
        for (size_t k = 0; k < op.mesh.size(); ++k) {
            const UI_Vertex& v = op.mesh[k];
            // Vertex colours are scaled from bytes to 0..1: 255 becomes 1. They are written as
            // given, not premultiplied.
            const float e[6] = {v.pos.x,
                                v.pos.y,
                                v.color.r / 255.0f,
                                v.color.g / 255.0f,
                                v.color.b / 255.0f,
                                v.color.a / 255.0f};
            if (k) j.s += ',';
            j.nums(e, 6);
        }
        j.s += "],";
        j.key("image"), j.num(op.image), j.s += ',';
        j.key("tinted"), j.s += op.tinted ? "true," : "false,";
        j.key("knockout"), j.s += op.knockout ? "true," : "false,";
        j.key("opacity"), j.num(op.opacity), j.s += ',';
        paint_json(j, op.paint);
        j.s += '}';
    }
    j.s += "]}";
    return j.s;
}

// Makes the whole target visible under the given transform. What is not set here keeps the
// defaults of Page_View.
Page_View view_of(const double transform[6], int64_t width, int64_t height) {
    Page_View v;
    std::copy(transform, transform + 6, v.transform);
    v.size[0] = v.visible_max[0] = (float)width;
    v.size[1] = v.visible_max[1] = (float)height;
    return v;
}

std::vector<uint32_t> draw_page(Renderer& r, const Page_GPU* page, const Page_View& view,
                                int64_t width, int64_t height, uint32_t ground) {
    // Every pixel starts as ground, so the page is drawn over that colour.
    std::vector<uint32_t> px((size_t)(width * height), ground);
    Atlas_Entry atlases[8] = {};
    int64_t n = 0;
    for (Glyph_Atlas* a : r.atlases) {
        if (n == 8) break;
        // An atlas without a texture still takes up a slot. Skipping it would shift the later
        // ones, and Op::atlas would then point at the wrong entry.
        atlases[n++] = a && a->texture ? Atlas_Entry{a->texture->cpu, a->distance_range, a->kind}
                                       : Atlas_Entry{};
    }
    soft_page_draw(r, page, view, Pixel_Target{px.data(), width, 0, 0, width, height}, atlases, n);
    return px;
}

// Gives a braced list a type, so that cases can write stops in place as an argument.
std::vector<Gradient_Stop> stops(std::initializer_list<Gradient_Stop> s) { return s; }

// A smooth picture: a colour ramp with a soft disc, premultiplied.
Picture picture(int64_t w, int64_t h) {
    Picture p;
    p.width = w, p.height = h;
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            // Distance from the centre in units of half the width, so 1 is reached at the left and
            // right edges.
            const double d = std::hypot(x - w / 2.0, y - h / 2.0) / (w / 2.0);
            // Opaque up to d = 0.3, then falling evenly until it stays at 0.35 from d = 0.95 on.
            const double a = std::clamp(1.3 - d, 0.35, 1.0);
            // Both colour ramps are multiplied by alpha, which keeps them from exceeding it. Width
            // and height must be at least 2, since the ramps divide by w - 1 and h - 1.
            const uint32_t r = (uint32_t)(255 * a * x / (w - 1)),
                           g = (uint32_t)(255 * a * y / (h - 1));
            const uint32_t b = (uint32_t)(200 * a), al = (uint32_t)(255 * a + 0.5);
            // Alpha sits in the top byte and blue in the lowest, which a little-endian machine
            // stores as b, g, r, a, the layout of the texture made in scene_page. Pixels go in row
            // by row.
            p.pixels.push_back(al << 24 | r << 16 | g << 8 | b);
        }
    return p;
}

namespace {

// Colour bars under the blend and group cases.
void bars(Scene& s) {
    const float c[6][3] = {{0.9f, 0.2f, 0.2f},   {0.2f, 0.8f, 0.3f}, {0.2f, 0.4f, 0.9f},
                           {0.95f, 0.85f, 0.2f}, {0.1f, 0.1f, 0.1f}, {0.6f, 0.6f, 0.6f}};
    // Six bars, each 100 wide and touching the next, cover x from 20 to 620.
    for (int i = 0; i < 6; ++i)
        s.rect(20 + 100.0f * i, 20, 120 + 100.0f * i, 460, solid(c[i][0], c[i][1], c[i][2]));
}

// A page under a theme: text, a picture, shapes in Multiply and Screen, one left untouched.
void themed(Scene& s, Sdf_Atlas* atlas) {
    bars(s);
    s.text(atlas, 0, 40, 120, 80, "Ink", UI_Rgba8{0, 0, 0, 255});
    s.fill({circle(200, 300, 110)}, solid(0.9f, 0.3f, 0.2f), false, (uint8_t)Blend::Multiply);
    s.fill({circle(420, 300, 110)}, solid(0.2f, 0.6f, 0.9f), false, (uint8_t)Blend::Screen);
    s.rect(460, 60, 600, 160, solid(0.95f, 0.8f, 0.1f)).no_theme = true;
    s.pictures.push_back(picture(48, 32));
    s.pictures.back().themed = true;
    // Index 0 holds because this is the scene's first picture. The box is 144 by 96, three times
    // its size.
    s.image(0, 260, 60, 404, 156);
}

// Each entry is a name and a builder, then optionally a transform and a theme; left out, these
// keep their defaults. In "turned" the matrix leaves the middle in place: for x, 1.3856406 * 320 -
// 0.8 * 240 + 68.6 is about 320.
const Page_Case cases[] = {
    {"fills",
     [](Scene& s, Sdf_Atlas*) {
         s.fill({star(170, 170, 140, 55, 5)}, solid(0.85f, 0.2f, 0.15f), true);
         s.fill({star(450, 200, 150, 60, 7)}, solid(0.15f, 0.3f, 0.8f), false);
         // Both circles run the same way round, so it is the even-odd rule that leaves the hole;
         // by winding the disc would be solid.
         s.fill({circle(330, 340, 110), circle(330, 340, 60)}, solid(0.1f, 0.7f, 0.3f, 0.6f), true);
     }},
    {"strokes",
     [](Scene& s, Sdf_Atlas*) {
         s.stroke({{40, 400}, {140, 120}, {240, 400}, {340, 120}, {440, 400}}, false, 18,
                  solid(0.2f, 0.2f, 0.25f), 1, 1);
         s.stroke(box(80, 80, 560, 300), true, 10, solid(0.9f, 0.4f, 0.1f, 0.7f), 0, 0);
         s.stroke(circle(500, 360, 80), true, 6, solid(0.1f, 0.5f, 0.9f), 0, 2);
     }},
    {"rects",
     [](Scene& s, Sdf_Atlas*) {
         for (int i = 0; i < 4; ++i)
             for (int j = 0; j < 3; ++j)
                 s.rect(30 + 140.0f * i, 30 + 130.0f * j, 130 + 140.0f * i, 130 + 130.0f * j,
                        solid(0.2f + 0.2f * i, 0.9f - 0.3f * j, 0.5f));
         // Half a pixel high, so it can cover its row only in part.
         s.rect(20, 200, 620, 200.5f, solid(0, 0, 0));
         // Edges fall inside pixels: the outer columns are covered by 0.75 and the outer rows by
         // half.
         s.rect(100.25f, 90.5f, 540.75f, 150.5f, solid(0.3f, 0.1f, 0.6f, 0.5f));
         const Vec2 turned[4] = {{320, 250}, {470, 330}, {400, 460}, {250, 380}};
         s.quad(turned, solid(0.95f, 0.75f, 0.1f));
     }},
    {"linear",
     [](Scene& s, Sdf_Atlas*) {
         s.rect(20, 20, 620, 140,
                linear(60, 0, 580, 0,
                       stops({{0, {0.9f, 0.1f, 0.1f, 1}},
                              {0.5f, {1, 0.9f, 0.2f, 1}},
                              {1, {0.1f, 0.3f, 0.9f, 1}}})));
         Paint bare = linear(80, 200, 300, 420, stops({{0, {0, 0, 0, 1}}, {1, {1, 1, 1, 1}}}));
         bare.extend_start = bare.extend_end = false;
         s.fill({star(190, 310, 150, 70, 6)}, bare);
         // Turned by the gradient's own matrix, half transparent.
         Paint turned =
             linear(0, 0, 100, 0, stops({{0, {0.1f, 0.6f, 0.2f, 1}}, {1, {0.9f, 0.2f, 0.8f, 1}}}));
         // Sends the axis from (0, 0)-(100, 0) to (420, 180)-(500, 260), a turn of 45 degrees with
         // some enlargement.
         const double m[6] = {0.8, 0.8, -0.8, 0.8, 420, 180};
         std::copy(m, m + 6, turned.matrix);
         turned.opacity = 0.75f;
         s.fill({circle(480, 330, 130)}, turned);
     }},
    {"radial",
     [](Scene& s, Sdf_Atlas*) {
         s.fill({circle(160, 160, 130)}, radial(160, 160, 0, 160, 160, 130,
                                                stops({{0, {1, 1, 0.8f, 1}},
                                                       {0.6f, {0.9f, 0.4f, 0.1f, 1}},
                                                       {1, {0.3f, 0, 0.2f, 1}}})));
         s.rect(330, 30, 620, 300,
                radial(430, 130, 10, 480, 170, 150,
                       stops({{0, {0.1f, 0.2f, 0.9f, 1}}, {1, {0.9f, 0.9f, 1, 1}}})));
         // The centres are 180 apart with radii 20 and 60, so neither circle contains the other
         // and the colours sweep out a cone. With both extends off, the rest of the rect stays
         // unpainted.
         Paint cone = radial(120, 380, 20, 300, 380, 60,
                             stops({{0, {0.9f, 0.1f, 0.5f, 1}}, {1, {0.2f, 0.9f, 0.6f, 1}}}));
         cone.extend_start = cone.extend_end = false;
         s.rect(20, 310, 620, 460, cone);
     }},
    {"gradient_strokes",
     [](Scene& s, Sdf_Atlas*) {
         s.stroke(
             {{40, 80}, {600, 80}, {320, 420}}, true, 28,
             linear(40, 0, 600, 0, stops({{0, {0.9f, 0.2f, 0.1f, 1}}, {1, {0.1f, 0.2f, 0.9f, 1}}})),
             1, 1);
         Paint p = radial(320, 250, 0, 320, 250, 120,
                          stops({{0, {1, 1, 1, 1}}, {1, {0.1f, 0.5f, 0.3f, 1}}}));
         p.opacity = 0.7f;
         s.rect(200, 160, 440, 340, p);
     }},
    {"meshes",
     [](Scene& s, Sdf_Atlas*) {
         // Two triangles share the edge from (330, 40) to (60, 300) with equal colours at its
         // ends, so the colour runs on across it.
         s.mesh({vertex(30, 30, 255, 0, 0), vertex(330, 40, 0, 255, 0), vertex(60, 300, 0, 0, 255),
                 vertex(330, 40, 0, 255, 0), vertex(320, 290, 255, 255, 0),
                 vertex(60, 300, 0, 0, 255)});
         Op& m = s.mesh({vertex(340, 200, 20, 20, 20), vertex(640, 180, 250, 250, 250),
                         vertex(480, 480, 200, 40, 120)});
         // Turns the bare mesh into one seen through the circle. It is set before the next mesh is
         // added, while m still refers to this op.
         m.paths = {circle(480, 320, 130)};
         s.mesh({vertex(40, 330, 0, 120, 200), vertex(300, 340, 240, 240, 40),
                 vertex(160, 470, 40, 200, 80)},
                0.6f);
     }},
    {"glyphs",
     [](Scene& s, Sdf_Atlas* atlas) {
         s.text(atlas, 0, 40, 150, 96, "Kiv", UI_Rgba8{30, 30, 40, 255});
         s.text(atlas, 0, 60, 330, 72, "of", UI_Rgba8{20, 70, 200, 255});
     }},
    {"pictures",
     [](Scene& s, Sdf_Atlas*) {
         s.pictures.push_back(picture(48, 32));
         s.image(0, 40, 40, 88, 72);    // its own size, on whole pixels
         s.image(0, 140, 40, 380, 200); // five times
         Op& stencil = s.image(0, 420, 60, 612, 188);
         stencil.tinted = true;
         stencil.paint = solid(0.1f, 0.5f, 0.2f, 0.9f);
         Op& faded = s.image(0, 60, 250, 300, 410);
         faded.paint = solid(1, 1, 1, 0.5f);
     }},
    {"groups",
     [](Scene& s, Sdf_Atlas*) {
         bars(s);
         // The circles overlap and are opaque inside the group, so the second hides the first
         // there and the result is faded once. Fading each circle separately would let the first
         // show through.
         s.group(0.5f);
         s.fill({circle(200, 240, 120)}, solid(0.05f, 0.05f, 0.05f));
         s.fill({circle(300, 240, 120)}, solid(0.95f, 0.95f, 0.95f));
         s.end();
         s.group(1, (uint8_t)Blend::Multiply);
         s.fill({star(480, 200, 130, 60, 5)}, solid(0.5f, 0.9f, 0.9f));
         s.group(0.8f, (uint8_t)Blend::Screen);
         s.rect(400, 320, 600, 440, solid(0.2f, 0.2f, 0.8f));
         s.end();
         // Closes the Multiply group; the end() before it closed the Screen group nested inside.
         s.end();
     }},
    {"knockout",
     [](Scene& s, Sdf_Atlas*) {
         bars(s);
         // In a knockout group the second circle replaces the first where they overlap instead of
         // blending over it.
         s.group(1, 0, true);
         s.fill({circle(250, 240, 150)}, solid(0.9f, 0.1f, 0.2f, 0.6f));
         s.fill({circle(400, 240, 150)}, solid(0.1f, 0.2f, 0.9f, 0.5f));
         s.end();
     }},
    {"clips",
     [](Scene& s, Sdf_Atlas*) {
         const int round = s.clip({circle(200, 200, 150)}, false);
         for (int i = 0; i < 8; ++i)
             s.rect(40 + 40.0f * i, 40, 60 + 40.0f * i, 360, solid(0.2f, 0.3f, 0.8f)).clip = round;
         const double r[4] = {300, 100, 600, 440};
         // The inner clip call is an argument, so it runs first: round is 0, the circle with the
         // rect becomes 1, and the star, with 1 as its parent, becomes 2.
         const int starred = s.clip({star(450, 270, 170, 80, 5)}, true,
                                    s.clip({circle(450, 270, 165)}, false, -1, r));
         s.rect(280, 80, 620, 460, solid(0.9f, 0.5f, 0.1f)).clip = starred;
         const double only[4] = {40, 380, 260, 460};
         const int rect_only = s.clip({}, false, round, only);
         s.rect(0, 300, 640, 480, solid(0.1f, 0.6f, 0.3f)).clip = rect_only;
         const int ring = s.clip({circle(520, 90, 70), circle(520, 90, 35)}, true);
         // The clip is set on the group, so it cuts the finished group and not the rect inside.
         s.group(0.7f, 0, false, ring);
         s.rect(440, 10, 600, 170, solid(0.6f, 0.1f, 0.6f));
         s.end();
     }},
    {"blends",
     [](Scene& s, Sdf_Atlas*) {
         bars(s);
         const Blend modes[] = {Blend::Multiply, Blend::Screen,  Blend::Darken,
                                Blend::Lighten,  Blend::Replace, Blend::Mask};
         for (int i = 0; i < 6; ++i) {
             const float y = 40 + 70.0f * i;
             // The last two modes, Replace and Mask, are drawn at half alpha, the others opaque.
             const float a = i >= 4 ? 0.5f : 1;
             s.fill({box(40, y, 400, y + 55)}, solid(0.3f + 0.1f * i, 0.6f, 0.9f - 0.1f * i, a),
                    false, (uint8_t)modes[i]);
             s.fill({circle(500, y + 28, 33)}, solid(0.9f - 0.1f * i, 0.3f, 0.2f + 0.1f * i, a),
                    false, (uint8_t)modes[i]);
         }
     }},
    {"turned", // by 30 degrees and enlarged 1.6 times about the middle: the paper's edges lie
               // outside
     [](Scene& s, Sdf_Atlas* atlas) {
         s.rect(200, 150, 360, 250,
                linear(200, 0, 360, 0,
                       stops({{0, {0.9f, 0.3f, 0.1f, 1}}, {1, {0.2f, 0.3f, 0.9f, 1}}})));
         s.fill({star(260, 310, 45, 20, 5)}, solid(0.1f, 0.6f, 0.3f));
         s.rect(380, 160, 430, 300, solid(0.2f, 0.2f, 0.2f));
         s.text(atlas, 0, 310, 330, 40, "Tp", UI_Rgba8{160, 20, 20, 255});
     },
     {1.3856406, 0.8, -0.8, 1.3856406, 68.6, -348.5}},
    {"theme_map",
     themed,
     {1, 0, 0, 1, 0, 0},
     {Theme_Mode::Map, {0.1f, 0.12f, 0.15f}, {0.9f, 0.85f, 0.7f}, 0}},
    {"theme_invert",
     themed,
     {1, 0, 0, 1, 0, 0},
     {Theme_Mode::Invert, {0.12f, 0.12f, 0.14f}, {0.95f, 0.95f, 0.9f}, 0.2f}},
};

} // namespace

// The span points at the static table, so it stays valid for the whole run.
std::span<const Page_Case> page_cases() { return cases; }

} // namespace page_test
