// The drawing pass of one split. Rows come from the row cache when their content stamp, their
// selection and the style are unchanged, so a frame in which nothing moved builds nothing and
// only copies vertices; all backgrounds of the split go under all its glyphs.
// Covered by term/draw/test/pass_test.cpp.
#include "term/draw/pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <shared_mutex>

#include "base/clock.h"
#include "render/soft/renderer.h"
#include "render/ui/text/emoji_atlas.h"

#include "term/draw/marks.h"
#include "term/draw/pictures.h"

namespace termdraw {

namespace {

constexpr uint64_t fnv_basis = 0xcbf29ce484222325ull, fnv_prime = 0x100000001b3ull;

uint64_t float_bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

Grid_Data grid_of(const term::Snapshot& snap) {
    Grid_Data g;
    g.pool = snap.graphemes;
    g.reverse = snap.reverse;
    g.palette = snap.palette;
    g.default_fg = snap.default_fg;
    g.default_bg = snap.default_bg;
    return g;
}

void outline(render::UI_Batch& b, float x, float y, float w, float h, float t, UI_Color c) {
    render::ui_rect(b, x, y, x + t, y + h, c);
    render::ui_rect(b, x + w - t, y, x + w, y + h, c);
    render::ui_rect(b, x + t, y, x + w - t, y + t, c);
    render::ui_rect(b, x + t, y + h - t, x + w - t, y + h, c);
}

void draw_cursor(Term_View& v, render::UI_Batch& out, const term::Snapshot& snap,
                 const Split_Place& place, float ox, float oy) {
    if (!snap.cursor_shown || snap.cursor_row < 0 || snap.cursor_col < 0 ||
        snap.cursor_row >= snap.rows || snap.cursor_col >= snap.cols)
        return;
    if (place.focused && snap.cursor_blink && !place.blink_on) return;
    const term::Cell& cell = snap.cells[snap.cursor_row * snap.cols + snap.cursor_col];
    float cw = v.metrics.cell_w, ch = v.metrics.cell_h;
    // In a row holding right-to-left text the cursor stays on its cell where that is shown.
    const int64_t col = visual_column(grid_of(snap), snap.cells.data + snap.cursor_row * snap.cols,
                                      snap.cols, snap.cursor_col);
    float x = ox + float(col) * cw, y = oy + float(snap.cursor_row) * ch;
    float w = (cell.attrs & term::Wide) ? 2 * cw : cw;
    UI_Color colour = snap.cursor_color ? unpack_rgb(snap.cursor_color) : v.colours.cursor;
    float t = std::max(1.0f, v.metrics.thickness), line = std::max(2.0f, 2 * t);
    Cursor_Look look = place.cursor;
    if (look == Cursor_Look::Program) {
        look = snap.cursor_style == term::Cursor_Style::Underline ? Cursor_Look::Underline
               : snap.cursor_style == term::Cursor_Style::Bar     ? Cursor_Look::Bar
                                                                  : Cursor_Look::Block;
    }
    if (!place.focused || look == Cursor_Look::Hollow) return outline(out, x, y, w, ch, t, colour);
    switch (look) {
    case Cursor_Look::Underline:
        return render::ui_rect(out, x, y + ch - line, x + w, y + ch, colour);
    case Cursor_Look::Bar: return render::ui_rect(out, x, y, x + line, y + ch, colour);
    default: break;
    }
    render::ui_rect(out, x, y, x + w, y + ch, colour);
    if (cell.cp == 0 || cell.cp == ' ') return;
    UI_Color ink = mix(v.colours.cursor_text, colour, 0.06f);
    ink.a = 1;
    ink = contrast_fix_2(ink, colour, 4.5f);
    render::UI_Batch& b = v.cursor_batch;
    render::ui_batch_reset(b, render::ui_no_clip, render::ui_no_clip);
    Grid_Data grid = grid_of(snap);
    box_draw(v, b, grid, cell, 0, w, ink);
    cell_decorations(v, b, cell, 0, w, ink);
    if (b.glyph_reqs.len) {
        worker_ask(v, {b.glyph_reqs.data, size_t(b.glyph_reqs.len)});
        v.cursor_asked = true;
    }
    if (b.emoji_reqs.len || b.fonts_pending) v.cursor_asked = true;
    batch_append(out, b, 0, b.cmds.len, x, y);
}

// Bands under runs of error and warning lines; a run of newly tinted rows fades in.
void tint_bands(Term_View& v, render::UI_Batch& out, const term::Snapshot& snap,
                const Split_Place& place, float oy, int64_t n) {
    if (snap.row_mark.len < n || (place.tint_error <= 0 && place.tint_warning <= 0)) return;
    float s = place.scale > 0 ? place.scale : 1, ch = v.metrics.cell_h;
    const int64_t fresh = place.tint_new_row;
    for (int64_t j = 0; j < n;) {
        uint8_t kind = snap.row_mark[j];
        int64_t end = j + 1;
        while (end < n && snap.row_mark[end] == kind && (fresh < 0 || (end < fresh) == (j < fresh)))
            ++end;
        float alpha = kind == term::Mark_Error     ? place.tint_error
                      : kind == term::Mark_Warning ? place.tint_warning
                                                   : 0;
        if (fresh >= 0 && j >= fresh) alpha *= std::clamp(place.tint_progress, 0.0f, 1.0f);
        if (alpha > 0) {
            UI_Color c = v.colours.ansi[kind == term::Mark_Error ? 1 : 3];
            c.a = alpha;
            render::ui_round_rect(out, place.x0 + 2 * s, oy + float(j) * ch, place.x1 - 2 * s,
                                  oy + float(end) * ch, 4 * s, c);
        }
        j = end;
    }
}

// Over the rows: the span under the pointer underlined, rows holding secrets masked, and the
// keyboard scroll-back mode's cursor.
void overlays(Term_View& v, render::UI_Batch& out, const term::Snapshot& snap,
              const Split_Place& place, float ox, float oy, int64_t n, UI_Color ground) {
    float cw = v.metrics.cell_w, ch = v.metrics.cell_h, s = place.scale > 0 ? place.scale : 1;
    auto round_half = [](float x) { return std::round(x); }; // halves away from zero
    if (place.hover_first_row >= 0 && place.hover_last_row >= place.hover_first_row) {
        float h = std::max(1.0f, round_half(s));
        for (int64_t r = std::max<int64_t>(place.hover_first_row, 0);
             r <= place.hover_last_row && r < n; ++r) {
            float x0 = ox + float(r == place.hover_first_row ? place.hover_first_col : 0) * cw;
            float x1 =
                ox + float(r == place.hover_last_row ? place.hover_last_col : snap.cols) * cw;
            float top = float(r + 1) * ch + oy - h - std::max(1.0f, ch * 0.06f);
            render::ui_rect(out, x0, top, x1, top + h, v.colours.accent);
        }
    }
    if (!place.secret_rows.empty()) {
        float rad = std::max(1.5f, round_half(ch * 0.09f));
        UI_Color dot = mix(v.colours.fg, ground, 0.6f);
        for (int64_t r = 0; r < n && r < int64_t(place.secret_rows.size()); ++r) {
            if (!place.secret_rows[size_t(r)] || r == place.revealed_row) continue;
            const term::Cell* row = snap.cells.data + r * snap.cols;
            int64_t f = -1, l = -1;
            for (int64_t c = 0; c < snap.cols; ++c)
                if (row[c].cp != 0 && row[c].cp != ' ') {
                    if (f < 0) f = c;
                    l = c;
                }
            if (f < 0) continue; // only blanks
            float top = oy + float(r) * ch;
            render::ui_rect(out, ox + float(f) * cw, top, ox + float(l + 1) * cw, top + ch, ground);
            float right = ox + float(l + 1) * cw, mid = top + ch / 2;
            for (float cx = ox + float(f) * cw + cw / 2; cx < right; cx += cw)
                render::ui_round_rect(out, cx - rad, mid - rad, cx + rad, mid + rad, rad, dot);
        }
    }
    if (place.key_row >= 0 && place.key_row < n && place.key_col >= 0 &&
        place.key_col < snap.cols) {
        float t = std::max(1.0f, round_half(2 * s));
        outline(out, ox + float(place.key_col) * cw, oy + float(place.key_row) * ch, cw, ch, t,
                v.colours.accent);
    }
}

} // namespace

void current_rects(std::span<const Find_Match> matches, int64_t current, int64_t top_line,
                   int64_t rows, float ox, float oy, float cw, float ch,
                   base::Array<Match_Rect>& out) {
    out.len = 0;
    if (current < 0 || current >= int64_t(matches.size())) return;
    for (int64_t i = current; i < int64_t(matches.size()); ++i) {
        const Find_Match& m = matches[size_t(i)];
        if (i > current && !m.continues) break;
        const int64_t row = m.line - top_line;
        if (row < 0 || row >= rows || m.end <= m.first) continue;
        Match_Rect r{ox + float(m.first) * cw, oy + float(row) * ch, ox + float(m.end) * cw,
                     oy + float(row + 1) * ch};
        if (!base::array_push(out, r)) return;
    }
}

int shadow_cuts(float m0, float m1, float s0, float s1, float b, float out[8]) {
    float all[8] = {m0, m1, s0 - b, s0, s0 + b, s1 - b, s1, s1 + b};
    std::sort(all, all + 8);
    int n = 0;
    for (float p : all)
        if (n == 0 || p - out[n - 1] >= 0.25f) out[n++] = p;
    return n;
}

namespace {

// One layer of a match's shadow: its drop, blur and strength at scale 1.
struct Shadow_Layer {
    float offset, blur, alpha;
};

// The part of [e0, e1] a logistic edge of width sigma covers at p (the logistic is the
// Gaussian's integral to within a percent, at a fraction of its cost).
float coverage(float p, float e0, float e1, float sigma) {
    auto f = [](float u) { return 1 / (1 + std::exp(-1.702f * u)); };
    return std::max(0.0f, f((p - e0) / sigma) - f((p - e1) / sigma));
}

void shadow_layer(render::UI_Batch& out, const Match_Rect& r, const Shadow_Layer& l, float s,
                  UI_Color colour) {
    const float b = std::max(0.3f, l.blur * s), sigma = b / 2, dy = l.offset * s;
    const float sy0 = r.y0 + dy, sy1 = r.y1 + dy;
    float xs[8], ys[8], cx[8], cy[8];
    const int nx = shadow_cuts(r.x0, r.x1, r.x0, r.x1, b, xs);
    const int ny = shadow_cuts(r.y0, r.y1, sy0, sy1, b, ys);
    for (int i = 0; i < nx; ++i) cx[i] = coverage(xs[i], r.x0, r.x1, sigma);
    for (int j = 0; j < ny; ++j) cy[j] = coverage(ys[j], sy0, sy1, sigma);
    auto at = [&](int i, int j) {
        UI_Color c = colour;
        c.a = cx[i] * cy[j] * l.alpha;
        return c;
    };
    for (int j = 0; j + 1 < ny; ++j)
        for (int i = 0; i + 1 < nx; ++i) {
            const float mx = (xs[i] + xs[i + 1]) / 2, my = (ys[j] + ys[j + 1]) / 2;
            if (mx > r.x0 && mx < r.x1 && my > r.y0 && my < r.y1) continue; // under the match
            const UI_Color c00 = at(i, j), c10 = at(i + 1, j), c01 = at(i, j + 1),
                           c11 = at(i + 1, j + 1);
            if (c00.a < 0.002f && c10.a < 0.002f && c01.a < 0.002f && c11.a < 0.002f) continue;
            const render::Vec2 p00{xs[i], ys[j]}, p10{xs[i + 1], ys[j]}, p01{xs[i], ys[j + 1]},
                p11{xs[i + 1], ys[j + 1]};
            render::ui_triangle_gradient(out, p00, p10, p11, c00, c10, c11);
            render::ui_triangle_gradient(out, p00, p11, p01, c00, c11, c01);
        }
}

} // namespace

void match_shadow_draw(render::UI_Batch& out, const Match_Rect& r, uint8_t style, float s,
                       UI_Color ground) {
    static constexpr Shadow_Layer faint[] = {{1, 2, 0.18f}}, soft[] = {{1.5f, 4, 0.26f}},
                                  lifted[] = {{2, 7, 0.32f}, {0.5f, 1, 0.12f}};
    std::span<const Shadow_Layer> layers = style == 1   ? std::span<const Shadow_Layer>(faint)
                                           : style == 2 ? std::span<const Shadow_Layer>(soft)
                                           : style == 3 ? std::span<const Shadow_Layer>(lifted)
                                                        : std::span<const Shadow_Layer>();
    // A warm near-black on light grounds, where black looks dirty.
    const UI_Color colour = luminance(ground) >= 0.3f
                                ? UI_Color{20 / 255.0f, 18 / 255.0f, 14 / 255.0f, 1}
                                : UI_Color{0, 0, 0, 1};
    for (const Shadow_Layer& l : layers) shadow_layer(out, r, l, s > 0 ? s : 1, colour);
}

void marks_on(std::span<const Find_Match> matches, int64_t line, int64_t current,
              base::Array<Mark_Span>& out) {
    out.len = 0;
    // The current match: its first item and the items that continue it.
    int64_t cur_end = current;
    if (current >= 0 && current < int64_t(matches.size()))
        for (cur_end = current + 1;
             cur_end < int64_t(matches.size()) && matches[size_t(cur_end)].continues;)
            ++cur_end;
    size_t lo = 0, hi = matches.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (matches[mid].line < line) lo = mid + 1;
        else hi = mid;
    }
    for (size_t i = lo; i < matches.size() && matches[i].line == line; ++i) {
        Mark_Span s;
        s.first = uint32_t(std::max(matches[i].first, 0));
        s.last = uint32_t(std::max(matches[i].first, matches[i].end - 1));
        s.current = current >= 0 && int64_t(i) >= current && int64_t(i) < cur_end;
        if (!base::array_push(out, s)) return;
    }
}

uint64_t row_content_key(const term::Snapshot& snap, int64_t row) {
    uint64_t stamp = snap.row_stamps.len > row ? snap.row_stamps[row] : 0;
    uint64_t h = fnv_basis ^ uint64_t(snap.cols);
    if (stamp) return (h * fnv_prime ^ stamp) * fnv_prime;
    // No stamp: the cells themselves, eight bytes at a time.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(snap.cells.data + row * snap.cols);
    for (int64_t i = 0; i < snap.cols * int64_t(sizeof(term::Cell)); i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * fnv_prime;
        h ^= h >> 29;
    }
    return h;
}

uint64_t style_key_of(Term_View& v, const term::Snapshot& snap) {
    uint64_t h = fnv_basis;
    auto put = [&](uint64_t x) { h = (h ^ x) * fnv_prime; };
    put(float_bits(v.metrics.cell_w));
    put(float_bits(v.metrics.cell_h));
    put(uint64_t(pack_rgb(v.colours.ground)) << 24 | pack_rgb(v.colours.fg));
    put(uint64_t(pack_rgb(v.colours.selection)) << 24 | pack_rgb(v.colours.ansi[1]));
    put(uint64_t(snap.default_fg) << 32 | snap.default_bg);
    put(snap.reverse);
    put(fonts_generation());
    // (A script face found later needs no key: rows that waited for it were never finished.)
    if (v.emoji) { // a new emoji font or a reset of the emoji pages redraws every row
        std::shared_lock hold(v.emoji->lock);
        put(uint64_t(v.emoji->generation) << 8 | v.emoji->state.load());
    }
    if (!v.palette_keyed ||
        std::memcmp(v.keyed_palette, snap.palette, sizeof v.keyed_palette) != 0) {
        uint64_t p = fnv_basis;
        for (uint32_t e : snap.palette) p = (p ^ e) * fnv_prime;
        std::memcpy(v.keyed_palette, snap.palette, sizeof v.keyed_palette);
        v.palette_key = p;
        v.palette_keyed = true;
    }
    put(v.palette_key);
    return h;
}

Batch_Mark batch_mark(const render::UI_Batch& b) {
    return {b.verts.len, b.glyph_verts.len, b.image_verts.len};
}

void batch_scale_since(render::UI_Batch& b, const Batch_Mark& m, float ox, float oy, float sx,
                       float sy, float dy) {
    auto move = [&](render::Vec2& p) {
        p.x = ox + (p.x - ox) * sx;
        p.y = oy + (p.y - oy) * sy + dy;
    };
    for (int64_t i = m.verts; i < b.verts.len; ++i) move(b.verts[i].pos);
    for (int64_t i = m.glyph_verts; i < b.glyph_verts.len; ++i) move(b.glyph_verts[i].pos);
    for (int64_t i = m.image_verts; i < b.image_verts.len; ++i) move(b.image_verts[i].pos);
}

void split_bar_draw(render::UI_Batch& out, const Split_Bar& bar) {
    if (!bar.shown) return;
    const float* tr = bar.track;
    render::ui_round_rect(out, tr[0], tr[1], tr[2], tr[3], bar.radius, bar.track_colour);
    const float* th = bar.thumb;
    if (th[3] > th[1])
        render::ui_round_rect(out, th[0], th[1], th[2], th[3], bar.radius, bar.thumb_colour);
    for (const Split_Bar_Tick& k : bar.ticks)
        render::ui_rect(out, tr[0], k.y, tr[2], k.y + bar.tick_h, k.colour);
}

// One split from its snapshot (see pass.h for what it returns), built so a frame where nothing
// moved costs a copy. Three levels of reuse, cheapest first: the whole split's memo (its
// commands appended again when the key of everything it drew is unchanged, kept only after a
// pass that lacked nothing), then each row's placed record (the same row at the same place with
// the same key), then the row cache by content and key, where a stale row is built again. A
// pass never waits for glyphs: a row whose glyphs the worker is still making is drawn with what
// it has, and the worker's news draws the window again. The layers go down in one order so every
// background of the split lies under every glyph: the ground, the tint bands, pictures under the
// backgrounds, the current match's shadow, the rows' backgrounds, pictures under the text, the
// rows' glyphs, the link underline, the cursor, the scroll bar, pictures over the text, the
// command marks and overlays, and the time stamps in their column outside the clip. A glide (a
// text size changing) moves every vertex drawn after its mark, so a gliding split is never
// kept. For the CPU renderer the rows are marked as kept runs, which it reuses in turn.
bool view_draw_split(Term_View& v, render::UI_Batch& out, const term::Snapshot& snap,
                     const Split_Place& place) {
    if (!(place.x0 < place.x1) || snap.cols <= 0 || snap.rows <= 0 ||
        snap.cells.len < snap.cols * snap.rows)
        return false;
    ++v.pass;
    v.built = v.hits = v.waiting = v.provisional = v.cols_kept = 0;
    uint64_t style = style_key_of(v, snap);
    if (style != v.style_key) {
        cache_free_rows(v);
        v.style_key = style;
    }
    worker_news(v);
    v.cursor_asked = false;
    v.memo.kept = false;
    // A split in which nothing changed since the last frame appends what it drew then. Pictures
    // age and glide moves everything it draws: those splits are drawn each time.
    const bool glide = place.glide_sx != 1 || place.glide_sy != 1 || place.glide_dy != 0;
    // Rows are kept runs for the CPU renderer, which keeps what it made of them; a GPU back end
    // would only get more, smaller draw calls. Gliding moves their vertices after they are
    // appended.
    const render::Renderer* rr = place.renderer;
    const bool mark_rows = !glide && (!rr || (rr->backend == renderchoice::Backend::Software &&
                                              (!rr->cpu || !rr->cpu->backend)));
    const bool keepable = !v.memo.off && !glide && snap.pictures.empty();
    uint64_t memo_key = 0;
    bool steady = false; // the key of the last pass
    if (keepable) {
        memo_key = split_memo_key(v, out, snap, place);
        steady = memo_key == v.memo.last_key;
        v.memo.last_key = memo_key;
        if (v.memo.valid && v.memo.key == memo_key && split_memo_append(v.memo, out)) {
            // Its rows are still those the last pass drew: they stay in the cache as used.
            for (Row_Batch* rb : v.rows_drawn) rb->last_pass = v.pass;
            v.hits = v.memo.rows;
            v.memo.kept = true;
            cache_trim(v, v.memo.rows);
            return false;
        }
    }
    v.memo.valid = false;
    const Memo_Mark memo_from = memo_mark(out);
    int64_t unfinished = 0; // rows finished without glyphs a later cycle may bring

    // Ground. Only the theme's own ground lets a scene or a background picture through: a
    // background the program chose (one that is not the theme's, as with the palette) and the
    // ground of reverse video are laid opaque.
    UI_Color ground = v.colours.ground;
    bool own_ground = !snap.reverse;
    if (snap.reverse) ground = snap.default_fg ? unpack_rgb(snap.default_fg) : v.colours.fg;
    else if (snap.default_bg) {
        ground = unpack_rgb(snap.default_bg);
        own_ground = snap.default_bg == pack_rgb(v.colours.ground);
    }
    // The ground under the time-stamp column too.
    UI_Color laid = ground;
    if (own_ground) laid.a *= std::clamp(place.ground_alpha, 0.0f, 1.0f);
    render::ui_rect(out, place.x0 - std::max(place.gutter, 0.0f), place.y0, place.x1, place.y1,
                    laid);
    float saved[4];
    std::memcpy(saved, out.clip, sizeof saved);
    out.clip[0] = std::max(out.clip[0], place.x0);
    out.clip[1] = std::max(out.clip[1], place.y0);
    out.clip[2] = std::min(out.clip[2], place.x1);
    out.clip[3] = std::min(out.clip[3], place.y1);

    float cw = v.metrics.cell_w, ch = v.metrics.cell_h;
    float ox = std::round(place.inset + place.x0);
    float oy = std::round(place.inset + place.y0 + std::round(place.scroll_px));
    // A gliding text size moves everything drawn from here on; no earlier command may take
    // its vertices.
    const Batch_Mark glide_from = batch_mark(out);
    if (glide) out.seal = out.cmds.len;
    int64_t n = snap.rows;
    if (ch > 0) n = std::min<int64_t>(n, int64_t(std::floor((place.y1 - oy) / ch)) + 1);
    n = std::max<int64_t>(n, 0);

    tint_bands(v, out, snap, place, oy, n);
    bool pending = false;
    int made = 0; // picture textures made in this pass
    pending |= pictures_draw(place.renderer, out, snap, ox, oy, cw, ch,
                             Picture_Layer::Under_Backgrounds, &made);
    Grid_Data grid = grid_of(snap);
    v.rows_drawn.len = 0;
    v.rows_y.len = 0;
    v.rows_blank.len = 0;
    v.rows_look.len = 0;
    // Rows not drawn now may be freed before they are drawn again.
    v.prev_rows.resize(size_t(n));
    // A placed row that leaves was last drawn in the pass before this one.
    auto placed_leaves = [&](Placed_Row& p) {
        if (p.rb) {
            p.rb->last_pass = std::max(p.rb->last_pass, v.pass - 1);
            p.rb->placed--;
        }
        p.rb = nullptr;
    };
    for (size_t j = size_t(n); j < v.placed_rows.size(); ++j) placed_leaves(v.placed_rows[j]);
    v.placed_rows.resize(size_t(n));
    // One row through the cache: found by its content and key, built when not ready.
    auto take = [&](uint64_t content, const term::Cell* cells, Row_Key key, float y,
                    Row_Prev* prev) {
        uint64_t k = row_key_hash(content, key);
        Row_Batch*& slot = v.cache[k];
        if (!slot) slot = row_new(v);
        Row_Batch* rb = slot;
        if (!rb) {
            v.cache.erase(k); // no memory: this row is not drawn this frame
            if (prev) prev->rb = nullptr;
            return true;
        }
        if (!row_stale(v, *rb)) {
            ++v.hits;
            if (prev && prev->rb != rb) prev->rb = nullptr;
        } else {
            row_build(v, *rb, grid, cells, snap.cols, key, prev);
            ++v.built;
        }
        // Rows whose glyphs or fonts are on their way, and provisional rows, are built again
        // when the worker's news comes (its wake draws the window); they ask for no frame
        // themselves.
        v.waiting += !rb->ready;
        v.provisional += rb->ready && rb->provisional;
        unfinished += rb->missing_cycles >= 0;
        rb->last_pass = v.pass;
        return base::array_push(v.rows_drawn, rb) && base::array_push(v.rows_y, y) &&
               base::array_push(v.rows_blank, uint8_t(0)) &&
               base::array_push(v.rows_look, look_of(*rb));
    };
    // Smooth scrolling shows the line just outside the view in the gap it opens.
    const term::Edge_Row* edge = place.scroll_px >= 0.5f    ? &snap.above
                                 : place.scroll_px <= -0.5f ? &snap.below
                                                            : nullptr;
    if (edge && edge->present && edge->cells.len == snap.cols) {
        Row_Key key;
        key.sel_first = edge->select.first;
        key.sel_last = edge->select.last;
        int64_t line = int64_t(snap.top_line) + (edge == &snap.above ? -1 : snap.rows);
        if (!place.matches.empty()) {
            marks_on(place.matches, line, place.current_match, v.spans);
            key.spans = {v.spans.data, size_t(v.spans.len)};
        }
        const uint64_t content = edge_content_key(snap, *edge);
        take(content ^ (edge == &snap.above ? 0x5a : 0xa5), edge->cells.data, key,
             edge == &snap.above ? oy - ch : oy + float(snap.rows) * ch, nullptr);
    }
    for (int64_t j = 0; j < n; ++j) {
        Row_Key key;
        if (snap.row_select.len > j) {
            key.sel_first = snap.row_select[j].first;
            key.sel_last = snap.row_select[j].last;
        }
        if (!place.matches.empty()) {
            marks_on(place.matches, int64_t(snap.top_line) + j, place.current_match, v.spans);
            key.spans = {v.spans.data, size_t(v.spans.len)};
        }
        const uint64_t content = row_content_key(snap, j);
        Placed_Row& placed = v.placed_rows[size_t(j)];
        const uint64_t k = row_key_hash(content, key);
        if (placed.rb && placed.key == k && base::array_push(v.rows_drawn, placed.rb) &&
            base::array_push(v.rows_y, oy + float(j) * ch) &&
            base::array_push(v.rows_blank, uint8_t(placed.blank)) &&
            base::array_push(v.rows_look, placed.look)) {
            // Still the complete row drawn here, which nothing makes stale: and its row at this
            // place (if it was built here) is the one the prefix of an edit would take. Its
            // record is not touched.
            ++v.hits;
            continue;
        }
        v.rows_drawn.len = v.rows_y.len = v.rows_blank.len = v.rows_look.len =
            std::min({v.rows_drawn.len, v.rows_y.len, v.rows_blank.len,
                      v.rows_look.len}); // one of them did not fit
        placed_leaves(placed);
        const int64_t drawn = v.rows_drawn.len;
        if (!take(content, snap.cells.data + j * snap.cols, key, oy + float(j) * ch,
                  &v.prev_rows[size_t(j)])) {
            for (Row_Prev& p : v.prev_rows) p.rb = nullptr; // not all of them drawn
            for (Placed_Row& b : v.placed_rows) {
                if (b.rb) {
                    b.rb->last_pass = v.pass;
                    b.rb->placed--;
                }
                b.rb = nullptr;
            }
            break;
        }
        if (v.rows_drawn.len != drawn + 1) continue; // no memory for the row: not drawn
        Row_Batch* rb = v.rows_drawn[drawn];
        const render::UI_Batch& b = rb->batch;
        if (rb->ready && !rb->provisional && rb->missing_cycles < 0 && b.glyph_reqs.len == 0 &&
            b.emoji_reqs.len == 0 && !b.fonts_pending) {
            placed = Placed_Row{k, rb, b.cmds.len == 0, v.rows_look[drawn]};
            rb->placed++;
        }
    }
    // The current match's shadow, under the rows.
    if (place.mark_shadow && place.current_match >= 0) {
        current_rects(place.matches, place.current_match, int64_t(snap.top_line), n, ox, oy, cw, ch,
                      v.match_rects);
        for (int64_t i = 0; i < v.match_rects.len; ++i)
            match_shadow_draw(out, v.match_rects[i], place.mark_shadow, place.scale, ground);
    }
    // Every background of the split under every glyph.
    for (int64_t j = 0; j < v.rows_drawn.len; ++j)
        if (!v.rows_blank[j])
            row_append(out, *v.rows_drawn[j], v.rows_look[j], 0, v.rows_look[j].bg_end, ox,
                       v.rows_y[j], 0, mark_rows);
    pending |=
        pictures_draw(place.renderer, out, snap, ox, oy, cw, ch, Picture_Layer::Under_Text, &made);
    for (int64_t j = 0; j < v.rows_drawn.len; ++j) {
        if (v.rows_blank[j]) continue;
        const Row_Look& look = v.rows_look[j];
        row_append(out, *v.rows_drawn[j], look, look.bg_end, look.count, ox, v.rows_y[j], 1,
                   mark_rows);
    }

    // The hyperlink under the pointer is underlined wherever it shows.
    if (v.hover_link)
        for (int64_t j = 0; j < n; ++j)
            for (int64_t i = 0; i < snap.cols; ++i)
                if (snap.cells[j * snap.cols + i].link == v.hover_link) {
                    float x = ox + float(i) * cw, y = oy + float(j) * ch + v.metrics.underline;
                    render::ui_rect(out, x, y, x + cw, y + v.metrics.thickness, v.colours.accent);
                }
    draw_cursor(v, out, snap, place, ox, oy);
    split_bar_draw(out, place.bar);
    pending |=
        pictures_draw(place.renderer, out, snap, ox, oy, cw, ch, Picture_Layer::Over_Text, &made);
    pending |= command_marks_draw(v, out, snap, place, ox, oy, n, ground);
    overlays(v, out, snap, place, ox, oy, n, ground);
    if (glide) {
        batch_scale_since(out, glide_from, ox, std::round(place.inset + place.y0), place.glide_sx,
                          place.glide_sy, place.glide_dy);
        out.seal = out.cmds.len;
    }
    std::memcpy(out.clip, saved, sizeof saved);
    // The time stamps lie in their column, outside the text area.
    pending |= stamps_draw(v, out, snap, place, oy, n, ground);
    cache_trim(v, n);
    // Kept only when complete: nothing waits for glyphs, fonts or emoji.
    if (keepable && steady && !pending && v.waiting == 0 && v.provisional == 0 && unfinished == 0 &&
        !v.cursor_asked && out.glyph_reqs.len == memo_from.glyph_reqs &&
        out.emoji_reqs.len == memo_from.emoji_reqs && out.fonts_pending == memo_from.fonts_pending)
        (void)split_memo_record(v.memo, out, memo_from, memo_key, v.hits + v.built);
    return pending;
}

} // namespace termdraw
