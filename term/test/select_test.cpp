// Selections and extracted text: spans, word edges over wraps and wide characters, the text of
// cell, word, line and block selections, and the last lines of a terminal.
#include <gtest/gtest.h>

#include "term/select.h"
#include "term/test/helpers.h"

using namespace term;
using namespace term_test;

namespace {

Selection sel(Select_Mode mode, int64_t ar, int64_t ac, int64_t hr, int64_t hc) {
    Selection s;
    s.active = true;
    s.mode = mode;
    s.anchor_row = ar;
    s.anchor_col = ac;
    s.head_row = hr;
    s.head_col = hc;
    return s;
}

const std::string wide = u8({0x4E2D});          // two columns
const std::string accented = u8({'e', 0x0301}); // one cluster from the pool

} // namespace

TEST(Select, TextOfSelections) {
    // 10 columns: rows 0-2 hold one logical line wrapped over three rows, row 3 "foo   " and
    // row 4 "bar", row 5 a wide character and a cluster, row 6 words and punctuation.
    auto t = make_term(10, 8, 100);
    feed(*t, "abcdefghij"
             "klmnopqrst"
             "uvw\r\n"
             "foo   \r\n"
             "bar\r\n"
             "x" +
                 wide + "y" + accented +
                 "z\r\n"
                 "(foo) a:1");
    using M = Select_Mode;
    static const struct {
        Selection s;
        std::string text;
    } cases[] = {
        {Selection{}, ""},
        // The wrapped line comes out whole; in a block it is three trimmed lines.
        {sel(M::Cell, 0, 0, 2, 9), "abcdefghijklmnopqrstuvw"},
        {sel(M::Block, 0, 0, 2, 9), "abcdefghij\nklmnopqrst\nuvw"},
        {sel(M::Block, 2, 5, 0, 1), "bcdef\nlmnop\nvw"},
        // Trailing blanks of an unwrapped row go, a line break follows.
        {sel(M::Cell, 3, 0, 4, 9), "foo\nbar"},
        // Reversed points give the same text.
        {sel(M::Cell, 4, 9, 3, 0), "foo\nbar"},
        {sel(M::Cell, 0, 8, 1, 1), "ijkl"},
        // A wide character selected by either half comes out once; the cluster whole.
        {sel(M::Cell, 5, 1, 5, 1), wide},
        {sel(M::Cell, 5, 2, 5, 2), ""},
        {sel(M::Cell, 5, 0, 5, 9), "x" + wide + "y" + accented + "z"},
        // Word selections.
        {sel(M::Word, 6, 1, 6, 1), "foo"},
        {sel(M::Word, 6, 0, 6, 0), "("},
        {sel(M::Word, 6, 5, 6, 5), ""},
        {sel(M::Word, 6, 7, 6, 7), "a:1"},
        {sel(M::Word, 5, 2, 5, 2), "x" + wide + "y" + accented + "z"},
        {sel(M::Word, 1, 3, 1, 3), "abcdefghijklmnopqrstuvw"},
        // Line selections widen over the wraps.
        {sel(M::Line, 1, 4, 1, 4), "abcdefghijklmnopqrstuvw"},
        {sel(M::Line, 3, 4, 4, 0), "foo\nbar"},
        // Lines that do not exist contribute nothing.
        {sel(M::Cell, -5, 0, 0, 2), "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << (int)c.s.mode << " " << c.s.anchor_row << "," << c.s.anchor_col
                     << " " << c.s.head_row << "," << c.s.head_col);
        EXPECT_EQ(selection_text(*t, c.s), c.text);
    }
}

TEST(Select, WordEdges) {
    auto t = make_term(6, 4, 100);
    // "ab cde" wraps into "fg hi": the word cdefg crosses the row end.
    // Row 2 ends in a word but is not wrapped, so row 3's word stays apart.
    feed(*t, "ab cdefg hi\r\n"
             "ab cde\r\n"
             "ef" +
                 wide + wide);
    static const struct {
        Line_Point p;
        int dir;
        Line_Point edge;
    } cases[] = {
        {{0, 4}, -1, {0, 3}},  {{0, 4}, +1, {1, 1}},
        {{1, 0}, -1, {0, 3}},  {{0, 2}, +1, {0, 2}}, // a blank is its own edge
        {{0, 99}, -1, {0, 3}},                       // clamped into the row
        {{2, 4}, +1, {2, 5}},                        // no wrap flag: the word stops at the row end
        {{3, 0}, -1, {3, 0}},                        // row 3 does not continue row 2
        {{3, 0}, +1, {3, 5}},                        // covers the last wide character whole
        {{3, 3}, -1, {3, 0}}, // right half of a wide character steps to its left half
        {{9, 0}, +1, {9, 0}}, // a missing line
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.row << "," << c.p.col << " dir " << c.dir);
        Line_Point e = word_edge(*t, c.p, c.dir);
        EXPECT_EQ(e.row, c.edge.row);
        EXPECT_EQ(e.col, c.edge.col);
    }
}

TEST(Select, SpanOrdersAndWidens) {
    auto t = make_term(5, 3, 100);
    feed(*t, "abcdefgh\r\nxy");
    Line_Point a, b;
    selection_span(*t, sel(Select_Mode::Line, 1, 2, 0, 3), &a, &b);
    EXPECT_EQ(a.row, 0);
    EXPECT_EQ(a.col, 0);
    EXPECT_EQ(b.row, 1);
    EXPECT_EQ(b.col, 4);
    selection_span(*t, sel(Select_Mode::Cell, 2, 1, 2, 0), &a, &b);
    EXPECT_EQ(a.col, 0);
    EXPECT_EQ(b.col, 1);
}

TEST(Select, ScrollbackLinesReadLikeScreenRows) {
    auto t = make_term(4, 2, 100);
    feed(*t, "one\r\ntwo\r\nthree!\r\nfour");
    // one, two, "thre" wrapped into "e!" are in the scroll-back or on screen by number.
    EXPECT_EQ(t->scrollback.next_line, 3);
    EXPECT_EQ(selection_text(*t, sel(Select_Mode::Cell, 0, 0, 4, 3)), "one\ntwo\nthree!\nfour");
    EXPECT_EQ(selection_text(*t, sel(Select_Mode::Line, 3, 0, 3, 0)), "three!");
    // Dropped lines read as missing.
    auto small = make_term(4, 1, 1);
    feed(*small, "a\r\nb\r\nc");
    EXPECT_EQ(selection_text(*small, sel(Select_Mode::Cell, 0, 0, 0, 3)), "");
    EXPECT_EQ(selection_text(*small, sel(Select_Mode::Cell, 0, 0, 2, 3)), "b\nc");
}

TEST(Select, TailText) {
    auto t = make_term(10, 23, 100);
    feed(*t, "one\r\ntwo\r\nthree");
    static const struct {
        int64_t lines;
        std::string text;
    } cases[] = {
        {0, ""},
        {1, ""},
        {10, ""},
        {30, "one\ntwo\nthree\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(tail_text(*t, c.lines), c.text) << c.lines;
    auto u = make_term(5, 6, 100);
    feed(*u, "\r\na\r\n\r\nb\r\nabcdefg");
    EXPECT_EQ(tail_text(*u, 6), "\na\n\nb\nabcdefg\n");
    EXPECT_EQ(tail_text(*u, 1), "fg\n");
    EXPECT_EQ(tail_text(*u, 2), "abcdefg\n");
}
