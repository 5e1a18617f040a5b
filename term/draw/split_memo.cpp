// The kept part of a split: what a split drew into the window's draw list in the last frame,
// appended again (a few block copies) while its key says nothing it shows changed, instead of
// every row's vertices moved into place and the cursor, marks and stamps drawn anew.
// Covered by term/draw/test/memo_test.cpp.
#include <algorithm>
#include <cstring>

#include "term/draw/pass.h"

namespace termdraw {

namespace {

constexpr uint64_t fnv_basis = 0xcbf29ce484222325ull, fnv_prime = 0x100000001b3ull;

struct Hash {
    uint64_t h = fnv_basis;
    void put(uint64_t x) {
        h = (h ^ x) * fnv_prime;
        h ^= h >> 31;
    }
    void put_f(float f) {
        uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        put(u);
    }
    void put_c(const UI_Color& c) { put_f(c.r), put_f(c.g), put_f(c.b), put_f(c.a); }
    template <class T>
    void put_bytes(const T* p, int64_t n) {
        const auto* b = reinterpret_cast<const uint8_t*>(p);
        const int64_t len = n * int64_t(sizeof(T));
        int64_t i = 0;
        for (; i + 8 <= len; i += 8) {
            uint64_t w;
            std::memcpy(&w, b + i, 8);
            put(w);
        }
        for (; i < len; ++i) put(b[i]);
        put(uint64_t(len));
    }
};

void put_look(Hash& k, const Term_View& v) {
    k.put(v.style_key);
    const Theme_Colours& c = v.colours;
    k.put(c.dark | c.bold_bright << 1 | c.exact_colours << 2);
    for (const UI_Color& x :
         {c.ground, c.fg, c.accent, c.cursor, c.cursor_text, c.selection, c.line})
        k.put_c(x);
    for (const UI_Color& x : c.ansi) k.put_c(x);
    const pdf::Font_Metrics& m = v.metrics;
    for (float f : {m.px, m.cell_w, m.cell_h, m.baseline, m.underline, m.thickness, v.line_factor})
        k.put_f(f);
    for (const void* p :
         {(const void*)v.font, (const void*)v.cuts, (const void*)v.emoji, (const void*)v.glyphs})
        k.put(uint64_t(uintptr_t(p)));
    k.put(v.hover_link);
}

void put_place(Hash& k, const Split_Place& p, const term::Snapshot& snap) {
    for (float f :
         {p.x0, p.y0, p.x1, p.y1, p.inset, p.ground_alpha, p.scale, p.tint_error, p.tint_warning,
          p.tint_progress, p.scroll_px, p.gutter, p.glide_sx, p.glide_sy, p.glide_dy})
        k.put_f(f);
    // The window's blink phase shows only in a focused split's blinking cursor: the other
    // splits of the window stay kept while it turns.
    const bool phase = p.focused && snap.cursor_blink ? p.blink_on : true;
    k.put(p.focused | phase << 1 | p.command_marks << 2 | uint64_t(p.cursor) << 8 |
          uint64_t(p.mark_shadow) << 16);
    k.put(uint64_t(uintptr_t(p.renderer)));
    for (int64_t x : {p.tint_new_row, p.current_match, p.hover_first_row, p.hover_first_col,
                      p.hover_last_row, p.hover_last_col, p.key_row, p.key_col, p.revealed_row})
        k.put(uint64_t(x));
    k.put(p.matches.size());
    for (const Find_Match& m : p.matches) {
        k.put(uint64_t(m.line));
        k.put(uint64_t(uint32_t(m.first)) << 32 | uint32_t(m.end));
        k.put(m.continues);
    }
    k.put_bytes(p.secret_rows.data(), int64_t(p.secret_rows.size()));
    k.put_bytes(p.line_times.data(), int64_t(p.line_times.size()));
    // The scroll bar fades and moves with the view.
    const Split_Bar& b = p.bar;
    k.put(b.shown);
    if (!b.shown) return;
    for (float f : b.track) k.put_f(f);
    for (float f : b.thumb) k.put_f(f);
    k.put_f(b.radius), k.put_f(b.tick_h);
    k.put_c(b.track_colour), k.put_c(b.thumb_colour);
    k.put(b.ticks.size());
    for (const Split_Bar_Tick& t : b.ticks) k.put_f(t.y), k.put_c(t.colour);
}

// A row's key as the row cache knows it, from its content and what lies over it.
uint64_t row_key(Term_View& v, uint64_t content, const term::Select_Span* sel, int64_t line,
                 const Split_Place& place) {
    Row_Key key;
    if (sel) key.sel_first = sel->first, key.sel_last = sel->last;
    if (!place.matches.empty()) {
        marks_on(place.matches, line, place.current_match, v.spans);
        key.spans = {v.spans.data, size_t(v.spans.len)};
    }
    return row_key_hash(content, key);
}

void put_snapshot(Hash& k, Term_View& v, const term::Snapshot& snap, const Split_Place& place) {
    for (int64_t x :
         {snap.cols, snap.rows, int64_t(snap.top_line), snap.cursor_col, snap.cursor_row,
          int64_t(snap.marks_gen), snap.marks.len, int64_t(snap.blocks_gen),
          int64_t(snap.blocks.size()), int64_t(snap.pictures.size())})
        k.put(uint64_t(x));
    k.put(snap.cursor_shown | snap.cursor_blink << 1 | snap.reverse << 2 |
          uint64_t(snap.cursor_style) << 8);
    k.put(uint64_t(snap.cursor_color) << 32 | snap.default_fg);
    k.put(snap.default_bg);
    k.put_bytes(snap.row_mark.data, snap.row_mark.len);
    k.put_bytes(snap.row_wrapped.data, snap.row_wrapped.len);
    for (int64_t j = 0; j < snap.rows; ++j)
        k.put(row_key(v, row_content_key(snap, j),
                      snap.row_select.len > j ? &snap.row_select[j] : nullptr,
                      int64_t(snap.top_line) + j, place));
    const term::Edge_Row* edges[2] = {&snap.above, &snap.below};
    for (int e = 0; e < 2; ++e) {
        const term::Edge_Row& edge = *edges[e];
        k.put(edge.present | uint64_t(edge.cells.len) << 1);
        if (!edge.present || edge.cells.len != snap.cols) continue;
        int64_t line = int64_t(snap.top_line) + (e == 0 ? -1 : snap.rows);
        k.put(row_key(v, edge_content_key(snap, edge), &edge.select, line, place));
    }
}

// The array a command's vertices are in, and its length where the kept part began.
int64_t base_of(render::UI_Cmd_Kind kind, const Memo_Mark& at) {
    return kind == render::UI_Cmd_Kind::Glyph   ? at.glyph_verts
           : kind == render::UI_Cmd_Kind::Image ? at.image_verts
                                                : at.verts;
}

template <class V>
bool copy_from(base::Array<V>& dst, const base::Array<V>& src, int64_t from) {
    dst.len = 0;
    const int64_t n = src.len - from;
    if (n <= 0) return true;
    V* p = base::array_extend(dst, n);
    if (!p) return false;
    std::memcpy(p, src.data + from, size_t(n) * sizeof(V));
    return true;
}

// A command's vertices of src appended (room reserved by the caller).
template <class V>
void append_range(base::Array<V>& dst, const base::Array<V>& src, const render::UI_Cmd& c) {
    if (c.count == 0 || int64_t(c.first) + c.count > src.len) return;
    V* p = base::array_extend(dst, c.count);
    std::memcpy(p, src.data + c.first, size_t(c.count) * sizeof(V));
}

template <class V>
void append_all(base::Array<V>& dst, const base::Array<V>& src) {
    if (src.len <= 0) return;
    V* p = base::array_extend(dst, src.len); // reserved by the caller
    std::memcpy(p, src.data, size_t(src.len) * sizeof(V));
}

} // namespace

uint64_t edge_content_key(const term::Snapshot& snap, const term::Edge_Row& edge) {
    if (edge.stamp) return edge.stamp;
    // No stamp: its cells, as row_content_key hashes a view row's.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(edge.cells.data);
    uint64_t content = fnv_basis ^ uint64_t(snap.cols);
    for (int64_t i = 0; i < snap.cols * int64_t(sizeof(term::Cell)); i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        content = ((content ^ w) * fnv_prime) ^ (((content ^ w) * fnv_prime) >> 29);
    }
    return content;
}

Memo_Mark memo_mark(const render::UI_Batch& out) {
    Memo_Mark m;
    m.cmds = out.cmds.len;
    m.last_count = out.cmds.len > 0 ? out.cmds[out.cmds.len - 1].count : 0;
    m.verts = out.verts.len;
    m.glyph_verts = out.glyph_verts.len;
    m.image_verts = out.image_verts.len;
    m.glyph_reqs = out.glyph_reqs.len;
    m.emoji_reqs = out.emoji_reqs.len;
    m.fonts_pending = out.fonts_pending;
    return m;
}

uint64_t split_memo_key(Term_View& v, const render::UI_Batch& out, const term::Snapshot& snap,
                        const Split_Place& place) {
    Hash k;
    put_look(k, v);
    for (float f : out.clip) k.put_f(f);
    k.put(out.ink | uint64_t(out.blend) << 8 | uint64_t(out.effect) << 16);
    put_place(k, place, snap);
    put_snapshot(k, v, snap, place);
    return k.h;
}

bool split_memo_record(Split_Memo& m, const render::UI_Batch& out, const Memo_Mark& at,
                       uint64_t key, int64_t rows) {
    m.valid = false;
    // The ground comes first: either folded into the command before the split, or the first
    // command of the split's own.
    int64_t c = at.cmds, head = 0;
    if (c > 0 && c <= out.cmds.len && out.cmds[c - 1].count > at.last_count) {
        const render::UI_Cmd& prev = out.cmds[c - 1];
        if (render::ui_cmd_kind(prev) != render::UI_Cmd_Kind::Mesh ||
            int64_t(prev.first) + at.last_count != at.verts)
            return false;
        head = prev.count - at.last_count;
    } else {
        if (c >= out.cmds.len) return false;
        const render::UI_Cmd& first = out.cmds[c];
        if (render::ui_cmd_kind(first) != render::UI_Cmd_Kind::Mesh || first.first != at.verts)
            return false;
        head = first.count;
        ++c;
    }
    render::UI_Batch& b = m.batch;
    b.cmds.len = 0;
    if (!copy_from(b.verts, out.verts, at.verts) ||
        !copy_from(b.glyph_verts, out.glyph_verts, at.glyph_verts) ||
        !copy_from(b.image_verts, out.image_verts, at.image_verts))
        return false;
    // A row appended bare has no vertices here: its commands are kept with the bare mark (and
    // no vertices), and the part can only be appended while the renderer holds them.
    int64_t run = 0;
    m.any_bare = false;
    for (int64_t i = c; i < out.cmds.len; ++i) {
        while (run < out.kept.len && out.kept[run].end_cmd <= i) ++run;
        const bool bare = run < out.kept.len && out.kept[run].first_cmd <= i && out.kept[run].bare;
        render::UI_Cmd cmd = out.cmds[i];
        render::UI_Cmd_Kind kind = render::ui_cmd_kind(cmd);
        const int64_t base = base_of(kind, at);
        if (kind == render::UI_Cmd_Kind::Effect || (!bare && int64_t(cmd.first) < base))
            return false;
        cmd.first = bare ? 0 : uint32_t(int64_t(cmd.first) - base);
        if (!base::array_push(b.cmds, cmd)) return false;
        m.any_bare |= bare;
    }
    m.runs.len = 0;
    for (const render::UI_Kept& k : out.kept)
        if (k.first_cmd >= c && k.end_cmd <= out.cmds.len &&
            !base::array_push(m.runs,
                              render::UI_Kept{k.first_cmd - c, k.end_cmd - c, k.serial, k.bare}))
            return false;
    m.head = head;
    m.rows = rows;
    m.key = key;
    m.serial = render::ui_kept_serial();
    m.valid = true;
    return true;
}

bool split_memo_append(const Split_Memo& m, render::UI_Batch& out) {
    const render::UI_Batch& b = m.batch;
    // The renderer keeps what it made of these commands while the same memo is appended (the
    // ground, in the command before, is not among them): the rows as the runs they were when
    // drawn one by one, so that a frame drawing them so again finds them, and what lies
    // between them as runs of this memo's. The runs it holds go over bare (their commands
    // alone); a run kept bare can go no other way, so without it the part is drawn anew.
    struct Part_Run {
        int64_t from, end;
        uint64_t serial;
        bool bare;
    };
    Part_Run runs_at[memo_runs_max];
    int64_t runs = 0, bare_runs = 0;
    bool fits = true;
    auto add = [&](int64_t from, int64_t end, uint64_t serial, bool kept_bare) {
        if (runs == memo_runs_max) {
            fits = false;
            return;
        }
        const bool bare = render::ui_batch_holds(out, serial);
        if (kept_bare && !bare) fits = false;
        runs_at[runs++] = Part_Run{from, end, serial, bare};
        bare_runs += bare;
    };
    int64_t done = 0, gap = 0;
    auto gap_run = [&](int64_t end) {
        if (end <= done) return;
        add(done, end, (m.serial ^ uint64_t(++gap) * 0x9E3779B97F4A7C15ull) * fnv_prime, false);
    };
    for (const render::UI_Kept& k : m.runs) {
        gap_run(k.first_cmd);
        add(k.first_cmd, k.end_cmd, k.serial, k.bare);
        done = k.end_cmd;
    }
    gap_run(b.cmds.len);
    // Too many runs to tell apart: appended whole, unless some can only go bare.
    if (!fits && (m.any_bare || runs < memo_runs_max)) return false;
    if (!fits) bare_runs = 0;
    const bool whole = bare_runs == 0;
    // Room first, so that a failure leaves the list as it was (and the marks hold).
    if (!base::array_reserve(out.verts, out.verts.len + b.verts.len) ||
        !base::array_reserve(out.glyph_verts, out.glyph_verts.len + b.glyph_verts.len) ||
        !base::array_reserve(out.image_verts, out.image_verts.len + b.image_verts.len) ||
        !base::array_reserve(out.cmds, out.cmds.len + b.cmds.len + 1) ||
        !base::array_reserve(out.kept, out.kept.len + runs))
        return false;
    // The ground goes where drawing it would put it: onto the last command when that one
    // takes it, else into a command of its own.
    if (m.head > 0 && !render::mesh_cmd(out)) return false;
    const int64_t first_cmd = out.cmds.len;
    if (whole) {
        Memo_Mark at;
        at.verts = out.verts.len;
        at.glyph_verts = out.glyph_verts.len;
        at.image_verts = out.image_verts.len;
        append_all(out.verts, b.verts);
        append_all(out.glyph_verts, b.glyph_verts);
        append_all(out.image_verts, b.image_verts);
        if (m.head > 0) out.cmds[out.cmds.len - 1].count += uint32_t(m.head);
        for (const render::UI_Cmd& kept : b.cmds) {
            render::UI_Cmd cmd = kept;
            cmd.first = uint32_t(int64_t(cmd.first) + base_of(render::ui_cmd_kind(cmd), at));
            out.cmds[out.cmds.len++] = cmd;
        }
    } else {
        // The ground, then each command's vertices unless its run goes bare; bare commands
        // count theirs from past every list.
        if (m.head > 0) {
            render::UI_Vertex* p = base::array_extend(out.verts, m.head); // reserved above
            std::memcpy(p, b.verts.data, size_t(m.head) * sizeof(render::UI_Vertex));
            out.cmds[out.cmds.len - 1].count += uint32_t(m.head);
        }
        int64_t virt[3] = {render::ui_bare_first, render::ui_bare_first, render::ui_bare_first};
        int64_t r = 0;
        for (int64_t i = 0; i < b.cmds.len; ++i) {
            while (r < runs && runs_at[r].end <= i) ++r;
            render::UI_Cmd cmd = b.cmds[i];
            const render::UI_Cmd_Kind kind = render::ui_cmd_kind(cmd);
            const int slot = kind == render::UI_Cmd_Kind::Glyph   ? 0
                             : kind == render::UI_Cmd_Kind::Image ? 1
                                                                  : 2;
            if (r < runs && runs_at[r].from <= i && runs_at[r].bare) {
                cmd.first = uint32_t(virt[slot]);
                virt[slot] += cmd.count;
            } else if (slot == 0) {
                cmd.first = uint32_t(out.glyph_verts.len);
                append_range(out.glyph_verts, b.glyph_verts, b.cmds[i]);
            } else if (slot == 1) {
                cmd.first = uint32_t(out.image_verts.len);
                append_range(out.image_verts, b.image_verts, b.cmds[i]);
            } else {
                cmd.first = uint32_t(out.verts.len);
                append_range(out.verts, b.verts, b.cmds[i]);
            }
            out.cmds[out.cmds.len++] = cmd;
        }
    }
    for (int64_t r = 0; r < runs; ++r)
        (void)render::ui_batch_kept(out, first_cmd + runs_at[r].from, first_cmd + runs_at[r].end,
                                    runs_at[r].serial, runs_at[r].bare);
    // Nothing drawn after the part folds into its commands (a bare one would lose its place).
    out.seal = out.cmds.len;
    return true;
}

} // namespace termdraw
