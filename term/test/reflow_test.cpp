// Resizing with reflow: soft-wrapped lines join and break again at the new width, wide
// characters never split, the cursor and shell positions follow their text.
#include <gtest/gtest.h>

#include <random>

#include "term/test/helpers.h"

using namespace term;
using namespace term_test;

static std::string rep(char c, int n) { return std::string((size_t)n, c); }

TEST(Reflow, Table) {
    static const struct {
        const char* name;
        int cols, rows;
        std::string input;
        int new_cols, new_rows;
        std::string screen;
        int cx, cy;
        bool wrap_pending;
    } cases[] = {
        {"60 cells narrowed to 40", 80, 4, rep('a', 60), 40, 4,
         rep('a', 40) + "\n" + rep('a', 20) + "\n\n\n", 20, 1, false},
        {"wide character moves whole", 80, 3, rep('a', 39) + u8({0x4E00}) + "b", 40, 3,
         rep('a', 39) + "\n" + u8({0x4E00}) + "b\n\n", 3, 1, false},
        {"empty cell before a wrapped wide character is dropped", 10, 3, rep('a', 9) + u8({0x4E00}),
         20, 3, rep('a', 9) + u8({0x4E00}) + "\n\n\n", 11, 0, false},
        {"cursor at the very end of a full row", 10, 4, rep('a', 15), 5, 4,
         "aaaaa\naaaaa\naaaaa\n\n", 4, 2, true},
        {"cursor beyond the text gets its own rows", 10, 4, "abc\033[1;10H", 4, 4, "abc\n\n\n\n", 1,
         2, false},
        {"hard lines stay apart", 10, 4, "abc\r\ndef", 5, 4, "abc\ndef\n\n\n", 3, 1, false},
        {"widening joins", 10, 4, rep('x', 25), 30, 4, rep('x', 25) + "\n\n\n\n", 25, 0, false},
        {"empty rows between lines are kept", 10, 4, "ab\033[4;1Hcd\033[1;1H", 20, 4,
         "ab\n\n\ncd\n", 0, 0, false},
        {"pending wrap: cursor after the last character", 10, 3, rep('z', 10), 20, 3,
         rep('z', 10) + "\n\n\n", 10, 0, false},
        {"rows pushed, cursor row kept", 10, 3, "1\r\n2\r\n" + rep('z', 10), 5, 3,
         "2\nzzzzz\nzzzzz\n", 4, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = make_term(c.cols, c.rows);
        feed(*t, c.input);
        ASSERT_TRUE(terminal_resize(*t, c.new_cols, c.new_rows, 0, 0));
        EXPECT_EQ(screen(*t), c.screen);
        EXPECT_EQ(t->cursor.x, c.cx);
        EXPECT_EQ(t->cursor.y, c.cy);
        EXPECT_EQ(t->cursor.wrap_pending, c.wrap_pending);
        EXPECT_EQ(check_invariants(*t), "");
    }
}

TEST(Reflow, NarrowAndWidenBack) {
    auto t = make_term(80, 4);
    feed(*t, rep('a', 60));
    ASSERT_TRUE(terminal_resize(*t, 40, 4, 0, 0));
    EXPECT_TRUE(t->main.rows[0].wrapped);
    EXPECT_FALSE(t->main.rows[1].wrapped);
    ASSERT_TRUE(terminal_resize(*t, 80, 4, 0, 0));
    EXPECT_EQ(screen(*t), rep('a', 60) + "\n\n\n\n");
    EXPECT_FALSE(t->main.rows[0].wrapped);
    EXPECT_EQ(t->cursor.x, 60);
    EXPECT_EQ(t->cursor.y, 0);
    // The line that went to the scroll-back keeps the width it was stored with.
    auto u = make_term(10, 2);
    feed(*u, rep('q', 25));
    ASSERT_TRUE(terminal_resize(*u, 5, 2, 0, 0));
    EXPECT_EQ(dump_scrollback(*u), "qqqqqqqqqq\nqqqqq\n");
    ASSERT_TRUE(terminal_resize(*u, 20, 2, 0, 0));
    EXPECT_EQ(dump_scrollback(*u), "qqqqqqqqqq\nqqqqq\n");
    EXPECT_EQ(screen(*u), "qqqqqqqqqq\n\n");
}

// Printing one character at a time leaves a looser `used` than the fast path; the text that
// reflows must be the same.
TEST(Reflow, LooseUsedIsNotText) {
    auto t = make_term(10, 3);
    feed_bytewise(*t, "abcde\r\n");
    EXPECT_GT(t->main.rows[0].used, 5);
    ASSERT_TRUE(terminal_resize(*t, 5, 3, 0, 0));
    EXPECT_EQ(screen(*t), "abcde\n\n\n");
    EXPECT_FALSE(t->main.rows[0].wrapped);
    EXPECT_EQ(t->cursor.y, 1);
}

TEST(Reflow, RowsOnlyAndNoChange) {
    auto t = make_term(80, 24);
    for (int i = 0; i < 20; ++i) feed(*t, "r" + std::to_string(i) + "\r\n");
    ASSERT_EQ(t->cursor.y, 20);
    ASSERT_TRUE(terminal_resize(*t, 40, 10, 0, 0));
    EXPECT_EQ(t->scrollback.next_line, 11);
    EXPECT_EQ(t->cursor.y, 9);
    EXPECT_EQ(screen(*t).substr(0, 4), "r11\n");
    ASSERT_TRUE(terminal_resize(*t, 40, 30, 0, 0));
    EXPECT_EQ(t->scrollback.next_line, 11);
    EXPECT_EQ(screen(*t).substr(0, 4), "r11\n");
    t->changes.dirty = false;
    t->cell_px.sized = false;
    EXPECT_FALSE(terminal_resize(*t, 40, 30, 7, 15));
    EXPECT_TRUE(t->cell_px.sized);
    EXPECT_EQ(t->cell_px.w, 7);
    EXPECT_EQ(t->cell_px.h, 15);
    EXPECT_EQ(t->scrollback.next_line, 11);
    EXPECT_FALSE(terminal_resize(*t, 0, 30, 1, 1));
    EXPECT_FALSE(terminal_resize(*t, 40, 0, 1, 1));
    EXPECT_EQ(t->cols, 40);
    EXPECT_EQ(t->cell_px.w, 7);
}

TEST(Reflow, AlternateScreenCurrent) {
    auto t = make_term(80, 4);
    feed(*t, rep('a', 60) + "\033[?1049h\033[2;3Hxyz");
    ASSERT_TRUE(terminal_resize(*t, 40, 4, 0, 0));
    EXPECT_EQ(screen(*t), "\n  xyz\n\n\n"); // cut, not re-wrapped
    EXPECT_FALSE(t->cursor.wrap_pending);
    feed(*t, "\033[?1049l");
    EXPECT_EQ(screen(*t), rep('a', 40) + "\n" + rep('a', 20) + "\n\n\n");
    EXPECT_EQ(t->cursor.x, 20);
    EXPECT_EQ(t->cursor.y, 1);
}

TEST(Reflow, TabStops) {
    auto t = make_term(20, 2);
    feed(*t, "\033[1;9H\033[g\033[1;4H\033H");
    auto stops = [&] {
        std::string s;
        for (size_t i = 0; i < t->tabs.size(); ++i)
            if (t->tabs[i]) s += std::to_string(i) + " ";
        return s;
    };
    EXPECT_EQ(stops(), "3 16 ");
    ASSERT_TRUE(terminal_resize(*t, 40, 2, 0, 0));
    EXPECT_EQ(stops(), "3 16 24 32 ");
    ASSERT_TRUE(terminal_resize(*t, 10, 2, 0, 0));
    ASSERT_TRUE(terminal_resize(*t, 30, 2, 0, 0));
    EXPECT_EQ(stops(), "3 16 24 ");
}

TEST(Reflow, ShellPositionsAndExtraPointsFollow) {
    auto t = make_term(10, 6);
    feed(*t, rep('x', 15) + "\r\n\033]133;A\a$ \033]133;B\als\r\nout");
    EXPECT_EQ(t->shell.prompt_line, 2);
    EXPECT_EQ(t->shell.input_line, 2);
    t->shell.input_open = true;
    Reflow_Point extra[2] = {{3, 1}, {5, 0}}; // on "out", and below the text
    ASSERT_TRUE(terminal_resize(*t, 5, 6, 0, 0, extra, 2));
    EXPECT_EQ(t->shell.prompt_line, 3);
    EXPECT_EQ(t->shell.input_line, 3);
    EXPECT_EQ(t->shell.input_col, 2);
    EXPECT_EQ(extra[0].line, 4);
    EXPECT_EQ(extra[0].col, 1);
    EXPECT_EQ(extra[1].line, 6); // moved as the last content row moved
    ASSERT_TRUE(terminal_resize(*t, 20, 6, 0, 0, extra, 2));
    EXPECT_EQ(t->shell.prompt_line, 1);
    EXPECT_EQ(t->shell.input_line, 1);
    EXPECT_EQ(extra[0].line, 2);
}

// Narrowing and widening back restores every line, wide characters included.
TEST(Reflow, RoundTripRandom) {
    std::mt19937 rng(11);
    for (int run = 0; run < 60; ++run) {
        int cols = 8 + (int)(rng() % 30);
        auto t = make_term(cols, 200, 0); // room enough that nothing leaves the screen
        std::string text;
        int lines = 1 + (int)(rng() % 5);
        for (int l = 0; l < lines; ++l) {
            int n = (int)(rng() % (cols * 2));
            for (int i = 0; i < n; ++i) {
                if (rng() % 5 == 0) text += u8({0x4E00 + (uint32_t)(rng() % 100)});
                else text += (char)('a' + rng() % 26);
            }
            if (l + 1 < lines) text += "\r\n";
        }
        feed(*t, text);
        std::string before = screen(*t);
        int least = std::max(2, cols / 3);
        int narrow = least + (int)(rng() % (cols - least));
        ASSERT_TRUE(terminal_resize(*t, narrow, 200, 0, 0));
        ASSERT_EQ(check_invariants(*t), "") << "narrow " << narrow;
        ASSERT_TRUE(terminal_resize(*t, cols, 200, 0, 0));
        ASSERT_EQ(check_invariants(*t), "");
        EXPECT_EQ(screen(*t), before)
            << "cols " << cols << " narrow " << narrow << " text " << text;
    }
}
