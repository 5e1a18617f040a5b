// The byte parser on its own (action traces) and through a terminal: UTF-8 decoding, controls
// inside sequences, parameters, intermediates, string collection and its limits. Every input
// is also fed split at every offset.
#include <gtest/gtest.h>

#include "term/parser.h"
#include "term/test/helpers.h"

using namespace term;
using namespace term_test;

static std::string trace(std::string_view in) {
    Parser p;
    std::vector<std::string> lines =
        parser_trace(p, reinterpret_cast<const uint8_t*>(in.data()), in.size());
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

// The trace of an input must not depend on how it is cut.
static std::string trace_split_checked(std::string_view in) {
    std::string whole = trace(in);
    for (size_t cut = 1; cut < in.size(); ++cut) {
        Parser p;
        auto a = parser_trace(p, reinterpret_cast<const uint8_t*>(in.data()), cut);
        auto b =
            parser_trace(p, reinterpret_cast<const uint8_t*>(in.data()) + cut, in.size() - cut);
        std::string s;
        for (const auto& l : a) s += l + "\n";
        for (const auto& l : b) s += l + "\n";
        EXPECT_EQ(s, whole) << "cut at " << cut << " of " << hex(in);
    }
    return whole;
}

TEST(Parser, ActionTable) {
    static const struct {
        const char* name;
        std::string input;
        const char* actions;
    } cases[] = {
        {"ascii", "Ab", "print 41\nprint 62\n"},
        {"two-byte", "\xc3\xa9", "print E9\n"},
        {"cut sequence then letter", "\xe2\x82\x41", "print FFFD\nprint 41\n"},
        {"surrogate", "\xed\xa0\x80", "print FFFD\n"},
        {"overlong", "\xc0\xaf", "print FFFD\nprint FFFD\n"},
        {"overlong three-byte", "\xe0\x80\x80", "print FFFD\n"},
        {"C1 in UTF-8 vanishes", "\xc2\x85", ""},
        {"raw C1 byte", "\x9b", "print FFFD\n"},
        {"lone continuation", "\x80", "print FFFD\n"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "print FFFD\n"},
        {"F5 lead", "\xf5", "print FFFD\n"},
        {"four-byte", "\xf0\x9f\x98\x80", "print 1F600\n"},
        {"ESC inside UTF-8", "\xe2\x82\033[m", "print FFFD\ncsi m\n"},
        {"controls", "\a\b\t\n\r\x0e\x0f",
         "exec 07\nexec 08\nexec 09\nexec 0a\nexec 0d\nexec 0e\nexec 0f\n"},
        {"DEL ignored",
         "\x7f"
         "a",
         "print 61\n"},
        {"CSI params", "\033[1;22;333m", "csi 1;22;333m\n"},
        {"CSI empty first", "\033[;5H", "csi ;5H\n"},
        {"CSI private", "\033[?1049h", "csi ?1049h\n"},
        {"CSI colon", "\033[38:2:1:2:3m", "csi 38:2:1:2:3m\n"},
        {"CSI saturates", "\033[99999999A", "csi 65535A\n"},
        {"CSI intermediate", "\033[2 q", "csi 2 q\n"},
        {"CSI five intermediates", "\033[1!\"#$%p", "csi 1!\"#$p\n"},
        {"LF inside CSI", "\033[3\nA", "exec 0a\ncsi 3A\n"},
        {"CAN abandons",
         "\033[3\x18"
         "A",
         "print 41\n"},
        {"SUB abandons with FFFD",
         "\033[3\x1a"
         "A",
         "print FFFD\nprint 41\n"},
        {"SUB in ground",
         "\x1a"
         "A",
         "print 41\n"},
        {"second private marker", "\033[?1?h", ""},
        {"high byte in CSI",
         "\033[1\xff"
         "Ax",
         "print 78\n"},
        {"ESC restarts", "\033[12\033[3A", "csi 3A\n"},
        {"ESC dispatch", "\0337\033(0\033#8", "esc 7\nesc (0\nesc #8\n"},
        {"ESC high byte",
         "\033\xc3"
         "a",
         "print 61\n"},
        {"OSC BEL", "\033]0;t\a", "osc bel 0;t\n"},
        {"OSC ST", "\033]0;t\033\\", "osc st 0;t\n"},
        {"OSC then CSI", "\033]0;x\033[2J", "osc st 0;x\ncsi 2J\n"},
        {"OSC keeps LF and high bytes", "\033]2;a\nb\xc3\xa9\a", "osc bel 2;a\nb\xc3\xa9\n"},
        {"OSC cancelled",
         "\033]2;a\x18"
         "b",
         "print 62\n"},
        {"DCS", "\033P1;2$qm\033\\", "dcs 1;2$q m\n"},
        {"DCS keeps BEL", "\033P+q\a\033\\", "dcs +q \a\n"},
        {"DCS ignored", "\033P1?q\033\\", "drop\n"},
        {"APC", "\033_Ga=t;AAAA\033\\", "apc Ga=t;AAAA\n"},
        {"APC keeps BEL", "\033_x\ay\033\\", "apc x\ay\n"},
        {"SOS and PM dropped", "\033Xa\a\033\\\033^b\033\\", "drop\ndrop\n"},
        {"33 parameters",
         "\033[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;31;32;33m",
         "csi 1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;31;32m\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trace_split_checked(c.input), c.actions) << hex(c.input);
    }
}

TEST(Parser, ParameterRecord) {
    Parser p;
    std::string in = "\033[38:2:1:2:3";
    parser_trace(p, reinterpret_cast<const uint8_t*>(in.data()), in.size());
    EXPECT_EQ(p.param_count, 5);
    EXPECT_EQ(p.sub_mask, 0x1Eu);
    Parser q;
    in = "\033[;5";
    parser_trace(q, reinterpret_cast<const uint8_t*>(in.data()), in.size());
    EXPECT_EQ(q.param_count, 2);
    EXPECT_EQ(q.params[0], 0);
    EXPECT_EQ(q.params[1], 5);
}

TEST(Parser, Utf8OnScreen) {
    static const struct {
        std::string input;
        std::string screen;
    } cases[] = {
        {"\xe2\x82\x41", "\xef\xbf\xbd"
                         "A\n"},
        {"\xed\xa0\x80", "\xef\xbf\xbd\n"},
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd\n"},
        {"x\xc2\x85y", "xy\n"},
        {"\x9b", "\xef\xbf\xbd\n"},
        {"\033[3\x1a", "\xef\xbf\xbd\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.input));
        check_splits(10, 1, c.input);
        auto t = make_term(10, 1);
        feed(*t, c.input);
        EXPECT_EQ(screen(*t), c.screen);
    }
}

TEST(Parser, StringLimits) {
    auto t = make_term(10, 1);
    feed(*t, "\033]2;");
    feed(*t, std::string(70000, 'a'));
    EXPECT_EQ(t->parser.str.size(), 65536u);
    feed(*t, "\a");
    EXPECT_EQ(t->text.title.size(), 1024u);
    EXPECT_EQ(t->parser.state, Ground);
    // File transfers get the large limit; the buffer is released afterwards.
    feed(*t, "\033]1337;File=name=x:");
    feed(*t, std::string(200000, 'A'));
    EXPECT_EQ(t->parser.str.size(), 200017u);
    feed(*t, "\033\\");
    EXPECT_LE(t->parser.str.capacity(), str_keep_capacity);
    feed(*t, "\033]1337;FilePart=");
    feed(*t, std::string(70000, 'A'));
    EXPECT_EQ(t->parser.str.size(), 70014u);
    feed(*t, "\a\033_G");
    feed(*t, std::string(70000, 'A'));
    EXPECT_EQ(t->parser.str.size(), 70001u);
    feed(*t, "\033\\\033Pq");
    feed(*t, std::string(70000, '#'));
    EXPECT_EQ(t->parser.str.size(), 70000u);
    feed(*t, "\033\\\033P$q");
    feed(*t, std::string(70000, 'm'));
    EXPECT_EQ(t->parser.str.size(), 65536u);
    feed(*t, "\033\\");
    // The same, byte by byte: the limits do not depend on the fast path.
    auto u = make_term(10, 1);
    feed_bytewise(*u, "\033]2;" + std::string(70000, 'b'));
    EXPECT_EQ(u->parser.str.size(), 65536u);
    feed_bytewise(*u, "\a\033]1337;File=" + std::string(70000, 'b'));
    EXPECT_EQ(u->parser.str.size(), 70010u);
}

TEST(Parser, SplitsTable) {
    static const std::string inputs[] = {
        "plain text \033[1;31mred\033[0m and " + u8({0x4E00, 0x1F600, 0x65, 0x301}),
        "\033]0;title\a\033]8;;http://x\alink\033]8;;\033\\after",
        "\033P$qm\033\\\033[6n\033[>c\033[?2004$p",
        "\033[?1049h\033[2;3Halt\033[?1049l\r\nmain",
        "a\tb\033[3g\tc\033H\r\033[I*",
        "\033(0lqqk\033(B\033)0\x0exx\x0f"
        "x",
        "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7 \xf0\x9f\x87\xa9\xf0\x9f\x87\xaa",
        "\033[2;4r\033[4H\n\n\033M\033M\033[L\033[2M\033[r",
        "12345678901234567890\033[3D\033[4@xy\033[2P",
    };
    for (const auto& in : inputs) {
        SCOPED_TRACE(hex(in));
        check_splits(12, 4, in);
    }
}
