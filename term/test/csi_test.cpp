// CSI sequences and ESC sequences that move the cursor, edit, set modes and switch screens.
#include <gtest/gtest.h>

#include "term/test/helpers.h"

using namespace term;
using namespace term_test;

static std::string where(Terminal& t) {
    return std::to_string(t.cursor.x) + "," + std::to_string(t.cursor.y);
}

TEST(Csi, CursorTable) {
    static const struct {
        const char* name;
        std::string input;
        const char* cursor; // x,y on a 10 x 6 screen
    } cases[] = {
        {"CUU 0 and none move one", "\033[4;1H\033[0A\033[A", "0,1"},
        {"CUU above the region stops at 0", "\033[5;6r\033[3;1H\033[5A", "0,0"},
        {"CUU inside the region stops at top", "\033[3;6r\033[5;1H\033[9A", "0,2"},
        {"CUD stops at bottom", "\033[1;3r\033[9B", "0,2"},
        {"CUD below the region goes to the last row", "\033[1;3r\033[5;1H\033[9B", "0,5"},
        {"VPR", "\033[2e", "0,2"},
        {"CUF HPR clamp", "\033[3C\033[99a", "9,0"},
        {"CUB", "\033[1;5H\033[2D\033[9D", "0,0"},
        {"CNL CPL", "\033[1;5H\033[2E\033[1;5H\033[3;4H\033[F", "0,1"},
        {"CHA HPA", "\033[5G", "4,0"},
        {"CHA 0", "\033[5G\033[0G", "0,0"},
        {"HPA grave", "\033[7`", "6,0"},
        {"CUP empty row", "\033[;5H", "4,0"},
        {"CUP lone parameter", "\033[3H", "0,2"},
        {"HVP", "\033[4;6f", "5,3"},
        {"CUP clamps", "\033[99;99H", "9,5"},
        {"VPA", "\033[1;4H\033[5d", "3,4"},
        {"origin mode homes to top", "\033[3;5r\033[?6h", "0,2"},
        {"origin mode CUP is relative and clamped", "\033[3;5r\033[?6h\033[9;2H", "1,4"},
        {"origin off homes to 0", "\033[3;5r\033[?6h\033[?6l", "0,0"},
        {"region ignored top=bottom", "\033[3;5r\033[2;2r\033[4;4H\033[9B", "3,4"},
        {"region reset homes", "\033[3;5r\033[4;4H\033[r", "0,0"},
        {"CHT CBT", "\033[2I\033[Z", "8,0"},
        {"TBC 3 then CHT to last", "\033[3g\033[I", "9,0"},
        {"TBC 0 clears one stop", "\033[1;9H\033[g\033[1;1H\033[I", "9,0"},
        {"HTS", "\033[1;4H\033H\033[1;1H\033[I", "3,0"},
        {"CBT to 0", "\033[1;5H\033[5Z", "0,0"},
        {"IND at bottom stays", "\033[6;3H\033D", "2,5"},
        {"NEL", "\033[2;3H\033E", "0,2"},
        {"RI", "\033[2;3H\033M\033M", "2,0"},
        {"DECSC DECRC", "\033[3;4H\0337\033[H\0338", "3,2"},
        {"DECRC without save homes", "\033[3;4H\0338", "0,0"},
        {"SCOSC SCORC", "\033[3;4H\033[s\033[H\033[u", "3,2"},
        {"DECSTR keeps the cursor", "\033[3;4H\033[!p", "3,2"},
        {"DECALN homes", "\033[3;4H\033#8", "0,0"},
        {"IL moves to column 0", "\033[3;4H\033[L", "0,2"},
        {"IL outside region ignored", "\033[1;2r\033[4;4H\033[L", "3,3"},
        {"LF below the region stays at the last row", "\033[1;2r\033[6;1H\n\n", "0,5"},
        {"LNM", "\033[20h\033[1;5H\n", "0,1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        check_splits(10, 6, c.input);
        auto t = make_term(10, 6);
        feed(*t, c.input);
        EXPECT_EQ(where(*t), c.cursor);
        EXPECT_EQ(check_invariants(*t), "");
    }
}

TEST(Csi, ScreenEditsTable) {
    static const struct {
        const char* name;
        std::string input;
        const char* screen; // after "1\r\n2\r\n3\r\n4" on 4 x 4
    } cases[] = {
        {"SD one", "\033[1T", "\n1\n2\n3\n"},
        {"SD five parameters ignored", "\033[1;2;3;4;5T", "1\n2\n3\n4\n"},
        {"SU", "\033[2S", "3\n4\n\n\n"},
        {"SD in region", "\033[2;3r\033[T", "1\n\n2\n4\n"},
        {"RI at top scrolls down", "\033[H\033M", "\n1\n2\n3\n"},
        {"RI at region top", "\033[2;4r\033[2;1H\033M", "1\n\n2\n3\n"},
        {"DL in region", "\033[1;3r\033[2;1H\033[M", "1\n3\n\n4\n"},
        {"DECALN", "\033#8", "EEEE\nEEEE\nEEEE\nEEEE\n"},
        {"1047 blanks the alternate screen when leaving", "\033[?1047hxx\033[?1047l\033[?1047h",
         "\n\n\n\n"},
        {"47 keeps it", "\033[?47hxx\033[?47l\033[?47h", "\n\n\n xx\n"},
        {"1049 clears it when entering", "\033[?47hxx\033[?47l\033[?1049h", "\n\n\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string input = std::string("1\r\n2\r\n3\r\n4") + c.input;
        check_splits(4, 4, input);
        auto t = make_term(4, 4);
        feed(*t, input);
        EXPECT_EQ(screen(*t), c.screen);
        EXPECT_EQ(check_invariants(*t), "");
    }
}

TEST(Csi, AlternateScreenRestoresCursorPenAndCharsets) {
    auto t = make_term(20, 10);
    feed(*t, "\033[8;15H\033[1;31m\033(0\033[?1049h\033[H\033[0m\033(B");
    EXPECT_EQ(t->screen, &t->alt);
    EXPECT_TRUE(t->modes.bits & Mode_Alt_Screen);
    ASSERT_TRUE(terminal_resize(*t, 20, 5, 0, 0)); // the screen shrinks meanwhile
    feed(*t, "\033[?1049l");
    EXPECT_EQ(t->screen, &t->main);
    EXPECT_EQ(where(*t), "14,4");
    EXPECT_EQ(t->cursor.pen.fg, color_palette(1));
    EXPECT_TRUE(t->cursor.pen.attrs & Bold);
    EXPECT_EQ(t->cursor.charsets[0], Charset::DEC_Special);
    EXPECT_EQ(check_invariants(*t), "");
}

TEST(Csi, Modes) {
    auto t = make_term(10, 4);
    static const struct {
        std::string input;
        uint32_t set, clear;
    } bits[] = {
        {"\033[?1h", Mode_App_Cursor, 0},
        {"\033[?1l", 0, Mode_App_Cursor},
        {"\033=", Mode_App_Keypad, 0},
        {"\033>", 0, Mode_App_Keypad},
        {"\033[?5h", Mode_Reverse, 0},
        {"\033[?7l", 0, Mode_Autowrap},
        {"\033[?12l", 0, Mode_Cursor_Blink},
        {"\033[?25l", 0, Mode_Cursor_Visible},
        {"\033[4h", Mode_Insert, 0},
        {"\033[20h", Mode_Newline, 0},
        {"\033[?1004h", Mode_Focus, 0},
        {"\033[?1007h", Mode_Alt_Scroll, 0},
        {"\033[?2004h", Mode_Bracketed_Paste, 0},
        {"\033[?2026h", Mode_Sync, 0},
        {"\033[?2026l", 0, Mode_Sync},
    };
    for (const auto& b : bits) {
        SCOPED_TRACE(hex(b.input));
        feed(*t, b.input);
        EXPECT_EQ(t->modes.bits & b.set, b.set);
        EXPECT_EQ(t->modes.bits & b.clear, 0u);
    }
    feed(*t, "\033[?2026h");
    EXPECT_GT(t->modes.sync_since, 0);
    feed(*t, "\033[?1000h");
    EXPECT_EQ(t->modes.mouse, Mouse_Mode::Normal);
    feed(*t, "\033[?1002l");
    EXPECT_EQ(t->modes.mouse, Mouse_Mode::Off);
    feed(*t, "\033[?1003h\033[?1006h");
    EXPECT_EQ(t->modes.mouse, Mouse_Mode::Any);
    EXPECT_EQ(t->modes.mouse_encoding, Mouse_Encoding::SGR);
    feed(*t, "\033[?1015l");
    EXPECT_EQ(t->modes.mouse_encoding, Mouse_Encoding::Default);
    feed(*t, "\033[?9h\033[?1005h");
    EXPECT_EQ(t->modes.mouse, Mouse_Mode::X10);
    EXPECT_EQ(t->modes.mouse_encoding, Mouse_Encoding::UTF8);
    // DECSTR: keys and origin and insert off, wrap and cursor on, the rest kept.
    feed(*t, "\033[?1h\033[?6h\033[1;33m\033[!p");
    EXPECT_EQ(t->modes.bits & (Mode_App_Cursor | Mode_Origin | Mode_Insert | Mode_App_Keypad), 0u);
    EXPECT_EQ(t->modes.bits & (Mode_Autowrap | Mode_Cursor_Visible),
              Mode_Autowrap | Mode_Cursor_Visible);
    EXPECT_TRUE(t->modes.bits & Mode_Focus);
    EXPECT_EQ(t->cursor.pen, Cell{});
}

TEST(Csi, CursorStyle) {
    static const struct {
        const char* input;
        Cursor_Style style;
        bool blink;
    } cases[] = {
        {"\033[ q", Cursor_Style::Block, true},
        {"\033[2 q", Cursor_Style::Block, false},
        {"\033[3 q", Cursor_Style::Underline, true},
        {"\033[4 q", Cursor_Style::Underline, false},
        {"\033[5 q", Cursor_Style::Bar, true},
        {"\033[6 q", Cursor_Style::Bar, false},
        {"\033[6 q\033[7 q", Cursor_Style::Bar, true},
        {"\033[5 q\033[8 q", Cursor_Style::Bar, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.input));
        auto t = make_term(10, 2);
        feed(*t, c.input);
        EXPECT_EQ(t->modes.cursor_style, c.style);
        EXPECT_EQ((t->modes.bits & Mode_Cursor_Blink) != 0, c.blink);
    }
}

TEST(Csi, KittyKeyboardStack) {
    auto t = make_term(10, 2);
    for (int i = 1; i <= 9; ++i) feed(*t, "\033[>" + std::to_string(i) + "u");
    EXPECT_EQ(t->modes.kitty_depth[0], 8);
    EXPECT_EQ(t->modes.kitty_flags[0][0], 2); // the first push fell off the bottom
    EXPECT_EQ(kitty_key_flags(*t), 9);
    feed(*t, "\033[<20u");
    EXPECT_EQ(t->modes.kitty_depth[0], 0);
    feed(*t, "\033[=5;3u");
    EXPECT_EQ(t->modes.kitty_depth[0], 1);
    EXPECT_EQ(kitty_key_flags(*t), 0);
    feed(*t, "\033[=5u\033[=2;2u");
    EXPECT_EQ(kitty_key_flags(*t), 7);
    feed(*t, "\033[=1;3u");
    EXPECT_EQ(kitty_key_flags(*t), 6);
    feed(*t, "\033[=31;9u");
    EXPECT_EQ(kitty_key_flags(*t), 6);
    feed(*t, "\033[>99u");
    EXPECT_EQ(kitty_key_flags(*t), 99 & 31);
    feed(*t, "\033[<u");
    EXPECT_EQ(kitty_key_flags(*t), 6);
    feed(*t, "\033[>4;7m");
    EXPECT_EQ(t->modes.modify_other_keys, 2);
    feed(*t, "\033[>4m");
    EXPECT_EQ(t->modes.modify_other_keys, 0);
    feed(*t, "\033[>4;1m\033[>5;2m");
    EXPECT_EQ(t->modes.modify_other_keys, 1);
}

TEST(Csi, ProtectedPen) {
    auto t = make_term(10, 2);
    feed(*t, "\033[1\"q");
    EXPECT_TRUE(t->cursor.pen.attrs & Protected);
    feed(*t, "\033[0m");
    EXPECT_TRUE(t->cursor.pen.attrs & Protected); // SGR never clears it
    feed(*t, "\033[2\"q");
    EXPECT_FALSE(t->cursor.pen.attrs & Protected);
}

TEST(Csi, MalformedSequencesAreIgnored) {
    static const char* inputs[] = {
        "\033[?1?h", // second private marker
        "\033[1$h",  // unknown intermediate combination
        "\033[>5A",  // unknown final with '>'
        "\033[=1A",  // unknown final with '='
        "\033[<1A",
        "\033[1\x80"
        "A",         // a high byte inside CSI
        "\033[1 2A", // parameter after an intermediate
    };
    for (const char* in : inputs) {
        SCOPED_TRACE(hex(in));
        auto t = make_term(10, 4);
        feed(*t, "\033[3;3H");
        feed(*t, in);
        EXPECT_EQ(where(*t), "2,2");
        EXPECT_EQ(t->parser.state, Ground);
        EXPECT_EQ(screen(*t), "\n\n\n\n");
    }
}
