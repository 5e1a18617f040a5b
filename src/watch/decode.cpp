// The watching side of watching: checking and applying watch messages, and the VT text that
// paints the friend's screen into the watcher's terminal. Covered by
// src/watch/test/decode_test.cpp.
#include "src/watch/decode.h"

#include <algorithm>

#include "base/utf8.h"

namespace watch {

namespace {

constexpr std::string_view esc = "\x1b";

// Picks the friend's row that stands on the watcher's top row. A screen that fits starts at 0. A
// taller one shows its bottom rows, unless the cursor is above them, and then the cursor is put
// near the middle. With 50 rows and a view of 20, a cursor at 40 gives 30, at 25 gives 15, and at
// 5 gives 0.
int64_t top_for(const Decoder& d) {
    if (d.rows <= d.view_rows) return 0;
    if (d.cursor_y < d.rows - d.view_rows)
        return std::max<int64_t>(0, d.cursor_y - d.view_rows / 2);
    return d.rows - d.view_rows;
}

// The number of bullets depends on the view's width alone, so it tells nothing about the length of
// the masked text.
void put_bullets(const Decoder& d, std::string& out) {
    out += "\x1b[2m";
    for (int64_t i = 0; i < std::min<int64_t>(d.view_cols, 12); i++) out += "\xe2\x80\xa2";
    out += "\x1b[0m";
}

// The watcher's rows below the friend's screen hold nothing of it: what came there (the lines
// of a catch-up, written from the top) is erased, or it would stand under the friend's screen.
void clear_below(const Decoder& d, std::string& out) {
    // The count of view rows the friend's screen reaches. With 24 rows, top 0 and a view of 40,
    // rows 25 to 40 are erased. The attributes are reset first so that the erased area takes no
    // leftover background.
    const int64_t end = d.rows - d.top;
    if (end >= d.view_rows) return;
    out += "\x1b[";
    put_int(end + 1, out);
    out += ";1H\x1b[0m\x1b[J";
}

struct Frame_Head {
    uint32_t no;
    int64_t cols, rows, cx, cy;
    uint8_t flags;
    int64_t scrolled, count;
};

// The whole frame read once; false when any part of it is out of bounds.
bool frame_check(std::string_view msg, Frame_Head& h) {
    Msg_Reader r(msg);
    // Skips the version and kind bytes, which decode has already tested.
    r.pos = 2;
    h.no = get_u32(r);
    h.cols = get_u16(r);
    h.rows = get_u16(r);
    h.cx = get_u16(r);
    h.cy = get_u16(r);
    h.flags = get_u8(r);
    h.scrolled = get_u16(r);
    h.count = get_u16(r);
    // apply_frame relies on these bounds without testing again: scrolled must not pass rows, or
    // its rotate would run outside rows_text.
    if (!r.ok || h.cols < 1 || h.cols > cols_max || h.rows < 1 || h.rows > rows_max ||
        h.cx >= h.cols || h.cy >= h.rows || h.scrolled > h.rows || h.count > h.rows)
        return false;
    for (int64_t i = 0; i < h.count; i++) {
        int64_t row = get_u16(r);
        get_u8(r);
        int64_t width = get_u16(r);
        int64_t runs = get_u16(r);
        // The row number becomes an index into rows_text, so it must lie inside the frame's own
        // row count.
        if (!r.ok || row >= h.rows || width > h.cols || runs > h.cols) return false;
        for (int64_t k = 0; k < runs; k++) {
            // The fixed part of a run before its length: two colours of 4 bytes and 2 bytes of
            // attributes.
            get_bytes(r, 10);
            uint16_t len = get_u16(r);
            get_bytes(r, len);
            if (!r.ok) return false;
        }
    }
    return r.left() == 0;
}

// The header takes 5 bytes, with the count at offset 3. A count of 0 passes only when nothing
// follows the header.
bool lines_check(std::string_view msg) {
    if (msg.size() <= 4) return false;
    Msg_Reader r(msg);
    r.pos = 3;
    uint16_t count = get_u16(r);
    for (uint16_t i = 0; i < count; i++) {
        get_u8(r);
        uint16_t len = get_u16(r);
        get_bytes(r, len);
        if (!r.ok) return false;
    }
    return r.ok && r.left() == 0;
}

// Needs a message that frame_check accepted. The order matters: scroll the terminal and the kept
// rows together, replace the rows that were sent, then paint using the new cursor and size.
void apply_frame(Decoder& d, std::string_view msg, const Frame_Head& h, std::string& out) {
    // A repeated or older frame counts as applied but draws nothing: after frame 7, another 7 or a
    // 6 is dropped. Before the first frame, any number is accepted.
    if (d.ready && h.no <= d.frame_no) {
        d.applied++;
        return;
    }
    // Must be worked out before the fields below take the new size.
    bool full = !d.ready || h.cols != d.cols || h.rows != d.rows;
    if ((int64_t)d.rows_text.size() != h.rows) d.rows_text.assign((size_t)h.rows, Decoded_Row{});
    d.frame_no = h.no;
    d.cols = h.cols;
    d.rows = h.rows;
    d.cursor_x = h.cx;
    d.cursor_y = h.cy;
    d.cursor_visible = h.flags & 1;
    d.alt = h.flags & 2;
    d.ready = true;
    d.held = Held_Reason::None;

    int64_t n = std::min(h.scrolled, h.rows);
    if (!full && n > 0) {
        // Line feeds on the bottom row push the top lines into the watcher's scroll-back. More
        // than view_rows of them would only add blank lines there.
        if (!d.alt) {
            out += "\x1b[";
            put_int(d.view_rows, out);
            out += ";1H\x1b[0m";
            out.append((size_t)std::min(d.view_rows, n), '\n');
        }
        // The same shift the encoder makes on its row hashes, since moved rows are not sent again.
        // With 24 rows and n = 3, row 3 becomes row 0 and rows 21 to 23 are emptied.
        std::rotate(d.rows_text.begin(), d.rows_text.begin() + n, d.rows_text.end());
        for (int64_t i = h.rows - n; i < h.rows; i++) d.rows_text[(size_t)i] = Decoded_Row{};
    } else if (full) {
        // With automatic wrap off, a row wider than the view stays on its line instead of spilling
        // onto the next.
        out += "\x1b[?7l";
    }

    Msg_Reader r(msg);
    r.pos = frame_header_bytes;
    for (int64_t i = 0; i < h.count; i++) {
        int64_t row = get_u16(r);
        uint8_t flags = get_u8(r);
        int64_t width = get_u16(r);
        int64_t runs = get_u16(r);
        Decoded_Row& dr = d.rows_text[(size_t)row];
        dr.text.clear();
        dr.width = width;
        dr.hidden = flags & 1;
        dr.dirty = true;
        for (int64_t k = 0; k < runs; k++) {
            uint32_t fg = get_u32(r), bg = get_u32(r);
            uint16_t attrs = get_u16(r) & attrs_sent;
            uint16_t len = get_u16(r);
            // Each run begins with a full reset of its own, so its look does not depend on the run
            // before it.
            sgr(attrs, fg, bg, dr.text);
            put_clean(get_bytes(r, len), dr.text);
        }
    }

    int64_t top = top_for(d);
    // When top moves, every visible row changes place, so painting only the changed ones would
    // leave old rows standing.
    if (full || top != d.top) {
        d.top = top;
        repaint(d, out);
    } else {
        for (int64_t y = 0; y < d.rows; y++) {
            // These rows were emptied above and must be painted even when no record came for them.
            bool scrolled_in = n > 0 && y >= d.rows - n;
            if (d.rows_text[(size_t)y].dirty || scrolled_in) paint_row(d, y, out);
        }
    }
    for (Decoded_Row& dr : d.rows_text) dr.dirty = false;
    clear_below(d, out);
    put_cursor(d, out);
    d.applied++;
}

// Counts the message even when it draws nothing, which is the case before the first frame and on
// the alternate screen. Wrap is turned on so that long lines fold, and off again because painting
// rows depends on it.
void apply_lines(Decoder& d, std::string_view msg, std::string& out) {
    d.applied++;
    if (!d.ready || d.alt) return;
    Msg_Reader r(msg);
    r.pos = 2;
    bool first = get_u8(r) != 0;
    uint16_t count = get_u16(r);
    out += "\x1b[?7h";
    if (first) out += "\x1b[0m\x1b[2J\x1b[H";
    for (uint16_t i = 0; i < count; i++) {
        uint8_t flags = get_u8(r);
        uint16_t len = get_u16(r);
        std::string_view text = get_bytes(r, len);
        // The break goes before a line, not after it, so a following message continues on a new
        // line and the catch-up ends without an empty one.
        if (!(first && i == 0)) out += "\r\n";
        if (flags & 1) put_bullets(d, out);
        else put_clean(text, out);
    }
    out += "\x1b[?7l";
}

} // namespace

// Each kind is checked in full before anything changes, so a false return leaves both the decoder
// and out as they were.
bool decode(Decoder& d, std::string_view msg, std::string& out) {
    if (msg.size() < 2 || (uint8_t)msg[0] != version) return false;
    switch ((Kind)(uint8_t)msg[1]) {
    case Kind::Frame: {
        Frame_Head h;
        if (!frame_check(msg, h)) return false;
        apply_frame(d, msg, h, out);
        return true;
    }
    case Kind::Held:
        if (msg.size() != 3 || (uint8_t)msg[2] >= 3) return false;
        d.held = (Held_Reason)(uint8_t)msg[2];
        d.applied++;
        return true;
    case Kind::End:
        if (msg.size() != 2) return false;
        d.ended = true;
        d.applied++;
        return true;
    case Kind::Lines:
        if (!lines_check(msg)) return false;
        apply_lines(d, msg, out);
        return true;
    }
    return false;
}

// Before the first frame the size is only kept, and that frame then paints with it. Afterwards
// repaint clears the whole view, so rows below the friend's screen need no separate erasing.
void decoder_resize(Decoder& d, int64_t view_cols, int64_t view_rows, std::string& out) {
    if (view_cols < 1 || view_rows < 1) return;
    d.view_cols = view_cols;
    d.view_rows = view_rows;
    if (!d.ready) return;
    d.top = top_for(d);
    out += "\x1b[?7l";
    repaint(d, out);
    put_cursor(d, out);
}

// Leaves the cursor wherever painting ended, so callers follow it with put_cursor.
void repaint(Decoder& d, std::string& out) {
    out += "\x1b[0m\x1b[2J";
    for (int64_t y = 0; y < d.rows; y++) paint_row(d, y, out);
}

void paint_row(const Decoder& d, int64_t y, std::string& out) {
    if (y < d.top || y - d.top >= d.view_rows || y >= (int64_t)d.rows_text.size()) return;
    const Decoded_Row& row = d.rows_text[(size_t)y];
    out += esc;
    out += '[';
    put_int(y - d.top + 1, out);
    out += ";1H\x1b[0m";
    if (row.hidden) {
        put_bullets(d, out);
        out += "\x1b[K";
        return;
    }
    out += row.text;
    out += "\x1b[0m\x1b[K";
    // Marks a cut row with an ellipsis in the last column: a row 120 wide in a view of 80 gets it
    // at column 80. It is written after the text because the overflow lands on that same column.
    if (d.view_cols >= 1 && row.width > d.view_cols) {
        out += "\x1b[";
        put_int(y - d.top + 1, out);
        out += ';';
        put_int(d.view_cols, out);
        out += "H\x1b[2m\xe2\x80\xa6\x1b[0m";
    }
}

// A cursor outside the view is hidden rather than moved to the edge, where it would point at the
// wrong cell.
void put_cursor(const Decoder& d, std::string& out) {
    int64_t dy = d.cursor_y - d.top;
    if (!d.cursor_visible || dy < 0 || dy >= d.view_rows || d.cursor_x >= d.view_cols) {
        out += "\x1b[?25l";
        return;
    }
    out += "\x1b[";
    put_int(dy + 1, out);
    out += ';';
    put_int(d.cursor_x + 1, out);
    out += "H\x1b[?25h";
}

// Starts from parameter 0, so the result replaces earlier attributes. Attributes 0x0009 with
// foreground 0x01000009 and background 0 give 0;1;4;38;5;9.
void sgr(uint16_t attrs, uint32_t fg, uint32_t bg, std::string& out) {
    static constexpr struct {
        uint16_t bit;
        const char* param;
    } params[] = {{0x0001, ";1"},  {0x0002, ";2"},   {0x0004, ";3"},   {0x0008, ";4"},
                  {0x0010, ";21"}, {0x0020, ";4:3"}, {0x0040, ";4:4"}, {0x0080, ";4:5"},
                  {0x0100, ";5"},  {0x0200, ";7"},   {0x0800, ";9"},   {0x1000, ";53"}};
    out += "\x1b[0";
    for (const auto& p : params)
        if (attrs & p.bit) out += p.param;
    sgr_color(fg, 38, out);
    sgr_color(bg, 48, out);
    out += 'm';
}

// The top byte picks the form: 1 is a palette index, 2 is red, green and blue, and others write
// nothing, which leaves the default colour. 0x02FF8000 with base 48 gives ;48;2;255;128;0.
void sgr_color(uint32_t c, int base, std::string& out) {
    switch (c >> 24) {
    case 1:
        out += ';';
        put_int(base, out);
        out += ";5;";
        put_int(c & 0xFF, out);
        break;
    case 2:
        out += ';';
        put_int(base, out);
        out += ";2;";
        put_int((c >> 16) & 0xFF, out);
        out += ';';
        put_int((c >> 8) & 0xFF, out);
        out += ';';
        put_int(c & 0xFF, out);
        break;
    default: break;
    }
}

void put_clean(std::string_view text, std::string& out) {
    for (size_t i = 0; i < text.size();) {
        base::Utf8_Decoded u = base::utf8_decode(text, i);
        if (!u.valid) {
            // One space per byte that does not start a valid sequence.
            out += ' ';
            i += 1;
            continue;
        }
        // Tests the decoded code point, so a C1 control written as two UTF-8 bytes is caught too
        // and becomes one space.
        if (u.cp < 0x20 || (u.cp >= 0x7F && u.cp <= 0x9F)) out += ' ';
        else out.append(text.substr(i, u.len));
        i += u.len;
    }
}

// Digits come out lowest first and are copied back in reverse. The loop runs at least once so that
// 0 prints a digit, and a negative value prints as 0.
void put_int(int64_t v, std::string& out) {
    char buf[24];
    int n = 0;
    uint64_t u = v < 0 ? 0 : (uint64_t)v;
    do {
        buf[n++] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    while (n) out += buf[--n];
}

// The swap gives the rows' storage back, and the reset clears ready, so the next frame is taken as
// a full one.
void decoder_free(Decoder& d) {
    std::vector<Decoded_Row>().swap(d.rows_text);
    d = Decoder{};
}

} // namespace watch
