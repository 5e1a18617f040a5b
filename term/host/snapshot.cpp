// Taking a session's snapshot under a try-lock of its terminal: only rows whose change stamp
// moved are copied, and the result says whether anything drawing depends on changed.
// Covered by term/host/test/snapshot_test.cpp.
#include "term/host/snapshot.h"

#include <algorithm>
#include <cstring>

#include "term/host/link.h"
#include "term/ops.h"

namespace term {

namespace {

void edge_clear(Edge_Row& e) {
    e.present = false;
    e.stamp = 0;
    e.wrapped = false;
    e.select = Select_Span{};
}

// The span of one line of a selection widened as the selection reads it (words, whole lines).
Select_Span span_of(const Selection& sel, const Line_Point& a, const Line_Point& b, int64_t line,
                    int64_t cols) {
    if (!sel.active || line < a.row || line > b.row) return {};
    int64_t from, to;
    if (sel.mode == Select_Mode::Block) {
        from = std::min(sel.anchor_col, sel.head_col);
        to = std::max(sel.anchor_col, sel.head_col);
    } else {
        from = line == a.row ? a.col : 0;
        to = line == b.row ? b.col : cols - 1;
    }
    from = std::clamp<int64_t>(from, 0, cols - 1);
    to = std::clamp<int64_t>(to, 0, cols - 1);
    return {(int32_t)from, (int32_t)to};
}

// Fills a present edge row; true when it changed.
bool edge_fill(Terminal& t, Edge_Row& e, int64_t line, int64_t cols, const base::Allocator& alloc) {
    bool changed = false;
    if (e.cells.len != cols) {
        e.cells.alloc = alloc;
        if (!base::array_resize(e.cells, cols)) {
            edge_clear(e);
            return true;
        }
        e.stamp = 0;
    }
    uint8_t wrapped = e.wrapped, mark = 0;
    uint64_t stamp = snapshot_row(t, line, e.cells.data, cols, e.stamp, &wrapped, &mark);
    if (stamp != e.stamp || stamp == 0) changed = true;
    e.stamp = stamp;
    e.wrapped = wrapped != 0;
    return changed;
}

// Line marks: runs that scrolled out of the scroll-back go, and so do runs on the main screen
// whose rows no longer carry a mark (the screen was redrawn over them); then a copy when the
// list changed.
bool marks_prune(Terminal& t, Snapshot& snap) {
    auto& runs = t.marks.runs;
    const int64_t oldest = t.scrollback.first_line;
    int64_t drop = 0;
    while (drop < runs.len && runs[drop].line + runs[drop].count - 1 < oldest) drop++;
    if (drop > 0) {
        std::memmove(runs.data, runs.data + drop, sizeof(Mark_Run) * (size_t)(runs.len - drop));
        runs.len -= drop;
        t.marks.gen++;
    }
    if (t.screen == &t.main) {
        const int64_t first = t.scrollback.next_line, last = first + t.rows - 1;
        for (int64_t i = runs.len - 1; i >= 0; i--) {
            const Mark_Run& r = runs[i];
            if (r.line + r.count - 1 < first) break;
            if (r.line < first) continue;
            bool keep = false;
            if (r.line <= last) {
                int64_t end = std::min<int64_t>(r.line + r.count - 1, last);
                for (int64_t line = r.line; line <= end && !keep; line++)
                    keep = __atomic_load_n(&t.main.rows[line - first].mark, __ATOMIC_RELAXED) != 0;
            }
            if (keep) continue;
            std::memmove(runs.data + i, runs.data + i + 1,
                         sizeof(Mark_Run) * (size_t)(runs.len - i - 1));
            runs.len--;
            t.marks.gen++;
        }
    }
    if (t.marks.gen == snap.marks_gen) return false;
    snap.marks.len = 0;
    // Without memory the list is empty until a later refresh copies it.
    if (base::array_append(snap.marks, runs.data, runs.len)) snap.marks_gen = t.marks.gen;
    return true;
}

// Command blocks: ended ones wholly before the oldest kept line go; a copy when they changed.
bool blocks_take(Terminal& t, Snapshot& snap) {
    blocks_drop_old(t);
    const auto& blocks = t.shell.blocks;
    if (t.shell.blocks_gen == snap.blocks_gen && blocks.size() == snap.blocks.size()) return false;
    blocks_copy(snap.blocks, blocks);
    snap.blocks_gen = t.shell.blocks_gen;
    return true;
}

// The placements made on the screen now shown that reach into the view, by z-index.
void pictures_take(Terminal& t, Snapshot& snap, const int64_t key[3]) {
    snapshot_pictures_release(snap.pictures);
    const int64_t top = snap.alt_screen ? 0 : key[1];
    for (const Placement& p : t.pictures.placements) {
        if (p.alternate != snap.alt_screen || !p.picture) continue;
        int64_t row = p.row - top;
        if (row + std::max<int64_t>(p.rows, 1) < 1 || row >= snap.rows) continue;
        picture_acquire(p.picture);
        snap.pictures.push_back(Snapshot_Picture{
            p.picture, row, p.column, p.rows, p.columns, p.source_x, p.source_y, p.source_w,
            p.source_h, p.offset_x, p.offset_y, p.display_w, p.display_h, p.cell_w, p.cell_h, p.z});
    }
    std::stable_sort(
        snap.pictures.begin(), snap.pictures.end(),
        [](const Snapshot_Picture& a, const Snapshot_Picture& b) { return a.z < b.z; });
    std::memcpy(snap.pictures_key, key, sizeof snap.pictures_key);
}

// Whether any of the 256 colours resolves (as palette_resolve does) to other than `held`: one
// pass over the terminal's two tables, nothing written.
bool palette_differs(const Terminal& t, const uint32_t held[256]) {
    const uint32_t* set = t.colors.palette;
    const uint32_t* base = t.colors.default_palette;
    uint32_t diff = 0;
    for (int i = 0; i < 256; i++) {
        uint32_t v = (set[i] & palette_override) ? set[i] & 0xFFFFFF : base[i];
        diff |= v ^ held[i];
    }
    return diff != 0;
}

// Whether `line` may be shown as an edge row.
bool edge_exists(const Terminal& t, int64_t line) {
    return line >= t.scrollback.first_line && line < t.scrollback.next_line + t.rows;
}

// The session's terminal into snap, under a try-lock so the program's output is never held up
// by a frame: when the lock is busy, or a synchronized update is still within its hold time,
// nothing is taken now (the next wake tries again; *held_back tells the two apart from a
// refusal). Everything is compared before it is written, field by field, because the answer is
// whether anything drawing depends on changed (the generation moves only then), and an idle
// split must cost a frame nothing: rows are copied only where their change stamp moved, the
// palette only when it differs, the title only when it was set. The order matters twice: the
// selection is dropped before the rows' spans are worked out when the text under it changed,
// and the spill of scroll-back the terminal asked for is posted to the writer only after the
// rows were read, while the lock is still held.
bool snapshot_fill(Session& s, Snapshot& snap, const base::Allocator& alloc, bool* held_back) {
    if (held_back) *held_back = true;
    if (!s.terminal_lock.try_lock()) {
        s.wake_pending.store(0);
        return false;
    }
    s.wake_pending.store(0);
    view_apply(s); // may let go of the lock for a moment (a bare session's resize)
    Terminal& t = s.terminal;

    if ((t.modes.bits & Mode_Sync) && monotonic_ns() - t.modes.sync_since < sync_hold_ns &&
        t.cols == snap.cols && t.rows == snap.rows) {
        s.terminal_lock.unlock();
        return false;
    }
    if (held_back) *held_back = false;

    if (t.view.sb_cleared) {
        t.view.sb_cleared = false;
        if (s.selection.active && s.selection.anchor_row < t.scrollback.next_line)
            s.selection = Selection{};
    }

    bool changed = t.changes.dirty;
    if (t.cols != snap.cols || t.rows != snap.rows) {
        if (!snapshot_resize(snap, t.cols, t.rows, 0, alloc)) {
            s.terminal_lock.unlock();
            return false;
        }
        changed = true;
    }
    const int64_t cols = snap.cols, rows = snap.rows;
    snap.graphemes = &t.graphemes;

    Scrollback& sb = t.scrollback;
    int64_t held = sb_held(sb);
    t.view.offset = std::clamp<int64_t>(t.view.offset, 0, held);
    int64_t offset = t.view.offset;
    uint64_t top = (uint64_t)(sb.next_line - offset);
    if (top != snap.top_line || offset != snap.scroll_offset) changed = true;
    snap.top_line = top;
    snap.scroll_offset = offset;
    snap.sb_lines = held;

    for (int64_t i = 0; i < rows; i++) {
        uint64_t old = snap.row_stamps[i];
        uint64_t stamp = snapshot_row(t, (int64_t)top + i, snap.cells.data + i * cols, cols, old,
                                      &snap.row_wrapped[i], &snap.row_mark[i]);
        // Written only when it moved: an echo's refresh dirties the lines of what it changed.
        if (stamp != old || stamp == 0) {
            changed = true;
            snap.row_stamps[i] = stamp;
        }
    }

    Edge_Row* edges[2] = {&snap.above, &snap.below};
    int64_t edge_lines[2] = {(int64_t)top - 1, (int64_t)top + rows};
    for (int k = 0; k < 2; k++) {
        Edge_Row& e = *edges[k];
        bool present = edge_exists(t, edge_lines[k]);
        if (present != e.present) {
            e.present = present;
            e.stamp = 0;
            changed = true;
        }
        if (present && edge_fill(t, e, edge_lines[k], cols, alloc)) changed = true;
    }

    if (marks_prune(t, snap)) changed = true;
    if (blocks_take(t, snap)) changed = true;

    const Selection& sel = s.selection;
    Line_Point sel_a, sel_b;
    if (sel.active) selection_span(t, sel, &sel_a, &sel_b);
    for (int64_t i = 0; i < rows; i++) {
        Select_Span sp = span_of(sel, sel_a, sel_b, (int64_t)top + i, cols);
        if (!(sp == snap.row_select[i])) {
            changed = true;
            snap.row_select[i] = sp;
        }
    }
    for (int k = 0; k < 2; k++) {
        Edge_Row& e = *edges[k];
        Select_Span sp =
            e.present ? span_of(sel, sel_a, sel_b, edge_lines[k], cols) : Select_Span{};
        if (!(sp == e.select)) changed = true;
        e.select = sp;
    }

    int64_t crow = t.cursor.y + offset;
    bool shown = (t.modes.bits & Mode_Cursor_Visible) && crow < rows;
    if (t.cursor.x != snap.cursor_col || crow != snap.cursor_row || shown != snap.cursor_shown ||
        t.modes.cursor_style != snap.cursor_style ||
        t.outbox.progress_state != snap.progress_state ||
        t.outbox.progress_value != snap.progress_percent || t.shell.input_line != snap.input_line ||
        t.shell.input_col != snap.input_col || t.shell.input_open != snap.typing ||
        t.shell.prompt_line != snap.prompt_line)
        changed = true;
    snap.cursor_col = t.cursor.x;
    snap.cursor_row = crow;
    snap.cursor_shown = shown;
    snap.cursor_style = t.modes.cursor_style;
    snap.cursor_blink = (t.modes.bits & Mode_Cursor_Blink) != 0;
    // Input modes change what the window sends: a program that only turns on mouse reports
    // must see them reach the window (and through it, its own input).
    if (t.modes.bits != snap.modes || t.modes.mouse != snap.mouse_mode ||
        t.modes.mouse_encoding != snap.mouse_encoding || kitty_key_flags(t) != snap.kitty_flags ||
        t.modes.modify_other_keys != snap.modify_other_keys)
        changed = true;
    snap.modes = t.modes.bits;
    snap.mouse_mode = t.modes.mouse;
    snap.mouse_encoding = t.modes.mouse_encoding;
    snap.kitty_flags = kitty_key_flags(t);
    snap.modify_other_keys = t.modes.modify_other_keys;
    snap.progress_state = t.outbox.progress_state;
    snap.progress_percent = t.outbox.progress_value;
    snap.last_exit = t.shell.last_exit;
    snap.input_line = t.shell.input_line;
    snap.input_col = t.shell.input_col;
    snap.typing = t.shell.input_open;
    snap.prompt_line = t.shell.prompt_line;
    snap.alt_screen = t.screen == &t.alt;
    snap.reverse = (t.modes.bits & Mode_Reverse) != 0;

    // Colours are drawn from, so a change of them is a change too. They are looked at on every
    // refresh and nearly never change: the copy is written only when they did.
    uint32_t fg = palette_resolve(t, palette_fg), bg = palette_resolve(t, palette_bg);
    uint32_t cc = palette_resolve(t, palette_cursor);
    if (palette_differs(t, snap.palette)) {
        for (int i = 0; i < 256; i++) snap.palette[i] = palette_resolve(t, i);
        changed = true;
    }
    if (fg != snap.default_fg || bg != snap.default_bg || cc != snap.cursor_color) changed = true;
    snap.default_fg = fg;
    snap.default_bg = bg;
    snap.cursor_color = cc;

    if (t.text.title_changed || t.text.title.size() != snap.title.size()) {
        t.text.title_changed = false;
        if (t.text.title != snap.title) changed = true;
        snap.title = t.text.title;
    }
    if (t.text.cwd != snap.folder) {
        snap.folder = t.text.cwd;
        changed = true;
    }
    if (t.outbox.bell_count != snap.bells) changed = true;
    snap.bells = t.outbox.bell_count;

    int64_t key[3] = {t.pictures.generation, (int64_t)top, snap.alt_screen ? 1 : 0};
    if (std::memcmp(key, snap.pictures_key, sizeof key) != 0 ||
        snap.pictures.empty() != (t.pictures.placements.len == 0)) {
        pictures_take(t, snap, key);
        changed = true;
    }

    t.changes.epoch++;
    t.changes.dirty = false;

    if (sb.wanted.len > 0 && !s.config.bare) {
        s.spill_wanted.store(1);
        writer_post(s);
    }

    int64_t echo = s.echo_input_time.exchange(0);
    snap.echo_input_time = echo;
    if (echo != 0) changed = true;
    bool ended = s.ended.load() != 0;
    if (ended != snap.ended) changed = true;
    snap.ended = ended;
    snap.exit_status = s.exit_status.load();
    if (changed) snap.generation++;
    s.terminal_lock.unlock();
    return changed;
}

} // namespace

uint64_t snapshot_row(Terminal& t, int64_t line, Cell* cells_out, int64_t cols, uint64_t old_stamp,
                      uint8_t* wrapped_out, uint8_t* mark_out) {
    Scrollback& sb = t.scrollback;
    auto blank = [&] {
        std::memset((void*)cells_out, 0, sizeof(Cell) * (size_t)cols);
        *wrapped_out = 0;
        *mark_out = 0;
        return (uint64_t)0;
    };
    if (line < 0) return blank();
    if (line < sb.next_line) {
        if (line < sb.first_line) return blank();
        uint64_t stamp = (uint64_t)line | stamp_history_bit;
        if (stamp == old_stamp) return stamp;
        bool wrapped = false;
        uint8_t mark = 0;
        if (!sb_line_cells(sb, line - sb.first_line, cells_out, cols, false, &mark, &wrapped))
            return blank();
        *wrapped_out = wrapped;
        *mark_out = mark;
        return stamp;
    }
    int64_t r = line - sb.next_line;
    if (r >= t.rows) return blank();
    const Row& row = t.screen->rows[r];
    uint64_t stamp = (uint64_t)row.serial;
    if (stamp != 0 && stamp == old_stamp) return stamp;
    int64_t m = std::min(cols, t.cols);
    row_expand(row, cells_out, m);
    if (cols > m) std::memset((void*)(cells_out + m), 0, sizeof(Cell) * (size_t)(cols - m));
    *wrapped_out = row.wrapped;
    *mark_out = __atomic_load_n(&row.mark, __ATOMIC_RELAXED);
    return stamp;
}

bool snapshot_resize(Snapshot& snap, int64_t cols, int64_t rows, uint64_t stamp_fill,
                     const base::Allocator& alloc) {
    snap.cells.alloc = alloc;
    snap.row_stamps.alloc = alloc;
    snap.row_wrapped.alloc = alloc;
    snap.row_mark.alloc = alloc;
    snap.row_select.alloc = alloc;
    snap.cells.len = snap.row_stamps.len = snap.row_wrapped.len = snap.row_mark.len = 0;
    snap.row_select.len = 0;
    if (cols < 1 || rows < 1 || cols > INT64_MAX / rows ||
        !base::array_resize(snap.cells, cols * rows) ||
        !base::array_resize(snap.row_stamps, rows) || !base::array_resize(snap.row_wrapped, rows) ||
        !base::array_resize(snap.row_mark, rows) || !base::array_resize(snap.row_select, rows)) {
        snap.cells.len = snap.row_stamps.len = snap.row_wrapped.len = snap.row_mark.len = 0;
        snap.row_select.len = 0;
        snap.cols = snap.rows = 0;
        return false;
    }
    for (uint64_t& st : snap.row_stamps) st = stamp_fill;
    for (Select_Span& sp : snap.row_select) sp = Select_Span{};
    snap.cols = cols;
    snap.rows = rows;
    edge_clear(snap.above);
    edge_clear(snap.below);
    return true;
}

Blocks_Copy session_blocks(Session& s) {
    if (s.remote) return remote_blocks(s);
    Blocks_Copy out;
    std::lock_guard<std::mutex> hold(s.terminal_lock);
    Terminal& t = s.terminal;
    out.blocks = t.shell.blocks;
    out.cursor_line = t.scrollback.next_line + t.cursor.y;
    out.cursor_col = t.cursor.x;
    out.bottom_line = t.scrollback.next_line + t.rows - 1;
    return out;
}

std::string session_title(Session& s) {
    if (s.remote) return remote_title(s);
    std::lock_guard<std::mutex> hold(s.terminal_lock);
    return s.terminal.text.title;
}

uint8_t session_progress_state(Session& s) {
    if (s.remote) return remote_progress_state(s);
    std::lock_guard<std::mutex> hold(s.terminal_lock);
    return s.terminal.outbox.progress_state;
}

uint64_t session_output_stamp(Session& s) {
    if (s.remote) return remote_frames(s);
    return (uint64_t)s.stats.bytes.load(std::memory_order_relaxed);
}

void session_keep_up(Session& s) {
    if (s.remote) (void)remote_keep_up(s);
}

bool session_snapshot(Session& s, Snapshot& snap, const base::Allocator& alloc) {
    if (s.remote) return remote_snapshot(s, snap, alloc);
    return snapshot_fill(s, snap, alloc, nullptr);
}

bool snapshot_refresh(Session& s, Snapshot& snap, const base::Allocator& alloc, bool* held_back) {
    if (s.remote) { // a session in the host: the screen as the window last had it
        if (held_back) *held_back = false;
        return remote_snapshot_copy(s, snap, alloc);
    }
    return snapshot_fill(s, snap, alloc, held_back);
}

void snapshot_pictures_release(std::vector<Snapshot_Picture>& list) {
    for (Snapshot_Picture& p : list) picture_release(p.picture);
    list.clear();
}

void snapshot_free(Snapshot& snap) {
    snapshot_pictures_release(snap.pictures);
    base::array_free(snap.marks);
    base::array_free(snap.cells);
    base::array_free(snap.row_stamps);
    base::array_free(snap.row_wrapped);
    base::array_free(snap.row_mark);
    base::array_free(snap.row_select);
    base::array_free(snap.above.cells);
    base::array_free(snap.below.cells);
    snap = Snapshot{};
}

} // namespace term
