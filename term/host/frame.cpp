// Encoding delta frames in the host and applying them in the window.
// Covered by term/host/test/frame_test.cpp.
#include "term/host/frame.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "base/bytes.h"

namespace term {

namespace {

// One cell on the wire is 4 + 4 + 4 + 2 + 2 bytes: character, foreground, background, attributes
// and link.
constexpr size_t cell_bytes = 16;
// A row's fixed part is 19 bytes: row number, stamp, flag byte and the two ends of the selection.
// frame_encode prices rows with it and frame_apply bounds the row count with it, so it must change
// together with both.
constexpr size_t row_head_bytes = 2 + 8 + 1 + 4 + 4;
// Tag byte, stamp, wrapped byte and the two ends of the selection: 18 bytes before the cells of an
// edge row sent whole.
constexpr size_t edge_head_bytes = 1 + 8 + 1 + 4 + 4;
// Id, length and the longest text. Each grapheme is priced at this upper bound, so the budget can
// be overestimated but the text lengths need not be known while rows are chosen.
constexpr size_t grapheme_entry_max = 4 + 4 + grapheme_max_bytes;

// Cells travel as their 16 bytes, little-endian field by field: on a little-endian machine that
// is the record itself, and a frame of a large screen is mostly cells.
void put_cells(Wire_Buf& b, const Cell* cells, int64_t n) {
    // The raw copies here and in get_cells hold only while the record has no padding and its
    // fields lie in the order the other branch writes them. A new field in Cell breaks the wire
    // format on both sides.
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

// The reverse of put_cells. It does no bounds check of its own: p must hold n * 16 bytes, which
// frame_apply ensures by checking the reader after wire_read_raw and before calling this.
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

// Takes back a mark set by bit_test_set. An index past the end was never set, so the array is not
// grown for it. Index 130, for example, is bit 2 of word 2.
void bit_clear(base::Array<uint64_t>& bits, uint64_t i) {
    uint64_t word = i / 64;
    if (word < (uint64_t)bits.len) bits[(int64_t)word] &= ~(1ull << (i % 64));
}

// New grapheme and link ids of a run of cells, marked as sent.
void collect(const Cell* cells, int64_t n, Wire_Sent& sent, std::vector<uint32_t>& graphemes,
             std::vector<uint16_t>& links) {
    // An id is marked the moment it is collected, so one used by many cells or rows enters the
    // lists once. A caller that then leaves the row out must clear the marks again, or the window
    // would never get the text.
    for (int64_t i = 0; i < n; i++) {
        const Cell& c = cells[i];
        // A negative value is not a code point but names an entry in the grapheme pool.
        if (c.cp < 0) {
            uint32_t id = cell_pool_index(c.cp);
            if (bit_test_set(sent.graphemes_sent, id)) graphemes.push_back(id);
        }
        // Link 0 means the cell has no link.
        if (c.link != 0 && bit_test_set(sent.links_sent, c.link)) links.push_back(c.link);
    }
}

// Tells whether the window's copy of row i is out of date. Stamp 0 counts as changed every time,
// so a row carrying it is sent with each frame that has room.
bool snapshot_row_dirty(const Snapshot& snap, const Wire_Sent& sent, int64_t i) {
    // A selection drawn over or cleared from a row whose text did not change sends it too.
    uint64_t st = snap.row_stamps[i];
    return st == 0 || st != sent.row_stamps[i] || !(snap.row_select[i] == sent.row_select[i]);
}

} // namespace

// Returns true only when this call set the bit. It gives false both when the bit was already set
// and when the array could not grow to reach it, so callers cannot tell these two apart.
bool bit_test_set(base::Array<uint64_t>& bits, uint64_t i) {
    uint64_t word = i / 64;
    if (word >= (uint64_t)bits.len && !base::array_resize(bits, (int64_t)word + 1)) return false;
    uint64_t mask = 1ull << (i % 64);
    if (bits[(int64_t)word] & mask) return false;
    bits[(int64_t)word] |= mask;
    return true;
}

// Brings a size into what a frame can carry. Both numbers travel as 16 bits and frame_apply
// refuses zero, so 0 becomes 1 and 70000 becomes 65535.
void host_size_cap(int64_t* cols, int64_t* rows) {
    *cols = std::clamp<int64_t>(*cols, 1, 65535);
    *rows = std::clamp<int64_t>(*rows, 1, 65535);
    // The width is kept and the rows give way. The division rounds down, so the product stays
    // within the limit that frame_apply checks as well.
    if (*cols * *rows > frame_cells_max) *rows = std::max<int64_t>(frame_cells_max / *cols, 1);
}

// Frees the arrays by hand, then assigns a fresh record, which also drops the strings and the
// picture set and leaves no pointer to freed memory.
void wire_sent_free(Wire_Sent& w) {
    base::array_free(w.row_stamps);
    base::array_free(w.row_select);
    base::array_free(w.graphemes_sent);
    base::array_free(w.links_sent);
    base::array_free(w.links_pending);
    w = Wire_Sent{};
}

// One delta frame, in the wire's field order, from what `sent` says the window already has. A
// new size or a full frame forgets it all first (every row stamp forced, so every row goes).
// The fixed fields follow, the palette, title and folder only when they changed, then the
// command events. The rows are then chosen against the byte cap: the space for the counts and
// both edge rows at their largest is set aside, and the changed rows go in order while they and
// their new graphemes fit; the first that does not ends the frame incomplete, its graphemes and
// links unmarked, so a later frame sends it whole rather than half. The graphemes and link
// addresses the rows name go before the rows (the window needs them to read the cells); an
// address that cannot be read now or does not fit waits in links_pending, and when even that
// list has no room every row is sent again, with the link, later. The edge rows (the lines just
// outside the view, for smooth scrolling) go last, as unchanged when they are. Nothing in
// `sent` is marked until its bytes are in b, and running out of memory for `sent` sends no frame
// now and a complete one later.
Frame_Result frame_encode(Wire_Buf& b, uint32_t id, const Snapshot& snap, Wire_Sent& sent,
                          bool full, const Frame_Extras& extras, size_t limit) {
    Frame_Result res;
    const int64_t cols = snap.cols, rows = snap.rows;
    // Either cause makes every row and both edge rows go again. Only a full frame also forgets the
    // grapheme and link texts.
    if (cols != sent.cols || rows != sent.rows || full) {
        sent.cols = cols;
        sent.rows = rows;
        if (!base::array_resize(sent.row_stamps, rows) ||
            !base::array_resize(sent.row_select, rows)) {
            // No memory for what the window has: no frame now, a complete one later.
            sent.cols = sent.rows = 0;
            // With the recorded size at 0 by 0 the next call differs from a real size and comes
            // through this reset again, so the forced stamps below are not skipped after a
            // failure.
            b.failed = true;
            res.complete = false;
            return res;
        }
        for (uint64_t& st : sent.row_stamps) st = stamp_force;
        for (Select_Span& sp : sent.row_select) sp = Select_Span{};
        sent.edge_stamps[0] = sent.edge_stamps[1] = stamp_force;
        // A mere size change keeps these sets, because the window keeps its grapheme and link
        // tables across a resize. After a full frame nothing may be assumed, and leftover links
        // are dropped too since every row names its links again.
        if (full) {
            sent.graphemes_sent.len = 0;
            sent.links_sent.len = 0;
            sent.links_pending.len = 0;
        }
    }
    if (full) {
        // The side messages after this frame rebuild the window's state from nothing.
        sent.marks_known = false;
        sent.pictures_known = false;
        sent.pictures_sent.clear();
        // side_encode compares this with the generation plus one, so 0 stands for nothing sent
        // even when the generation itself is 0.
        sent.blocks_sent = 0;
    }

    // From here on the order and width of each field must match the reads in frame_apply one for
    // one; there are no field names or tags on the wire to catch a mismatch.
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
    // The change byte lets the window keep its palette when nothing follows. A full frame sends it
    // even if equal, as the window may hold none.
    if (!full && std::memcmp(snap.palette, sent.palette, sizeof sent.palette) == 0) {
        wire_u8(b, 0);
    } else {
        std::memcpy(sent.palette, snap.palette, sizeof sent.palette);
        wire_u8(b, 1);
        for (uint32_t v : snap.palette) wire_u32(b, v);
    }
    wire_u32(b, (uint32_t)snap.sb_lines);
    wire_u32(b, (uint32_t)snap.scroll_offset);
    // Title and folder share one form, read back by read_flagged_text. The change byte is separate
    // from the length, so a text that became empty is still sent and clears the old one.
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
    // An empty text means no clipboard change; the window then leaves whatever it holds alone.
    wire_bytes(b, extras.clipboard);
    // The count field has 16 bits, so the number written and the number of events that follow are
    // capped together.
    size_t events = std::min<size_t>(extras.commands.size(), UINT16_MAX);
    wire_u16(b, (uint16_t)events);
    for (size_t i = 0; i < events; i++) {
        const Cmd_Event& ev = extras.commands[i];
        wire_u8(b, ev.finished);
        wire_u32(b, (uint32_t)ev.exit_code);
        wire_u64(b, (uint64_t)ev.time_ns);
        wire_bytes(b, ev.command);
        wire_bytes(b, ev.output);
    }

    // What must still fit: the three counts and both edge rows at their largest.
    const Edge_Row* edges[2] = {&snap.above, &snap.below};
    // The first 4 bytes of the buffer are not charged against the limit, and 12 is three 32-bit
    // counts: graphemes, links and rows. At 80 columns the two edge rows reserve 2 * (18 + 1280) =
    // 2596 bytes.
    size_t used = (size_t)b.data.len - 4 + 12 + 2 * (edge_head_bytes + (size_t)cols * cell_bytes);
    // Compared before subtracting because the sizes are unsigned: fixed fields larger than the
    // limit give a budget of 0, not a huge one. Then no changed row fits and the frame is
    // incomplete.
    size_t budget = limit > used ? limit - used : 0;

    std::vector<uint32_t> graphemes;
    std::vector<uint16_t> links;
    bool edge_changed[2] = {};
    // The edge rows are examined before the view's rows although they are written last, because
    // their graphemes and links must be in the lists that precede all cells.
    for (int k = 0; k < 2; k++) {
        const Edge_Row& e = *edges[k];
        if (!e.present) {
            // The window drops an absent edge row. Forcing the stamp makes the row go whole when
            // it comes back, rather than as unchanged, which frame_apply would refuse.
            sent.edge_stamps[k] = stamp_force;
            continue;
        }
        // A row whose length differs from the width counts as changed each time and is sent cut or
        // padded to the width.
        edge_changed[k] = e.stamp == 0 || e.stamp != sent.edge_stamps[k] ||
                          !(e.select == sent.edge_select[k]) || e.cells.len != cols;
        if (edge_changed[k])
            collect(e.cells.data, std::min(cols, e.cells.len), sent, graphemes, links);
    }
    // The graphemes of the edge rows are charged first and go regardless of the budget; the view's
    // rows share what is left.
    size_t spent = graphemes.size() * grapheme_entry_max;

    // Rows in order while they fit; a row that does not stays unsent (its graphemes and links
    // unmarked) and goes in a later frame.
    std::vector<int64_t> dirty;
    // At 80 columns this is 19 + 1280 = 1299 bytes for a row without new graphemes.
    const size_t row_bytes = row_head_bytes + (size_t)cols * cell_bytes;
    for (int64_t i = 0; i < rows; i++) {
        if (!snapshot_row_dirty(snap, sent, i)) continue;
        // Remembers where this row's additions begin, so that they alone can be taken back if the
        // row does not fit.
        size_t g_mark = graphemes.size(), l_mark = links.size();
        collect(snap.cells.data + i * cols, cols, sent, graphemes, links);
        // Only graphemes that no earlier row or frame brought are charged. Links are not counted
        // here: they are priced one by one below and can wait without holding the row back.
        size_t cost = row_bytes + (graphemes.size() - g_mark) * grapheme_entry_max;
        if (spent + cost > budget) {
            // Without clearing the marks, the next frame would take these texts as sent and the
            // window would show spaces in their place.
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
        // An id outside the pool, or one without a slot, goes with an empty text, which makes the
        // window forget the id. In a slot the first byte is the length and the text starts right
        // after it.
        const uint8_t* slot = g < pool_max ? grapheme_slot(*snap.graphemes, g) : nullptr;
        size_t n = slot ? std::min<size_t>(slot[0], grapheme_max_bytes) : 0;
        wire_bytes(b, std::string_view(slot ? (const char*)slot + 1 : "", n));
    }

    // Links: those left over from earlier frames first. An address that cannot be read now, or
    // does not fit, is not marked sent and waits for the next frame.
    std::vector<uint16_t> all_links(sent.links_pending.begin(), sent.links_pending.end());
    // A waiting link has its mark cleared, so a row that names it collects it again and it can
    // stand in this list twice. The window then simply assigns the same address again.
    all_links.insert(all_links.end(), links.begin(), links.end());
    // Emptied only after the copy above, since the loop below puts back the links that must go on
    // waiting.
    sent.links_pending.len = 0;
    // The number of links that fit is known only after the loop, so a zero is written and replaced
    // later. An offset is kept rather than a pointer because the buffer can move as it grows.
    size_t count_at = (size_t)b.data.len;
    wire_u32(b, 0);
    uint32_t link_count = 0;
    std::string address;
    for (uint16_t l : all_links) {
        address.clear();
        // Without a lookup procedure no address can be read, and all links wait.
        bool got = extras.link && extras.link(extras.link_user, l, &address);
        // The 6 bytes are the link number and the length, so an address of 34 bytes costs 40. A
        // long one that does not fit does not stop shorter ones after it.
        if (got && spent + 6 + address.size() <= budget) {
            spent += 6 + address.size();
            wire_u16(b, l);
            wire_bytes(b, address);
            link_count++;
            // Needed for links left over from earlier frames, whose mark was cleared when they
            // were put aside.
            bit_test_set(sent.links_sent, l);
        } else {
            bit_clear(sent.links_sent, l);
            // The search keeps a link that is both left over and newly collected from being queued
            // twice.
            if (std::find(sent.links_pending.begin(), sent.links_pending.end(), l) ==
                    sent.links_pending.end() &&
                !base::array_push(sent.links_pending, l)) {
                // No room to remember it: every row goes again, and the link with its row.
                for (uint64_t& stamp : sent.row_stamps) stamp = stamp_force;
            }
            res.complete = false;
        }
    }
    // After a failed write the place of the count may not exist, so a failed buffer is not
    // touched.
    if (!b.failed) base::store_le32(b.data.data + count_at, link_count);

    wire_u32(b, (uint32_t)dirty.size());
    // Stamp and selection are recorded only for rows written here. A row held back keeps its old
    // record, still differs at the next call and is chosen then.
    for (int64_t i : dirty) {
        wire_u16(b, (uint16_t)i);
        wire_u64(b, snap.row_stamps[i]);
        // Bit 0 is the wrap, bits 1 and 2 the mark. A wrapped row with mark 2 gives 1 | 4 = 5,
        // from which frame_apply takes 5 & 1 = 1 and (5 >> 1) & 3 = 2.
        wire_u8(b, (uint8_t)((snap.row_wrapped[i] ? 1 : 0) | (snap.row_mark[i] & 3) << 1));
        wire_u32(b, (uint32_t)snap.row_select[i].first);
        wire_u32(b, (uint32_t)snap.row_select[i].last);
        put_cells(b, snap.cells.data + i * cols, cols);
        sent.row_stamps[i] = snap.row_stamps[i];
        sent.row_select[i] = snap.row_select[i];
    }
    // The tag is 0 for no row, 1 for the row the window already holds and 2 for a whole row. Tag 1
    // never follows a size change, because the reset above forced both stamps.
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
            // The window reads exactly one width of cells for tag 2, so a shorter row is filled
            // up: 60 cells at a width of 80 are followed by 20 zeroed ones.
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

// Sends the parts of a snapshot that change less often than rows, each as messages of its own
// handed to emit as soon as they are complete. It must run after frame_encode for the same
// snapshot, since that call resets the records compared here.
void side_encode(Wire_Buf& b, uint32_t id, const Snapshot& snap, Wire_Sent& sent, bool full,
                 Side_Switches want, Side_Emit emit, void* user, size_t piece_max) {
    (void)full; // frame_encode has already made the records forget what a full frame resends
    // The plus one keeps generation 0 apart from the 0 that means nothing was sent.
    if (want.blocks && snap.blocks_gen + 1 != sent.blocks_sent) {
        wire_begin(b, Wire_Kind::Blocks);
        wire_u32(b, id);
        wire_u64(b, snap.blocks_gen);
        size_t n = std::min<size_t>(snap.blocks.size(), wire_entries_max);
        // With ten blocks more than the limit, the first ten are passed over. blocks_apply refuses
        // a longer list altogether.
        size_t skip = snap.blocks.size() - n; // the newest ones when there are more
        wire_u32(b, (uint32_t)n);
        for (size_t i = skip; i < snap.blocks.size(); i++) {
            const Command_Block& k = snap.blocks[i];
            wire_u64(b, (uint64_t)k.prompt_line);
            wire_u64(b, (uint64_t)k.input_line);
            wire_u32(b, (uint32_t)k.input_col);
            wire_u64(b, (uint64_t)k.output_line);
            wire_u64(b, (uint64_t)k.end_line);
            wire_u32(b, (uint32_t)k.exit_code);
            wire_u64(b, (uint64_t)k.started_ns);
            wire_u64(b, (uint64_t)k.ended_ns);
            // Three flags in one byte, so a block that is cut and full-screen gives 2 | 4 = 6.
            // blocks_apply takes the same bits apart.
            wire_u8(b, (uint8_t)((k.flag ? 1 : 0) | (k.cut ? 2 : 0) | (k.full_screen ? 4 : 0)));
            // Cut by bytes to the length limit, because blocks_apply rejects the whole message for
            // one longer command.
            wire_bytes(b, std::string_view(k.command).substr(0, wire_command_max));
        }
        emit(user, b);
        sent.blocks_sent = snap.blocks_gen + 1;
    }
    // Placements go again whenever the key differs, but pixels only for pictures the window was
    // not given before.
    if (want.pictures && (!sent.pictures_known || std::memcmp(sent.pictures_key, snap.pictures_key,
                                                              sizeof sent.pictures_key) != 0)) {
        sent.pictures_known = true;
        std::memcpy(sent.pictures_key, snap.pictures_key, sizeof sent.pictures_key);
        // A piece size of 0 would never advance the loop below.
        piece_max = std::max<size_t>(piece_max, 1);
        std::unordered_set<int64_t> listed;
        for (const Snapshot_Picture& sp : snap.pictures) {
            const Picture* p = sp.picture;
            listed.insert(p->id);
            // A picture placed several times, or sent with an earlier list, has its pixels sent
            // once.
            if (!sent.pictures_sent.insert(p->id).second) continue;
            // Four bytes for each pixel of the stored size, not the source size. A picture of 100
            // by 50 is 20000 bytes; with pieces of 8192 it goes as 8192, 8192 and 3616 bytes at
            // offsets 0, 8192 and 16384.
            size_t total = (size_t)(p->width * p->height * 4), at = 0;
            do {
                size_t n = std::min(piece_max, total - at);
                wire_begin(b, Wire_Kind::Picture_Data);
                // Every piece repeats the id and all four sizes, so the window can check that it
                // belongs to the picture it is putting together.
                wire_u32(b, id);
                wire_u64(b, (uint64_t)p->id);
                wire_u32(b, (uint32_t)p->source_width);
                wire_u32(b, (uint32_t)p->source_height);
                wire_u32(b, (uint32_t)p->width);
                wire_u32(b, (uint32_t)p->height);
                wire_u32(b, (uint32_t)at);
                wire_bytes(b, std::string_view((const char*)p->pixels + at, n));
                emit(user, b);
                at += n;
            } while (at < total);
        }
        // The window lets go of pictures that the list no longer names, so their pixels must be
        // sent again should they return.
        std::erase_if(sent.pictures_sent, [&](int64_t pid) { return !listed.contains(pid); });
        // The list follows the pixels, because pictures_list_apply leaves out a placement whose
        // picture has not arrived.
        wire_begin(b, Wire_Kind::Picture_Placements);
        wire_u32(b, id);
        size_t n = std::min<size_t>(snap.pictures.size(), wire_entries_max);
        wire_u32(b, (uint32_t)n);
        for (size_t i = 0; i < n; i++) {
            const Snapshot_Picture& sp = snap.pictures[i];
            wire_u64(b, (uint64_t)sp.picture->id);
            // Fifteen values in a fixed order, cut to 32 bits and read back as signed, so a
            // negative offset survives. pictures_list_apply depends on both the order and the
            // number.
            for (int64_t v : {sp.row, sp.column, sp.rows, sp.columns, sp.source_x, sp.source_y,
                              sp.source_w, sp.source_h, sp.offset_x, sp.offset_y, sp.display_w,
                              sp.display_h, sp.cell_w, sp.cell_h, (int64_t)sp.z})
                wire_u32(b, (uint32_t)v);
        }
        emit(user, b);
    }
    // The separate known flag is needed because no generation value is set aside to mean nothing
    // sent.
    if (want.marks && (!sent.marks_known || sent.marks_gen != snap.marks_gen)) {
        wire_begin(b, Wire_Kind::Marks);
        wire_u32(b, id);
        wire_u64(b, snap.marks_gen);
        int64_t n = std::min<int64_t>(snap.marks.len, wire_entries_max);
        int64_t skip = snap.marks.len - n; // the newest runs when there are more
        wire_u32(b, (uint32_t)n);
        for (int64_t i = skip; i < snap.marks.len; i++) {
            wire_u64(b, (uint64_t)snap.marks[i].line);
            wire_u32(b, (uint32_t)snap.marks[i].count);
            wire_u8(b, snap.marks[i].kind);
        }
        emit(user, b);
        sent.marks_known = true;
        sent.marks_gen = snap.marks_gen;
    }
}

// Packs one batch of search results. The generation goes along so that found_apply can tell
// results of an earlier search in the same slot from current ones.
void find_results_encode(Wire_Buf& b, uint32_t id, Find_Slot slot, const Find_Out& out) {
    wire_begin(b, Wire_Kind::Find_Results);
    wire_u32(b, id);
    wire_u8(b, (uint8_t)slot);
    wire_u32(b, out.generation);
    wire_u64(b, (uint64_t)out.first_line);
    wire_u64(b, (uint64_t)out.total);
    wire_u8(b, out.done);
    wire_u8(b, out.limited);
    wire_bytes(b, out.message);
    wire_u32(b, (uint32_t)out.matches.size());
    for (const Find_Match& m : out.matches) {
        wire_u64(b, (uint64_t)m.line);
        // The columns have 16-bit fields; clamping sends 70000 as 65535 where a plain cast would
        // wrap it to 4464.
        wire_u16(b, (uint16_t)std::clamp<int64_t>(m.start, 0, 65535));
        wire_u16(b, (uint16_t)std::clamp<int64_t>(m.end, 0, 65535));
        wire_u8(b, m.continued);
        wire_bytes(b, m.text);
    }
}

// ---- the window's side ----

void remote_view_free(Remote_View& v) {
    snapshot_free(v.view);
    // Gives back the table's own reference to each picture. Placements in the view hold separate
    // ones, taken in pictures_list_apply.
    for (auto& [pid, p] : v.picture_table) picture_release(p);
    v.picture_table.clear();
    // A half-received picture is freed by the size it was allocated with, not by the bytes
    // received so far.
    for (auto& [pid, pp] : v.pending) base::mem_free({}, pp.bytes, pp.expected);
    v.pending.clear();
    v.cmd_events.clear();
    for (Find_Out& f : v.remote_find) f = Find_Out{};
    grapheme_pool_free(v.graphemes);
    v.grapheme_ids.clear();
    v.link_targets.clear();
    // The swap gives the storage back, where clear would keep it allocated with the copied text.
    std::string().swap(v.clipboard);
}

namespace {

// Host grapheme ids become ids of the view's own pool; an id not received reads as a space.
void translate(Remote_View& v, Cell* cells, int64_t n) {
    for (int64_t i = 0; i < n; i++) {
        if (cells[i].cp >= 0) continue;
        auto it = v.grapheme_ids.find(cell_pool_index(cells[i].cp));
        cells[i].cp = it == v.grapheme_ids.end() ? ' ' : pool_cell_value(it->second);
    }
}

// A text behind a change byte: any byte but 0 says a new text follows.
bool read_flagged_text(Wire_Reader& r, std::string& out) {
    if (wire_read_u8(r) != 0) out.assign(wire_read_bytes(r));
    return wire_ok(r);
}

} // namespace

// Reads a frame in the order frame_encode wrote it, straight into the view. On a malformed or
// short payload it returns false with the fields read so far already replaced, and new_frame is
// not set by that call.
bool frame_apply(Remote_View& v, const uint8_t* payload, size_t size) {
    Wire_Reader r = wire_reader(payload, size);
    Snapshot& s = v.view;
    wire_read_u32(r); // session id: the caller routed the frame by it
    int64_t cols = wire_read_u16(r), rows = wire_read_u16(r);
    // Checked before the view is resized, so a bad size costs no allocation. Both numbers come
    // from 16 bits, so the 64-bit product cannot overflow.
    if (!wire_ok(r) || cols == 0 || rows == 0 || cols * rows > frame_cells_max) return false;
    if (cols != s.cols || rows != s.rows) {
        if (!snapshot_resize(s, cols, rows, 0, {})) return false;
    }
    s.top_line = wire_read_u64(r);
    s.cursor_col = wire_read_u32(r);
    s.cursor_row = wire_read_u32(r);
    s.cursor_shown = wire_read_u8(r) != 0;
    // Numbers from the wire are brought into the known range before they become enum values or
    // states: a cursor style of 7 becomes 2. The fields below are limited the same way.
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
    // Without the change byte no colors follow, and the palette of an earlier frame stays in
    // force.
    if (wire_read_u8(r) != 0)
        for (uint32_t& p : s.palette) p = wire_read_u32(r);
    s.sb_lines = wire_read_u32(r);
    s.scroll_offset = wire_read_u32(r);
    if (!read_flagged_text(r, s.title) || !read_flagged_text(r, s.folder)) return false;
    s.bells = wire_read_u32(r);
    s.generation = wire_read_u64(r);
    // A time the window has not taken yet stays until it does: later frames carry 0.
    if (int64_t echo = (int64_t)wire_read_u64(r); echo != 0) s.echo_input_time = echo;
    s.ended = wire_read_u8(r) != 0;
    s.exit_status = (int32_t)wire_read_u32(r);
    v.sb_bytes = (int64_t)wire_read_u64(r);
    v.sb_lines = (int64_t)wire_read_u64(r);
    v.sb_spill_bytes = (int64_t)wire_read_u64(r);
    v.pid = wire_read_u32(r);
    std::string_view clip = wire_read_bytes(r);
    // A frame without clipboard text must not erase one that is still held from before.
    if (!clip.empty()) v.clipboard.assign(clip);
    uint32_t events = wire_read_u16(r);
    for (uint32_t i = 0; i < events && wire_ok(r); i++) {
        bool finished = wire_read_u8(r) != 0;
        // The cast to 32 bits comes first to bring the sign back: 0xFFFFFFFF becomes -1, not
        // 4294967295.
        int64_t code = (int32_t)wire_read_u32(r);
        int64_t time_ns = (int64_t)wire_read_u64(r);
        std::string_view command = wire_read_bytes(r), output = wire_read_bytes(r);
        // An event over the limit is dropped only after its bytes were read; stopping the loop
        // early would leave the reader in the middle of the events and spoil everything after
        // them.
        if (!wire_ok(r) || (int64_t)v.cmd_events.size() >= cmd_events_max) continue;
        v.cmd_events.push_back(
            Cmd_Event{finished, code, time_ns, std::string(command), std::string(output)});
        // The outputs waiting together stay bounded: the oldest ones are emptied first.
        int64_t held = 0;
        for (const Cmd_Event& ev : v.cmd_events) held += (int64_t)ev.output.size();
        // Works from the oldest event on and stops once the total fits. The event itself stays
        // with its command and exit code; only its output is lost.
        for (Cmd_Event& ev : v.cmd_events) {
            if (held <= cmd_outputs_max_bytes) break;
            held -= (int64_t)ev.output.size();
            std::string().swap(ev.output);
        }
    }
    if (!wire_ok(r)) return false;

    uint32_t n = wire_read_u32(r);
    // An entry takes at least 8 bytes, id and length, so a count the payload cannot hold is
    // refused before the loop: with 80 bytes left, at most 10 entries pass.
    if (!wire_ok(r) || n > base::reader_left(r) / 8) return false;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t host_id = wire_read_u32(r);
        std::string_view text = wire_read_bytes(r);
        if (!wire_ok(r)) return false;
        uint32_t mine = 0;
        // An empty text, or one the pool cannot take, removes the id. Its cells then read as
        // spaces rather than showing what the id meant earlier.
        if (!text.empty() && grapheme_intern(v.graphemes, text.data(), text.size(), &mine))
            v.grapheme_ids[host_id] = mine;
        else v.grapheme_ids.erase(host_id);
    }
    n = wire_read_u32(r);
    // The smallest entry is 6 bytes, a link number and an empty address.
    if (!wire_ok(r) || n > base::reader_left(r) / 6) return false;
    for (uint32_t i = 0; i < n; i++) {
        uint16_t link = wire_read_u16(r);
        std::string_view address = wire_read_bytes(r);
        if (!wire_ok(r) || address.size() > link_text_max) return false;
        // Replaces the address of a number seen before; numbers not named in this frame keep
        // theirs.
        v.link_targets[link].assign(address);
    }

    const size_t cells_size = (size_t)cols * cell_bytes;
    n = wire_read_u32(r);
    // Rows have a fixed size, so this bound is exact up to the edge rows that follow: at 80
    // columns, 2600 bytes left allow two rows of 1299.
    if (!wire_ok(r) || n > base::reader_left(r) / (row_head_bytes + cells_size)) return false;
    for (uint32_t i = 0; i < n; i++) {
        int64_t row = wire_read_u16(r);
        uint64_t stamp = wire_read_u64(r);
        uint8_t flags = wire_read_u8(r);
        int32_t first = wire_read_i32(r), last = wire_read_i32(r);
        const uint8_t* cells = wire_read_raw(r, cells_size);
        // The row number comes from the wire and is checked before it is used as an index. It is
        // read from 16 bits and so cannot be negative.
        if (!wire_ok(r) || row >= rows) return false;
        Cell* dst = s.cells.data + row * cols;
        // Copied first and translated in place, so the view never keeps host ids once the row is
        // done.
        get_cells(cells, dst, cols);
        translate(v, dst, cols);
        s.row_stamps[row] = stamp;
        s.row_wrapped[row] = flags & 1;
        s.row_mark[row] = (flags >> 1) & 3;
        s.row_select[row] = {first, last};
    }
    for (Edge_Row* e : {&s.above, &s.below}) {
        uint8_t tag = wire_read_u8(r);
        if (!wire_ok(r) || tag > 2) return false;
        if (tag == 0) {
            e->present = false;
            e->stamp = 0;
        } else if (tag == 1) {
            // Unchanged makes sense only when a row of this width is already held; otherwise there
            // would be no cells to show.
            if (!e->present || e->cells.len != cols) return false;
        } else {
            uint64_t stamp = wire_read_u64(r);
            bool wrapped = wire_read_u8(r) != 0;
            int32_t first = wire_read_i32(r), last = wire_read_i32(r);
            const uint8_t* cells = wire_read_raw(r, cells_size);
            if (!wire_ok(r) || !base::array_resize(e->cells, cols)) return false;
            get_cells(cells, e->cells.data, cols);
            translate(v, e->cells.data, cols);
            e->present = true;
            e->stamp = stamp;
            e->wrapped = wrapped;
            e->select = {first, last};
        }
    }
    // After translate the cells name entries of this pool, so the view must point at it and not at
    // anything of the host's.
    s.graphemes = &v.graphemes;
    v.input_modes.modes = s.modes;
    v.input_modes.mouse_mode = s.mouse_mode;
    v.input_modes.mouse_encoding = s.mouse_encoding;
    v.input_modes.kitty_flags = s.kitty_flags;
    v.input_modes.modify_other_keys = s.modify_other_keys;
    // Set last, so that a frame that fails on the way does not announce itself to
    // remote_view_take.
    v.new_frame = true;
    return true;
}

bool marks_apply(Remote_View& v, const uint8_t* payload, size_t size) {
    Wire_Reader r = wire_reader(payload, size);
    wire_read_u32(r); // session id
    uint64_t gen = wire_read_u64(r);
    uint32_t n = wire_read_u32(r);
    // The same limit side_encode applies to its list, checked before memory is taken for the
    // count.
    if (!wire_ok(r) || n > wire_entries_max) return false;
    Snapshot& s = v.view;
    if (!base::array_resize(s.marks, n)) return false;
    for (uint32_t i = 0; i < n; i++) {
        s.marks[i].line = (int64_t)wire_read_u64(r);
        s.marks[i].count = (int32_t)wire_read_u32(r);
        s.marks[i].kind = wire_read_u8(r) & 3;
    }
    s.marks_gen = gen;
    v.new_frame = true;
    return wire_ok(r);
}

bool blocks_apply(Remote_View& v, const uint8_t* payload, size_t size) {
    Wire_Reader r = wire_reader(payload, size);
    wire_read_u32(r); // session id
    uint64_t gen = wire_read_u64(r);
    uint32_t n = wire_read_u32(r);
    if (!wire_ok(r) || n > wire_entries_max) return false;
    auto& blocks = v.view.blocks;
    blocks.clear();
    for (uint32_t i = 0; i < n; i++) {
        Command_Block k;
        k.prompt_line = (int64_t)wire_read_u64(r);
        k.input_line = (int64_t)wire_read_u64(r);
        k.input_col = (int32_t)wire_read_u32(r);
        k.output_line = (int64_t)wire_read_u64(r);
        k.end_line = (int64_t)wire_read_u64(r);
        k.exit_code = (int32_t)wire_read_u32(r);
        k.started_ns = (int64_t)wire_read_u64(r);
        k.ended_ns = (int64_t)wire_read_u64(r);
        uint8_t flags = wire_read_u8(r);
        std::string_view command = wire_read_bytes(r);
        // A view into the payload, checked before it is copied; the limit is the one side_encode
        // cuts commands to.
        if (!wire_ok(r) || command.size() > wire_command_max) return false;
        k.flag = flags & 1;
        k.cut = (flags & 2) != 0;
        k.full_screen = (flags & 4) != 0;
        k.command.assign(command);
        blocks.push_back(std::move(k));
    }
    v.view.blocks_gen = gen;
    v.new_frame = true;
    return true;
}

// Collects the pieces of one picture until it is complete, then makes it available to
// pictures_list_apply. False means the message breaks the rules; true is also returned for pieces
// that are passed over.
bool picture_data_apply(Remote_View& v, const uint8_t* payload, size_t size) {
    Wire_Reader r = wire_reader(payload, size);
    wire_read_u32(r); // session id
    int64_t pid = (int64_t)wire_read_u64(r);
    int64_t sizes[4];
    for (int64_t& x : sizes) x = wire_read_u32(r);
    size_t offset = wire_read_u32(r);
    std::string_view piece = wire_read_bytes(r);
    if (!wire_ok(r) || piece.size() > picture_piece_max) return false;
    auto within = [](int64_t w, int64_t h, int64_t side) {
        // The sides are checked before the product, so the multiplication only sees small numbers
        // and cannot overflow.
        return w >= 1 && w <= side && h >= 1 && h <= side && w * h <= wire_picture_pixels_max;
    };
    if (!within(sizes[0], sizes[1], wire_source_side_max) ||
        !within(sizes[2], sizes[3], wire_picture_side_max))
        return false;
    // After a full frame the host sends its pictures again; those still held here are passed over.
    if (v.picture_table.contains(pid)) return true;
    auto it = v.pending.find(pid);
    if (it == v.pending.end()) {
        // A later piece without a started picture is ignored, not refused. This is what happens to
        // the remaining pieces when the first one found no memory below.
        if (offset != 0) return true;
        Pending_Picture pp;
        std::memcpy(pp.sizes, sizes, sizeof sizes);
        // Follows from the stored size, as in side_encode: 100 by 50 pixels make 20000 bytes. The
        // whole buffer is allocated with the first piece.
        pp.expected = (size_t)(sizes[2] * sizes[3] * 4);
        pp.bytes = base::mem_alloc_array<uint8_t>({}, pp.expected);
        if (!pp.bytes) return true; // no memory: the picture is left out, the link stays
        it = v.pending.emplace(pid, pp).first;
    }
    Pending_Picture& pp = it->second;
    // Pieces must come in order, without gaps or overlap and with unchanged sizes. The received
    // count never passes the expected one, so the subtraction cannot wrap.
    if (std::memcmp(pp.sizes, sizes, sizeof sizes) != 0 || offset != pp.received ||
        piece.size() > pp.expected - pp.received)
        return false;
    std::memcpy(pp.bytes + pp.received, piece.data(), piece.size());
    pp.received += piece.size();
    if (pp.received < pp.expected) return true;
    // Copied out before the erase, because pp refers to the entry that the erase destroys.
    Pending_Picture done = pp;
    v.pending.erase(it);
    Picture* p = picture_make(done.bytes, done.sizes[2], done.sizes[3], {});
    if (!p) return true; // over the process's picture budget: left out
    p->id = pid;
    p->source_width = done.sizes[0];
    p->source_height = done.sizes[1];
    // The table keeps this reference until a list no longer names the picture or the view is
    // freed.
    v.picture_table[pid] = p;
    return true;
}

// Rebuilds the placements from the host's list and uses the same list to decide which pictures may
// go.
bool pictures_list_apply(Remote_View& v, const uint8_t* payload, size_t size) {
    Wire_Reader r = wire_reader(payload, size);
    wire_read_u32(r); // session id
    // Each entry is an 8-byte id and fifteen 4-byte values, 68 bytes in all.
    uint32_t n = wire_read_u32(r);
    if (!wire_ok(r) || n > wire_entries_max || n > base::reader_left(r) / (8 + 15 * 4))
        return false;
    std::vector<Snapshot_Picture>& list = v.view.pictures;
    // The table still holds its own references here, so pictures that stay in use survive until
    // they are listed again.
    snapshot_pictures_release(list);
    std::unordered_set<int64_t> named;
    for (uint32_t i = 0; i < n; i++) {
        int64_t pid = (int64_t)wire_read_u64(r);
        int64_t f[15];
        for (int64_t& x : f) x = wire_read_i32(r);
        // Recorded before the lookup, so that an incomplete picture the list names is not thrown
        // away below.
        named.insert(pid);
        auto it = v.picture_table.find(pid);
        if (it == v.picture_table.end()) continue;
        // One reference for each placement: a picture placed twice gains two.
        picture_acquire(it->second);
        list.push_back(Snapshot_Picture{it->second, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7],
                                        f[8], f[9], f[10], f[11], f[12], f[13], (int32_t)f[14]});
    }
    // Only the table's reference ends here. A snapshot filled by remote_view_copy has its own and
    // can go on showing the picture.
    std::erase_if(v.picture_table, [&](const auto& e) {
        if (named.contains(e.first)) return false;
        picture_release(e.second);
        return true;
    });
    std::erase_if(v.pending, [&](const auto& e) {
        if (named.contains(e.first)) return false;
        base::mem_free({}, e.second.bytes, e.second.expected);
        return true;
    });
    // remote_view_copy compares this number to learn that the placements must be copied again.
    v.pictures_gen++;
    v.new_frame = true;
    return wire_ok(r);
}

// Prepares a slot for a new search. The generation is stored in two places and found_apply demands
// that both match, so late results of the previous search are not mixed in.
void remote_find_begin(Remote_View& v, Find_Slot slot, uint32_t generation) {
    v.remote_find[(int)slot] = Find_Out{};
    v.remote_find[(int)slot].generation = generation;
    v.find_generation[(int)slot] = generation;
    v.find_running[(int)slot] = false;
}

bool found_apply(Remote_View& v, const uint8_t* payload, size_t size, bool* wanted_out) {
    if (wanted_out) *wanted_out = false;
    Wire_Reader r = wire_reader(payload, size);
    wire_read_u32(r); // session id
    uint8_t slot = wire_read_u8(r);
    // The slot number from the wire indexes two arrays below and must be in range first.
    if (!wire_ok(r) || slot >= find_slots) return false;
    uint32_t gen = wire_read_u32(r);
    int64_t first_line = (int64_t)wire_read_u64(r);
    int64_t total = (int64_t)wire_read_u64(r);
    bool done = wire_read_u8(r) != 0, limited = wire_read_u8(r) != 0;
    std::string_view message = wire_read_bytes(r);
    uint32_t n = wire_read_u32(r);
    // A match takes at least 17 bytes, so a count above the payload size cannot be true.
    if (!wire_ok(r) || n > size) return false;
    Find_Out& out = v.remote_find[slot];
    bool wanted = gen == out.generation && gen == v.find_generation[slot];
    for (uint32_t i = 0; i < n; i++) {
        Find_Match m;
        m.line = (int64_t)wire_read_u64(r);
        m.start = wire_read_u16(r);
        m.end = wire_read_u16(r);
        m.continued = wire_read_u8(r) != 0;
        std::string_view text = wire_read_bytes(r);
        if (!wire_ok(r)) return false;
        // Matches of an outdated search are still read to the end, so a malformed message is
        // refused either way, but nothing is stored.
        if (!wanted) continue;
        m.text.assign(text);
        // Batches of one search add up here, while the totals and flags below are replaced by
        // those of the latest batch.
        out.matches.push_back(std::move(m));
    }
    if (!wanted) return true;
    out.total = total;
    out.first_line = first_line;
    out.done = done;
    out.limited = limited;
    // The first message of a search is kept; later batches do not replace it.
    if (!message.empty() && out.message.empty()) out.message.assign(message);
    out.ready = true;
    v.find_running[slot] = true;
    if (wanted_out) *wanted_out = true;
    return true;
}

// Several messages applied between two calls lead to a single copy, and a call with nothing new
// leaves snap untouched.
bool remote_view_take(Remote_View& v, Snapshot& snap, const base::Allocator& alloc) {
    if (!v.new_frame) return false;
    v.new_frame = false;
    return remote_view_copy(v, snap, alloc);
}

// Brings snap up to the view, copying cells only where the stamps differ. It also takes the echo
// time out of the view, so it is not a pure read of v.
bool remote_view_copy(Remote_View& v, Snapshot& snap, const base::Allocator& alloc) {
    const Snapshot& s = v.view;
    if (s.cols != snap.cols || s.rows != snap.rows) {
        // The forced stamps differ from those of the view, so every row is copied after a resize.
        if (!snapshot_resize(snap, s.cols, s.rows, stamp_force, alloc)) return false;
    }
    const int64_t cols = snap.cols;
    for (int64_t i = 0; i < snap.rows; i++) {
        if (s.row_stamps[i] == 0 || s.row_stamps[i] != snap.row_stamps[i]) {
            std::memcpy((void*)(snap.cells.data + i * cols), s.cells.data + i * cols,
                        sizeof(Cell) * (size_t)cols);
            snap.row_stamps[i] = s.row_stamps[i];
        }
        // Copied for every row, since a selection can change while the stamp stays the same.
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
            // Set before the resize so that the cells come from the caller's allocator.
            to->cells.alloc = alloc;
            if (!base::array_resize(to->cells, from->cells.len)) {
                // Marked absent, the row is tried again at the next copy, because an absent target
                // is copied whatever its stamp.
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
    // Frames carry no prompt line, so the field is set to -1 rather than left with an old value.
    snap.prompt_line = -1;
    snap.alt_screen = s.alt_screen;
    snap.reverse = s.reverse;
    std::memcpy(snap.palette, s.palette, sizeof snap.palette);
    snap.default_fg = s.default_fg;
    snap.default_bg = s.default_bg;
    snap.cursor_color = s.cursor_color;
    // The pool is borrowed, not copied: snap can be read only while v lives and its pool has not
    // been freed.
    snap.graphemes = &v.graphemes;
    if (snap.title != s.title) snap.title = s.title;
    if (snap.folder != s.folder) snap.folder = s.folder;
    snap.bells = s.bells;
    snap.generation = s.generation;
    snap.sb_lines = s.sb_lines;
    snap.scroll_offset = s.scroll_offset;
    snap.echo_input_time = s.echo_input_time;
    // The time is handed out once. Later copies give 0 until a frame brings a new one.
    v.view.echo_input_time = 0;
    snap.ended = s.ended;
    snap.exit_status = s.exit_status;
    if (snap.marks_gen != s.marks_gen || snap.marks.len != s.marks.len) {
        snap.marks.len = 0;
        snap.marks.alloc = alloc;
        // Without memory the list stays empty and is copied again on the next refresh.
        if (base::array_append(snap.marks, s.marks.data, s.marks.len)) snap.marks_gen = s.marks_gen;
    }
    // The second key word marks a list filled from a remote view, so a key left by another source
    // does not match merely because its first word is equal.
    if (snap.pictures_key[0] != v.pictures_gen || snap.pictures_key[1] != pictures_key_remote) {
        snapshot_pictures_release(snap.pictures);
        for (const Snapshot_Picture& p : s.pictures) {
            // snap needs references of its own, as the view releases its list with the next
            // placements message.
            picture_acquire(p.picture);
            snap.pictures.push_back(p);
        }
        snap.pictures_key[0] = v.pictures_gen;
        snap.pictures_key[1] = pictures_key_remote;
        snap.pictures_key[2] = 0;
    }
    if (snap.blocks_gen != s.blocks_gen || snap.blocks.size() != s.blocks.size()) {
        blocks_copy(snap.blocks, s.blocks);
        snap.blocks_gen = s.blocks_gen;
    }
    return true;
}

} // namespace term
