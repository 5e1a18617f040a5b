// The watch encoder: row records, frames that carry only changed rows, scrolls, limits, Lines
// messages and the password-prompt test.
#include <gtest/gtest.h>

#include "src/watch/encode.h"
#include "src/watch/test/screens.h"

using watch::Encoder;
using watch::Frame_Result;
using watch_test::Term;

namespace {

uint16_t u16_at(const std::string& b, size_t at) {
    return (uint16_t)((uint8_t)b[at] | (uint8_t)b[at + 1] << 8);
}
uint32_t u32_at(const std::string& b, size_t at) {
    return u16_at(b, at) | (uint32_t)u16_at(b, at + 2) << 16;
}

struct Row_Case {
    const char* name;
    const char* input; // fed to a 10 x 2 terminal; row 0 is encoded
    int width;
    int runs;
    const char* texts; // the runs' texts joined with "|"
};

} // namespace

TEST(WatchEncode, RowRecords) {
    static const Row_Case cases[] = {
        {"blank row", "", 0, 0, ""},
        {"plain spaces trimmed", "ab   ", 2, 1, "ab"},
        {"coloured spaces kept", "ab\x1b[41m  ", 4, 2, "ab|  "},
        {"inverse spaces kept", "a\x1b[7m ", 2, 2, "a| "},
        {"a gap is a space", "a\x1b[3Cb", 5, 1, "a   b"},
        {"wide char covers two columns", "\xe4\xb8\xad", 2, 1, "\xe4\xb8\xad"},
        {"wide then narrow", "\xe4\xb8\xadx", 3, 1, "\xe4\xb8\xadx"},
        {"combining mark kept with its base", "e\xcc\x81z", 2, 1, "e\xcc\x81z"},
        {"hidden cell as space", "a\x1b[8mb\x1b[0mc", 3, 1, "a c"},
        {"attributes split runs", "a\x1b[1mb\x1b[0mc", 3, 3, "a|b|c"},
    };
    for (const Row_Case& c : cases) {
        SCOPED_TRACE(c.name);
        Term t(10, 2);
        t.feed(c.input);
        watch::Screen s = t.screen();
        std::string rec;
        watch::encode_row(s, 0, false, false, rec);
        EXPECT_EQ(u16_at(rec, 0), 0);
        EXPECT_EQ((uint8_t)rec[2], 0);
        EXPECT_EQ(u16_at(rec, 3), c.width);
        ASSERT_EQ(u16_at(rec, 5), c.runs);
        std::string texts;
        size_t at = 7;
        for (int r = 0; r < c.runs; r++) {
            uint16_t len = u16_at(rec, at + 10);
            if (r) texts += "|";
            texts += rec.substr(at + 12, len);
            at += 12 + len;
        }
        EXPECT_EQ(at, rec.size());
        EXPECT_EQ(texts, c.texts);
    }
}

TEST(WatchEncode, RunCarriesColoursAndAttributes) {
    Term t(10, 1);
    t.feed("\x1b[1;4:3;38;5;196;48;2;1;2;3mX");
    watch::Screen s = t.screen();
    std::string rec;
    watch::encode_row(s, 0, false, false, rec);
    ASSERT_EQ(u16_at(rec, 5), 1);
    EXPECT_EQ(u32_at(rec, 7), 0x010000C4u);
    EXPECT_EQ(u32_at(rec, 11), 0x02010203u);
    EXPECT_EQ(u16_at(rec, 15), term::Bold | term::Underline_Curly);
}

TEST(WatchEncode, MaskedAndHiddenRowsCarryNoText) {
    Term t(10, 1);
    t.feed("secret");
    watch::Screen s = t.screen();
    std::string rec;
    watch::encode_row(s, 0, true, false, rec);
    EXPECT_EQ(rec, std::string("\0\0\x01\0\0\0\0", 7));
    watch::encode_row(s, 0, true, true, rec); // hidden: never masked
    EXPECT_EQ(rec, std::string("\0\0\0\0\0\0\0", 7));
}

TEST(WatchEncode, OnlyChangesAreSent) {
    Term t(20, 4);
    Encoder e;
    std::string out;
    t.feed("one\r\ntwo");
    Frame_Result first = watch::encode_frame(e, t.screen(), {}, out);
    EXPECT_TRUE(first.send && first.full);
    EXPECT_EQ(first.rows, 4);
    EXPECT_EQ(u32_at(out, 2), 1u);

    Frame_Result same = watch::encode_frame(e, t.screen(), {}, out);
    EXPECT_FALSE(same.send);
    EXPECT_TRUE(out.empty());

    t.feed("\x1b[1;1H"); // the cursor alone
    Frame_Result moved = watch::encode_frame(e, t.screen(), {}, out);
    EXPECT_TRUE(moved.send);
    EXPECT_EQ(moved.rows, 0);
    EXPECT_EQ(u32_at(out, 2), 2u);
    EXPECT_EQ(u16_at(out, 17), 0);

    t.feed("\x1b[2;1Hxyz");
    Frame_Result one_row = watch::encode_frame(e, t.screen(), {}, out);
    EXPECT_EQ(one_row.rows, 1);
    EXPECT_EQ(u16_at(out, 19), 1); // row index
}

TEST(WatchEncode, ScrollMovesHashes) {
    Term t(10, 3);
    Encoder e;
    std::string out;
    t.feed("a\r\nb\r\nc");
    watch::encode_frame(e, t.screen(), {}, out);
    t.feed("\r\nd");
    Frame_Result r = watch::encode_frame(e, t.screen(), {}, out);
    EXPECT_EQ(r.scrolled, 1);
    EXPECT_EQ(u16_at(out, 15), 1);
    EXPECT_EQ(r.rows, 1); // only the new bottom row
    EXPECT_EQ(u16_at(out, 19), 2);
}

TEST(WatchEncode, ScreensOutsideTheLimitsSendNothing) {
    for (int64_t cols : {2000, 2001}) {
        SCOPED_TRACE(cols);
        Term t(cols, 2);
        Encoder e;
        std::string out;
        Frame_Result r = watch::encode_frame(e, t.screen(), {}, out);
        EXPECT_EQ(r.built, cols <= 2000);
        EXPECT_EQ(out.empty(), cols > 2000);
    }
}

TEST(WatchEncode, RowsPastTheBudgetFollowInALaterFrame) {
    // Three rows of 1300 nine-byte cells (a letter and four marks): 11.7 KB a row, two fit.
    Term t(1300, 3);
    std::string row;
    for (int i = 0; i < 1300; i++) row += "e\xcc\x81\xcc\x82\xcc\x83\xcc\x84";
    t.feed(row + row + row);
    Encoder e;
    std::string out;
    Frame_Result a = watch::encode_frame(e, t.screen(), {}, out);
    EXPECT_EQ(a.rows, 2);
    EXPECT_LE(out.size(), watch::message_max);
    Frame_Result b = watch::encode_frame(e, t.screen(), {}, out);
    EXPECT_EQ(b.rows, 1);
    EXPECT_EQ(u16_at(out, 19), 2);
}

TEST(WatchEncode, LongRowIsCutAtTheRunBudget) {
    Term t(2000, 1);
    // 2000 cells of 9 bytes each (a letter with four combining marks): 18000 bytes of text.
    std::string row;
    for (int i = 0; i < 2000; i++) row += "e\xcc\x81\xcc\x82\xcc\x83\xcc\x84";
    t.feed(row);
    std::string rec;
    watch::encode_row(t.screen(), 0, false, false, rec);
    // The whole record, its 7-byte head and the run's 12 bytes included, stays under 14000
    // bytes, with as many cells as fit: one more would reach that.
    EXPECT_LE(rec.size(), 13999u);
    EXPECT_GT(rec.size() + 9, 13999u);
    EXPECT_EQ(u16_at(rec, 3), (rec.size() - 7 - 12) / 9); // the width ends at the last cell sent
}

TEST(WatchEncode, HiddenRowsUntilTheScreenIsCleared) {
    Term t(10, 3);
    t.feed("old\r\nold\r\n");
    Encoder e;
    e.hide_before = 2; // rows 0 and 1 were there before the share
    std::string out, rec;
    watch::Screen s = t.screen();
    watch::encode_frame(e, s, {}, out);
    EXPECT_EQ(u16_at(out, 19 + 3), 0); // row 0 sent empty
    EXPECT_EQ(e.hide_before, 2);
    t.feed("\x1b[2J\x1b[H");
    watch::encode_frame(e, t.screen(), {}, out);
    EXPECT_EQ(e.hide_before, 0);
}

TEST(WatchEncode, LinesMessages) {
    std::string long_line(4000, 'x');
    std::vector<std::string_view> lines(10, long_line);
    std::vector<uint8_t> masked(10, 0);
    std::string out;
    size_t a = watch::encode_lines(lines, masked, true, out);
    EXPECT_EQ(a, 6u);
    EXPECT_EQ((uint8_t)out[2], 1);
    EXPECT_EQ(u16_at(out, 3), 6);
    EXPECT_LE(out.size(), watch::message_max);
    size_t b =
        watch::encode_lines(std::span(lines).subspan(6), std::span(masked).subspan(6), false, out);
    EXPECT_EQ(b, 4u);
    EXPECT_EQ((uint8_t)out[2], 0);

    std::string huge(5000, 'y');
    std::vector<std::string_view> two = {huge, "token"};
    std::vector<uint8_t> m2 = {0, 1};
    watch::encode_lines(two, m2, true, out);
    EXPECT_EQ(u16_at(out, 6), 4096);
    EXPECT_EQ(out.size(), 5u + 3 + 4096 + 3);
    EXPECT_EQ((uint8_t)out[5 + 3 + 4096], 1); // masked, no text
}

TEST(WatchEncode, PasswordPrompts) {
    static const struct {
        const char* text;
        bool prompt;
    } cases[] = {
        {"Password:", true},
        {"[sudo] password for ann: ", true},
        {"Enter passphrase >", true},
        {"PIN:", true},
        {"Enter PIN?", true},
        {"Spinning?", false},
        {"pinned:", false},
        {"PIN for the spinner:", true}, // the word stands before a longer one holding it
        {"Lösenord:", true},
        {"ПАРОЛЬ:", true},
        {"パスワード\xef\xbc\x9a", true},
        {"Password", false},
        {"password is set.", false},
        {"", false},
        {"   ", false},
        {"Verification code:", true},
        {"Password:\xc2\xa0", true}, // a no-break space after the colon
        {"\xe5\xaf\x86\xe7\xa0\x81\xef\xbc\x9a\xe3\x80\x80", true}, // an ideographic space
        {"Password:\f", true},
        {"Password:\xc2", false}, // an undecodable tail
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(watch::password_prompt(c.text), c.prompt);
    }
}
