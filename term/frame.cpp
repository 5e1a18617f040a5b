// Encoding delta frames in the host and applying them in the window.
// Covered by term/test/frame_test.cpp.
#include "term/frame.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "base/bytes.h"

namespace term {

namespace {

constexpr size_t cell_bytes = 16;
constexpr size_t row_head_bytes = 2 + 8 + 1 + 4 + 4;
constexpr size_t edge_head_bytes = 1 + 8 + 1 + 4 + 4;
constexpr size_t grapheme_entry_max = 4 + 4 + grapheme_max_bytes;

// Cells travel as their 16 bytes, little-endian field by field: on a little-endian machine that
// is the record itself, and a frame of a large screen is mostly cells.
void put_cells(Wire_Buf& b, const Cell* cells, int64_t n) {
    static_assert(sizeof(Cell) == cell_bytes);
    if constexpr (std::endian::native == std::endian::little) {
        wire_raw(b, cells, (size_t)n * cell_bytes);
    } else {
        for (int64_t i = 0; i < n; i++) {
            wire_u32(b, (uint32_t)cells[i].cp);
            wire_u32(b, cells[i].fg);
            wire_u32(b, cells[i].bg);
            wire_u16(b, cells[i].attrs);
            wire_u16(b, cells[i].link);
        }
    }
}

void get_cells(const uint8_t* p, Cell* out, int64_t n) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy((void*)out, p, (size_t)n * cell_bytes);
    } else {
        for (int64_t i = 0; i < n; i++, p += cell_bytes) {
            out[i].cp = (int32_t)base::load_le32(p);
            out[i].fg = base::load_le32(p + 4);
            out[i].bg = base::load_le32(p + 8);
            out[i].attrs = base::load_le16(p + 12);
            out[i].link = base::load_le16(p + 14);
        }
    }
}

void bit_clear(base::Array<uint64_t>& bits, uint64_t i) {
    uint64_t word = i / 64;
    if (word < (uint64_t)bits.len) bits[(int64_t)word] &= ~(1ull << (i % 64));
}

// New grapheme and link ids of a run of cells, marked as sent.
void collect(const Cell* cells, int64_t n, Wire_Sent& sent, std::vector<uint32_t>& graphemes,
             std::vector<uint16_t>& links) {
    for (int64_t i = 0; i < n; i++) {
        const Cell& c = cells[i];
        if (c.cp < 0) {
            uint32_t id = cell_pool_index(c.cp);
            if (bit_test_set(sent.graphemes_sent, id)) graphemes.push_back(id);
        }
        if (c.link != 0 && bit_test_set(sent.links_sent, c.link)) links.push_back(c.link);
    }
}

bool snapshot_row_dirty(const Snapshot& snap, const Wire_Sent& sent, int64_t i) {
    uint64_t st = snap.row_stamps[i];
    return st == 0 || st != sent.row_stamps[i];
}

} // namespace

bool bit_test_set(base::Array<uint64_t>& bits, uint64_t i) {
    uint64_t word = i / 64;
    if (word >= (uint64_t)bits.len && !base::array_resize(bits, (int64_t)word + 1)) return false;
    uint64_t mask = 1ull << (i % 64);
    if (bits[(int64_t)word] & mask) return false;
    bits[(int64_t)word] |= mask;
    return true;
}

void host_size_cap(int64_t* cols, int64_t* rows) {
    *cols = std::clamp<int64_t>(*cols, 1, 65535);
    *rows = std::clamp<int64_t>(*rows, 1, 65535);
    if (*cols * *rows > frame_cells_max) *rows = std::max<int64_t>(frame_cells_max / *cols, 1);
}

void wire_sent_free(Wire_Sent& w) {
    base::array_free(w.row_stamps);
    base::array_free(w.graphemes_sent);
    base::array_free(w.links_sent);
    base::array_free(w.links_pending);
    w = Wire_Sent{};
}

Frame_Result frame_encode(Wire_Buf& b, uint32_t id, const Snapshot& snap, Wire_Sent& sent,
                          bool full, const Frame_Extras& extras, size_t limit) {
    Frame_Result res;
    const int64_t cols = snap.cols, rows = snap.rows;
    if (cols != sent.cols || rows != sent.rows || full) {
        sent.cols = cols;
        sent.rows = rows;
        if (!base::array_resize(sent.row_stamps, rows)) {
            // No memory for what the window has: no frame now, a complete one later.
            sent.cols = sent.rows = 0;
            b.failed = true;
            res.complete = false;
            return res;
        }
        for (uint64_t& st : sent.row_stamps) st = stamp_force;
        sent.edge_stamps[0] = sent.edge_stamps[1] = stamp_force;
        if (full) {
            sent.graphemes_sent.len = 0;
            sent.links_sent.len = 0;
            sent.links_pending.len = 0;
        }
    }

    wire_begin(b, Wire_Kind::Frame);
    wire_u32(b, id);
    wire_u16(b, (uint16_t)cols);
    wire_u16(b, (uint16_t)rows);
    wire_u64(b, snap.top_line);
    wire_u32(b, (uint32_t)snap.cursor_col);
    wire_u32(b, (uint32_t)snap.cursor_row);
    wire_u8(b, snap.cursor_shown);
    wire_u8(b, (uint8_t)snap.cursor_style);
    wire_u8(b, snap.cursor_blink);
    wire_u32(b, snap.modes);
    wire_u8(b, (uint8_t)snap.mouse_mode);
    wire_u8(b, (uint8_t)snap.mouse_encoding);
    wire_u8(b, snap.kitty_flags);
    wire_u8(b, snap.modify_other_keys);
    wire_u8(b, snap.progress_state);
    wire_u8(b, snap.progress_percent);
    wire_u32(b, (uint32_t)snap.last_exit);
    wire_u64(b, (uint64_t)snap.input_line);
    wire_u32(b, (uint32_t)snap.input_col);
    wire_u8(b, snap.typing);
    wire_u8(b, snap.alt_screen);
    wire_u8(b, snap.reverse);
    wire_u32(b, snap.default_fg);
    wire_u32(b, snap.default_bg);
    wire_u32(b, snap.cursor_color);
    if (!full && std::memcmp(snap.palette, sent.palette, sizeof sent.palette) == 0) {
        wire_u8(b, 0);
    } else {
        std::memcpy(sent.palette, snap.palette, sizeof sent.palette);
        wire_u8(b, 1);
        for (uint32_t v : snap.palette) wire_u32(b, v);
    }
    wire_u32(b, (uint32_t)snap.sb_lines);
    wire_u32(b, (uint32_t)snap.scroll_offset);
    for (auto [now, last] : {std::pair{&snap.title, &sent.title}, {&snap.folder, &sent.folder}}) {
        if (!full && *now == *last) {
            wire_u8(b, 0);
        } else {
            *last = *now;
            wire_u8(b, 1);
            wire_bytes(b, *now);
        }
    }
    wire_u32(b, (uint32_t)snap.bells);
    wire_u64(b, snap.generation);
    wire_u64(b, (uint64_t)snap.echo_input_time);
    wire_u8(b, snap.ended);
    wire_u32(b, (uint32_t)snap.exit_status);
    wire_u64(b, (uint64_t)extras.sb_bytes);
    wire_u64(b, (uint64_t)extras.sb_lines);
    wire_u64(b, (uint64_t)extras.sb_spill_bytes);
    wire_u32(b, (uint32_t)extras.pid);
    wire_bytes(b, extras.clipboard);
    wire_u16(b, 0); // command events

    // What must still fit: the three counts and both edge rows at their largest.
    const Edge_Row* edges[2] = {&snap.above, &snap.below};
    size_t used = (size_t)b.data.len - 4 + 12 + 2 * (edge_head_bytes + (size_t)cols * cell_bytes);
    size_t budget = limit > used ? limit - used : 0;

    std::vector<uint32_t> graphemes;
    std::vector<uint16_t> links;
    bool edge_changed[2] = {};
    for (int k = 0; k < 2; k++) {
        const Edge_Row& e = *edges[k];
        if (!e.present) {
            sent.edge_stamps[k] = stamp_force;
            continue;
        }
        edge_changed[k] = e.stamp == 0 || e.stamp != sent.edge_stamps[k] ||
                          !(e.select == sent.edge_select[k]) || e.cells.len != cols;
        if (edge_changed[k])
            collect(e.cells.data, std::min(cols, e.cells.len), sent, graphemes, links);
    }
    size_t spent = graphemes.size() * grapheme_entry_max;

    // Rows in order while they fit; a row that does not stays unsent (its graphemes and links
    // unmarked) and goes in a later frame.
    std::vector<int64_t> dirty;
    const size_t row_bytes = row_head_bytes + (size_t)cols * cell_bytes;
    for (int64_t i = 0; i < rows; i++) {
        if (!snapshot_row_dirty(snap, sent, i)) continue;
        size_t g_mark = graphemes.size(), l_mark = links.size();
        collect(snap.cells.data + i * cols, cols, sent, graphemes, links);
        size_t cost = row_bytes + (graphemes.size() - g_mark) * grapheme_entry_max;
        if (spent + cost > budget) {
            for (size_t k = g_mark; k < graphemes.size(); k++)
                bit_clear(sent.graphemes_sent, graphemes[k]);
            for (size_t k = l_mark; k < links.size(); k++) bit_clear(sent.links_sent, links[k]);
            graphemes.resize(g_mark);
            links.resize(l_mark);
            res.complete = false;
            break;
        }
        spent += cost;
        dirty.push_back(i);
    }

    wire_u32(b, (uint32_t)graphemes.size());
    for (uint32_t g : graphemes) {
        wire_u32(b, g);
        const uint8_t* slot = g < pool_max ? grapheme_slot(*snap.graphemes, g) : nullptr;
        size_t n = slot ? std::min<size_t>(slot[0], grapheme_max_bytes) : 0;
        wire_bytes(b, std::string_view(slot ? (const char*)slot + 1 : "", n));
    }

    // Links: those left over from earlier frames first. An address that cannot be read now, or
    // does not fit, is not marked sent and waits for the next frame.
    std::vector<uint16_t> all_links(sent.links_pending.begin(), sent.links_pending.end());
    all_links.insert(all_links.end(), links.begin(), links.end());
    sent.links_pending.len = 0;
    size_t count_at = (size_t)b.data.len;
    wire_u32(b, 0);
    uint32_t link_count = 0;
    std::string address;
    for (uint16_t l : all_links) {
        address.clear();
        bool got = extras.link && extras.link(extras.link_user, l, &address);
        if (got && spent + 6 + address.size() <= budget) {
            spent += 6 + address.size();
            wire_u16(b, l);
            wire_bytes(b, address);
            link_count++;
            bit_test_set(sent.links_sent, l);
        } else {
            bit_clear(sent.links_sent, l);
            if (std::find(sent.links_pending.begin(), sent.links_pending.end(), l) ==
                sent.links_pending.end())
                base::array_push(sent.links_pending, l);
            res.complete = false;
        }
    }
    if (!b.failed) base::store_le32(b.data.data + count_at, link_count);

    wire_u32(b, (uint32_t)dirty.size());
    for (int64_t i : dirty) {
        wire_u16(b, (uint16_t)i);
        wire_u64(b, snap.row_stamps[i]);
        wire_u8(b, (uint8_t)((snap.row_wrapped[i] ? 1 : 0) | (snap.row_mark[i] & 3) << 1));
        wire_u32(b, (uint32_t)snap.row_select[i].first);
        wire_u32(b, (uint32_t)snap.row_select[i].last);
        put_cells(b, snap.cells.data + i * cols, cols);
        sent.row_stamps[i] = snap.row_stamps[i];
    }
    for (int k = 0; k < 2; k++) {
        const Edge_Row& e = *edges[k];
        if (!e.present) {
            wire_u8(b, 0);
        } else if (!edge_changed[k]) {
            wire_u8(b, 1);
        } else {
            wire_u8(b, 2);
            wire_u64(b, e.stamp);
            wire_u8(b, e.wrapped);
            wire_u32(b, (uint32_t)e.select.first);
            wire_u32(b, (uint32_t)e.select.last);
            put_cells(b, e.cells.data, std::min(cols, e.cells.len));
            if (e.cells.len < cols) {
                Cell blank{};
                for (int64_t x = e.cells.len; x < cols; x++) put_cells(b, &blank, 1);
            }
            sent.edge_stamps[k] = e.stamp;
            sent.edge_select[k] = e.select;
        }
    }
    return res;
}

// ---- the window's side ----

void remote_view_free(Remote_View& v) {
    snapshot_free(v.view);
    grapheme_pool_free(v.graphemes);
    v.grapheme_ids.clear();
    v.link_targets.clear();
    std::string().swap(v.clipboard);
}

namespace {

// Host grapheme ids become ids of the view's own pool; an id not received reads as blank.
void translate(Remote_View& v, Cell* cells, int64_t n) {
    for (int64_t i = 0; i < n; i++) {
        if (cells[i].cp >= 0) continue;
        auto it = v.grapheme_ids.find(cell_pool_index(cells[i].cp));
        cells[i].cp = it == v.grapheme_ids.end() ? 0 : pool_cell_value(it->second);
    }
}

bool read_flagged_text(Wire_Reader& r, std::string& out) {
    uint8_t flag = wire_read_u8(r);
    if (flag > 1) return false;
    if (flag == 1) out.assign(wire_read_bytes(r));
    return r.ok;
}

} // namespace

bool frame_apply(Remote_View& v, const uint8_t* payload, size_t size) {
    Wire_Reader r = wire_reader(payload, size);
    Snapshot& s = v.view;
    wire_read_u32(r); // session id: the caller routed the frame by it
    int64_t cols = wire_read_u16(r), rows = wire_read_u16(r);
    if (!r.ok || cols == 0 || rows == 0 || cols * rows > frame_cells_max) return false;
    if (cols != s.cols || rows != s.rows) {
        if (!snapshot_resize(s, cols, rows, 0, {})) return false;
    }
    s.top_line = wire_read_u64(r);
    s.cursor_col = wire_read_u32(r);
    s.cursor_row = wire_read_u32(r);
    s.cursor_shown = wire_read_u8(r) != 0;
    s.cursor_style = (Cursor_Style)std::min<uint8_t>(wire_read_u8(r), 2);
    s.cursor_blink = wire_read_u8(r) != 0;
    s.modes = wire_read_u32(r);
    s.mouse_mode = (Mouse_Mode)std::min<uint8_t>(wire_read_u8(r), 4);
    s.mouse_encoding = (Mouse_Encoding)std::min<uint8_t>(wire_read_u8(r), 3);
    s.kitty_flags = wire_read_u8(r) & 31;
    s.modify_other_keys = std::min<uint8_t>(wire_read_u8(r), 2);
    s.progress_state = std::min<uint8_t>(wire_read_u8(r), 4);
    s.progress_percent = std::min<uint8_t>(wire_read_u8(r), 100);
    s.last_exit = (int32_t)wire_read_u32(r);
    s.input_line = (int64_t)wire_read_u64(r);
    s.input_col = wire_read_u32(r);
    s.typing = wire_read_u8(r) != 0;
    s.alt_screen = wire_read_u8(r) != 0;
    s.reverse = wire_read_u8(r) != 0;
    s.default_fg = wire_read_u32(r);
    s.default_bg = wire_read_u32(r);
    s.cursor_color = wire_read_u32(r);
    uint8_t palette = wire_read_u8(r);
    if (palette > 1) return false;
    if (palette == 1)
        for (uint32_t& p : s.palette) p = wire_read_u32(r);
    s.sb_lines = wire_read_u32(r);
    s.scroll_offset = wire_read_u32(r);
    if (!read_flagged_text(r, s.title) || !read_flagged_text(r, s.folder)) return false;
    s.bells = wire_read_u32(r);
    s.generation = wire_read_u64(r);
    s.echo_input_time = (int64_t)wire_read_u64(r);
    s.ended = wire_read_u8(r) != 0;
    s.exit_status = (int32_t)wire_read_u32(r);
    v.sb_bytes = (int64_t)wire_read_u64(r);
    v.sb_lines = (int64_t)wire_read_u64(r);
    v.sb_spill_bytes = (int64_t)wire_read_u64(r);
    v.pid = wire_read_u32(r);
    std::string_view clip = wire_read_bytes(r);
    if (!clip.empty()) v.clipboard.assign(clip);
    uint32_t events = wire_read_u16(r);
    for (uint32_t i = 0; i < events && r.ok; i++) {
        wire_read_u8(r);
        wire_read_u32(r);
        wire_read_bytes(r);
        wire_read_bytes(r);
    }
    if (!r.ok) return false;

    uint32_t n = wire_read_u32(r);
    if (!r.ok || n > r.left() / 8) return false;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t host_id = wire_read_u32(r);
        std::string_view text = wire_read_bytes(r);
        if (!r.ok) return false;
        uint32_t mine = 0;
        if (!text.empty() && grapheme_intern(v.graphemes, text.data(), text.size(), &mine))
            v.grapheme_ids[host_id] = mine;
        else v.grapheme_ids.erase(host_id);
    }
    n = wire_read_u32(r);
    if (!r.ok || n > r.left() / 6) return false;
    for (uint32_t i = 0; i < n; i++) {
        uint16_t link = wire_read_u16(r);
        std::string_view address = wire_read_bytes(r);
        if (!r.ok || address.size() > link_text_max) return false;
        v.link_targets[link].assign(address);
    }

    const size_t cells_size = (size_t)cols * cell_bytes;
    n = wire_read_u32(r);
    if (!r.ok || n > r.left() / (row_head_bytes + cells_size)) return false;
    for (uint32_t i = 0; i < n; i++) {
        int64_t row = wire_read_u16(r);
        uint64_t stamp = wire_read_u64(r);
        uint8_t flags = wire_read_u8(r);
        int32_t first = wire_read_i32(r), last = wire_read_i32(r);
        const uint8_t* cells = wire_read_raw(r, cells_size);
        if (!r.ok || row >= rows) return false;
        Cell* dst = s.cells.data + row * cols;
        get_cells(cells, dst, cols);
        translate(v, dst, cols);
        s.row_stamps[row] = stamp;
        s.row_wrapped[row] = flags & 1;
        s.row_mark[row] = (flags >> 1) & 3;
        s.row_select[row] = {first, last};
    }
    for (Edge_Row* e : {&s.above, &s.below}) {
        uint8_t tag = wire_read_u8(r);
        if (!r.ok || tag > 2) return false;
        if (tag == 0) {
            e->present = false;
            e->stamp = 0;
        } else if (tag == 1) {
            if (!e->present || e->cells.len != cols) return false;
        } else {
            uint64_t stamp = wire_read_u64(r);
            bool wrapped = wire_read_u8(r) != 0;
            int32_t first = wire_read_i32(r), last = wire_read_i32(r);
            const uint8_t* cells = wire_read_raw(r, cells_size);
            if (!r.ok || !base::array_resize(e->cells, cols)) return false;
            get_cells(cells, e->cells.data, cols);
            translate(v, e->cells.data, cols);
            e->present = true;
            e->stamp = stamp;
            e->wrapped = wrapped;
            e->select = {first, last};
        }
    }
    s.graphemes = &v.graphemes;
    v.input_modes.modes = s.modes;
    v.input_modes.mouse_mode = s.mouse_mode;
    v.input_modes.mouse_encoding = s.mouse_encoding;
    v.input_modes.kitty_flags = s.kitty_flags;
    v.input_modes.modify_other_keys = s.modify_other_keys;
    v.new_frame = true;
    return true;
}

bool remote_view_take(Remote_View& v, Snapshot& snap, const base::Allocator& alloc) {
    if (!v.new_frame) return false;
    v.new_frame = false;
    const Snapshot& s = v.view;
    if (s.cols != snap.cols || s.rows != snap.rows) {
        if (!snapshot_resize(snap, s.cols, s.rows, stamp_force, alloc)) return false;
    }
    const int64_t cols = snap.cols;
    for (int64_t i = 0; i < snap.rows; i++) {
        if (s.row_stamps[i] == 0 || s.row_stamps[i] != snap.row_stamps[i]) {
            std::memcpy((void*)(snap.cells.data + i * cols), s.cells.data + i * cols,
                        sizeof(Cell) * (size_t)cols);
            snap.row_stamps[i] = s.row_stamps[i];
        }
        snap.row_wrapped[i] = s.row_wrapped[i];
        snap.row_mark[i] = s.row_mark[i];
        snap.row_select[i] = s.row_select[i];
    }
    for (auto [from, to] : {std::pair{&s.above, &snap.above}, {&s.below, &snap.below}}) {
        if (!from->present) {
            to->present = false;
            to->stamp = 0;
            continue;
        }
        if (!to->present || from->stamp == 0 || from->stamp != to->stamp ||
            from->cells.len != to->cells.len) {
            to->cells.alloc = alloc;
            if (!base::array_resize(to->cells, from->cells.len)) {
                to->present = false;
                continue;
            }
            std::memcpy((void*)to->cells.data, from->cells.data,
                        sizeof(Cell) * (size_t)from->cells.len);
        }
        to->present = true;
        to->stamp = from->stamp;
        to->wrapped = from->wrapped;
        to->select = from->select;
    }
    snap.top_line = s.top_line;
    snap.cursor_col = s.cursor_col;
    snap.cursor_row = s.cursor_row;
    snap.cursor_shown = s.cursor_shown;
    snap.cursor_style = s.cursor_style;
    snap.cursor_blink = s.cursor_blink;
    snap.modes = s.modes;
    snap.mouse_mode = s.mouse_mode;
    snap.mouse_encoding = s.mouse_encoding;
    snap.kitty_flags = s.kitty_flags;
    snap.modify_other_keys = s.modify_other_keys;
    snap.progress_state = s.progress_state;
    snap.progress_percent = s.progress_percent;
    snap.last_exit = s.last_exit;
    snap.input_line = s.input_line;
    snap.input_col = s.input_col;
    snap.typing = s.typing;
    snap.prompt_line = -1;
    snap.alt_screen = s.alt_screen;
    snap.reverse = s.reverse;
    std::memcpy(snap.palette, s.palette, sizeof snap.palette);
    snap.default_fg = s.default_fg;
    snap.default_bg = s.default_bg;
    snap.cursor_color = s.cursor_color;
    snap.graphemes = &v.graphemes;
    if (snap.title != s.title) snap.title = s.title;
    if (snap.folder != s.folder) snap.folder = s.folder;
    snap.bells = s.bells;
    snap.generation = s.generation;
    snap.sb_lines = s.sb_lines;
    snap.scroll_offset = s.scroll_offset;
    snap.echo_input_time = s.echo_input_time;
    v.view.echo_input_time = 0;
    snap.ended = s.ended;
    snap.exit_status = s.exit_status;
    return true;
}

} // namespace term
