// Writing and reading the state dump. The writer reserves each chunk's length and fills it in
// afterwards (one pass); the reader is strict about counts and sizes and lenient about short
// fields, which read as zeros, and brings every value a damaged dump could put out of range
// back into it. Tests: term/test/state_test.cpp.
#include "term/state.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "base/reader.h"
#include "term/ops.h"

namespace term {

namespace {

constexpr std::string_view magic = "kivoterm-state\n";
constexpr uint32_t format_version = 1;
constexpr int64_t size_max = 10000;          // columns or rows a dump may give
constexpr int64_t sb_line_cells_max = 65535; // cells of one scroll-back line
constexpr int64_t cell_px_max = 4096;

// ---- writing ----

struct Writer {
    std::string out;
    size_t length_at = 0;

    void bytes(const void* p, size_t n) { out.append(static_cast<const char*>(p), n); }
    void u8(uint8_t v) { out.push_back((char)v); }
    void boolean(bool v) { u8(v ? 1 : 0); }
    void u16(uint16_t v) {
        uint8_t b[2];
        base::store_le16(b, v);
        bytes(b, 2);
    }
    void u32(uint32_t v) {
        uint8_t b[4];
        base::store_le32(b, v);
        bytes(b, 4);
    }
    void u64(uint64_t v) {
        uint8_t b[8];
        base::store_le64(b, v);
        bytes(b, 8);
    }
    void i64(int64_t v) { u64((uint64_t)v); }
    void text(std::string_view s) {
        u32((uint32_t)s.size());
        bytes(s.data(), s.size());
    }
    void cell(const Cell& c) {
        u32((uint32_t)c.cp);
        u32(c.fg);
        u32(c.bg);
        u16(c.attrs);
        u16(c.link);
    }
    void saved(const Saved_Cursor& s) {
        i64(s.x);
        i64(s.y);
        cell(s.pen);
        boolean(s.origin);
        boolean(s.wrap_pending);
        for (Charset c : s.charsets) u8((uint8_t)c);
        i64(s.gl);
        boolean(s.valid);
    }
    void begin(const char tag[4]) {
        bytes(tag, 4);
        u16(1);
        length_at = out.size();
        u32(0);
    }
    void end() {
        base::store_le32(reinterpret_cast<uint8_t*>(out.data() + length_at),
                         (uint32_t)(out.size() - length_at - 4));
    }
};

void write_grid(Writer& w, const Grid& g, std::vector<Cell>& buf) {
    w.i64(g.width);
    w.i64(g.height);
    for (const Row& r : g.rows) {
        int64_t n = std::min(r.used, g.width);
        w.i64(n);
        w.boolean(r.wrapped);
        w.u8(r.mark);
        w.boolean(r.has_wide);
        row_expand(r, buf.data(), n);
        for (int64_t x = 0; x < n; ++x) w.cell(buf[(size_t)x]);
    }
}

void write_block(Writer& w, const Command_Block& b) {
    w.i64(b.prompt_line);
    w.i64(b.input_line);
    w.u32((uint32_t)b.input_col);
    w.i64(b.output_line);
    w.i64(b.end_line);
    w.u32((uint32_t)b.exit_code);
    w.i64(b.started_ns);
    w.i64(b.ended_ns);
    w.boolean(b.flag);
    w.boolean(b.cut);
    w.text(b.command);
}

// ---- reading ----

// A chunk body read through the bounded byte reader. Fixed-width reads that do not fit give 0
// and every later read fails too, so a short or older chunk reads as zeros from there on.
struct Reader {
    base::Byte_Reader in;

    size_t size() const { return in.size; }
    size_t left() const { return base::reader_left(in); }
    uint8_t u8() { return base::read_u8(in).value_or(0); }
    bool boolean() { return u8() != 0; }
    uint16_t u16() { return base::read_le16(in).value_or(0); }
    uint32_t u32() { return base::read_le32(in).value_or(0); }
    uint64_t u64() { return base::read_le64(in).value_or(0); }
    int64_t i64() { return (int64_t)u64(); }
    std::string_view text() {
        uint32_t n = u32();
        return base::read_text(in, n).value_or(std::string_view{});
    }
    // A count of elements of at least one byte each; -1 when more than the bytes left.
    int64_t count() {
        uint32_t n = u32();
        return n > left() ? -1 : (int64_t)n;
    }
    // Field by field, so the fields that still fit keep their values.
    void cell(Cell& c) {
        c.cp = (int32_t)u32();
        c.fg = u32();
        c.bg = u32();
        c.attrs = u16();
        c.link = u16();
    }
    void saved(Saved_Cursor& s) {
        s.x = i64();
        s.y = i64();
        cell(s.pen);
        s.origin = boolean();
        s.wrap_pending = boolean();
        for (Charset& c : s.charsets) c = (Charset)u8();
        s.gl = i64();
        s.valid = boolean();
    }
};

struct Chunk {
    std::string_view tag;
    Reader body;
};

std::string read_grid(Terminal& t, Reader& r, Grid& g, std::vector<Cell>& buf) {
    r.i64(); // its width: the screens take HEAD's
    int64_t rows = r.i64();
    if (rows < 0 || rows > size_max) return "the state's screen is damaged";
    for (int64_t y = 0; y < rows; ++y) {
        int64_t n = r.i64();
        if (n < 0 || n > size_max) return "the state's screen is damaged";
        bool wrapped = r.boolean();
        uint8_t mark = r.u8();
        bool has_wide = r.boolean();
        buf.assign((size_t)n, Cell{});
        for (Cell& c : buf) r.cell(c);
        if (y >= g.height) continue;
        Row& row = g.rows[y];
        int64_t k = std::min(n, g.width);
        Cell* cells = row_own(row);
        if (k > 0) std::memcpy(cells, buf.data(), sizeof(Cell) * (size_t)k);
        row.used = k;
        row.wrapped = wrapped;
        row_mark_store(row, mark);
        row.has_wide = has_wide;
    }
    return {};
}

void read_block(Reader& r, Command_Block& b) {
    b.prompt_line = r.i64();
    b.input_line = r.i64();
    b.input_col = (int32_t)r.u32();
    b.output_line = r.i64();
    b.end_line = r.i64();
    b.exit_code = (int32_t)r.u32();
    b.started_ns = r.i64();
    b.ended_ns = r.i64();
    // Dumps of the first layout carried the full-screen mark in the flag byte (2); since then
    // it stands in the FULL chunk and the flag byte is 0 or 1.
    uint8_t flags = r.u8();
    b.flag = flags & 1;
    b.full_screen = (flags & 2) != 0;
    b.cut = r.boolean();
    b.command.assign(r.text());
}

std::string read_chunk(Terminal& t, Chunk& ch, std::vector<Cell>& buf) {
    Reader& r = ch.body;
    if (ch.tag == "GRPH") {
        uint32_t n = r.u32();
        if (n > r.size() - std::min<size_t>(r.size(), 4)) return "the state is damaged";
        for (uint32_t i = 0; i < n; ++i) {
            std::string_view g = r.text();
            uint32_t index;
            if (!grapheme_intern(t.graphemes, g.data(), g.size(), &index) || index != i)
                return "the state's graphemes don't read back in order";
        }
    } else if (ch.tag == "GRID") {
        bool alternate = r.boolean();
        std::string e = read_grid(t, r, t.main, buf);
        if (e.empty()) e = read_grid(t, r, t.alt, buf);
        if (!e.empty()) return e;
        t.screen = alternate ? &t.alt : &t.main;
    } else if (ch.tag == "CURS") {
        Cursor& c = t.cursor;
        c.x = r.i64();
        c.y = r.i64();
        c.wrap_pending = r.boolean();
        r.cell(c.pen);
        t.region.top = r.i64();
        t.region.bottom = r.i64();
        t.modes.bits = r.u32();
        t.modes.mouse = (Mouse_Mode)r.u8();
        t.modes.mouse_encoding = (Mouse_Encoding)r.u8();
        t.modes.cursor_style = (Cursor_Style)r.u8();
        for (Charset& cs : c.charsets) cs = (Charset)r.u8();
        c.gl = r.i64();
        c.single_shift = r.i64();
        r.saved(c.saved[0]);
        r.saved(c.saved[1]);
        t.last.x = r.i64();
        t.last.y = r.i64();
        t.last.valid = r.boolean();
        t.last.cp = r.u32();
        t.last.join_next = r.boolean();
        for (auto& stack : t.modes.kitty_flags)
            for (uint8_t& f : stack) f = r.u8();
        t.modes.kitty_depth[0] = r.i64();
        t.modes.kitty_depth[1] = r.i64();
        t.modes.modify_other_keys = r.u8();
        t.modes.lf_cr = r.boolean();
        t.cell_px.sized = r.boolean();
        t.cell_px.w = r.i64();
        t.cell_px.h = r.i64();
        c.x = std::clamp<int64_t>(c.x, 0, t.cols - 1);
        c.y = std::clamp<int64_t>(c.y, 0, t.rows - 1);
        t.region.top = std::clamp<int64_t>(t.region.top, 0, t.rows - 1);
        t.region.bottom = std::clamp<int64_t>(t.region.bottom, 0, t.rows - 1);
        // A region whose bottom is not below its top means the whole screen.
        if (t.region.bottom <= t.region.top) t.region = {0, t.rows - 1};
    } else if (ch.tag == "TABS") {
        uint32_t n = r.u32();
        // A chunk cut short reads as zeros from there on: no stops past the cut.
        if (n != 0 && n == (uint32_t)t.tabs.len)
            for (uint32_t i = 0; i < n; ++i) t.tabs[i] = r.boolean() ? 1 : 0;
    } else if (ch.tag == "TEXT") {
        t.text.title.assign(r.text().substr(0, title_max));
        t.text.icon_title.assign(r.text().substr(0, title_max));
        int64_t n = r.count();
        if (n < 0) return "the state is damaged";
        for (int64_t i = 0; i < n; ++i) {
            std::string_view s = r.text();
            if (t.text.title_stack.size() < title_stack_max)
                t.text.title_stack.emplace_back(s.substr(0, title_max));
        }
        t.text.cwd.assign(r.text());
    } else if (ch.tag == "LINK") {
        int64_t n = r.count();
        if (n < 0 || n > (int64_t)links_max) return "the state is damaged";
        for (int64_t i = 0; i < n; ++i) {
            std::string_view s = r.text();
            t.links.targets.emplace_back(s);
            t.links.safe.push_back(link_safe(s));
            t.links.index.emplace(std::string(s), (uint16_t)(t.links.targets.size()));
        }
    } else if (ch.tag == "COLR") {
        for (uint32_t& v : t.colors.palette) v = r.u32();
        for (uint32_t& v : t.colors.default_palette) v = r.u32();
    } else if (ch.tag == "MARK") {
        int64_t n = r.count();
        if (n < 0) return "the state is damaged";
        for (int64_t i = 0; i < n; ++i) {
            Mark_Run run;
            run.line = r.i64();
            run.count = (int32_t)r.u32();
            run.kind = r.u8();
            if (!base::array_push(t.marks.runs, run)) break; // without memory the rest goes
        }
        Shell_State& s = t.shell;
        s.prompt_line = r.i64();
        s.last_exit = r.i64();
        s.input_line = r.i64();
        s.in_prompt = r.boolean();
        s.input_col = r.i64();
        s.input_open = r.boolean();
        s.cmd_given.assign(r.text());
        s.cmd_given_set = r.boolean();
        s.capture_output = r.boolean();
        s.output_line = r.i64();
        s.output_alt = r.boolean();
        s.output_pending = r.boolean();
        t.outbox.progress_state = r.u8();
        t.outbox.progress_value = r.u8();
        n = r.count();
        if (n < 0) return "the state is damaged";
        for (int64_t i = 0; i < n; ++i) read_block(r, s.blocks.emplace_back());
    } else if (ch.tag == "PARS") {
        Parser& p = t.parser;
        p.state = r.u8();
        for (int32_t& v : p.params) v = (int32_t)r.u32();
        p.sub_mask = r.u32();
        p.param_count = std::clamp<int64_t>(r.i64(), 0, max_params);
        p.param_digit = r.boolean();
        for (uint8_t& b : p.intermediates) b = r.u8();
        p.intermediate_count = std::clamp<int64_t>(r.i64(), 0, max_intermediates);
        p.private_marker = r.u8();
        std::string_view s = r.text();
        p.str.len = 0;
        if (!base::array_append(p.str, s.data(), (int64_t)s.size())) p.str.len = 0;
        p.str_esc = r.boolean();
        p.str_limit = r.i64();
        p.is_apc = r.boolean();
        p.dcs_final = r.u8();
        p.utf8_left = r.i64();
        p.utf8_acc = (int32_t)r.u32();
        p.utf8_min = (int32_t)r.u32();
        p.bel_ended = r.boolean();
    } else if (ch.tag == "SBAK") {
        int64_t first = r.i64();
        uint32_t n = r.u32();
        if (first < 0 || n > r.size()) return "the state's scroll-back is damaged";
        t.scrollback.first_line = t.scrollback.next_line = first;
        for (uint32_t i = 0; i < n; ++i) {
            uint16_t width = r.u16();
            bool wrapped = r.boolean();
            uint8_t mark = r.u8();
            int64_t cells = r.i64();
            if (cells < 0 || cells > sb_line_cells_max) return "the state's scroll-back is damaged";
            buf.assign((size_t)cells, Cell{});
            for (Cell& c : buf) r.cell(c);
            sb_push(t.scrollback, buf.data(), cells, wrapped, width, mark);
        }
    }
    return {};
}

bool charset_ok(Charset c) { return (uint8_t)c <= (uint8_t)Charset::UK; }

// Repairs one screen row so that it holds what printing expects: pool references and links
// that exist, code points in range, wide halves in pairs.
void normalise_row(Terminal& t, Row& row) {
    if (row.lazy) { // untouched by the dump: blank
        row_stamp(t, row);
        return;
    }
    Cell* c = row.cells_raw;
    bool wide = false;
    for (int64_t x = 0; x < t.cols; ++x) {
        Cell& cell = c[x];
        if (cell.cp < 0 && cell_pool_index(cell.cp) >= t.graphemes.count) cell.cp = ' ';
        if (cell.cp > 0x10FFFF) cell.cp = 0xFFFD;
        if (cell.link > t.links.targets.size()) cell.link = 0;
        if ((cell.attrs & Wide) && (cell.attrs & Wide_Tail)) cell.attrs &= (uint16_t)~Wide_Tail;
    }
    for (int64_t x = 0; x < t.cols; ++x) {
        Cell& cell = c[x];
        if ((cell.attrs & Wide) && (x + 1 >= t.cols || !(c[x + 1].attrs & Wide_Tail)))
            cell.attrs &= (uint16_t)~Wide;
        if ((cell.attrs & Wide_Tail) && (x == 0 || !(c[x - 1].attrs & Wide))) {
            cell.attrs &= (uint16_t)~Wide_Tail;
            cell.cp = 0;
        }
        if (cell.attrs & Wide_Tail) cell.cp = 0;
        wide |= (cell.attrs & (Wide | Wide_Tail)) != 0;
    }
    int64_t used = std::clamp<int64_t>(row.used, 0, t.cols);
    for (int64_t x = used; x < t.cols; ++x) c[x] = Cell{};
    row.used = used;
    row.has_wide = row.has_wide || wide;
    if (row.mark > Mark_Error) row_mark_store(row, Mark_None);
    plain_scan(row);
    row_stamp(t, row);
}

void normalise(Terminal& t) {
    Cursor& c = t.cursor;
    c.gl = std::clamp<int64_t>(c.gl, 0, 3);
    // A single shift only ever names G2 or G3.
    if (c.single_shift != 2 && c.single_shift != 3) c.single_shift = -1;
    for (Charset& cs : c.charsets)
        if (!charset_ok(cs)) cs = Charset::ASCII;
    if ((uint8_t)t.modes.mouse >= 5) t.modes.mouse = Mouse_Mode::Off;
    if ((uint8_t)t.modes.mouse_encoding >= 4) t.modes.mouse_encoding = Mouse_Encoding::Default;
    if ((uint8_t)t.modes.cursor_style >= 3) t.modes.cursor_style = Cursor_Style::Block;
    for (Saved_Cursor& s : c.saved) {
        s.x = std::clamp<int64_t>(s.x, 0, t.cols - 1);
        s.y = std::clamp<int64_t>(s.y, 0, t.rows - 1);
        s.gl = std::clamp<int64_t>(s.gl, 0, 3);
        for (Charset& cs : s.charsets)
            if (!charset_ok(cs)) cs = Charset::ASCII;
        s.pen.attrs &= (uint16_t) ~(Wide | Wide_Tail);
    }
    c.pen.attrs &= (uint16_t) ~(Wide | Wide_Tail);
    if (c.pen.link > t.links.targets.size()) c.pen.link = 0;
    c.x = std::clamp<int64_t>(c.x, 0, t.cols - 1);
    c.y = std::clamp<int64_t>(c.y, 0, t.rows - 1);
    t.last.x = std::clamp<int64_t>(t.last.x, 0, t.cols - 1);
    t.last.y = std::clamp<int64_t>(t.last.y, 0, t.rows - 1);
    for (int64_t& d : t.modes.kitty_depth) d = std::clamp<int64_t>(d, 0, kitty_stack_max);
    t.cell_px.w = std::clamp<int64_t>(t.cell_px.w, 0, cell_px_max);
    t.cell_px.h = std::clamp<int64_t>(t.cell_px.h, 0, cell_px_max);
    t.shell.input_col = std::clamp<int64_t>(t.shell.input_col, 0, t.cols);
    // The screen shown and the mode bit that says so agree.
    if (t.screen == &t.alt) t.modes.bits |= Mode_Alt_Screen;
    else t.modes.bits &= ~Mode_Alt_Screen;
    t.region.top = std::clamp<int64_t>(t.region.top, 0, t.rows - 1);
    t.region.bottom = std::clamp<int64_t>(t.region.bottom, 0, t.rows - 1);
    if (t.region.bottom <= t.region.top) t.region = {0, t.rows - 1};
    for (Mark_Run& run : t.marks.runs)
        if (run.kind > Mark_Error) run.kind = Mark_None;
    if (t.tabs.len != t.cols) {
        if (base::array_reserve(t.tabs, t.cols)) tabs_reset(t);
    }
    for (Grid* g : {&t.main, &t.alt})
        for (Row& row : g->rows) normalise_row(t, row);
    Parser& p = t.parser;
    if (p.state >= parser_state_count) p.state = Ground;
    p.utf8_left = std::clamp<int64_t>(p.utf8_left, 0, 3);
    if (p.str_limit < 0) p.str_limit = 0;
    if (p.str_limit > 0 && p.str.len > p.str_limit) p.str.len = p.str_limit;
    p.param_count = std::clamp<int64_t>(p.param_count, 0, max_params);
    p.intermediate_count = std::clamp<int64_t>(p.intermediate_count, 0, max_intermediates);
    for (int32_t& v : p.params) v = std::clamp<int32_t>(v, 0, max_param_value);
    if (t.outbox.progress_state > 4) t.outbox.progress_state = 4;
    if (t.outbox.progress_value > 100) t.outbox.progress_value = 100;
}

} // namespace

// The dump of t (see state.h), the form a session's terminal takes across a handover to a new
// host. It is one function written straight down in the order the reader reads, because the
// dump is a file format: each chunk's tag, then its fields in a fixed order, each chunk's length
// filled in by end() so a reader can skip a chunk it does not know. Everything a running program
// could notice after the handover goes in, down to the parser's state in the middle of a
// sequence and the pending wrap, since a program never learns its terminal changed; the
// scroll-back goes last and longest, each line with its trailing blank cells dropped (read back
// from its spill file when it was written out). A field added to the terminal needs a line here
// and in state_read_into, and a new format_version when old dumps cannot read as zeros for it.
std::string state_write(Terminal& t) {
    Writer w;
    w.out.reserve(65536);
    w.bytes(magic.data(), magic.size());
    w.u32(format_version);
    std::vector<Cell> buf((size_t)t.cols);

    w.begin("HEAD");
    w.i64(t.cols);
    w.i64(t.rows);
    w.i64(t.scrollback.max_lines);
    w.end();

    w.begin("GRPH");
    w.u32(t.graphemes.count);
    for (uint32_t i = 0; i < t.graphemes.count; ++i) {
        const uint8_t* slot = grapheme_slot(t.graphemes, i);
        w.text(slot ? std::string_view(reinterpret_cast<const char*>(slot + 1), slot[0]) : "");
    }
    w.end();

    w.begin("GRID");
    w.boolean(t.screen == &t.alt);
    write_grid(w, t.main, buf);
    write_grid(w, t.alt, buf);
    w.end();

    const Cursor& c = t.cursor;
    w.begin("CURS");
    w.i64(c.x);
    w.i64(c.y);
    w.boolean(c.wrap_pending);
    w.cell(c.pen);
    w.i64(t.region.top);
    w.i64(t.region.bottom);
    w.u32(t.modes.bits);
    w.u8((uint8_t)t.modes.mouse);
    w.u8((uint8_t)t.modes.mouse_encoding);
    w.u8((uint8_t)t.modes.cursor_style);
    for (Charset cs : c.charsets) w.u8((uint8_t)cs);
    w.i64(c.gl);
    w.i64(c.single_shift);
    w.saved(c.saved[0]);
    w.saved(c.saved[1]);
    w.i64(t.last.x);
    w.i64(t.last.y);
    w.boolean(t.last.valid);
    w.u32(t.last.cp);
    w.boolean(t.last.join_next);
    for (const auto& stack : t.modes.kitty_flags)
        for (uint8_t f : stack) w.u8(f);
    w.i64(t.modes.kitty_depth[0]);
    w.i64(t.modes.kitty_depth[1]);
    w.u8(t.modes.modify_other_keys);
    w.boolean(t.modes.lf_cr);
    w.boolean(t.cell_px.sized);
    w.i64(t.cell_px.w);
    w.i64(t.cell_px.h);
    w.end();

    w.begin("TABS");
    w.u32((uint32_t)t.tabs.len);
    for (uint8_t stop : t.tabs) w.boolean(stop != 0);
    w.end();

    w.begin("TEXT");
    w.text(t.text.title);
    w.text(t.text.icon_title);
    w.u32((uint32_t)t.text.title_stack.size());
    for (const std::string& s : t.text.title_stack) w.text(s);
    w.text(t.text.cwd);
    w.end();

    w.begin("LINK");
    w.u32((uint32_t)t.links.targets.size());
    for (const std::string& s : t.links.targets) w.text(s);
    w.end();

    w.begin("COLR");
    for (uint32_t v : t.colors.palette) w.u32(v);
    for (uint32_t v : t.colors.default_palette) w.u32(v);
    w.end();

    const Shell_State& s = t.shell;
    w.begin("MARK");
    w.u32((uint32_t)t.marks.runs.len);
    for (const Mark_Run& run : t.marks.runs) {
        w.i64(run.line);
        w.u32((uint32_t)run.count);
        w.u8(run.kind);
    }
    w.i64(s.prompt_line);
    w.i64(s.last_exit);
    w.i64(s.input_line);
    w.boolean(s.in_prompt);
    w.i64(s.input_col);
    w.boolean(s.input_open);
    w.text(s.cmd_given);
    w.boolean(s.cmd_given_set);
    w.boolean(s.capture_output);
    w.i64(s.output_line);
    w.boolean(s.output_alt);
    w.boolean(s.output_pending);
    w.u8(t.outbox.progress_state);
    w.u8(t.outbox.progress_value);
    w.u32((uint32_t)s.blocks.size());
    for (const Command_Block& b : s.blocks) write_block(w, b);
    w.end();

    // Which of the blocks used the alternate screen, in their order; readers that know no FULL
    // chunk pass over it.
    w.begin("FULL");
    w.u32((uint32_t)s.blocks.size());
    for (const Command_Block& b : s.blocks) w.boolean(b.full_screen);
    w.end();

    const Parser& p = t.parser;
    w.begin("PARS");
    w.u8(p.state);
    for (int32_t v : p.params) w.u32((uint32_t)v);
    w.u32(p.sub_mask);
    w.i64(p.param_count);
    w.boolean(p.param_digit);
    for (uint8_t b : p.intermediates) w.u8(b);
    w.i64(p.intermediate_count);
    w.u8(p.private_marker);
    w.text(str_view(p));
    w.boolean(p.str_esc);
    w.i64(p.str_limit);
    w.boolean(p.is_apc);
    w.u8(p.dcs_final);
    w.i64(p.utf8_left);
    w.u32((uint32_t)p.utf8_acc);
    w.u32((uint32_t)p.utf8_min);
    w.boolean(p.bel_ended);
    w.end();

    Scrollback& sb = t.scrollback;
    w.begin("SBAK");
    w.i64(sb.first_line);
    int64_t held = sb_held(sb);
    w.u32((uint32_t)held);
    for (int64_t i = 0; i < held; ++i) {
        uint16_t width = 0;
        bool wrapped = false;
        uint8_t mark = 0;
        sb_line_cells(sb, i, nullptr, 0, true, nullptr, &wrapped, &width);
        buf.assign(std::max<size_t>(width, 1), Cell{});
        sb_line_cells(sb, i, buf.data(), (int64_t)buf.size(), true, &mark, &wrapped);
        int64_t n = (int64_t)buf.size();
        while (n > 0 && buf[(size_t)n - 1] == Cell{}) --n;
        w.u16(width);
        w.boolean(wrapped);
        w.u8(mark);
        w.i64(n);
        for (int64_t x = 0; x < n; ++x) w.cell(buf[(size_t)x]);
    }
    w.end();
    return std::move(w.out);
}

std::string state_read_into(Terminal& t, std::string_view dump, base::Allocator alloc) {
    base::Byte_Reader in = base::byte_reader(dump);
    if (base::read_text(in, magic.size()).value_or("") != magic) return "not a terminal's state";
    if (base::read_le32(in).value_or(0) != format_version)
        return "a newer state format than this program reads";
    if (base::reader_left(in) < 10) return "the state has no size";
    // Chunks: a tag, a version (u16) and the body's length (u32), then the body.
    std::vector<Chunk> chunks;
    while (base::reader_left(in) >= 10) {
        std::string_view tag = *base::read_text(in, 4);
        (void)base::read_skip(in, 2);
        uint32_t len = *base::read_le32(in);
        auto body = base::read_sub(in, len);
        if (!body) return "the state is cut short";
        chunks.push_back({tag, Reader{*body}});
    }
    auto head =
        std::find_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.tag == "HEAD"; });
    if (head == chunks.end()) return "the state has no size";
    Reader h = head->body;
    if (h.size() < 16) return "the state's size can't be";
    int64_t cols = h.i64(), rows = h.i64(), max_lines = h.i64();
    if (cols < 1 || cols > size_max || rows < 1 || rows > size_max)
        return "the state's size can't be";
    if (!terminal_init(t, cols, rows, max_lines, alloc))
        return "not enough memory for the terminal";

    std::vector<Cell> buf;
    std::string error;
    for (Chunk& c : chunks) {
        if (c.tag == "HEAD") continue;
        error = read_chunk(t, c, buf);
        if (!error.empty()) break;
    }
    // The full-screen marks go to the blocks MARK made, wherever the chunk stands.
    auto full =
        std::find_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.tag == "FULL"; });
    if (error.empty() && full != chunks.end()) {
        int64_t n = full->body.count();
        if (n < 0) error = "the state is damaged";
        for (int64_t i = 0; i < n; ++i) {
            bool on = full->body.boolean();
            if ((size_t)i < t.shell.blocks.size()) t.shell.blocks[(size_t)i].full_screen = on;
        }
    }
    if (error.empty()) {
        t.changes.dirty = true;
        t.text.title_changed = true;
        t.marks.gen++;
        t.shell.blocks_gen++;
    }
    normalise(t);
    return error;
}

} // namespace term
