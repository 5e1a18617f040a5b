// Helpers of the view's tests.
#include "term/draw/test/draw_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kivopdf/pdf/truetype.h"

namespace drawtest {

// The font file is read and parsed once, on the first call, into a static buffer that lives as
// long as the program. A file that cannot be opened or parsed gives null, and that null is kept
// too, so later calls do not try again.
pdf::Font* mono_font() {
    static pdf::Font* font = [] {
        FILE* f = std::fopen(mono_path, "rb");
        if (!f) return (pdf::Font*)nullptr;
        static std::vector<uint8_t> kept;
        auto* bytes = &kept;
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            bytes->insert(bytes->end(), buf, buf + n);
        std::fclose(f);
        pdf::TT_Font* tt = pdf::tt_parse(*bytes).value_or(nullptr);
        return tt ? pdf::font_from_tt(tt) : nullptr;
    }();
    return font;
}

// Builds one row of the 94 characters 0x21 to 0x7E, each plain and then bold, so 188 cells. The
// row build collects glyph requests in the batch, and the batch is freed only after the glyph
// cycle has used them.
termdraw::Glyph_Host* new_warm_host() {
    auto* h = new termdraw::Glyph_Host;
    termdraw::Term_View v;
    view_9x18(v, mono_font());
    v.glyphs = h;
    std::vector<term::Cell> cells;
    for (int c = 0x21; c < 0x7F; ++c) {
        term::Cell cell;
        cell.cp = c;
        cells.push_back(cell);
        cell.attrs = term::Bold;
        cells.push_back(cell);
    }
    termdraw::Row_Batch rb;
    termdraw::row_build(v, rb, {}, cells.data(), int64_t(cells.size()), {});
    termdraw::glyph_cycle(h, {rb.batch.glyph_reqs.data, size_t(rb.batch.glyph_reqs.len)});
    render::ui_batch_free(rb.batch);
    return h;
}

termdraw::Glyph_Host* warm_host() {
    static termdraw::Glyph_Host* host = new_warm_host();
    return host;
}

// The area is the cell grid plus 16 each way: 80 by 24 cells give 736 by 448.
Split::Split(int cols, int rows, int64_t scrollback, bool glyphs)
    : place{0, 0, float(cols * 9 + 16), float(rows * 18 + 16), 8, true, true} {
    term::Session_Config c;
    c.bare = true;
    c.cols = cols;
    c.rows = rows;
    c.scrollback_lines = scrollback;
    s = term::session_start(c).session;
    view_9x18(v, mono_font());
    if (glyphs) v.glyphs = warm_host();
}

Split::~Split() {
    render::ui_batch_free(out);
    term::snapshot_free(snap);
    term::session_free(s);
}

// Repeats the snapshot until it succeeds, so the next draw sees these bytes.
void Split::feed(std::string_view bytes) {
    term::parse(*s, bytes);
    while (!term::session_snapshot(*s, snap)) {}
}

bool Split::draw() {
    render::ui_batch_reset(out, 2000, 2000);
    return termdraw::view_draw_split(v, out, snap, place);
}

void view_9x18(termdraw::Term_View& v, pdf::Font* font) {
    v.font = font;
    v.colours = termdraw::theme_plain();
    v.metrics = pdf::Font_Metrics{15, 9, 18, 14, 1, 16};
}

// Twice the signed area of the triangle a, b, (x, y): zero on the line, with the sign telling the
// side. For a (0,0), b (2,0) and the point (0,3) it is 6.
static float edge(render::Vec2 a, render::Vec2 b, float x, float y) {
    return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
}

// Alpha is summed, not blended, so overlapping triangles can pass 1, and a pixel centre exactly on
// a shared edge counts for both.
Coverage rasterise(const render::UI_Batch& b, int width, int height) {
    Coverage c;
    c.width = width;
    c.height = height;
    c.alpha.assign(size_t(width * height), 0);
    for (const render::UI_Cmd& cmd : b.cmds) {
        if (render::ui_cmd_kind(cmd) != render::UI_Cmd_Kind::Mesh) continue;
        // One or two leftover vertices are ignored: a count of 7 gives two triangles.
        for (uint32_t i = cmd.first; i + 2 < cmd.first + cmd.count; i += 3) {
            render::Vec2 p0 = b.verts[i].pos, p1 = b.verts[i + 1].pos, p2 = b.verts[i + 2].pos;
            float area = edge(p0, p1, p2.x, p2.y);
            // With three equal corners every edge value is 0, which would cover every pixel.
            if (area == 0) continue;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    float px = float(x) + 0.5f, py = float(y) + 0.5f;
                    float e0 = edge(p0, p1, px, py), e1 = edge(p1, p2, px, py),
                          e2 = edge(p2, p0, px, py);
                    // Either winding is accepted.
                    bool in = area > 0 ? (e0 >= 0 && e1 >= 0 && e2 >= 0)
                                       : (e0 <= 0 && e1 <= 0 && e2 <= 0);
                    if (in) c.alpha[size_t(y * width + x)] += float(b.verts[i].color.a) / 255.0f;
                }
        }
    }
    return c;
}

Box mesh_bounds(const render::UI_Batch& b) {
    // A batch without vertices keeps these inverted bounds.
    Box r{1e9f, 1e9f, -1e9f, -1e9f};
    for (const render::UI_Vertex& v : b.verts) {
        r.x0 = std::min(r.x0, v.pos.x);
        r.y0 = std::min(r.y0, v.pos.y);
        r.x1 = std::max(r.x1, v.pos.x);
        r.y1 = std::max(r.y1, v.pos.y);
    }
    return r;
}

} // namespace drawtest
