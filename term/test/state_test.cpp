// The state dump: a terminal with both screens, scroll region, modes, links, marks, blocks, a
// sequence half parsed and a scroll-back with spilled blocks reads back into a terminal that
// dumps to the same bytes and carries on alike; damaged and hostile dumps give their messages
// or are brought back into range.
#include <gtest/gtest.h>

#include "term/state.h"
#include "term/test/helpers.h"

using namespace term;
using namespace term_test;

namespace {

std::string le(uint64_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(i < 8 ? (char)(v >> (8 * i)) : '\0');
    return s;
}
std::string chunk(std::string_view tag, std::string_view body) {
    return std::string(tag) + le(1, 2) + le(body.size(), 4) + std::string(body);
}
std::string head(int64_t cols, int64_t rows, int64_t lines = 100) {
    return chunk("HEAD", le(cols, 8) + le(rows, 8) + le(lines, 8));
}
const std::string start = "kivoterm-state\n" + le(1, 4);

std::string cell(int32_t cp, uint16_t link = 0, uint16_t attrs = 0) {
    return le((uint32_t)cp, 4) + le(0, 4) + le(0, 4) + le(attrs, 2) + le(link, 2);
}
// A grid chunk body part: cols, rows, then rows of (cells) unwrapped, no mark.
std::string grid(int64_t cols, const std::vector<std::vector<std::string>>& rows) {
    std::string s = le(cols, 8) + le(rows.size(), 8);
    for (const auto& r : rows) {
        s += le(r.size(), 8) + le(0, 3);
        for (const std::string& c : r) s += c;
    }
    return s;
}

std::unique_ptr<Terminal> read(std::string_view dump, std::string* error) {
    auto t = std::make_unique<Terminal>();
    *error = state_read_into(*t, dump);
    return t;
}

// A terminal with a bit of everything the dump carries.
std::unique_ptr<Terminal> busy_terminal(bool spill) {
    auto t = make_term(200, 8, 5000);
    std::string lines;
    if (spill) {
        // Enough scroll-back to spill blocks to the file: the dump reads them back.
        sb_set_limits(t->scrollback, 5000, 1);
        for (int i = 0; i < 1600; ++i)
            lines += "\033[3" + std::to_string(i % 8) + "m" + std::to_string(i) + " " +
                     std::string(190, (char)('a' + i % 26)) + "\033[m\r\n";
    }
    for (int i = 0; i < 30; ++i) lines += "line " + std::to_string(i) + "\r\n";
    feed(*t, lines);
    feed(*t, "\033]2;the title\a\033[22t\033]2;second\a\033]7;file:///home/me\a");
    feed(*t, "\033]4;3;#102030\a\033]10;#aabbcc\a");
    feed(
        *t,
        "\033]8;;https://example.org\alink\033]8;;\a \033]8;id=1;javascript:x\aevil\033]8;;\a\r\n");
    feed(*t, "wide " + u8({0x4E2D, 0x6587}) + " and " + u8({'e', 0x0301}) + u8({0x1F1F8, 0x1F1EA}) +
                 "\r\n");
    feed(*t, "\033]133;A\a$ \033]133;B\amake\r\n\033]133;C\aerror: x\r\n\033]133;D;2\a");
    mark_note(*t, t->scrollback.next_line + 3, 1, Mark_Error);
    feed(*t, "\033[3g\033[5G\033H\033[2;6r\033[?1h\033[?2004h\033[?1002h\033[?1006h\033[4 q");
    feed(*t, "\033(0\033)B\033[>1u\033[>4;2m\0337\033[3;4H");
    // The alternate screen with text of its own, shown when the dump is taken.
    feed(*t, "\033[?1049h\033[Halt screen\033[?1h\033[>5u");
    // A sequence half parsed, and a pending wrap.
    feed(*t, "\033[30Gx\033]2;half a tit");
    t->cell_px.w = 9;
    t->cell_px.h = 17;
    t->shell.capture_output = true;
    return t;
}

} // namespace

TEST(State, RoundTripsByteForByte) {
    auto t = busy_terminal(true);
    ASSERT_GT(sb_stats(t->scrollback).bytes_on_disk, 0);
    std::string dump = state_write(*t);
    std::string error;
    auto u = read(dump, &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(check_invariants(*u), "");
    std::string again = state_write(*u);
    EXPECT_EQ(again.size(), dump.size());
    EXPECT_TRUE(again == dump);
    EXPECT_EQ(dump_scrollback(*u), dump_scrollback(*t));
    EXPECT_EQ(u->scrollback.first_line, t->scrollback.first_line);
    EXPECT_EQ(u->scrollback.next_line, t->scrollback.next_line);
    EXPECT_EQ(u->links.safe, t->links.safe);
    EXPECT_TRUE(u->shell.cmd_events.empty());
    ASSERT_EQ(u->shell.blocks.size(), 1u);
    EXPECT_EQ(u->shell.blocks[0].command, "make");
    EXPECT_EQ(u->shell.blocks[0].exit_code, 2);
    // Both carry on alike: the half-parsed title ends, the screens go on.
    std::string more = "le\a\033[?1049lmore text \033]8;;https://example.org\ax\033]8;;\a\r\n";
    feed(*t, more);
    feed(*u, more);
    EXPECT_EQ(u->text.title, "half a title");
    EXPECT_EQ(state_of(*u), state_of(*t));
    EXPECT_TRUE(state_write(*u) == state_write(*t));
}

TEST(State, Messages) {
    const std::string ok = start + head(10, 3);
    static const struct {
        std::string dump;
        std::string error;
    } cases[] = {
        {"", "not a terminal's state"},
        {"kivoterm-state", "not a terminal's state"},
        {"kivoterm-statE\n" + le(1, 4) + head(10, 3), "not a terminal's state"},
        {"kivoterm-state\n" + le(2, 4) + head(10, 3),
         "a newer state format than this program reads"},
        {"kivoterm-state\n" + le(0, 4) + head(10, 3),
         "a newer state format than this program reads"},
        {"kivoterm-state\n" + le(1, 3), "a newer state format than this program reads"},
        {ok.substr(0, 20), "the state has no size"},
        {ok.substr(0, 40), "the state is cut short"},
        {start + chunk("TEXT", le(0, 12)), "the state has no size"},
        {start + head(0, 3), "the state's size can't be"},
        {start + head(10, 10001), "the state's size can't be"},
        {start + chunk("HEAD", le(10, 8) + le(3, 4)), "the state's size can't be"},
        {ok, ""},
        {ok + "abc", ""}, // fewer than 10 trailing bytes are ignored
        {ok + chunk("GRPH", le(9, 4) + le(0, 4)), "the state is damaged"},
        {ok + chunk("GRPH", le(2, 4) + le(1, 4) + "a" + le(1, 4) + "a"),
         "the state's graphemes don't read back in order"},
        {ok + chunk("TEXT", le(0, 4) + le(0, 4) + le(5, 4)), "the state is damaged"},
        {ok + chunk("LINK", le(65001, 4) + std::string(65001 * 4, '\0')), "the state is damaged"},
        {ok + chunk("LINK", le(5, 4) + le(0, 4)), "the state is damaged"},
        {ok + chunk("LINK", le(3, 4) + le(0, 4)), ""}, // short texts read as empty
        {ok + chunk("MARK", le(7, 4)), "the state is damaged"},
        {ok + chunk("GRID", std::string(1, '\0') + le(10, 8) + le(10001, 8)),
         "the state's screen is damaged"},
        {ok + chunk("GRID", std::string(1, '\0') + le(10, 8) + le(1, 8) + le(10001, 8)),
         "the state's screen is damaged"},
        {ok + chunk("SBAK", le(-1, 8) + le(0, 4)), "the state's scroll-back is damaged"},
        {ok + chunk("SBAK", le(0, 8) + le(100, 4)), "the state's scroll-back is damaged"},
        {ok + chunk("SBAK", le(0, 8) + le(1, 4) + le(0, 4) + le(65536, 8)),
         "the state's scroll-back is damaged"},
        // Unknown chunks are skipped.
        {ok + chunk("ZZZZ", "anything"), ""},
    };
    for (const auto& c : cases) {
        std::string error;
        auto t = read(c.dump, &error);
        EXPECT_EQ(error, c.error) << hex(c.dump.substr(0, 80));
        if (t->cols >= 1) { EXPECT_EQ(check_invariants(*t), "") << hex(c.dump.substr(0, 80)); }
    }
}

TEST(State, ReadingIsLenientAndBringsValuesIntoRange) {
    std::string error;
    // Only HEAD: a blank terminal of that size.
    auto t = read(start + head(12, 4, 7), &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(t->cols, 12);
    EXPECT_EQ(t->rows, 4);
    EXPECT_EQ(t->scrollback.max_lines, 7);
    EXPECT_EQ(dump_screen(*t), "\n\n\n\n");

    // A CURS chunk cut after the cursor: the rest reads as zeros, then normalised (the region
    // 0..0 becomes the whole screen, the modes word 0).
    t = read(start + head(10, 5) + chunk("CURS", le(3, 8) + le(9, 8)), &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(t->cursor.x, 3);
    EXPECT_EQ(t->cursor.y, 4);
    EXPECT_EQ(t->region.top, 0);
    EXPECT_EQ(t->region.bottom, 4);
    EXPECT_EQ(t->modes.bits, 0u);
    EXPECT_EQ(check_invariants(*t), "");

    // Rows and cells past HEAD's size are dropped; a grapheme or link that does not exist
    // becomes a space or no link; a lone wide half is mended.
    const std::string a = cell('a'), b = cell('b');
    std::string grids = std::string(1, '\0') +
                        grid(3, {{a, b, a, b}, {cell(pool_cell_value(40)), cell('c', 7)}, {a}}) +
                        grid(3, {});
    t = read(start + head(3, 2) + chunk("GRPH", le(1, 4) + le(3, 4) + u8({'e', 0x301})) +
                 chunk("LINK", le(3, 4) + le(1, 4) + "x" + le(1, 4) + "y" + le(1, 4) + "z") +
                 chunk("GRID", std::string(grids.data(), grids.size())),
             &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(dump_screen(*t), "aba\n c\n");
    EXPECT_EQ(row_cell(t->main.rows[1], 1).link, 0);
    EXPECT_EQ(check_invariants(*t), "");
    // Lone or doubled wide halves are mended.
    for (auto row : std::vector<std::vector<std::string>>{
             {cell(0x4E2D, 0, Wide), a},
             {a, cell(0, 0, Wide_Tail)},
             {cell(0x4E2D, 0, Wide), cell(0x4E2D, 0, Wide | Wide_Tail), a},
             {cell(0x4E2D, 0, Wide), cell('x', 0, Wide_Tail), a}}) {
        std::string wide = std::string(1, '\0') + grid(3, {row}) + grid(3, {});
        t = read(start + head(3, 1) + chunk("GRID", wide), &error);
        EXPECT_EQ(check_invariants(*t), "") << hex(wide);
    }

    // Tab stops of another width leave the defaults; chunks in another order read the same.
    t = read(start + head(20, 2) + chunk("TABS", le(3, 4) + "\1\1\1"), &error);
    EXPECT_EQ(t->tabs[8], 1);
    EXPECT_EQ(t->tabs[1], 0);
    // Of the width but cut short: the stops that fit, none after the cut.
    t = read(start + head(20, 2) + chunk("TABS", le(20, 4) + std::string("\0\0\0\1", 4)), &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(t->tabs[3], 1);
    EXPECT_EQ(t->tabs[8], 0);
    EXPECT_EQ(t->tabs[16], 0);
    auto busy = busy_terminal(false);
    std::string dump = state_write(*busy);
    std::string first = dump.substr(0, 19), reordered = first;
    std::vector<std::string> chunks;
    for (size_t at = 19; at < dump.size();) {
        size_t len = 10 + (uint32_t)(uint8_t)dump[at + 6] + ((uint32_t)(uint8_t)dump[at + 7] << 8) +
                     ((uint32_t)(uint8_t)dump[at + 8] << 16) +
                     ((uint32_t)(uint8_t)dump[at + 9] << 24);
        chunks.push_back(dump.substr(at, len));
        at += len;
    }
    ASSERT_EQ(chunks.size(), 12u); // the eleven, then the blocks' full-screen marks (FULL)
    for (size_t i = chunks.size(); i-- > 0;) reordered += chunks[i];
    t = read(reordered, &error);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(state_write(*t) == dump);

    // Hostile values come back into range.
    std::string curs = le(-5, 8) + le(99, 8) + "\1" + cell(0, 60000, Wide) + le(7, 8) + le(2, 8) +
                       le(0xFFFFFFFF, 4) + "\7\7\7" + "\5\5\5\5" + le(9, 8) + le(1, 8);
    t = read(start + head(10, 4) + chunk("CURS", curs) +
                 chunk("PARS", "\77" + std::string(128, '\xff')),
             &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(t->cursor.x, 0);
    EXPECT_EQ(t->cursor.y, 3);
    EXPECT_EQ(t->region.top, 0); // 3..2 is upside down: the whole screen
    EXPECT_EQ(t->region.bottom, 3);
    EXPECT_EQ(t->cursor.gl, 3);
    EXPECT_EQ(t->cursor.single_shift, -1);
    EXPECT_EQ(t->cursor.charsets[0], Charset::ASCII);
    EXPECT_EQ(t->modes.mouse, Mouse_Mode::Off);
    EXPECT_EQ(t->cursor.pen.link, 0);
    EXPECT_EQ(t->parser.state, Ground);
    EXPECT_EQ(check_invariants(*t), "");
    feed(*t, "still works\033[5b\r\n");
    EXPECT_EQ(check_invariants(*t), "");
}

TEST(State, ScrollbackLinesKeepTheirNumbers) {
    auto t = make_term(10, 2, 3);
    feed(*t, "\033]133;A\a$ \033]133;B\ax\r\n\033]133;C\a");
    for (int i = 0; i < 6; ++i) feed(*t, "out" + std::to_string(i) + "\r\n");
    feed(*t, "\033]133;D;0\a");
    std::string error;
    auto u = read(state_write(*t), &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(u->scrollback.first_line, t->scrollback.first_line);
    EXPECT_EQ(u->scrollback.next_line, 6);
    Cell row[10];
    bool wrapped;
    ASSERT_TRUE(row_cells(*u, 5, row, 10, &wrapped, nullptr));
    EXPECT_EQ(dump_cells(*u, row, 10), "out4");
    EXPECT_EQ(u->shell.blocks[0].end_line, t->shell.blocks[0].end_line);
}

// A block's flag byte is 0 or 1; whether it used the alternate screen travels in a chunk of
// its own. Dumps of the first layout, which set bit 2 of the flag byte for that and had no such
// chunk, read back the same.
TEST(State, BlockFlagsAndFullScreenMarksInBothLayouts) {
    auto t = make_term(40, 10, 100);
    feed(*t, "\033]133;A\a$ \033]133;B\avim-edit\r\n\033]133;C\a\033[?1049hx\033[?1049l"
             "\033]133;D;0\a\033]133;A\a$ \033]133;B\aecho-plain\r\n\033]133;C\ahi\r\n"
             "\033]133;D;0\a");
    ASSERT_EQ(t->shell.blocks.size(), 2u);
    t->shell.blocks[1].flag = true;
    const std::string dump = state_write(*t);
    // The flag byte stands before the cut byte and the command's length and text.
    auto flag_at = [&](const std::string& d, std::string_view command) {
        return d.find(le(command.size(), 4) + std::string(command)) - 2;
    };
    EXPECT_EQ(dump[flag_at(dump, "vim-edit")], 0);
    EXPECT_EQ(dump[flag_at(dump, "echo-plain")], 1);

    std::string old = dump;
    size_t full = old.find("FULL");
    ASSERT_NE(full, std::string::npos);
    uint32_t len = (uint8_t)old[full + 6] | (uint32_t)(uint8_t)old[full + 7] << 8;
    old.erase(full, 10 + len);
    old[flag_at(old, "vim-edit")] = 2;   // full screen, not flagged
    old[flag_at(old, "echo-plain")] = 3; // flagged and full screen
    static const struct {
        const char* what;
        bool old_layout;
        bool flag[2], full[2];
    } cases[] = {
        {"this layout", false, {false, true}, {true, false}},
        {"the first layout", true, {false, true}, {true, true}},
    };
    for (const auto& c : cases) {
        std::string error;
        auto u = read(c.old_layout ? old : dump, &error);
        ASSERT_EQ(error, "") << c.what;
        ASSERT_EQ(u->shell.blocks.size(), 2u) << c.what;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(u->shell.blocks[i].flag, c.flag[i]) << c.what << " block " << i;
            EXPECT_EQ(u->shell.blocks[i].full_screen, c.full[i]) << c.what << " block " << i;
        }
        EXPECT_TRUE(c.old_layout || state_write(*u) == dump) << c.what;
    }
}
