// The watch decoder: the checks that drop malformed messages, frame order, the VT text it
// writes (scrolls, masked rows, cleaned text, the ellipsis, the cursor) and the window of the
// friend's rows a smaller split shows.
#include <gtest/gtest.h>

#include "src/watch/decode.h"
#include "src/watch/test/screens.h"

using watch::Decoder;

namespace {

// The fields stand in the order frame() writes them, followed by the text with its byte length in
// front.
struct Run {
    uint32_t fg = 0, bg = 0;
    uint16_t attrs = 0;
    std::string text;
};
// In `flags`, 1 marks a masked row, which carries no runs. A width above the frame's columns makes
// the decoder refuse the message.
struct Rec {
    uint16_t row;
    uint8_t flags = 0;
    uint16_t width = 0;
    std::vector<Run> runs;
};

// Writes the message by hand instead of through the encoder, so tests can state values the encoder
// would not produce. The first two bytes are the version and the kind, and the fixed part is 19
// bytes: 2, then 4 for the number, 8 for the sizes and cursor, 1 for the flags, 2 for the scroll
// and 2 for the row count.
std::string frame(uint32_t no, uint16_t cols, uint16_t rows, uint16_t cx, uint16_t cy,
                  uint8_t flags, uint16_t scrolled, const std::vector<Rec>& recs) {
    std::string m = "\x01\x01";
    watch::put_u32(m, no);
    for (uint16_t v : {cols, rows, cx, cy}) watch::put_u16(m, v);
    m += (char)flags;
    watch::put_u16(m, scrolled);
    watch::put_u16(m, (uint16_t)recs.size());
    for (const Rec& r : recs) {
        watch::put_u16(m, r.row);
        m += (char)r.flags;
        watch::put_u16(m, r.width);
        watch::put_u16(m, (uint16_t)r.runs.size());
        for (const Run& u : r.runs) {
            watch::put_u32(m, u.fg);
            watch::put_u32(m, u.bg);
            watch::put_u16(m, u.attrs);
            watch::put_u16(m, (uint16_t)u.text.size());
            m += u.text;
        }
    }
    return m;
}

// The width is the byte count, which equals the cell count for plain ASCII text alone. It is taken
// first because the text is moved away in the return.
Rec text_row(uint16_t row, std::string text) {
    uint16_t w = (uint16_t)text.size();
    return {row, 0, w, {{0, 0, 0, std::move(text)}}};
}

// What the resize writes is thrown away, so a test's own string starts with the output of its
// first message.
Decoder sized(int64_t cols, int64_t rows) {
    Decoder d;
    std::string out;
    watch::decoder_resize(d, cols, rows, out);
    return d;
}

} // namespace

TEST(WatchDecode, MalformedMessagesAreIgnored) {
    std::string good = frame(1, 10, 4, 0, 0, 1, 0, {text_row(0, "hi")});
    std::string extra = good + "x";
    std::string short_run = frame(1, 10, 4, 0, 0, 1, 0, {text_row(0, "hi")});
    // The run still announces 2 bytes of text but 1 is left, so a reader that trusted the length
    // would go past the end.
    short_run.pop_back();
    // Most limits are missed by exactly one: with 10 columns the cursor may be at 0 to 9, so 10 is
    // refused, and with 4 rows a scroll of 5 is. Messages holding zero bytes are given an explicit
    // length, since a plain literal would end at the first zero.
    static const struct {
        const char* name;
        std::string msg;
    } cases[] = {
        {"empty", ""},
        {"one byte", "\x01"},
        {"version 2", "\x02\x03"},
        {"kind 5", "\x01\x05"},
        {"kind 0", std::string("\x01\x00", 2)},
        {"held of 4 bytes", std::string("\x01\x02\x01\x00", 4)},
        {"held reason 3", "\x01\x02\x03"},
        {"end of 3 bytes", std::string("\x01\x03\x00", 3)},
        {"frame with a trailing byte", extra},
        {"frame cut inside a run", short_run},
        {"cursor x at cols", frame(1, 10, 4, 10, 0, 1, 0, {})},
        {"cursor y at rows", frame(1, 10, 4, 0, 4, 1, 0, {})},
        {"2001 columns", frame(1, 2001, 4, 0, 0, 1, 0, {})},
        {"1001 rows", frame(1, 10, 1001, 0, 0, 1, 0, {})},
        {"0 columns", frame(1, 0, 4, 0, 0, 1, 0, {})},
        {"scroll past rows", frame(1, 10, 4, 0, 0, 1, 5, {})},
        {"row index past rows", frame(1, 10, 4, 0, 0, 1, 0, {text_row(4, "x")})},
        {"width past cols", frame(1, 10, 4, 0, 0, 1, 0, {{0, 0, 11, {}}})},
        {"lines of 4 bytes", std::string("\x01\x04\x01\x00", 4)},
        {"lines cut", std::string("\x01\x04\x01\x01\x00\x00\x05\x00"
                                  "ab",
                                  10)},
        {"lines with a trailing byte", std::string("\x01\x04\x01\x00\x00"
                                                   "z",
                                                   6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new decoder for each case, so that `ready` and `applied` show whether this message
        // alone changed anything before it was refused.
        Decoder d = sized(10, 4);
        std::string out;
        EXPECT_FALSE(watch::decode(d, c.msg, out));
        EXPECT_TRUE(out.empty());
        EXPECT_FALSE(d.ready);
        EXPECT_EQ(d.applied, 0);
    }
    // The unaltered frame is accepted by the same kind of decoder, so the refusals above come from
    // the damage and not from the way the messages are built.
    Decoder d = sized(10, 4);
    std::string out;
    EXPECT_TRUE(watch::decode(d, good, out));
    EXPECT_TRUE(watch::decode(d, std::string("\x01\x04\x01\x00\x00", 5), out)); // no lines
}

TEST(WatchDecode, OldAndRepeatedFramesChangeNothing) {
    Decoder d = sized(10, 4);
    std::string out;
    ASSERT_TRUE(watch::decode(d, frame(9, 10, 4, 1, 1, 1, 0, {text_row(0, "nine")}), out));
    // The same number and a lower one are both stale. decode still returns true, since the message
    // is well formed; the empty output and the kept cursor show it was not applied.
    for (uint32_t no : {9u, 7u}) {
        SCOPED_TRACE(no);
        out.clear();
        EXPECT_TRUE(watch::decode(d, frame(no, 10, 4, 3, 3, 1, 0, {text_row(0, "old")}), out));
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(d.frame_no, 9u);
        EXPECT_EQ(d.cursor_x, 1);
        EXPECT_NE(d.rows_text[0].text.find("nine"), std::string::npos);
    }
}

TEST(WatchDecode, FirstFramePaintsEverything) {
    Decoder d = sized(10, 3);
    std::string out;
    // The top byte of a colour picks its form: 0x01000001 becomes 38;5;1, a palette index, and
    // 0x02102030 becomes 48;2;16;32;48, a direct colour. Row 2 has no record and must still be
    // painted, as an empty row. The cursor at 2, 1 counts from zero, so it comes out as row 2,
    // column 3.
    watch::decode(d,
                  frame(1, 10, 3, 2, 1, 1, 0,
                        {{0, 0, 3, {{0x01000001, 0x02102030, 0x0001 | 0x0020 | 0x1000, "abc"}}},
                         text_row(1, "d")}),
                  out);
    EXPECT_EQ(out, "\x1b[?7l\x1b[0m\x1b[2J"
                   "\x1b[1;1H\x1b[0m\x1b[0;1;4:3;53;38;5;1;48;2;16;32;48mabc\x1b[0m\x1b[K"
                   "\x1b[2;1H\x1b[0m\x1b[0md\x1b[0m\x1b[K"
                   "\x1b[3;1H\x1b[0m\x1b[0m\x1b[K"
                   "\x1b[2;3H\x1b[?25h");
}

TEST(WatchDecode, ScrollFeedsLinesAtTheBottom) {
    Decoder d = sized(10, 4);
    std::string out;
    watch::decode(d, frame(1, 10, 4, 0, 3, 1, 0, {text_row(0, "a")}), out);
    out.clear();
    watch::decode(d, frame(2, 10, 4, 0, 3, 1, 3, {text_row(3, "z")}), out);
    // rfind with position 0 matches at the start alone, so the scroll has to come before any
    // painting. Three line feeds on the bottom row push three lines into the watcher's
    // scroll-back.
    EXPECT_EQ(out.rfind("\x1b[4;1H\x1b[0m\n\n\n", 0), 0u);
    // The rows that scrolled in are painted, the others are not.
    EXPECT_EQ(out.find("\x1b[1;1H"), std::string::npos);
    // After a scroll of 3 in 4 rows, rows 1 to 3 are new. Row 1 has no record in this frame but is
    // painted all the same, because the terminal's scroll left it blank.
    EXPECT_NE(out.find("\x1b[2;1H"), std::string::npos);
    EXPECT_NE(out.find("\x1b[4;1H\x1b[0m\x1b[0mz"), std::string::npos);

    // On the alternate screen the watcher's scroll-back is not fed.
    out.clear();
    watch::decode(d, frame(3, 10, 4, 0, 3, 3, 0, {}), out); // full: the alternate screen came
    out.clear();
    // Flags 3 keeps the alternate screen on, so this scroll of 2 must be shown by repainting,
    // without a line feed.
    watch::decode(d, frame(4, 10, 4, 0, 3, 3, 2, {}), out);
    EXPECT_EQ(out.find('\n'), std::string::npos);
}

TEST(WatchDecode, RowsAsTheWatcherSeesThem) {
    // A masked row shows 12 bullets, or as many as the view has columns when that is fewer, so its
    // real length stays hidden. Text wider than the view is written whole, and the ellipsis then
    // goes over the last visible column.
    static const struct {
        const char* name;
        Rec rec;
        int64_t view_cols;
        const char* painted; // what the row's paint holds after its position
    } cases[] = {
        {"masked row, wide view",
         {0, 1, 0, {}},
         40,
         "\x1b[2m\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2"
         "\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\x1b[0m\x1b[K"},
        {"masked row, narrow view",
         {0, 1, 0, {}},
         3,
         "\x1b[2m\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\x1b[0m\x1b[K"},
        {"TAB and ESC become spaces", text_row(0, "a\tb\x1b[31mc"), 40,
         "\x1b[0ma b [31mc\x1b[0m\x1b[K"},
        {"C1 control and a bad byte", text_row(0, "x\xc2\x9by\xffz"), 40,
         "\x1b[0mx y z\x1b[0m\x1b[K"},
        {"wider than the view", text_row(0, "abcdefgh"), 4,
         "\x1b[0mabcdefgh\x1b[0m\x1b[K\x1b[1;4H\x1b[2m\xe2\x80\xa6\x1b[0m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder d = sized(c.view_cols, 2);
        std::string out;
        ASSERT_TRUE(watch::decode(d, frame(1, 40, 2, 0, 1, 0, 0, {c.rec}), out));
        out.clear();
        // The string was cleared after the frame, so paint_row works from the row the decoder
        // stored and the comparison covers that one row.
        watch::paint_row(d, 0, out);
        EXPECT_EQ(out, std::string("\x1b[1;1H\x1b[0m") + c.painted);
    }
}

TEST(WatchDecode, TallScreenInASmallSplit) {
    // The window puts the cursor 10 rows down, half of the split's 20, and is kept inside the 50
    // rows, so `top` lies between 0 and 30. A cursor at 25 gives 15, at 5 it gives 0, and at 45
    // the 35 is cut to 30.
    static const struct {
        int cursor_row;
        int top;
    } cases[] = {{5, 0}, {10, 0}, {25, 15}, {40, 30}, {45, 30}, {49, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cursor_row);
        Decoder d = sized(80, 20);
        std::string out;
        watch::decode(d, frame(1, 80, 50, 0, (uint16_t)c.cursor_row, 1, 0, {}), out);
        EXPECT_EQ(d.top, c.top);
    }
}

TEST(WatchDecode, HeldEndAndLines) {
    Decoder d = sized(10, 4);
    std::string out;
    // Lines before the first frame are dropped.
    std::string lines = std::string("\x01\x04\x01\x02\x00", 5) + std::string("\x00\x02\x00", 3) +
                        "ok" + std::string("\x01\x00\x00", 3);
    // True although nothing is written: the message is valid, but there is no screen yet for the
    // lines to go above.
    EXPECT_TRUE(watch::decode(d, lines, out));
    EXPECT_TRUE(out.empty());
    watch::decode(d, frame(1, 10, 4, 0, 0, 1, 0, {}), out);
    out.clear();
    EXPECT_TRUE(watch::decode(d, lines, out));
    // Wrapping is switched on for the lines, so that long ones continue on the next row, and off
    // again for the frames. The second line is masked and gets 10 bullets, the width of the split.
    EXPECT_EQ(out, std::string("\x1b[?7h\x1b[0m\x1b[2J\x1b[Hok\r\n\x1b[2m") +
                       "\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2"
                       "\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\x1b[0m\x1b[?7l");

    EXPECT_TRUE(watch::decode(d, "\x01\x02\x01", out));
    EXPECT_EQ(d.held, watch::Held_Reason::Password);
    watch::decode(d, frame(2, 10, 4, 0, 0, 1, 0, {}), out);
    EXPECT_EQ(d.held, watch::Held_Reason::None); // a frame ends the pause
    EXPECT_TRUE(watch::decode(d, "\x01\x03", out));
    EXPECT_TRUE(d.ended);
}

// A split taller than the friend's screen: what a catch-up wrote there from the top is gone
// after the next frame, and the rows below the friend's screen are empty, however many lines
// the frame scrolled.
TEST(WatchDecode, RowsBelowTheFriendsScreenAreCleared) {
    // No scroll, a partial one and one of the friend's whole 4 rows, since the scroll moves what
    // the catch-up left behind.
    for (uint16_t scrolled : {0, 1, 4}) {
        SCOPED_TRACE(scrolled);
        Decoder d = sized(10, 6);
        watch_test::Term viewer(10, 6);
        std::string out;
        watch::decode(d, frame(1, 10, 4, 0, 3, 1, 0, {text_row(0, "a"), text_row(3, "d")}), out);
        std::string lines = std::string("\x01\x04\x01\x08\x00", 5);
        // Eight lines are more than the split's 6 rows, so text is left in the two rows below the
        // friend's screen unless the next frame clears them.
        for (int i = 0; i < 8; i++) lines += std::string("\x00\x02\x00", 3) + "L" + char('0' + i);
        ASSERT_TRUE(watch::decode(d, lines, out));
        watch::decode(d, frame(2, 10, 4, 0, 3, 1, scrolled, {text_row(3, "e")}), out);
        // `out` was not cleared between the messages, so a real terminal plays the whole sequence
        // and its cells are checked instead of the escape text.
        viewer.feed(out);
        watch::Screen sc = viewer.screen();
        for (int64_t r = 4; r < 6; r++)
            for (int64_t c = 0; c < sc.cols; c++) {
                const int32_t cp = sc.cells[r * sc.cols + c].cp;
                EXPECT_TRUE(cp == 0 || cp == ' ') << "row " << r << " col " << c << ": " << cp;
            }
        // The friend's last row lies just above the cleared ones; its new text shows that the
        // clearing did not reach too far up.
        EXPECT_EQ(sc.cells[3 * sc.cols].cp, 'e');
    }
}
