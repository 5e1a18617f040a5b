// Shared by the terminal tests (see helpers.h): the state view that compares two terminals
// field by field, and the feed of a text whole and split at every offset that must agree.
#include "term/test/helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "base/base64.h"
#include "base/utf8.h"

namespace term_test {

using namespace term;

std::unique_ptr<Terminal> make_term(int64_t cols, int64_t rows, int64_t sb_lines) {
    auto t = std::make_unique<Terminal>();
    terminal_init(*t, cols, rows, sb_lines);
    return t;
}

void feed(Terminal& t, std::string_view bytes) { parse_bytes(t, bytes); }

void feed_bytewise(Terminal& t, std::string_view bytes) {
    for (char c : bytes) parse_byte(t, (uint8_t)c);
}

std::string screen(Terminal& t) { return dump_screen(t); }

std::string hex(std::string_view s) {
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

std::string u8(std::initializer_list<uint32_t> cps) {
    std::string s;
    for (uint32_t c : cps) base::utf8_append(s, c);
    return s;
}

static void grid_state(Terminal& t, const Grid& g, const char* name, std::string& out) {
    char b[160];
    for (int64_t y = 0; y < g.height; ++y) {
        const Row& r = g.rows[(size_t)y];
        std::string line;
        for (int64_t x = 0; x < g.width; ++x) {
            const Cell& c = row_cell(r, x);
            if (c == Cell{}) continue;
            std::snprintf(b, sizeof b, " %lld:%x/%x/%x/%x/%x", (long long)x, (unsigned)c.cp, c.fg,
                          c.bg, c.attrs, c.link);
            line += b;
        }
        if (line.empty() && !r.wrapped && r.mark == 0) continue;
        std::snprintf(b, sizeof b, "%s %lld w%d m%d:", name, (long long)y, r.wrapped, r.mark);
        out += b + line + "\n";
    }
}

std::string state_of(Terminal& t) {
    std::string out;
    char b[256];
    grid_state(t, t.main, "main", out);
    grid_state(t, t.alt, "alt", out);
    std::snprintf(b, sizeof b,
                  "size %lldx%lld cursor %lld,%lld wrap %d pen %x/%x/%x/%x/%x region %lld-%lld "
                  "modes %x mouse %d/%d style %d gl %lld ss %lld cs %d%d%d%d alt %d\n",
                  (long long)t.cols, (long long)t.rows, (long long)t.cursor.x,
                  (long long)t.cursor.y, t.cursor.wrap_pending, (unsigned)t.cursor.pen.cp,
                  t.cursor.pen.fg, t.cursor.pen.bg, t.cursor.pen.attrs, t.cursor.pen.link,
                  (long long)t.region.top, (long long)t.region.bottom, t.modes.bits,
                  (int)t.modes.mouse, (int)t.modes.mouse_encoding, (int)t.modes.cursor_style,
                  (long long)t.cursor.gl, (long long)t.cursor.single_shift,
                  (int)t.cursor.charsets[0], (int)t.cursor.charsets[1], (int)t.cursor.charsets[2],
                  (int)t.cursor.charsets[3], t.screen == &t.alt);
    out += b;
    std::snprintf(
        b, sizeof b, "last %d %lld,%lld cp %x join %d bells %lld kitty %lld/%lld mok %d\n",
        t.last.valid, (long long)t.last.x, (long long)t.last.y, t.last.cp, t.last.join_next,
        (long long)t.outbox.bell_count, (long long)t.modes.kitty_depth[0],
        (long long)t.modes.kitty_depth[1], t.modes.modify_other_keys);
    out += b;
    out += "title " + t.text.title + "|icon " + t.text.icon_title + "|cwd " + t.text.cwd +
           "|replies " + hex(t.outbox.replies) + "|clip " + t.outbox.clipboard + "\n";
    for (int i = 0; i < palette_size; ++i)
        if (t.colors.palette[i]) {
            std::snprintf(b, sizeof b, "pal %d=%x\n", i, t.colors.palette[i]);
            out += b;
        }
    std::string tabs;
    for (int64_t i = 0; i < t.tabs.len; ++i)
        if (t.tabs[i]) tabs += std::to_string(i) + ",";
    out += "tabs " + tabs + "\n";
    std::snprintf(b, sizeof b, "sb %lld..%lld parser %d\n", (long long)t.scrollback.first_line,
                  (long long)t.scrollback.next_line, t.parser.state);
    out += b;
    out += dump_scrollback(t);
    return out;
}

std::string check_splits(int64_t cols, int64_t rows, std::string_view bytes) {
    auto whole = make_term(cols, rows);
    feed(*whole, bytes);
    std::string want = state_of(*whole);
    std::string bad = check_invariants(*whole);
    EXPECT_EQ(bad, "") << "input " << hex(bytes);
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
        auto t = make_term(cols, rows);
        feed(*t, bytes.substr(0, cut));
        feed(*t, bytes.substr(cut));
        std::string got = state_of(*t);
        if (got != want) {
            ADD_FAILURE() << "split at " << cut << " of " << hex(bytes) << "\nwhole:\n"
                          << want << "split:\n"
                          << got;
            break;
        }
    }
    auto slow = make_term(cols, rows);
    feed_bytewise(*slow, bytes);
    EXPECT_EQ(state_of(*slow), want) << "byte by byte, input " << hex(bytes);
    return want;
}

std::string base64(std::string_view s) { return base::base64_encode(s); }

} // namespace term_test
