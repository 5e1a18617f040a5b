// Text views of the model for tests and tools (screen, scroll-back, one row) and the checker
// of the model's invariants used by tests and the fuzz target. Tests: every term/test file.
#include <cstdio>
#include <cstring>

#include "term/ops.h"

namespace term {

std::string dump_cells(const Terminal& t, const Cell* cells, int64_t n) {
    std::string s;
    char buf[8];
    for (int64_t x = 0; x < n; ++x) {
        const Cell& c = cells[x];
        if (c.attrs & Wide_Tail) continue;
        if (c.cp == 0) {
            s.push_back(' ');
            continue;
        }
        std::string_view text = cell_text_utf8(c.cp, t.graphemes, buf, sizeof buf);
        if (text.empty()) s.push_back(' ');
        else s.append(text);
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string dump_screen(Terminal& t) {
    std::string out;
    for (const Row& r : t.screen->rows) {
        out += dump_cells(t, r.cells, t.cols);
        out.push_back('\n');
    }
    return out;
}

std::string dump_scrollback(Terminal& t) {
    std::string out;
    std::vector<Cell> row;
    int64_t held = sb_held(t.scrollback);
    for (int64_t i = 0; i < held; ++i) {
        uint16_t width = 0;
        bool wrapped = false;
        // First the width the line was stored with, then the line itself.
        sb_line_cells(t.scrollback, i, nullptr, 0, true, nullptr, &wrapped, &width);
        row.assign(std::max<size_t>(width, 1), Cell{});
        sb_line_cells(t.scrollback, i, row.data(), (int64_t)row.size(), true, nullptr, &wrapped);
        out += dump_cells(t, row.data(), (int64_t)row.size());
        out.push_back('\n');
    }
    return out;
}

static std::string fail(const char* fmt, long long a = 0, long long b = 0, long long c = 0) {
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, a, b, c);
    return buf;
}

static std::string check_grid(const Terminal& t, const Grid& g, const char* name) {
    if (g.width != t.cols || g.height != t.rows || (int64_t)g.rows.size() != t.rows)
        return std::string(name) + ": size differs from the terminal";
    std::vector<uint8_t> seen((size_t)t.rows, 0);
    for (int64_t y = 0; y < t.rows; ++y) {
        const Row& r = g.rows[(size_t)y];
        ptrdiff_t off = r.cells - g.cells.get();
        if (off < 0 || off % t.cols != 0 || off / t.cols >= t.rows ||
            seen[(size_t)(off / t.cols)]++)
            return fail("row %lld: cells are not a slice of its own", y) + " in " + name;
        if (r.used < 0 || r.used > t.cols)
            return fail("row %lld: used %lld out of range", y, r.used);
        bool wide_seen = false;
        for (int64_t x = 0; x < t.cols; ++x) {
            const Cell& c = r.cells[x];
            if (x >= r.used && !(c == Cell{}))
                return fail("row %lld col %lld: not blank beyond used %lld", y, x, r.used) +
                       " in " + name;
            if (c.attrs & Wide) {
                wide_seen = true;
                if (c.attrs & Wide_Tail) return fail("row %lld col %lld: both wide halves", y, x);
                if (x + 1 >= t.cols || !(r.cells[x + 1].attrs & Wide_Tail))
                    return fail("row %lld col %lld: wide cell without its tail", y, x) + " in " +
                           name;
            }
            if (c.attrs & Wide_Tail) {
                wide_seen = true;
                if (x == 0 || !(r.cells[x - 1].attrs & Wide))
                    return fail("row %lld col %lld: tail without its wide cell", y, x) + " in " +
                           name;
                if (c.cp != 0) return fail("row %lld col %lld: tail holds a character", y, x);
            }
            if (c.cp < 0 && cell_pool_index(c.cp) >= t.graphemes.count)
                return fail("row %lld col %lld: pool reference %lld past the pool", y, x,
                            cell_pool_index(c.cp));
            if (c.cp > 0x10FFFF) return fail("row %lld col %lld: code point %llx", y, x, c.cp);
            if (c.link > t.links.targets.size())
                return fail("row %lld col %lld: unknown link %lld", y, x, c.link);
        }
        if (wide_seen && !r.has_wide)
            return fail("row %lld: wide cells but has_wide clear", y) + " in " + name;
        if (r.mark > Mark_Error) return fail("row %lld: mark %lld", y, r.mark);
    }
    return {};
}

std::string check_invariants(const Terminal& t) {
    if (t.cols < 1 || t.rows < 1) return "size below 1";
    if (t.screen != &t.main && t.screen != &t.alt) return "screen is neither grid";
    if (((t.modes.bits & Mode_Alt_Screen) != 0) != (t.screen == &t.alt))
        return "alternate-screen bit disagrees";
    if (t.cursor.x < 0 || t.cursor.x >= t.cols || t.cursor.y < 0 || t.cursor.y >= t.rows)
        return fail("cursor %lld,%lld off the screen", t.cursor.x, t.cursor.y);
    if (t.region.top < 0 || t.region.top > t.region.bottom || t.region.bottom >= t.rows)
        return fail("scroll region %lld..%lld", t.region.top, t.region.bottom);
    if ((int64_t)t.tabs.size() != t.cols) return "tab stops do not match the width";
    if (t.cursor.gl < 0 || t.cursor.gl > 3) return "gl out of range";
    if (t.cursor.single_shift != -1 && t.cursor.single_shift != 2 && t.cursor.single_shift != 3)
        return "bad single shift";
    for (int s = 0; s < 2; ++s)
        if (t.modes.kitty_depth[s] < 0 || t.modes.kitty_depth[s] > kitty_stack_max)
            return "kitty stack depth";
    if (t.text.title.size() > title_max || t.text.icon_title.size() > title_max)
        return "title too long";
    if (t.text.title_stack.size() > title_stack_max) return "title stack too deep";
    if (t.links.targets.size() > links_max) return "too many links";
    if (t.outbox.replies.size() > replies_max + 256) return "reply queue over its limit";
    if (t.last.valid && (t.last.x < 0 || t.last.x >= t.cols || t.last.y < 0 || t.last.y >= t.rows))
        return "last printed cell off the screen";
    for (uint32_t i = 0; i < t.graphemes.count; ++i) {
        const uint8_t* slot = grapheme_slot(t.graphemes, i);
        if (!slot || slot[0] > grapheme_max_bytes) return fail("pool slot %lld broken", i);
    }
    const Parser& p = t.parser;
    if (p.param_count < 0 || p.param_count > max_params + 1) return "parameter count";
    if (p.intermediate_count < 0 || p.intermediate_count > max_intermediates)
        return "intermediate count";
    if (p.state >= parser_state_count) return "parser state";
    if (p.str_limit > 0 && (int64_t)p.str.size() > p.str_limit) return "string past its limit";
    if (p.utf8_left < 0 || p.utf8_left > 3) return "utf-8 state";
    const Scrollback& sb = t.scrollback;
    if (sb.first_line > sb.next_line) return "scroll-back numbering";
    if (sb.max_lines >= 1 && sb_held(sb) > sb.max_lines) return "scroll-back over its line limit";
    std::string e = check_grid(t, t.main, "main");
    if (e.empty()) e = check_grid(t, t.alt, "alt");
    return e;
}

} // namespace term
