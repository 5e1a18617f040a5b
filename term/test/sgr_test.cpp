// SGR into the pen, the pen back into SGR text, and colour texts.
#include <gtest/gtest.h>

#include "term/test/helpers.h"

using namespace term;
using namespace term_test;

TEST(Sgr, PenTable) {
    static const struct {
        const char* input;
        uint32_t fg, bg;
        uint16_t attrs;
    } cases[] = {
        {"\033[1;2;3;5;7;8;9;53m", 0, 0,
         Bold | Faint | Italic | Blink | Inverse | Hidden | Strike | Overline},
        {"\033[1;3m\033[m", 0, 0, 0},
        {"\033[1;31;42m\033[0m", 0, 0, 0},
        {"\033[4:3m", 0, 0, Underline_Curly},
        {"\033[4:0m", 0, 0, 0},
        {"\033[4:9m", 0, 0, 0},
        {"\033[4m\033[21m", 0, 0, Underline_Double},
        {"\033[4:4m\033[4m", 0, 0, Underline},
        {"\033[4:5m", 0, 0, Underline_Dashed},
        {"\033[4:2m\033[24m", 0, 0, 0},
        {"\033[1;2m\033[22m", 0, 0, 0},
        {"\033[3;5;7;8;9;53m\033[23;25;27;28;29;55m", 0, 0, 0},
        {"\033[6m", 0, 0, Blink},
        {"\033[31;42m", color_palette(1), color_palette(2), 0},
        {"\033[97;107m", color_palette(15), color_palette(15), 0},
        {"\033[90;100m", color_palette(8), color_palette(8), 0},
        {"\033[31;42m\033[39;49m", 0, 0, 0},
        {"\033[38;5;300m", color_palette(255), 0, 0},
        {"\033[38;2;0;300;20m", color_direct(0x00FF14), 0, 0},
        {"\033[38;2;10;1m", 0, 0, 0}, // too short: the rest is consumed, 1 is not bold
        {"\033[38;7;1m", 0, 0, Bold}, // unknown kind: only the kind is skipped
        {"\033[38:2::10:20:30m", color_direct(0x0A141E), 0, 0},
        {"\033[38:2:10:20:30m", color_direct(0x0A141E), 0, 0},
        {"\033[48:5:17m", 0, color_palette(17), 0},
        {"\033[48;5;17;1m", 0, color_palette(17), Bold},
        {"\033[38;5m", 0, 0, 0},
        {"\033[38m", 0, 0, 0},
        {"\033[38:5m", 0, 0, 0},
        {"\033[58:2::1:2:3m", 0, 0, 0},
        {"\033[58;2;1;2;3;1m", 0, 0, Bold},
        {"\033[38;2;1;2;3;48;2;4;5;6m", color_direct(0x010203), color_direct(0x040506), 0},
        {"\033[1:2:3m", 0, 0, Bold}, // a colon group after a plain code is skipped
        {"\033[10;11;20;26;50;51;52;54;56;57;59;108m", 0, 0, 0},
        {"\033[;1m", 0, 0, Bold},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.input));
        auto t = make_term(10, 2);
        feed(*t, c.input);
        EXPECT_EQ(t->cursor.pen.fg, c.fg);
        EXPECT_EQ(t->cursor.pen.bg, c.bg);
        EXPECT_EQ(t->cursor.pen.attrs, c.attrs);
    }
}

TEST(Sgr, ProtectedSurvivesReset) {
    auto t = make_term(10, 2);
    feed(*t, "\033[1\"q\033[1;4m\033[m");
    EXPECT_EQ(t->cursor.pen.attrs, Protected);
    feed(*t, "\033[0m");
    EXPECT_EQ(t->cursor.pen.attrs, Protected);
}

TEST(Sgr, LinkSurvivesReset) {
    auto t = make_term(10, 2);
    feed(*t, "\033]8;;http://x\a\033[0m");
    EXPECT_NE(t->cursor.pen.link, 0);
}

TEST(Sgr, PrintedCellsCarryThePen) {
    auto t = make_term(10, 2);
    feed(*t, "\033[1;4;38;2;1;2;3;48;5;9ma\033[0mb");
    const Cell& a = t->main.rows[0].cells[0];
    EXPECT_EQ(a.fg, color_direct(0x010203));
    EXPECT_EQ(a.bg, color_palette(9));
    EXPECT_EQ(a.attrs, Bold | Underline);
    EXPECT_EQ(t->main.rows[0].cells[1], (Cell{'b', 0, 0, 0, 0}));
}

TEST(Sgr, StringTable) {
    static const struct {
        const char* input;
        const char* text;
    } cases[] = {
        {"", "0"},
        {"\033[1;4:3;38;5;9m", "0;1;38;5;9"},
        {"\033[1;2;3;4;5;7;8;9;53m", "0;1;2;3;4;5;7;8;9"},
        {"\033[31m", "0;38;5;1"},
        {"\033[38;2;1;2;3;48;2;255;0;16m", "0;38;2;1;2;3;48;2;255;0;16"},
        {"\033[21m", "0"},
        {"\033[1\"q", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.input));
        auto t = make_term(10, 2);
        feed(*t, c.input);
        EXPECT_EQ(sgr_string(*t), c.text);
    }
}

TEST(Sgr, ColorTexts) {
    static const struct {
        const char* text;
        bool ok;
        uint32_t rgb;
    } cases[] = {
        {"rgb:0/80/ffff", true, 0x0080FF},
        {"rgb:f/ff/fff", true, 0xFFFFFF},
        {"rgb:8/80/8000", true, 0x88807F},
        {"rgb:1A/2b/3C", true, 0x1A2B3C},
        {"#f00", true, 0xFF0000},
        {"#123456", true, 0x123456},
        {"#123456789", true, 0x124578},
        {"#0000ffff8000", true, 0x00FF7F},
        {"#12345", false, 0},
        {"rgb:1/2", false, 0},
        {"rgb:1/2/3/4", false, 0},
        {"rgb:/2/3", false, 0},
        {"rgb:12345/2/3", false, 0},
        {"rgb:1/2/g", false, 0},
        {"RGB:1/2/3", false, 0},
        {"#", false, 0},
        {"", false, 0},
        {"#1234567890abc", false, 0},
        {"red", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t rgb = 77;
        EXPECT_EQ(parse_color(c.text, &rgb), c.ok);
        EXPECT_EQ(rgb, c.rgb);
    }
    EXPECT_EQ(color_spec_text(0x1A2B3C), "rgb:1a1a/2b2b/3c3c");
    EXPECT_EQ(color_spec_text(0xCD0000), "rgb:cdcd/0000/0000");
}
