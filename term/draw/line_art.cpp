// The character of one cell. Box drawing, block elements, braille and the powerline
// separators are geometry computed from the cell's size, so lines meet across cells whatever
// the font; every other character is a glyph of the font chain fitted into its cell, or, for
// clusters and emoji, text fitted the same way.
// Covered by term/draw/test/line_art_test.cpp.
#include <cmath>
#include <numbers>

#include "kivopdf/pdf/script_fallback.h"
#include "render/ui/text/ui_text.h"
#include "term/draw/view.h"

namespace termdraw {

namespace {

// Up, right, down, left per code point of U+2500..U+257F: 0 none, 1 light, 2 heavy, 3 double;
// 0 for the diagonals, which are drawn on their own.
constexpr uint16_t box_table[128] = {
    0x0101, 0x0202, 0x1010, 0x2020, 0x0101, 0x0202, 0x1010, 0x2020, // 2500
    0x0101, 0x0202, 0x1010, 0x2020, 0x0110, 0x0210, 0x0120, 0x0220, // 2508
    0x0011, 0x0012, 0x0021, 0x0022, 0x1100, 0x1200, 0x2100, 0x2200, // 2510
    0x1001, 0x1002, 0x2001, 0x2002, 0x1110, 0x1210, 0x2110, 0x1120, // 2518
    0x2120, 0x2210, 0x1220, 0x2220, 0x1011, 0x1012, 0x2011, 0x1021, // 2520
    0x2021, 0x2012, 0x1022, 0x2022, 0x0111, 0x0112, 0x0211, 0x0212, // 2528
    0x0121, 0x0122, 0x0221, 0x0222, 0x1101, 0x1102, 0x1201, 0x1202, // 2530
    0x2101, 0x2102, 0x2201, 0x2202, 0x1111, 0x1112, 0x1211, 0x1212, // 2538
    0x2111, 0x1121, 0x2121, 0x2112, 0x2211, 0x1122, 0x1221, 0x2212, // 2540
    0x1222, 0x2122, 0x2221, 0x2222, 0x0101, 0x0202, 0x1010, 0x2020, // 2548
    0x0303, 0x3030, 0x0310, 0x0130, 0x0330, 0x0013, 0x0031, 0x0033, // 2550
    0x1300, 0x3100, 0x3300, 0x1003, 0x3001, 0x3003, 0x1310, 0x3130, // 2558
    0x3330, 0x1013, 0x3031, 0x3033, 0x0313, 0x0131, 0x0333, 0x1303, // 2560
    0x3101, 0x3303, 0x1313, 0x3131, 0x3333, 0x0110, 0x0011, 0x1001, // 2568
    0x1100, 0x0000, 0x0000, 0x0000, 0x0001, 0x1000, 0x0100, 0x0010, // 2570
    0x0002, 0x2000, 0x0200, 0x0020, 0x0201, 0x1020, 0x0102, 0x2010, // 2578
};

int dash_count(uint32_t cp) {
    if (cp >= 0x2504 && cp <= 0x2507) return 3;
    if (cp >= 0x2508 && cp <= 0x250B) return 4;
    if (cp >= 0x254C && cp <= 0x254F) return 2;
    return 0;
}

constexpr uint8_t quarter_masks[10] = {0x04, 0x08, 0x01, 0x0D, 0x09, 0x07, 0x0B, 0x02, 0x06, 0x0E};
constexpr uint8_t braille_at[8][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 0},
                                      {1, 1}, {1, 2}, {0, 3}, {1, 3}};

float rnd(float v) { return std::round(v); } // halves away from zero

void box_lines(render::UI_Batch& b, uint32_t cp, float x, float w, float h, float lw, UI_Color c) {
    uint16_t e = box_table[cp - 0x2500];
    int up = e >> 12 & 0xF, right = e >> 8 & 0xF, down = e >> 4 & 0xF, left = e & 0xF;
    int d = dash_count(cp);
    float hw = 2 * lw;
    float cx = std::floor(x + (w - lw) / 2), cy = std::floor((h - lw) / 2);
    auto hhalf = [&](int weight, float x0, float x1) {
        if (weight == 0) return;
        if (weight == 3) {
            hline_dashed(b, d, x0, x1, cy - lw, lw, c);
            hline_dashed(b, d, x0, x1, cy + lw, lw, c);
            return;
        }
        float v = weight == 2 ? hw : lw;
        hline_dashed(b, d, x0, x1, std::floor((h - v) / 2), v, c);
    };
    auto vhalf = [&](int weight, float y0, float y1) {
        if (weight == 0) return;
        if (weight == 3) {
            vline_dashed(b, d, y0, y1, cx - lw, lw, c);
            vline_dashed(b, d, y0, y1, cx + lw, lw, c);
            return;
        }
        float v = weight == 2 ? hw : lw;
        vline_dashed(b, d, y0, y1, std::floor(x + (w - v) / 2), v, c);
    };
    hhalf(right, cx, x + w);
    hhalf(left, x, cx + lw);
    vhalf(down, cy, h);
    vhalf(up, 0, cy + lw);
}

void rounded_corner(render::UI_Batch& b, uint32_t cp, float x, float w, float h, float lw,
                    UI_Color c) {
    float cx = std::floor(x + (w - lw) / 2), cy = std::floor((h - lw) / 2);
    render::Vec2 p{cx + lw / 2, cy + lw / 2};
    float r = std::min(w, h) / 2;
    bool opens_right = cp == 0x256D || cp == 0x2570;
    bool opens_down = cp == 0x256D || cp == 0x256E;
    float sx = opens_right ? r : -r, sy = opens_down ? r : -r;
    render::Vec2 centre{p.x + sx, p.y + sy};
    render::Vec2 pts[11];
    pts[0] = {p.x, opens_down ? h : 0};
    for (int i = 0; i <= 8; ++i) {
        double t = i * std::numbers::pi / 16;
        pts[1 + i] = {float(centre.x - sx * std::cos(t)), float(centre.y - sy * std::sin(t))};
    }
    pts[10] = {opens_right ? x + w : x, p.y};
    render::ui_line(b, pts, false, 0, lw, c);
}

void blocks(render::UI_Batch& b, uint32_t cp, float x, float w, float h, UI_Color c) {
    if (cp == 0x2580) return rect_snapped(b, x, 0, x + w, h / 2, c);
    if (cp >= 0x2581 && cp <= 0x2588) {
        float n = float(cp - 0x2580);
        return rect_snapped(b, x, h * (1 - n / 8), x + w, h, c);
    }
    if (cp >= 0x2589 && cp <= 0x258F)
        return rect_snapped(b, x, 0, x + w * float(0x2590 - cp) / 8, h, c);
    if (cp == 0x2590) return rect_snapped(b, x + w / 2, 0, x + w, h, c);
    if (cp >= 0x2591 && cp <= 0x2593) {
        UI_Color s = c;
        s.a *= 0.25f * float(cp - 0x2590);
        return rect_snapped(b, x, 0, x + w, h, s);
    }
    if (cp == 0x2594) return rect_snapped(b, x, 0, x + w, h / 8, c);
    if (cp == 0x2595) return rect_snapped(b, x + 7 * w / 8, 0, x + w, h, c);
    uint8_t m = quarter_masks[cp - 0x2596];
    if (m & 1) rect_snapped(b, x, 0, x + w / 2, h / 2, c);
    if (m & 2) rect_snapped(b, x + w / 2, 0, x + w, h / 2, c);
    if (m & 4) rect_snapped(b, x, h / 2, x + w / 2, h, c);
    if (m & 8) rect_snapped(b, x + w / 2, h / 2, x + w, h, c);
}

void braille(render::UI_Batch& b, uint32_t cp, float x, float w, float h, UI_Color c) {
    float d = std::max(rnd(std::min(w / 4, h / 8)), 1.0f);
    uint32_t bits = cp - 0x2800;
    for (int i = 0; i < 8; ++i) {
        if (!(bits >> i & 1)) continue;
        float mx = x + w * (0.3f + 0.4f * braille_at[i][0]);
        float my = h * (0.14f + 0.24f * braille_at[i][1]);
        float x0 = rnd(mx - d / 2), y0 = rnd(my - d / 2);
        render::ui_round_rect(b, x0, y0, x0 + d, y0 + d, d / 2, c);
    }
}

void powerline(render::UI_Batch& b, uint32_t cp, float x, float w, float h, float lw, UI_Color c) {
    bool left = cp == 0xE0B2 || cp == 0xE0B3;
    render::Vec2 pts[3] = {{left ? x + w : x, 0}, {left ? x : x + w, h / 2}, {left ? x + w : x, h}};
    if (cp == 0xE0B0 || cp == 0xE0B2) {
        if (!render::mesh_cmd(b)) return;
        render::UI_Vertex* vx = base::array_extend(b.verts, 3);
        if (!vx) return;
        render::UI_Rgba8 p = render::ui_pack_color(c);
        for (int i = 0; i < 3; ++i) vx[i] = {pts[i], p};
        b.cmds[b.cmds.len - 1].count += 3;
        return;
    }
    render::ui_line(b, pts, false, 1, lw, c); // round caps and join
}

} // namespace

pdf::Font* face_for(const Term_View& v, uint16_t attrs) {
    const bool bold = attrs & term::Bold, italic = attrs & term::Italic;
    if (!(bold || italic) || !v.cuts) return v.font;
    pdf::Font* f = nullptr;
    if (bold && italic) f = cut_font(v.cuts, Cut::Bold_Italic);
    if (!f && bold) f = cut_font(v.cuts, Cut::Bold);
    if (!f && italic) f = cut_font(v.cuts, Cut::Italic);
    return f ? f : v.font;
}

namespace {

// Characters the font chain has not got ask for their script's fonts; the row waits once.
void glyph(Term_View& v, render::UI_Batch& b, pdf::Font* face, uint32_t cp, float x, float w,
           UI_Color c) {
    Advance_Slot& slot = v.advances[cp % advance_slots];
    pdf::Font_Advance a = slot.a;
    if (slot.face != face || slot.cp != cp || !a.owner) {
        a = pdf::font_chain_advance(face, cp);
        if (a.owner && a.gid != 0) slot = {face, cp, a};
    }
    if (!a.owner || a.gid == 0) {
        // The script's fallback face, looked for on a thread of its own: the row waits a frame
        // or two for it rather than holding the frame up.
        pdf::Script_Answer s = pdf::script_font_look(cp);
        if (s.status == pdf::Script_Status::Looking) {
            v.fonts_asked = true;
            return;
        }
        if (s.status != pdf::Script_Status::Found) {
            if (script_font_ask(v, cp)) v.fonts_asked = true;
            return;
        }
        a = {s.glyph, s.advance, s.face};
    }
    float s = v.metrics.px;
    float adv = float(a.advance) * s;
    if (adv > w + 0.5f) {
        s = w * s / adv;
        adv = w;
    }
    float gx = rnd(x + (w - adv) * 0.5f);
    if (!v.glyphs) return;
    if (render::ui_put_cell_glyph(b, &v.glyphs->cache, render::Face::of(a.owner), a.gid, cp, gx,
                                  v.metrics.baseline, s,
                                  render::ui_pack_color(c)) == render::Cell_Glyph::Missing)
        v.glyph_waits = true;
}

// Whether a cell's character is drawn as text (with its emoji pictures and marks) rather than
// as one glyph: clusters, the emoji planes' pictographs, and the symbols of U+2600..U+27BF the
// width tables give two cells (those that show as emoji).
bool drawn_as_text(const term::Cell& cell, uint32_t cp) {
    if (cell.cp < 0) return true;
    if (cp >= 0x1F000 && cp <= 0x1FAFF && cp != 0x1F12F) return true;
    return cp >= 0x2600 && cp <= 0x27BF && term::codepoint_width_cached(cp) == 2;
}

// What a text of a cell asks while it is drawn: the script's fonts for a character no font has.
bool cell_font_ask(void* view, uint32_t cp) {
    return script_font_ask(*static_cast<Term_View*>(view), cp);
}

// The cell's text at the cell's size, shrunk when wider than the cell by more than half a
// pixel, centred; then the text hook, when a feature listens for where text lands.
void text_cell(Term_View& v, render::UI_Batch& b, pdf::Font* face, std::string_view text, float x,
               float w, UI_Color colour) {
    const render::Face rf = render::Face::of(face);
    float size = v.metrics.px;
    const float t = render::ui_text_width(rf, text, render::Text_Role::Prose, size);
    if (t > 0 && w + 0.5f < t) size = w * size / t;
    const float tx = x + rnd((w - std::min(w, t)) * 0.5f);
    const float baseline = v.metrics.baseline;
    const bool pending = b.fonts_pending;
    const int64_t asked = b.glyph_reqs.len;
    b.font_ask = cell_font_ask;
    b.font_ask_user = &v;
    const float advance = render::ui_text(b, v.glyphs ? &v.glyphs->cache : nullptr, rf, text, tx,
                                          baseline, size, colour);
    b.font_ask = nullptr;
    b.font_ask_user = nullptr;
    // A font or an emoji picture still to come: the row is built again once it is there. A
    // glyph asked for at the plain tier drew nothing: the row waits for it.
    if (b.fonts_pending && !pending) v.fonts_asked = true;
    for (int64_t i = asked; i < b.glyph_reqs.len; ++i)
        if (b.glyph_reqs[i].tier == 0) v.glyph_waits = true;
    const render::Label_Host& host = render::ui_label_host();
    if (host.hook) host.hook(host.user, b, text, rnd(tx), rnd(baseline), size, advance, colour);
}

} // namespace

bool is_line_art(uint32_t cp) {
    return (cp >= 0x2500 && cp <= 0x259F) || (cp >= 0x2800 && cp <= 0x28FF) ||
           (cp >= 0xE0B0 && cp <= 0xE0B3);
}

void hline_dashed(render::UI_Batch& b, int dashes, float x0, float x1, float y, float t,
                  UI_Color c) {
    if (dashes <= 0) return render::ui_rect(b, x0, y, x1, y + t, c);
    float p = (x1 - x0) / float(dashes);
    for (int i = 0; i < dashes; ++i)
        render::ui_rect(b, rnd(x0 + float(i) * p), y, rnd(x0 + float(i) * p + 0.6f * p), y + t, c);
}

void vline_dashed(render::UI_Batch& b, int dashes, float y0, float y1, float x, float t,
                  UI_Color c) {
    if (dashes <= 0) return render::ui_rect(b, x, y0, x + t, y1, c);
    float p = (y1 - y0) / float(dashes);
    for (int i = 0; i < dashes; ++i)
        render::ui_rect(b, x, rnd(y0 + float(i) * p), x + t, rnd(y0 + float(i) * p + 0.6f * p), c);
}

void rect_snapped(render::UI_Batch& b, float x0, float y0, float x1, float y1, UI_Color c) {
    render::ui_rect(b, rnd(x0), rnd(y0), rnd(x1), rnd(y1), c);
}

void box_draw(Term_View& v, render::UI_Batch& b, const Grid_Data& grid, const term::Cell& cell,
              float x, float w, UI_Color colour) {
    static const term::Grapheme_Pool no_pool;
    const term::Grapheme_Pool& pool = grid.pool ? *grid.pool : no_pool;
    uint32_t cp = term::cell_base_codepoint(cell.cp, pool);
    float h = v.metrics.cell_h;
    float lw = std::max(v.metrics.thickness, 1.0f);
    if (cp >= 0x2500 && cp <= 0x257F) {
        if (cp >= 0x256D && cp <= 0x2570) return rounded_corner(b, cp, x, w, h, lw, colour);
        if (cp >= 0x2571 && cp <= 0x2573) {
            render::Vec2 fall[2] = {{x, 0}, {x + w, h}}, rise[2] = {{x + w, 0}, {x, h}};
            if (cp != 0x2572) render::ui_line(b, rise, false, 0, lw, colour);
            if (cp != 0x2571) render::ui_line(b, fall, false, 0, lw, colour);
            return;
        }
        return box_lines(b, cp, x, w, h, lw, colour);
    }
    if (cp >= 0x2580 && cp <= 0x259F) return blocks(b, cp, x, w, h, colour);
    if (cp >= 0x2800 && cp <= 0x28FF) return braille(b, cp, x, w, h, colour);
    if (cp >= 0xE0B0 && cp <= 0xE0B3) return powerline(b, cp, x, w, h, lw, colour);

    pdf::Font* face = face_for(v, cell.attrs);
    if (!face) return;
    if (!drawn_as_text(cell, cp)) return glyph(v, b, face, cp, x, w, colour);
    char buf[32];
    text_cell(v, b, face, term::cell_text_utf8(cell.cp, pool, buf, sizeof buf), x, w, colour);
}

} // namespace termdraw
