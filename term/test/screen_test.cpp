// Printing, wrapping, clusters, character sets, scrolling, erasing, inserting and deleting,
// resizing without reflow, and the terminal record's lifecycle.
#include <gtest/gtest.h>

#include <random>

#include "term/test/helpers.h"

using namespace term;
using namespace term_test;

static Cell cell(Terminal& t, int64_t x, int64_t y) { return row_cell(t.screen->rows[y], x); }

// Rows as text, with '|' closing each row so trailing blanks show where they matter.
TEST(Screen, PrintingTable) {
    static const struct {
        const char* name;
        int cols, rows;
        std::string input;
        std::string screen;
        int cx, cy;
    } cases[] = {
        {"plain", 10, 2, "abc", "abc\n\n", 3, 0},
        {"autowrap 11 on 10", 10, 2, "0123456789X", "0123456789\nX\n", 1, 1},
        {"autowrap off overwrites", 10, 2, "\033[?7l0123456789XY", "012345678Y\n\n", 9, 0},
        {"wide at last column wraps", 5, 2, "abcd" + u8({0x4E00}), "abcd\n" + u8({0x4E00}) + "\n",
         2, 1},
        {"wide no autowrap goes to cols-2", 5, 2, "\033[?7labcd" + u8({0x4E00}),
         "abc" + u8({0x4E00}) + "\n\n", 4, 0},
        {"wide on one column", 1, 2, u8({0x4E00}), u8({0x4E00}) + "\n\n", 0, 0},
        {"letter over right half", 10, 1, u8({0x4E00}) + "\bx", " x\n", 2, 0},
        {"letter over left half", 10, 1, u8({0x4E00}) + "\b\bx", "x\n", 1, 0},
        {"combining marks", 10, 1, "e" + u8({0x301, 0x302}) + "z", "e" + u8({0x301, 0x302}) + "z\n",
         2, 0},
        {"zwj emoji", 10, 1, u8({0x1F468, 0x200D, 0x1F469}) + "z",
         u8({0x1F468, 0x200D, 0x1F469}) + "z\n", 3, 0},
        {"zwj then letter", 10, 1, u8({'A', 0x200D, 'B'}), u8({'A', 0x200D}) + "B\n", 2, 0},
        {"flags pair", 10, 1, u8({0x1F1E9, 0x1F1EA, 0x1F1EB}),
         u8({0x1F1E9, 0x1F1EA, 0x1F1EB}) + "\n", 4, 0},
        {"dec special box", 10, 1, "\033(0lqk\033(Bq", u8({0x250C, 0x2500, 0x2510}) + "q\n", 4, 0},
        {"uk pound", 10, 1, "\033(A#\033(B#", u8({0xA3}) + "#\n", 2, 0},
        {"shift out to G1", 10, 1, "\033)0\x0eq\x0fq", u8({0x2500}) + "q\n", 2, 0},
        {"single shift 2 one char", 10, 1, "\033*0\033Nqq", u8({0x2500}) + "q\n", 2, 0},
        {"insert mode", 10, 1, "abc\r\033[4hX", "Xabc\n", 1, 0},
        {"mark with nothing before", 10, 1, u8({0x301}) + "a", "a\n", 1, 0},
        {"REP", 10, 1, "x\033[3b", "xxxx\n", 4, 0},
        {"REP without a character", 10, 1, "\033[3b", "\n", 0, 0},
        {"tab stops", 20, 1, "a\tb\tc", "a       b       c\n", 17, 0},
        {"tab at end", 10, 1, "\t\t\tx", "         x\n", 9, 0},
        {"backspace clears pending wrap", 3, 1, "abc\bX", "abX\n", 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string state = check_splits(c.cols, c.rows, c.input);
        auto t = make_term(c.cols, c.rows);
        feed(*t, c.input);
        EXPECT_EQ(screen(*t), c.screen);
        EXPECT_EQ(t->cursor.x, c.cx);
        EXPECT_EQ(t->cursor.y, c.cy);
        EXPECT_EQ(check_invariants(*t), "");
    }
}

TEST(Screen, AutowrapDetails) {
    auto t = make_term(80, 3);
    feed(*t, std::string(80, 'a'));
    EXPECT_EQ(t->cursor.x, 79);
    EXPECT_TRUE(t->cursor.wrap_pending);
    EXPECT_FALSE(t->main.rows[0].wrapped);
    feed(*t, "b");
    EXPECT_TRUE(t->main.rows[0].wrapped);
    EXPECT_EQ(cell(*t, 0, 1).cp, 'b');
    // The wide character that does not fit leaves an erased cell and a wrapped row.
    auto w = make_term(5, 2);
    feed(*w, "\033[41mabcd" + u8({0x4E00}));
    EXPECT_TRUE(w->main.rows[0].wrapped);
    EXPECT_EQ(cell(*w, 4, 0).cp, 0);
    EXPECT_EQ(cell(*w, 4, 0).bg, color_palette(1));
    EXPECT_EQ(cell(*w, 0, 1).attrs & (Wide | Wide_Tail), Wide);
    EXPECT_EQ(cell(*w, 1, 1).attrs & (Wide | Wide_Tail), Wide_Tail);
}

TEST(Screen, Clusters) {
    auto t = make_term(10, 2);
    feed(*t, "e" + u8({0x301}) + "e" + u8({0x301}));
    EXPECT_LT(cell(*t, 0, 0).cp, 0);
    EXPECT_EQ(cell(*t, 0, 0).cp, cell(*t, 1, 0).cp);
    EXPECT_EQ(t->graphemes.count, 1u);
    // A cluster stops growing before 31 bytes: seven 4-byte tags fit after "e", the eighth not.
    auto u = make_term(10, 1);
    std::string s = "e";
    for (int i = 0; i < 10; ++i) s += u8({0xE0041});
    feed(*u, s);
    char buf[8];
    EXPECT_EQ(cell_text_utf8(cell(*u, 0, 0).cp, u->graphemes, buf, sizeof buf).size(), 29u);
    // A flag is a wide pair holding a pool reference.
    auto f = make_term(10, 1);
    feed(*f, u8({0x1F1E9, 0x1F1EA}));
    EXPECT_LT(cell(*f, 0, 0).cp, 0);
    EXPECT_TRUE(cell(*f, 0, 0).attrs & Wide);
    EXPECT_TRUE(cell(*f, 1, 0).attrs & Wide_Tail);
    EXPECT_EQ(f->cursor.x, 2);
    // A full pool leaves the base character alone.
    auto p = make_term(10, 1);
    for (uint32_t i = 0; i < pool_max; ++i) {
        char key[4] = {'k', (char)(i & 0xFF), (char)(i >> 8), 0};
        uint32_t index;
        ASSERT_TRUE(grapheme_intern(p->graphemes, key, 3, &index));
    }
    feed(*p, "a" + u8({0x301}));
    EXPECT_EQ(cell(*p, 0, 0).cp, 'a');
}

TEST(Screen, ScrollingAndScrollback) {
    // A region not starting at row 0 scrolls without feeding the scroll-back.
    auto t = make_term(10, 5);
    feed(*t, "\033[2;4r\033[4;1Hx\n\n\n");
    EXPECT_EQ(t->scrollback.next_line, 0);
    // Neither does the alternate screen.
    feed(*t, "\033[r\033[?1049h\033[5;1H\n\n\n");
    EXPECT_EQ(t->scrollback.next_line, 0);
    feed(*t, "\033[?1049l\033[5;1H\n\n");
    EXPECT_EQ(t->scrollback.next_line, 2);
    // A view scrolled back keeps showing the same history.
    auto v = make_term(10, 3);
    feed(*v, "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12\r\n13");
    v->view.offset = 10;
    feed(*v, "\r\n");
    EXPECT_EQ(v->view.offset, 11);
    // ED 3 keeps the screen and the numbering.
    auto e = make_term(10, 3);
    feed(*e, "a\r\nb\r\nc\r\nd\r\ne");
    EXPECT_EQ(e->scrollback.next_line, 2);
    feed(*e, "\033[3J");
    EXPECT_EQ(screen(*e), "c\nd\ne\n");
    EXPECT_EQ(sb_held(e->scrollback), 0);
    EXPECT_TRUE(e->view.sb_cleared);
    feed(*e, "\r\nf");
    EXPECT_EQ(e->scrollback.next_line, 3);
    EXPECT_EQ(e->scrollback.first_line, 2);
    EXPECT_EQ(dump_scrollback(*e), "c\n");
}

TEST(Screen, EraseTable) {
    static const struct {
        const char* name;
        std::string input;
        std::string screen;
    } cases[] = {
        {"EL 0", "abcdef\033[1;3H\033[K", "ab\nabcdef\nabcdef\n"},
        {"EL 1", "abcdef\033[1;3H\033[1K", "   def\nabcdef\nabcdef\n"},
        {"EL 2", "abcdef\033[1;3H\033[2K", "\nabcdef\nabcdef\n"},
        {"ED 0", "\033[2;3H\033[J", "abcdef\nab\n\n"},
        {"ED 1", "\033[2;3H\033[1J", "\n   def\nabcdef\n"},
        {"ED 2", "\033[2J", "\n\n\n"},
        {"ECH", "\033[2;2H\033[3X", "abcdef\na   ef\nabcdef\n"},
        {"ICH", "\033[2;2H\033[2@", "abcdef\na  bcd\nabcdef\n"},
        {"DCH", "\033[2;2H\033[2P", "abcdef\nadef\nabcdef\n"},
        {"IL", "\033[2;2H\033[L", "abcdef\n\nabcdef\n"},
        {"DL", "\033[2;2H\033[M", "abcdef\nabcdef\n\n"},
        {"DECSED keeps protected", "\033[1;1H\033[1\"qab\033[0\"q\033[?2J", "ab\n\n\n"},
        {"DECSEL keeps protected", "\033[2;3H\033[1\"qXY\033[0\"q\033[?2K",
         "abcdef\n  XY\nabcdef\n"},
        {"ED over protected", "\033[1;1H\033[1\"qab\033[2J", "\n\n\n"},
        {"erase cutting a wide char", "\033[2;1H" + u8({0x4E00, 0x4E00}) + "\033[2;2H\033[X",
         "abcdef\n  " + u8({0x4E00}) + "ef\nabcdef\n"},
        {"ICH splitting a wide char", "\033[2;1H" + u8({0x4E00}) + "\033[2;2H\033[@",
         "abcdef\n   cde\nabcdef\n"},
        {"DCH splitting a wide char", "\033[2;1H" + u8({0x4E00}) + "\033[2;2H\033[P",
         "abcdef\n cdef\nabcdef\n"},
        {"ICH pushing a wide char out", "\033[2;5H" + u8({0x4E00}) + "\033[2;1H\033[@",
         "abcdef\n abcd\nabcdef\n"},
        {"DECSEL 0 cutting a protected wide char",
         "\033[2;1H\033[1\"q" + u8({0x4E00}) + "\033[0\"q\033[2;2H\033[?K", "abcdef\n\nabcdef\n"},
        {"DECSEL 1 cutting a protected wide char",
         "\033[2;1H\033[1\"q" + u8({0x4E00}) + "\033[0\"q\033[2;1H\033[?1K",
         "abcdef\n  cdef\nabcdef\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string input = "abcdef\r\nabcdef\r\nabcdef" + c.input;
        check_splits(6, 3, input);
        auto t = make_term(6, 3);
        feed(*t, input);
        EXPECT_EQ(screen(*t), c.screen);
        EXPECT_EQ(check_invariants(*t), "");
    }
}

// Erasing to the end of a soft-wrapped row ends its line there (as a shell does when the
// person deletes back over a wrap); erasing its start keeps the wrap.
TEST(Screen, EraseToEndEndsTheWrappedLine) {
    static const struct {
        const char* erase;
        bool wrapped;
    } cases[] = {{"\033[K", false},  {"\033[0K", false}, {"\033[2K", false},
                 {"\033[?K", false}, {"\033[1K", true},  {"\033[3X", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.erase));
        auto t = make_term(10, 3);
        feed(*t, std::string(15, 'x') + "\033[1;4H" + c.erase);
        EXPECT_EQ(t->main.rows[0].wrapped, c.wrapped);
    }
    // What a person saw: a long command line shortened at 40 columns, then the window widened.
    auto t = make_term(40, 4);
    feed(*t, "$ echo " + std::string(45, 'x'));
    feed(*t, "\033[1;13H\033[K\r\n");
    ASSERT_TRUE(terminal_resize(*t, 80, 4, 0, 0));
    EXPECT_EQ(screen(*t), "$ echo xxxxx\n" + std::string(12, 'x') + "\n\n\n");
}

TEST(Screen, ErasingKeepsTheBackground) {
    auto t = make_term(6, 2);
    feed(*t, "abc\033[44m\033[2K");
    for (int x = 0; x < 6; ++x) EXPECT_EQ(cell(*t, x, 0).bg, color_palette(4));
    EXPECT_EQ(t->main.rows[0].used, 6);
    feed(*t, "\033[0m\033[4D\033[K"); // default background again: the row is empty
    EXPECT_EQ(t->main.rows[0].used, 0);
    EXPECT_EQ(check_invariants(*t), "");
}

// Random edits over wide characters: after every step each wide cell has its tail and each
// tail its wide cell, and nothing lies beyond a row's `used`.
TEST(Screen, WideInvariantsAfterEveryOverwrite) {
    static const char* ops[] = {"\033[@",   "\033[2@", "\033[P",   "\033[3P",  "\033[X",
                                "\033[2X",  "\033[K",  "\033[1K",  "\033[4h",  "\033[4l",
                                "\b",       "\r",      "\n",       "\033[L",   "\033[M",
                                "\033[41m", "\033[0m", "\033[?7l", "\033[?7h", "\033[1\"q",
                                "\033[?K",  "\033[?J", "\033[S",   "\033M",    "\033#8"};
    std::mt19937 rng(7);
    for (int run = 0; run < 40; ++run) {
        auto t = make_term(7, 4);
        for (int step = 0; step < 300; ++step) {
            std::string in;
            switch (rng() % 4) {
            case 0: in = u8({0x4E00 + (uint32_t)(rng() % 50)}); break;
            case 1: in = std::string(1, (char)('a' + rng() % 26)); break;
            case 2:
                in = "\033[" + std::to_string(1 + rng() % 4) + ";" + std::to_string(1 + rng() % 8) +
                     "H";
                break;
            default: in = ops[rng() % (sizeof ops / sizeof *ops)]; break;
            }
            feed(*t, in);
            std::string bad = check_invariants(*t);
            ASSERT_EQ(bad, "") << "run " << run << " step " << step << " after " << hex(in);
        }
    }
}

TEST(Screen, ResizeWithoutReflow) {
    // Fewer rows: rows above the cursor go to the scroll-back, the cursor stays on its text.
    auto t = make_term(80, 24);
    for (int i = 0; i < 21; ++i) feed(*t, "line" + std::to_string(i) + (i < 20 ? "\r\n" : ""));
    ASSERT_EQ(t->cursor.y, 20);
    feed(*t, "\033[?1049h");
    for (int i = 0; i < 24; ++i)
        feed(*t, "\033[" + std::to_string(i + 1) + ";1Halt" + std::to_string(i));
    feed(*t, "\033[?1049l");
    ASSERT_TRUE(terminal_resize(*t, 80, 10, 8, 16));
    EXPECT_EQ(t->scrollback.next_line, 11);
    EXPECT_EQ(t->cursor.y, 9);
    EXPECT_EQ(screen(*t).substr(0, 7), "line11\n");
    feed(*t, "\033[?47h");
    EXPECT_EQ(screen(*t).substr(0, 5), "alt0\n");
    EXPECT_EQ(t->alt.height, 10);
    EXPECT_EQ(check_invariants(*t), "");
    // Growing rows never pulls lines back from the scroll-back.
    ASSERT_TRUE(terminal_resize(*t, 80, 30, 8, 16));
    EXPECT_EQ(t->scrollback.next_line, 11);
    EXPECT_EQ(check_invariants(*t), "");
}

TEST(Screen, NarrowingAlternateCutsWideCharacter) {
    auto t = make_term(10, 3);
    feed(*t, "\033[?1049h\033[1;5H" + u8({0x4E00}));
    ASSERT_TRUE(terminal_resize(*t, 5, 3, 0, 0));
    EXPECT_EQ(row_cell(t->alt.rows[0], 4).cp, 0);
    EXPECT_EQ(row_cell(t->alt.rows[0], 4).attrs, 0);
    EXPECT_EQ(check_invariants(*t), "");
}

TEST(Terminal, InitAndDefaults) {
    auto t = make_term(0, 0);
    EXPECT_EQ(t->cols, 1);
    EXPECT_EQ(t->rows, 1);
    auto u = make_term(80, 24);
    std::string stops;
    for (int64_t i = 0; i < u->tabs.len; ++i)
        if (u->tabs[i]) stops += std::to_string(i) + " ";
    EXPECT_EQ(stops, "8 16 24 32 40 48 56 64 72 ");
    EXPECT_EQ(u->modes.bits, 0x70u);
    static const struct {
        int index;
        uint32_t rgb;
    } pal[] = {{0, 0x000000},   {1, 0xCD0000},   {12, 0x5C5CFF},  {16, 0x000000},
               {21, 0x0000FF},  {196, 0xFF0000}, {231, 0xFFFFFF}, {232, 0x080808},
               {255, 0xEEEEEE}, {256, 0x1D1C1A}, {257, 0xFAF9F5}, {258, 0x1D1C1A}};
    for (const auto& p : pal) EXPECT_EQ(palette_resolve(*u, p.index), p.rgb) << p.index;
}

TEST(Terminal, FullResetKeepsHistoryAndTitle) {
    auto t = make_term(10, 2);
    feed(*t, "a\r\nb\r\nc\033]2;T\a\033]4;1;#00ff00\a\033[?1049h\033[31mx\033[>1u");
    feed(*t, "\033c");
    EXPECT_EQ(screen(*t), "\n\n");
    EXPECT_EQ(t->text.title, "T");
    EXPECT_EQ(sb_held(t->scrollback), 1);
    EXPECT_EQ(t->colors.palette[1], 0u);
    EXPECT_EQ(t->screen, &t->main);
    EXPECT_EQ(t->cursor.pen, Cell{});
    EXPECT_EQ(t->modes.kitty_depth[1], 0);
    EXPECT_EQ(check_invariants(*t), "");
}

TEST(Terminal, KittyFlagsFollowTheScreen) {
    auto t = make_term(10, 2);
    feed(*t, "\033[>5u");
    EXPECT_EQ(kitty_key_flags(*t), 5);
    feed(*t, "\033[?1049h");
    EXPECT_EQ(kitty_key_flags(*t), 0);
    feed(*t, "\033[>3u");
    EXPECT_EQ(kitty_key_flags(*t), 3);
    feed(*t, "\033[?1049l");
    EXPECT_EQ(kitty_key_flags(*t), 5);
}

TEST(Terminal, Links) {
    auto t = make_term(10, 2);
    uint16_t a = link_intern(*t, "file:///a", "1");
    uint16_t b = link_intern(*t, "file:///a", "2");
    uint16_t c = link_intern(*t, "file:///a", "");
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(link_intern(*t, "file:///a", "1"), a);
    EXPECT_EQ(link_intern(*t, "file:///a", ""), c);
    EXPECT_EQ(t->links.targets[a - 1], "file:///a");
    for (size_t i = t->links.targets.size(); i < links_max; ++i)
        ASSERT_NE(link_intern(*t, "u" + std::to_string(i), ""), 0);
    EXPECT_EQ(link_intern(*t, "one too many", ""), 0);
    EXPECT_EQ(link_intern(*t, "file:///a", "2"), b);
}

TEST(Terminal, ScrollbackLimit) {
    auto t = make_term(4, 2, 100);
    for (int i = 0; i < 30; ++i) feed(*t, std::to_string(i) + "\r\n");
    t->view.offset = 20;
    t->changes.dirty = false;
    scrollback_limit(*t, 5, 0);
    EXPECT_EQ(sb_held(t->scrollback), 5);
    EXPECT_EQ(t->view.offset, 5);
    EXPECT_TRUE(t->changes.dirty);
    scrollback_limit(*t, -3, 0);
    EXPECT_EQ(t->scrollback.max_lines, 0);
    EXPECT_EQ(sb_held(t->scrollback), 0);
    EXPECT_EQ(t->view.offset, 0);
}

TEST(Terminal, RowCells) {
    auto t = make_term(4, 2, 2);
    feed(*t, "a\r\nb\r\nc\r\nd\r\ne");
    Cell row[6];
    bool wrapped;
    int64_t serial;
    EXPECT_FALSE(row_cells(*t, 0, row, 6, &wrapped, &serial)); // dropped (limit 2)
    ASSERT_TRUE(row_cells(*t, 1, row, 6, &wrapped, &serial));
    EXPECT_EQ(row[0].cp, 'b');
    EXPECT_EQ(serial, (int64_t)((1ull << 63) | 1));
    ASSERT_TRUE(row_cells(*t, 4, row, 6, &wrapped, &serial));
    EXPECT_EQ(row[0].cp, 'e');
    EXPECT_EQ(row[5], Cell{});
    EXPECT_FALSE(row_cells(*t, 5, row, 6, &wrapped, &serial));
}
