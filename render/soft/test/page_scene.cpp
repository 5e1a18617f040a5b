// Scenes: shapes and text made into display lists, and the same scene written out for the
// reference (one JSON object; cairo's own operators named per command).
#include "render/soft/test/page_scene.h"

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

Paint solid(float r, float g, float b, float a) {
    Paint p;
    p.colour[0] = r * a, p.colour[1] = g * a, p.colour[2] = b * a, p.colour[3] = a;
    return p;
}

Paint linear(float x0, float y0, float x1, float y1, std::vector<Gradient_Stop> stops) {
    Paint p;
    p.kind = Paint::Linear;
    p.geometry[0] = x0, p.geometry[1] = y0, p.geometry[2] = x1, p.geometry[3] = y1;
    p.stops = std::move(stops);
    return p;
}

Paint radial(float cx0, float cy0, float r0, float cx1, float cy1, float r1,
             std::vector<Gradient_Stop> stops) {
    Paint p;
    p.kind = Paint::Radial;
    const float g[6] = {cx0, cy0, r0, cx1, cy1, r1};
    std::copy(g, g + 6, p.geometry);
    p.stops = std::move(stops);
    return p;
}

Poly circle(float cx, float cy, float r, int steps) {
    Poly p;
    for (int i = 0; i < steps; ++i) {
        const double a = 2 * M_PI * i / steps;
        p.push_back({cx + r * (float)std::cos(a), cy + r * (float)std::sin(a)});
    }
    return p;
}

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

Op& Scene::fill(std::vector<Poly> paths, Paint p, bool even_odd, uint8_t blend) {
    Op op{Op::Fill};
    op.paths = std::move(paths);
    op.paint = std::move(p);
    op.even_odd = even_odd;
    op.blend = blend;
    ops.push_back(std::move(op));
    return ops.back();
}

Op& Scene::stroke(const Poly& line, bool closed, float width, Paint p, uint8_t cap, uint8_t join) {
    Op op{Op::Stroke};
    base::Array<Vec2> tris;
    stroke_polyline(line.data(), (int64_t)line.size(), closed,
                    Stroke_Style{width, cap, join, 0, 4, 0.1f}, tris);
    op.triangles.assign(tris.begin(), tris.end());
    base::array_free(tris);
    op.line = line;
    op.closed = closed;
    op.width = width;
    op.cap = cap, op.join = join;
    op.paint = std::move(p);
    ops.push_back(std::move(op));
    return ops.back();
}

Op& Scene::rect(float x0, float y0, float x1, float y1, Paint p) {
    const Vec2 c[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    return quad(c, std::move(p));
}

Op& Scene::quad(const Vec2 corners[4], Paint p) {
    Op op{Op::Rect};
    std::copy(corners, corners + 4, op.corners);
    op.paint = std::move(p);
    ops.push_back(std::move(op));
    return ops.back();
}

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
    auto map = [&](pdf::Point q) { return Vec2{x + q.x * px, y - q.y * px}; };
    int64_t k = 0;
    Poly cur;
    for (pdf::Path_Verb v : path.verbs) {
        switch (v) {
        case pdf::Path_Verb::Move:
            if (cur.size() > 2) out.push_back(cur);
            cur.assign(1, map(path.points[k++]));
            break;
        case pdf::Path_Verb::Line: cur.push_back(map(path.points[k++])); break;
        case pdf::Path_Verb::Cubic: {
            const Vec2 a = cur.empty() ? Vec2{x, y} : cur.back();
            const Vec2 b = map(path.points[k]), c = map(path.points[k + 1]),
                       d = map(path.points[k + 2]);
            k += 3;
            for (int i = 1; i <= 32; ++i) {
                const float t = (float)i / 32, u = 1 - t;
                cur.push_back(
                    {u * u * u * a.x + 3 * u * u * t * b.x + 3 * u * t * t * c.x + t * t * t * d.x,
                     u * u * u * a.y + 3 * u * u * t * b.y + 3 * u * t * t * c.y +
                         t * t * t * d.y});
            }
            break;
        }
        case pdf::Path_Verb::Close: break;
        }
    }
    if (cur.size() > 2) out.push_back(cur);
}

} // namespace

Op& Scene::text(Sdf_Atlas* atlas, int atlas_index, float x, float y, float px, const char* text,
                UI_Rgba8 colour) {
    Op op{Op::Glyphs};
    op.atlas = atlas_index;
    op.px = px;
    for (const char* c = text; *c; ++c) {
        const pdf::Font_Advance adv = pdf::font_advance(atlas->font, (uint8_t)*c);
        const Atlas_Glyph* g = sdf_atlas_glyph(atlas, adv.gid);
        if (g && !g->empty) {
            Glyph_Quad q;
            const float x0 = x + g->x0 * px, y0 = y + g->y0 * px, x1 = x + g->x1 * px,
                        y1 = y + g->y1 * px;
            const Vec2 corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
            const Vec2 uvs[4] = {g->uv0, {g->uv1.x, g->uv0.y}, g->uv1, {g->uv0.x, g->uv1.y}};
            std::copy(corners, corners + 4, q.corners);
            std::copy(uvs, uvs + 4, q.uvs);
            q.colour = colour;
            op.glyphs.push_back(q);
            op.gids.push_back(adv.gid);
            op.pens.push_back({x, y});
            const pdf::Glyph* o =
                outlines ? pdf::font_glyph(atlas->font, adv.gid, (uint8_t)*c) : nullptr;
            if (o) outline_of(o->path, x, y, px, op.outlines);
        }
        x += (float)adv.advance * px;
    }
    op.paint = solid(colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, colour.a / 255.0f);
    ops.push_back(std::move(op));
    return ops.back();
}

Op& Scene::image(int picture, float x0, float y0, float x1, float y1) {
    Op op{Op::Image};
    op.image = picture;
    const Vec2 c[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    const Vec2 uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    std::copy(c, c + 4, op.corners);
    std::copy(uv, uv + 4, op.uvs);
    op.paint = solid(1, 1, 1, 1);
    ops.push_back(std::move(op));
    return ops.back();
}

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

Page_GPU* scene_page(Renderer& r, const Scene& s) {
    Page_Prep* p = page_prep_new(r, s.paper);
    if (!p) return nullptr;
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
        int64_t levels = 1;
        while ((std::max(pic.width, pic.height) >> levels) > 0) ++levels;
        Texture* t = texture_create(r, pic.width, pic.height, levels, format_b8g8r8a8_unorm);
        if (t && t->cpu && t->cpu->levels[0].count == pic.width * pic.height) {
            std::memcpy(t->cpu->levels[0].pixels, pic.pixels.data(), pic.pixels.size() * 4);
            soft_texture_mips(t->cpu);
        }
        page_image(p, t, pic.themed, pic.smooth);
    }
    auto gradient = [&](const Paint& paint) {
        Gradient_Desc d;
        d.radial = paint.kind == Paint::Radial;
        std::copy(paint.geometry, paint.geometry + 6, d.geometry);
        std::copy(paint.matrix, paint.matrix + 6, d.matrix);
        d.extend_start = paint.extend_start, d.extend_end = paint.extend_end;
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
            c.colour[3] = op.paint.opacity;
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
            c.first = 0;
            for (size_t i = 0; i < op.glyphs.size(); ++i) {
                const uint32_t at =
                    page_glyph(p, op.glyphs[i].corners, op.glyphs[i].uvs, op.glyphs[i].colour);
                if (i == 0) c.first = at;
            }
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
            c.opacity = op.opacity;
            c.knockout = op.knockout;
            ok = page_group_begin(p, c);
            break;
        case Op::Group_End: ok = page_group_end(p); break;
        }
        if (!ok) {
            page_prep_free(p);
            return nullptr;
        }
    }
    return page_prep_finish(p);
}

namespace {

struct Json {
    std::string s;
    void num(double v) {
        char b[32];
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

const char* const blend_names[] = {"normal",  "multiply", "screen", "darken",
                                   "lighten", "replace",  "mask"};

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
        static const char* const kinds[] = {"fill",   "stroke", "rect",  "mesh",
                                            "glyphs", "image",  "group", "end"};
        if (i) j.s += ',';
        j.s += "{\"op\":\"";
        j.s += kinds[op.kind];
        j.s += "\",";
        j.key("blend");
        j.s += '"';
        j.s += op.blend < 7 ? blend_names[op.blend] : "other";
        j.s += "\",";
        j.key("clip"), j.num(op.clip), j.s += ',';
        j.key("rect");
        if (op.has_rect) j.nums(op.rect, 4);
        else j.s += "null";
        j.s += ',';
        j.key("even_odd"), j.s += op.even_odd ? "true," : "false,";
        j.key("paths"), j.polys(op.kind == Op::Glyphs ? op.outlines : op.paths), j.s += ',';
        j.key("triangles"), j.polys({op.triangles}), j.s += ',';
        j.key("corners"), j.polys({Poly(op.corners, op.corners + 4)}), j.s += ',';
        j.key("uvs"), j.polys({Poly(op.uvs, op.uvs + 4)}), j.s += ',';
        j.key("mesh");
        j.s += '[';
        for (size_t k = 0; k < op.mesh.size(); ++k) {
            const UI_Vertex& v = op.mesh[k];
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

Page_View view_of(const double transform[6], int64_t width, int64_t height) {
    Page_View v;
    std::copy(transform, transform + 6, v.transform);
    v.size[0] = v.visible_max[0] = (float)width;
    v.size[1] = v.visible_max[1] = (float)height;
    return v;
}

std::vector<uint32_t> draw_page(Renderer& r, const Page_GPU* page, const Page_View& view,
                                int64_t width, int64_t height, uint32_t ground) {
    std::vector<uint32_t> px((size_t)(width * height), ground);
    Atlas_Entry atlases[8] = {};
    int64_t n = 0;
    for (Glyph_Atlas* a : r.atlases) {
        if (n == 8) break;
        atlases[n++] = a && a->texture ? Atlas_Entry{a->texture->cpu, a->distance_range, a->kind}
                                       : Atlas_Entry{};
    }
    soft_page_draw(r, page, view, Pixel_Target{px.data(), width, 0, 0, width, height}, atlases, n);
    return px;
}

} // namespace page_test
