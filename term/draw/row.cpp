// Rows: the key a cached row is found under, building one row's geometry (background runs first,
// then characters and decorations; a changed row from its first changed column on, over the
// row built there before), copying cached rows into the frame's batch, trimming the cache.
// Covered by term/draw/test/view_test.cpp and term/draw/test/memo_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>
#include <vector>

#include "base/utf8.h"
#include "kivopdf/pdf/script_fallback.h"
#include "render/ui/text/emoji_atlas.h"
#include "render/ui/text/ui_text.h"
#include "shape/bidi.h"
#include "shape/chars.h"
#include "shape/script.h"
#include "term/draw/view.h"

namespace termdraw {

namespace {

uint64_t mix64(uint64_t z) {
    z += 0x9e3779b97f4a7c15ull;
    z ^= z >> 30;
    z *= 0xbf58476d1ce4e5b9ull;
    z ^= z >> 27;
    z *= 0x94d049bb133111ebull;
    z ^= z >> 31;
    return z;
}

int highlight_of(const Row_Key& key, int64_t col) {
    if (key.sel_first >= 0 && key.sel_first <= col && col <= key.sel_last) return 3;
    for (const Mark_Span& s : key.spans)
        if (s.first <= col && col <= s.last) return s.current ? 2 : 1;
    return 0;
}

constexpr uint16_t decoration_bits = term::underline_bits | term::Strike | term::Overline;

// Whether two cells have the same style (term::style_of): their colours, attributes and link,
// the 12 bytes after the character, compared as two words.
bool same_style(const term::Cell& a, const term::Cell& b) {
    static_assert(offsetof(term::Cell, fg) == 4 && offsetof(term::Cell, bg) == 8 &&
                  offsetof(term::Cell, attrs) == 12 && offsetof(term::Cell, link) == 14);
    const char *pa = reinterpret_cast<const char*>(&a), *pb = reinterpret_cast<const char*>(&b);
    uint64_t x, y;
    uint32_t p, q;
    std::memcpy(&x, pa + 4, 8);
    std::memcpy(&y, pb + 4, 8);
    std::memcpy(&p, pa + 12, 4);
    std::memcpy(&q, pb + 12, 4);
    return ((x ^ y) | (p ^ q)) == 0;
}

bool same_colour(UI_Color a, UI_Color b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// The first code point of a cell, a space for an empty one.
uint32_t lead_codepoint(const Grid_Data& grid, const term::Cell& cell) {
    if (cell.cp == 0) return ' ';
    if (cell.cp > 0) return uint32_t(cell.cp);
    return grid.pool ? term::cell_base_codepoint(cell.cp, *grid.pool) : ' ';
}

bool needs_shaper(uint32_t cp) {
    return shape::script_shaper(shape::script_of(cp)) != shape::Shaper::None;
}

// A row is laid out as a line when it holds right-to-left text, bidi controls or a letter of a
// script that is shaped (the first cell at U+0590 or above of such a kind decides); other rows
// go cell by cell.
bool row_is_complex(const Grid_Data& grid, const term::Cell* cells, int64_t cols) {
    for (int64_t col = 0; col < cols; ++col) {
        const term::Cell& cell = cells[col];
        if ((cell.attrs & term::Wide_Tail) || (cell.cp >= 0 && cell.cp < 0x590)) continue;
        const uint32_t cp = lead_codepoint(grid, cell);
        if (bidi::reorders(cp) || needs_shaper(cp)) return true;
    }
    return false;
}

// Where each lead cell (a cell that is not the second half of a wide one) of a complex row is
// shown: the row as one left-to-right paragraph through the bidi algorithm, then each lead
// cell's visual column and whether it lies at an odd (right-to-left) level.
struct Bidi_Row {
    std::vector<int64_t> lead;   // column of each lead cell, in logical order
    std::vector<int32_t> order;  // visual position -> lead index
    std::vector<int64_t> visual; // lead index -> visual column
    std::vector<uint8_t> levels; // lead index -> line level
};

void bidi_row(const Grid_Data& grid, const term::Cell* cells, int64_t cols, Bidi_Row& out) {
    std::vector<bidi::Class> classes;
    std::vector<uint32_t> cps;
    for (int64_t col = 0; col < cols; ++col) {
        if (cells[col].attrs & term::Wide_Tail) continue;
        out.lead.push_back(col);
        cps.push_back(lead_codepoint(grid, cells[col]));
        classes.push_back(bidi::class_of(cps.back()));
    }
    const size_t n = out.lead.size();
    std::vector<uint8_t> levels(n);
    out.levels.assign(n, 0);
    uint8_t para = bidi::resolve_paragraph(classes, cps, bidi::Direction::LTR, 0, levels);
    bidi::line_levels(classes, levels, para, out.levels);
    for (size_t i = 0; i < n; ++i)
        if (out.levels[i] == bidi::removed_level) out.levels[i] = i ? out.levels[i - 1] : para;
    out.order.assign(n, 0);
    if (!bidi::visual_order(out.levels, out.order))
        for (size_t i = 0; i < n; ++i) out.order[i] = int32_t(i);
    out.visual.assign(n, 0);
    int64_t x = 0;
    for (int32_t i : out.order) {
        out.visual[size_t(i)] = x;
        x += (cells[out.lead[size_t(i)]].attrs & term::Wide) ? 2 : 1;
    }
}

// After a row's glyphs: whether it is whole, and the glyphs and emoji it asked for.
void row_finish(Term_View& v, Row_Batch& rb) {
    render::UI_Batch& b = rb.batch;
    rb.ready = !v.fonts_asked;
    rb.provisional = false;
    rb.missing_cycles = -1;
    if (b.emoji_reqs.len && v.emoji) render::ui_emoji_request(b, *v.emoji);
    if (b.glyph_reqs.len) {
        std::span<const render::Glyph_Job> reqs(b.glyph_reqs.data, size_t(b.glyph_reqs.len));
        worker_ask(v, reqs);
        // Glyphs asked for twice that never came will not come from this view's worker: the
        // row is done without them, and looked at again once any glyph cycle has finished. A
        // row where every glyph drew something (a stand-in at least) is whole but provisional
        // until the rest come.
        bool coming = false;
        for (const render::Glyph_Job& j : reqs) coming = coming || worker_may_bring(v, j);
        if (coming && v.glyph_waits) rb.ready = false;
        else if (coming) rb.provisional = true;
        else if (rb.ready && v.glyphs) rb.missing_cycles = v.glyphs->cycles.load();
    }
}

} // namespace

uint64_t row_key_hash(uint64_t seed, const Row_Key& key) {
    if (key.sel_first < 0 && key.spans.empty()) return seed;
    uint64_t h = mix64(seed);
    if (key.sel_first >= 0)
        h = mix64(h ^ (uint64_t(uint32_t(key.sel_first)) << 32 |
                       uint64_t(uint32_t(key.sel_last)) * 2 | 1));
    for (const Mark_Span& s : key.spans)
        h = mix64(h ^ (uint64_t(s.first) << 33 | uint64_t(s.last) * 4 | (s.current ? 2 : 0)));
    return h | 1;
}

int64_t visual_column(const Grid_Data& grid, const term::Cell* cells, int64_t cols, int64_t col) {
    if (col < 0 || col >= cols || !row_is_complex(grid, cells, cols)) return col;
    Bidi_Row br;
    bidi_row(grid, cells, cols, br);
    // The lead cell holding the column: the column itself, or the wide cell before it.
    const int64_t lead = (cells[col].attrs & term::Wide_Tail) && col > 0 ? col - 1 : col;
    auto at = std::lower_bound(br.lead.begin(), br.lead.end(), lead);
    if (at == br.lead.end() || *at != lead) return col;
    return br.visual[size_t(at - br.lead.begin())] + (col - lead);
}

void cell_decorations(const Term_View& v, render::UI_Batch& b, const term::Cell& cell, float x,
                      float w, UI_Color c) {
    float t = v.metrics.thickness, u = v.metrics.underline;
    uint16_t a = cell.attrs;
    if (a & term::Underline_Double) {
        render::ui_rect(b, x, u, x + w, u + t, c);
        render::ui_rect(b, x, u + 2 * t, x + w, u + 3 * t, c);
    } else if (a & term::Underline_Curly) {
        float amp = std::max(t, 1.5f);
        render::Vec2 pts[9];
        for (int i = 0; i <= 8; ++i)
            pts[i] = {x + w * float(i) / 8,
                      u + amp + amp * float(std::sin(2 * std::numbers::pi * i / 8))};
        render::ui_line(b, pts, false, 0, t, c);
    } else if (a & term::Underline_Dotted) {
        float d = std::max(2 * t, 2.0f);
        for (float s = x; s < x + w; s += 2 * d)
            render::ui_rect(b, s, u, std::min(x + w, s + d), u + t, c);
    } else if (a & term::Underline_Dashed) {
        float d = std::max(std::round(w / 3), 2.0f);
        render::ui_rect(b, x, u, x + d, u + t, c);
        render::ui_rect(b, x + 2 * d, u, std::min(x + w, x + 3 * d), u + t, c);
    } else if (a & term::Underline) {
        render::ui_rect(b, x, u, x + w, u + t, c);
    }
    if (a & term::Strike) {
        float y = std::round(v.metrics.baseline - 0.3f * v.metrics.px);
        render::ui_rect(b, x, y, x + w, y + t, c);
    }
    if (a & term::Overline) render::ui_rect(b, x, 0, x + w, t, c);
}

// The script a cell's character is shaped under (ASCII letters Latin, other ASCII Common).
shape::Script cell_script(uint32_t cp) { return shape::script_of(cp); }

bool is_mark_cp(uint32_t cp) { return cp >= 0x300 && shape::mark_category(cp) != 0; }

// The blank cells (empty or a space) a shaped run of width w may draw over beside it: no more
// than its zero-width spacing marks and the cells it lacks, and only up to the first cell with
// text.
int64_t blank_cells_lent(const Grid_Data& grid, const term::Cell* cells, const Bidi_Row& br,
                         size_t from, size_t to, bool rtl, std::string_view text, float w,
                         float cw) {
    int64_t owed = 0;
    for (size_t at = 0; at < text.size();) {
        const base::Utf8_Decoded d = base::utf8_decode(text, at);
        at += d.len ? d.len : 1;
        owed += shape::mark_category(d.cp) == 2 && term::codepoint_width(d.cp) == 0;
    }
    if (owed == 0) return 0;
    int64_t hi = 0, lo = INT64_MAX;
    for (size_t p = from; p < to; ++p) {
        const int32_t i = br.order[p];
        const int64_t width = (cells[br.lead[size_t(i)]].attrs & term::Wide) ? 2 : 1;
        lo = std::min(lo, br.visual[size_t(i)]);
        hi = std::max(hi, br.visual[size_t(i)] + width);
    }
    const int64_t short_by = int64_t(std::ceil((w - 0.5f) / cw)) - (hi - lo);
    const int64_t want = std::min(owed, short_by);
    int64_t lent = 0;
    for (size_t p = rtl ? from : to; lent < want && (rtl ? p > 0 : p < br.order.size());
         rtl ? --p : ++p) {
        const term::Cell& c = cells[br.lead[size_t(br.order[rtl ? p - 1 : p])]];
        const uint32_t cp = lead_codepoint(grid, c);
        if ((cp != 0 && cp != ' ') || (c.attrs & term::Wide)) break;
        ++lent;
    }
    return lent;
}

// Draws the shaped run of visual positions [from, to) of a complex row as one line of text,
// shrunk to fit its cells (and the blank ones it may borrow) when it is wider and centred in them.
// A run whose font is still being looked for marks the row to be built again.
void shaped_run(Term_View& v, render::UI_Batch& b, const Grid_Data& grid, const term::Cell* cells,
                const Bidi_Row& br, size_t from, size_t to, UI_Color fg) {
    static const term::Grapheme_Pool no_pool;
    const term::Grapheme_Pool& pool = grid.pool ? *grid.pool : no_pool;
    const float cw = v.metrics.cell_w;
    const bool rtl = br.levels[size_t(br.order[from])] & 1;
    std::vector<int32_t> run(br.order.begin() + int64_t(from), br.order.begin() + int64_t(to));
    if (rtl) std::reverse(run.begin(), run.end()); // back to logical order
    std::string text;
    int64_t lo = INT64_MAX, hi = 0;
    for (int32_t i : run) {
        const term::Cell& cell = cells[br.lead[size_t(i)]];
        const int64_t width = (cell.attrs & term::Wide) ? 2 : 1;
        lo = std::min(lo, br.visual[size_t(i)]);
        hi = std::max(hi, br.visual[size_t(i)] + width);
        char buf[32];
        text += cell.cp == 0 ? std::string_view(" ")
                             : term::cell_text_utf8(cell.cp, pool, buf, sizeof buf);
    }
    const term::Cell& first = cells[br.lead[size_t(run.front())]];
    pdf::Font* face = face_for(v, first.attrs);
    if (!face) return;
    // Characters no font of the chain has: the first letter's script font draws the run, or
    // the row waits for it.
    for (size_t at = 0; at < text.size();) {
        const base::Utf8_Decoded d = base::utf8_decode(text, at);
        at += d.len ? d.len : 1;
        if (d.cp == ' ' || is_mark_cp(d.cp) || render::is_default_ignorable(d.cp)) continue;
        if (pdf::font_chain_advance(face, d.cp).gid != 0) continue;
        const pdf::Script_Answer s = pdf::script_font_look(d.cp);
        if (s.status == pdf::Script_Status::Found && s.face) {
            face = s.face;
            continue;
        }
        if (s.status == pdf::Script_Status::Looking || script_font_ask(v, d.cp))
            v.fonts_asked = true;
    }
    const render::Text_Direction dir =
        rtl ? render::Text_Direction::RTL : render::Text_Direction::LTR;
    const render::Face rf = render::Face::of(face);
    float size = v.metrics.px;
    const float w = render::ui_layout_draw(b, nullptr, rf, text, 0, 0, size, fg, {}, true, dir,
                                           render::Text_Role::Prose);
    // A wider run first takes the blank cells that follow it in its reading direction, one for
    // each spacing vowel sign the screen keeps in its letter's cell (a zero-width code point
    // whose glyph advances: Bengali's aa and au length marks, Tamil's, Oriya's, Malayalam's),
    // so such a script is drawn at the size of the others and never over a neighbour's text.
    const int64_t lent = w > cw * float(hi - lo) + 0.5f
                             ? blank_cells_lent(grid, cells, br, from, to, rtl, text, w, cw)
                             : 0;
    if (rtl) lo -= lent;
    else hi += lent;
    const float span = cw * float(hi - lo);
    float drawn = w;
    if (w > 0 && span + 0.5f < w) {
        size = size * span / w;
        drawn = span;
    }
    const float x = std::round(cw * float(lo) + (span - drawn) * 0.5f);
    if (!v.glyphs) return;
    const int64_t asked = b.glyph_reqs.len;
    render::ui_layout_draw(b, &v.glyphs->cache, rf, text, x, v.metrics.baseline, size, fg, {},
                           false, dir, render::Text_Role::Prose);
    // A glyph asked for at the plain tier drew nothing: the row waits for it, as a cell's does
    // (a sharper tier's request draws the coarser glyph meanwhile).
    for (int64_t i = asked; i < b.glyph_reqs.len; ++i)
        if (b.glyph_reqs[i].tier == 0) v.glyph_waits = true;
}

namespace {

Col_Mark col_mark(const render::UI_Batch& b) {
    Col_Mark m;
    m.cmds = uint32_t(b.cmds.len);
    m.last_count = b.cmds.len > 0 ? b.cmds[b.cmds.len - 1].count : 0;
    m.verts = uint32_t(b.verts.len);
    m.glyph_verts = uint32_t(b.glyph_verts.len);
    m.image_verts = uint32_t(b.image_verts.len);
    return m;
}

// The first column whose foreground the previous row at this place cannot give: 0 when that
// row is not complete (stand-ins, requests, a font to come), was built under another key or
// cols; otherwise the first changed cell, or a cluster (whose pool text may have changed).
int64_t unchanged_prefix(const Row_Prev* prev, const Row_Batch& rb, const term::Cell* cells,
                         int64_t cols, const Row_Key& key) {
    if (!prev || !prev->rb || prev->rb == &rb || prev->serial != prev->rb->serial ||
        prev->cols != cols || int64_t(prev->marks.size()) <= prev->marked)
        return 0;
    const Row_Batch& old = *prev->rb;
    const render::UI_Batch& ob = old.batch;
    if (!old.ready || old.provisional || old.missing_cycles >= 0 || ob.glyph_reqs.len ||
        ob.emoji_reqs.len || ob.fonts_pending)
        return 0;
    if (prev->sel_first != key.sel_first || prev->sel_last != key.sel_last ||
        prev->spans.size() != key.spans.size())
        return 0;
    for (size_t i = 0; i < key.spans.size(); ++i) {
        const Mark_Span &a = prev->spans[i], &b = key.spans[i];
        if (a.first != b.first || a.last != b.last || a.current != b.current) return 0;
    }
    // Past the kept cells the previous row was all zero.
    const int64_t held = int64_t(prev->cells.size());
    int64_t col = 0;
    while (col < held && cells[col].cp >= 0 && cells[col] == prev->cells[size_t(col)]) ++col;
    if (col == held)
        while (col < cols && cells[col] == term::Cell{}) ++col;
    // A wide character's right half goes with its left one.
    if (col > 0 && col < cols && (cells[col].attrs & term::Wide_Tail)) --col;
    return col;
}

template <class V>
bool vertices_take(base::Array<V>& dst, const base::Array<V>& src, render::UI_Cmd& c) {
    V* p = base::array_extend(dst, c.count);
    if (!p) return false;
    std::memcpy(p, src.data + c.first, size_t(c.count) * sizeof(V));
    c.first = uint32_t(p - dst.data);
    return true;
}

// The previous row's foreground up to the mark appended to b (after its backgrounds), command
// for command as the builder made it; the marks of those columns moved to where they now lie.
bool prefix_take(render::UI_Batch& b, const Row_Prev& prev, int64_t upto,
                 std::vector<Col_Mark>& marks) {
    const render::UI_Batch& ob = prev.rb->batch;
    // The columns from prev.marked on share its end mark.
    auto mark_at = [&](int64_t col) -> const Col_Mark& {
        return prev.marks[size_t(std::min(col, prev.marked))];
    };
    const Col_Mark start = col_mark(b), old_start = mark_at(0), at = mark_at(upto);
    for (int64_t i = old_start.cmds; i < int64_t(at.cmds); ++i) {
        render::UI_Cmd c = ob.cmds[i];
        if (i == int64_t(at.cmds) - 1) c.count = at.last_count;
        const render::UI_Cmd_Kind kind = render::ui_cmd_kind(c);
        const bool ok =
            kind == render::UI_Cmd_Kind::Glyph   ? vertices_take(b.glyph_verts, ob.glyph_verts, c)
            : kind == render::UI_Cmd_Kind::Image ? vertices_take(b.image_verts, ob.image_verts, c)
            : kind == render::UI_Cmd_Kind::Mesh  ? vertices_take(b.verts, ob.verts, c)
                                                 : false;
        if (!ok || !base::array_push(b.cmds, c)) return false;
    }
    for (int64_t col = 0; col < upto; ++col) {
        const Col_Mark& o = mark_at(col);
        Col_Mark& m = marks[size_t(col)];
        m.cmds = o.cmds - old_start.cmds + start.cmds;
        m.last_count = o.cmds == old_start.cmds ? start.last_count : o.last_count;
        m.verts = o.verts - old_start.verts + start.verts;
        m.glyph_verts = o.glyph_verts - old_start.glyph_verts + start.glyph_verts;
        m.image_verts = o.image_verts - old_start.image_verts + start.image_verts;
    }
    return true;
}

// After a build: prev describes the row just built, or nothing to build on. Its cells are kept
// up to the last one that is not all zero, its marks up to `marked` and the end mark after them.
void prev_keep(Row_Prev* prev, const Row_Batch& rb, const term::Cell* cells, int64_t cols,
               const Row_Key& key, std::vector<Col_Mark>& marks, int64_t marked, bool usable) {
    if (!prev) return;
    prev->rb = usable ? &rb : nullptr;
    if (!usable) return;
    prev->serial = rb.serial;
    prev->cols = cols;
    prev->sel_first = key.sel_first, prev->sel_last = key.sel_last;
    prev->spans.assign(key.spans.begin(), key.spans.end());
    int64_t n = cols;
    while (n > 0 && cells[n - 1] == term::Cell{}) --n;
    prev->cells.assign(cells, cells + n);
    prev->marks.swap(marks);
    prev->marked = marked;
}

} // namespace

// Rows are laid out one character a cell: left to right, or for a row holding right-to-left
// text or a shaped script in the visual order the bidi algorithm gives (each cell keeps its own
// colours, a mirrored character at a right-to-left level is drawn as its mirror), with runs of
// a shaped script drawn as text fitted into their cells.
void row_build(Term_View& v, Row_Batch& rb, const Grid_Data& grid, const term::Cell* cells,
               int64_t cols, const Row_Key& key, Row_Prev* prev) {
    render::UI_Batch& b = rb.batch;
    // Found before the batch is emptied: rb may be the row prev names.
    const int64_t same = v.whole_rows ? 0 : unchanged_prefix(prev, rb, cells, cols, key);
    rb.serial = ++v.builds;
    rb.run_serial = render::ui_kept_serial();
    render::ui_batch_reset(b, render::ui_no_clip, render::ui_no_clip);
    float cw = v.metrics.cell_w, ch = v.metrics.cell_h;
    // Most rows have no selection or find mark: no column's highlight is looked up then.
    const bool lit = key.sel_first >= 0 || !key.spans.empty();
    // Backgrounds in one walk that keeps only the run being drawn and the colours of the column
    // before (a column styled like it has its colours): a table of every column's colours was
    // a few kilobytes of cold memory written for each typed key. The walk also finds whether
    // the row is laid out as a line (row_is_complex); such a row starts over below.
    bool complex = false;
    {
        Cell_Colours left, run;
        int64_t run_from = 0;
        int left_hl = 0;
        for (int64_t col = 0; col < cols; ++col) {
            const term::Cell& cell = cells[col];
            if (!(cell.attrs & term::Wide_Tail) && !(cell.cp >= 0 && cell.cp < 0x590)) {
                const uint32_t cp = lead_codepoint(grid, cell);
                if (bidi::reorders(cp) || needs_shaper(cp)) {
                    complex = true;
                    break;
                }
            }
            const int hl = lit ? highlight_of(key, col) : 0;
            const bool as_left = col > 0 && hl == left_hl && same_style(cell, cells[col - 1]);
            if (!as_left) left = cell_colours(v, grid, cell, hl);
            left_hl = hl;
            if (col == 0) {
                run = left;
                continue;
            }
            if (as_left || (left.has_bg == run.has_bg && same_colour(left.bg, run.bg))) continue;
            if (run.has_bg)
                render::ui_rect(b, cw * float(run_from), 0, cw * float(col), ch, run.bg);
            run = left;
            run_from = col;
        }
        if (complex) render::ui_batch_reset(b, render::ui_no_clip, render::ui_no_clip);
        else if (cols > 0 && run.has_bg)
            render::ui_rect(b, cw * float(run_from), 0, cw * float(cols), ch, run.bg);
    }
    if (complex) {
        // Colours once per column; a column styled like the one before it copies its colours.
        if (!base::array_resize(v.colour_scratch, cols))
            return prev_keep(prev, rb, cells, cols, key, v.col_marks, 0, false);
        Cell_Colours* cc = v.colour_scratch.data;
        for (int64_t col = 0, left_hl = 0; col < cols; ++col) {
            const int hl = lit ? highlight_of(key, col) : 0;
            if (col > 0 && hl == left_hl && same_style(cells[col], cells[col - 1])) {
                cc[col] = cc[col - 1];
                cc[col].as_left = true;
            } else {
                cc[col] = cell_colours(v, grid, cells[col], hl);
            }
            left_hl = hl;
        }
        Bidi_Row br;
        bidi_row(grid, cells, cols, br);
        for (size_t i = 0; i < br.lead.size(); ++i) {
            const int64_t col = br.lead[i];
            const float w = (cells[col].attrs & term::Wide) ? 2 * cw : cw;
            if (cc[col].has_bg)
                render::ui_rect(b, cw * float(br.visual[i]), 0, cw * float(br.visual[i]) + w, ch,
                                cc[col].bg);
        }
        rb.bg_end = b.cmds.len;
        b.seal = b.cmds.len;
        v.fonts_asked = v.glyph_waits = false;
        for (size_t pos = 0; pos < br.order.size(); ++pos) {
            const int32_t i = br.order[pos];
            const int64_t col = br.lead[size_t(i)];
            term::Cell cell = cells[col];
            const uint32_t lead_cp = lead_codepoint(grid, cell);
            const shape::Script script = cell_script(lead_cp);
            if (cell.cp != 0 && !(cell.attrs & term::Hidden) && needs_shaper(lead_cp)) {
                // The run: same level, attributes (but width), foreground and script; spaces
                // before more of the script and combining marks join it.
                const uint8_t level = br.levels[size_t(i)];
                size_t end = pos + 1;
                for (; end < br.order.size(); ++end) {
                    const int32_t j = br.order[end];
                    const term::Cell& c2 = cells[br.lead[size_t(j)]];
                    const uint32_t cp2 = lead_codepoint(grid, c2);
                    if (br.levels[size_t(j)] != level ||
                        (c2.attrs & ~term::Wide) != (cell.attrs & ~term::Wide) || c2.fg != cell.fg)
                        break;
                    if (cell_script(cp2) == script || is_mark_cp(cp2)) continue;
                    const bool space_then_script =
                        cp2 == ' ' && end + 1 < br.order.size() &&
                        cell_script(lead_codepoint(
                            grid, cells[br.lead[size_t(br.order[end + 1])]])) == script;
                    if (!space_then_script) break;
                }
                shaped_run(v, b, grid, cells, br, pos, end, cc[col].fg);
                for (size_t q = pos; q < end; ++q) {
                    const int32_t j = br.order[q];
                    const term::Cell& c2 = cells[br.lead[size_t(j)]];
                    const float w2 = (c2.attrs & term::Wide) ? 2 * cw : cw;
                    if (c2.attrs & decoration_bits)
                        cell_decorations(v, b, c2, cw * float(br.visual[size_t(j)]), w2,
                                         cc[col].fg);
                }
                pos = end - 1;
                continue;
            }
            const float w = (cell.attrs & term::Wide) ? 2 * cw : cw;
            const float x = cw * float(br.visual[size_t(i)]);
            if ((br.levels[size_t(i)] & 1) && cell.cp > 0)
                cell.cp = int32_t(bidi::mirror_of(uint32_t(cell.cp)));
            if (cell.cp != 0 && cell.cp != ' ' && !(cell.attrs & term::Hidden))
                box_draw(v, b, grid, cell, x, w, cc[col].fg);
            if (cell.attrs & decoration_bits) cell_decorations(v, b, cell, x, w, cc[col].fg);
        }
        row_finish(v, rb);
        return prev_keep(prev, rb, cells, cols, key, v.col_marks, 0, false);
    }
    rb.bg_end = b.cmds.len;
    // Later commands may not fold into the background ones.
    b.seal = b.cmds.len;
    v.fonts_asked = v.glyph_waits = false;
    std::vector<Col_Mark>& marks = v.col_marks;
    if (int64_t(marks.size()) < cols + 1) marks.resize(size_t(cols) + 1);
    // The unchanged columns' foreground as the previous row has it.
    int64_t from = 0;
    if (same > 0 && prefix_take(b, *prev, same, marks)) {
        from = same;
        v.cols_kept += same;
    } else if (same > 0) {
        // No memory for all of it: the whole row is built, and nothing kept to build on.
        prev->rb = nullptr;
        return row_build(v, rb, grid, cells, cols, key, nullptr);
    }
    // The mark is taken again only after a column drew something, and written only when a
    // column draws: the columns from `marked` on all share the row's end mark.
    Col_Mark mark = col_mark(b);
    int64_t marked = from;
    // The foreground of the column drawn last; a column styled like it has the same.
    Cell_Colours ink_cc;
    int64_t ink_col = -1;
    int ink_hl = 0;
    for (int64_t col = from; col < cols; ++col) {
        const term::Cell& cell = cells[col];
        if (cell.attrs & term::Wide_Tail) continue;
        const bool ink = cell.cp != 0 && cell.cp != ' ' && !(cell.attrs & term::Hidden);
        if (!ink && !(cell.attrs & decoration_bits)) continue;
        for (; marked <= col; ++marked) marks[size_t(marked)] = mark;
        const int hl = lit ? highlight_of(key, col) : 0;
        if (ink_col < 0 || hl != ink_hl || !same_style(cell, cells[ink_col]))
            ink_cc = cell_colours(v, grid, cell, hl);
        ink_col = col, ink_hl = hl;
        float w = (cell.attrs & term::Wide) ? 2 * cw : cw;
        float x = cw * float(col);
        if (ink) box_draw(v, b, grid, cell, x, w, ink_cc.fg);
        if (cell.attrs & decoration_bits) cell_decorations(v, b, cell, x, w, ink_cc.fg);
        mark = col_mark(b);
    }
    marks[size_t(marked)] = col_mark(b);
    row_finish(v, rb);
    prev_keep(prev, rb, cells, cols, key, marks, marked, true);
}

// Appends a command's vertices moved by (dx, dy); where they start in dst, -1 without memory.
template <class V>
int64_t copy_moved(base::Array<V>& dst, const base::Array<V>& src, const render::UI_Cmd& c,
                   float dx, float dy) {
    int64_t at = dst.len;
    V* p = base::array_extend(dst, c.count);
    if (!p) return -1;
    // One block copy, then the positions: a vertex at a time the copy was most of a full
    // screen's pass.
    std::memcpy(p, src.data + c.first, size_t(c.count) * sizeof(V));
    for (uint32_t k = 0; k < c.count; ++k) p[k].pos.x += dx, p[k].pos.y += dy;
    return at;
}

namespace {

// Where a bare append's vertices would have gone, by kind (glyph, image, the others): its
// commands are numbered and folded as if they were there.
struct Bare_Counts {
    int64_t at[3] = {render::ui_bare_first, render::ui_bare_first, render::ui_bare_first};
};

// Commands [first, end) of a row's `cmds` (n of them); their vertices come from src unless the
// append is bare.
void append_cmds(render::UI_Batch& dst, const render::UI_Cmd* cmds, int64_t n,
                 const render::UI_Batch* src, int64_t first, int64_t end, float dx, float dy,
                 Bare_Counts* bare) {
    for (int64_t i = first; i < end && i < n; ++i) {
        const render::UI_Cmd& sc = cmds[i];
        render::UI_Cmd_Kind kind = render::ui_cmd_kind(sc);
        if (kind == render::UI_Cmd_Kind::Effect) continue; // rows hold none
        int64_t at;
        if (bare) {
            int64_t& n = bare->at[kind == render::UI_Cmd_Kind::Glyph   ? 0
                                  : kind == render::UI_Cmd_Kind::Image ? 1
                                                                       : 2];
            at = n;
            n += sc.count;
        } else {
            at = kind == render::UI_Cmd_Kind::Glyph
                     ? copy_moved(dst.glyph_verts, src->glyph_verts, sc, dx, dy)
                 : kind == render::UI_Cmd_Kind::Image
                     ? copy_moved(dst.image_verts, src->image_verts, sc, dx, dy)
                     : copy_moved(dst.verts, src->verts, sc, dx, dy);
        }
        if (at < 0) return;
        int64_t n = dst.cmds.len;
        if (n > 0 && n > dst.seal && n > dst.split) {
            render::UI_Cmd& last = dst.cmds[n - 1];
            bool same = render::ui_cmd_kind(last) == kind && last.texture == sc.texture &&
                        last.atlas == sc.atlas && last.fade == sc.fade && last.blend == sc.blend &&
                        last.effect == sc.effect && last.ink == dst.ink &&
                        last.clip[0] == dst.clip[0] && last.clip[1] == dst.clip[1] &&
                        last.clip[2] == dst.clip[2] && last.clip[3] == dst.clip[3] &&
                        int64_t(last.first) + last.count == at;
            if (same) {
                last.count += sc.count;
                continue;
            }
        }
        render::UI_Cmd* c = base::array_extend(dst.cmds, 1);
        if (!c) return;
        *c = sc;
        c->first = uint32_t(at);
        std::copy(dst.clip, dst.clip + 4, c->clip);
        c->ink = dst.ink;
    }
}

} // namespace

void batch_append(render::UI_Batch& dst, const render::UI_Batch& src, int64_t first, int64_t end,
                  float dx, float dy) {
    append_cmds(dst, src.cmds.data, src.cmds.len, &src, first, end, dx, dy, nullptr);
}

Row_Look look_of(const Row_Batch& rb) {
    return {rb.batch.cmds.data, rb.batch.cmds.len, rb.bg_end, rb.run_serial};
}

void row_append(render::UI_Batch& dst, const Row_Batch& rb, int64_t first, int64_t end, float dx,
                float dy, uint64_t part, bool mark) {
    row_append(dst, rb, look_of(rb), first, end, dx, dy, part, mark);
}

void row_append(render::UI_Batch& dst, const Row_Batch& rb, const Row_Look& look, int64_t first,
                int64_t end, float dx, float dy, uint64_t part, bool mark) {
    const int64_t c0 = dst.cmds.len;
    if (mark) dst.seal = std::max(dst.seal, c0); // nothing before folds into the row's commands
    if (!mark) return batch_append(dst, rb.batch, first, end, dx, dy);
    // The build, the part and where it lands: the same commands with the same vertices.
    uint64_t h = 0xcbf29ce484222325ull;
    auto put = [&](uint64_t x) {
        h = (h ^ x) * 0x100000001b3ull;
        h ^= h >> 29;
    };
    auto put_f = [&](float f) {
        uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        put(u);
    };
    put(look.run_serial), put(part), put(dst.ink);
    put_f(dx), put_f(dy);
    for (float c : dst.clip) put_f(c);
    // A run the renderer still holds goes over as its commands alone (a screen of text was a
    // megabyte and a half of vertices a frame); room first, so that the mark cannot fail.
    const int64_t n = std::min(end, look.count) - first;
    Bare_Counts counts;
    const bool bare = n > 0 && render::ui_batch_holds(dst, h) &&
                      base::array_reserve(dst.cmds, dst.cmds.len + n) &&
                      base::array_reserve(dst.kept, dst.kept.len + 1);
    append_cmds(dst, look.cmds, look.count, &rb.batch, first, end, dx, dy,
                bare ? &counts : nullptr);
    if (dst.cmds.len == c0) return;
    (void)render::ui_batch_kept(dst, c0, dst.cmds.len, h, bare);
    dst.seal = dst.cmds.len; // and nothing after folds into them
}

namespace {

// Spare rows kept at most: a pass lets go of one or two rows while typing.
constexpr int64_t spare_rows_max = 8;

void row_free(Row_Batch* rb) {
    render::ui_batch_free(rb->batch);
    delete rb;
}

// Lets go of a row the cache dropped: kept as a spare, or freed.
void row_release(Term_View& v, Row_Batch* rb) {
    if (v.spare_rows.len < spare_rows_max && base::array_push(v.spare_rows, rb)) return;
    row_free(rb);
}

} // namespace

Row_Batch* row_new(Term_View& v) {
    if (v.spare_rows.len == 0) return new (std::nothrow) Row_Batch;
    Row_Batch* rb = v.spare_rows[--v.spare_rows.len];
    // A fresh record over the old lists' storage, emptied.
    const render::UI_Batch lists = rb->batch, fresh;
    *rb = Row_Batch{};
    render::UI_Batch& b = rb->batch;
    b = lists;
    render::ui_batch_reset(b, 0, 0);
    b.held.len = 0;
    b.y_origin = fresh.y_origin, b.weight = fresh.weight, b.held_hint = fresh.held_hint;
    std::copy(fresh.clip, fresh.clip + 4, b.clip);
    return rb;
}

void cache_free_rows(Term_View& v) {
    v.memo.valid = false; // it holds copies of the rows' look
    v.prev_rows.clear();
    v.placed_rows.clear();
    for (auto& [k, rb] : v.cache) row_free(rb);
    v.cache.clear();
    for (Row_Batch* rb : v.spare_rows) row_free(rb);
    v.spare_rows.len = 0;
}

void cache_trim(Term_View& v, int64_t visible_rows) {
    size_t limit = size_t(std::max<int64_t>(256, 6 * visible_rows));
    if (v.cache.size() <= limit) return;
    for (auto it = v.cache.begin(); it != v.cache.end() && v.cache.size() > limit;) {
        if (v.pass - it->second->last_pass >= 3 && it->second->placed == 0) {
            row_release(v, it->second);
            it = v.cache.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace termdraw
