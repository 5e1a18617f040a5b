// Answers to the program, byte for byte; the reply limit; window operations; text helpers.
#include <gtest/gtest.h>

#include "term/test/helpers.h"

using namespace term;
using namespace term_test;

TEST(Reply, AnswersTable) {
    static const struct {
        const char* name;
        std::string input;
        std::string replies;
    } cases[] = {
        {"DA1", "\033[c", "\033[?62;4;22c"},
        {"DA1 zero", "\033[0c", "\033[?62;4;22c"},
        {"DA1 non-zero ignored", "\033[1c", ""},
        {"DECID", "\033Z", "\033[?62;4;22c"},
        {"DA2", "\033[>c", "\033[>1;10;0c"},
        {"DA2 with parameters", "\033[>1;2c", "\033[>1;10;0c"},
        {"DSR 5", "\033[5n", "\033[0n"},
        {"CPR", "\033[3;7H\033[6n", "\033[3;7R"},
        {"CPR in origin mode", "\033[2;5r\033[?6h\033[2;3H\033[6n", "\033[2;3R"},
        {"DSR missing", "\033[n\033[7n", ""},
        {"private CPR", "\033[3;7H\033[?6n", "\033[?3;7;1R"},
        {"DSR ?15", "\033[?15n", "\033[?13n"},
        {"DSR ?25", "\033[?25n", "\033[?21n"},
        {"DSR ?26", "\033[?26n", "\033[?27;1;0;0n"},
        {"DSR ?99", "\033[?99n", ""},
        {"two CPRs in order", "\033[6n\033[2;2H\033[6n", "\033[1;1R\033[2;2R"},
        {"DECRQM insert reset", "\033[4$p", "\033[4;2$y"},
        {"DECRQM insert set", "\033[4h\033[4$p", "\033[4;1$y"},
        {"DECRQM LNM", "\033[20$p", "\033[20;2$y"},
        {"DECRQM unknown ANSI", "\033[99$p", "\033[99;0$y"},
        {"DECRQM missing", "\033[$p", "\033[0;0$y"},
        {"DECRQM 1048", "\033[?1048$p", "\033[?1048;0$y"},
        {"DECRQM 2004 reset", "\033[?2004$p", "\033[?2004;2$y"},
        {"DECRQM 2004 set", "\033[?2004h\033[?2004$p", "\033[?2004;1$y"},
        {"DECRQM 1049 on alt", "\033[?1049h\033[?1049$p\033[?47$p", "\033[?1049;1$y\033[?47;1$y"},
        {"DECRQM 25", "\033[?25$p", "\033[?25;1$y"},
        {"DECRQM mouse", "\033[?1002h\033[?1002$p\033[?1000$p", "\033[?1002;1$y\033[?1000;2$y"},
        {"DECRQM 9999", "\033[?9999$p", "\033[?9999;0$y"},
        {"kitty query", "\033[?u", "\033[?0u"},
        {"kitty query after push", "\033[>5u\033[?u", "\033[?5u"},
        {"XTSMGRAPHICS colours", "\033[?1;1S\033[?1;4S", "\033[?1;0;1024S\033[?1;0;1024S"},
        {"XTSMGRAPHICS geometry max", "\033[?2;4S", "\033[?2;0;10000;10000S"},
        {"XTSMGRAPHICS geometry unsized", "\033[?2;1S", "\033[?2;0;80;24S"},
        {"XTSMGRAPHICS other action", "\033[?1;2S\033[?2S", "\033[?1;3;0S\033[?2;3;0S"},
        {"XTSMGRAPHICS other item", "\033[?3;1S\033[?S", "\033[?3;1;0S\033[?0;1;0S"},
        {"window size in cells", "\033[18t", "\033[8;24;80t"},
        {"window pixel size unsized", "\033[14t\033[16t", "\033[4;0;0t\033[6;0;0t"},
        {"title reports are not answered", "\033[21t\033[20t\033[t", ""},
        {"DECRQSS cursor", "\033P$q q\033\\", "\033P1$r1 q\033\\"},
        {"DECRQSS steady bar", "\033[6 q\033P$q q\033\\", "\033P1$r6 q\033\\"},
        {"DECRQSS SGR", "\033[1;31m\033P$qm\033\\", "\033P1$r0;1;38;5;1m\033\\"},
        {"DECRQSS region", "\033[3;20r\033P$qr\033\\", "\033P1$r3;20r\033\\"},
        {"DECRQSS other", "\033P$qx\033\\", "\033P0$r\033\\"},
        {"DECRQSS ended by BEL is data", "\033P$qm\a\033\\", "\033P0$r\033\\"},
        {"XTGETTCAP", "\033P+q544e\033\\", "\033P0+r\033\\"},
        {"DCS other final", "\033P1;2|xyz\033\\", ""},
        {"DCS with two private markers", "\033P?1?$qm\033\\", ""},
        {"DCS cancelled", "\033P$qm\x18\033[c", "\033[?62;4;22c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        check_splits(80, 24, c.input);
        auto t = make_term(80, 24);
        feed(*t, c.input);
        EXPECT_EQ(hex(t->outbox.replies), hex(c.replies));
    }
}

TEST(Reply, PixelSizes) {
    auto t = make_term(80, 24);
    terminal_resize(*t, 80, 24, 9, 18);
    feed(*t, "\033[14t\033[16t\033[?2;1S");
    EXPECT_EQ(t->outbox.replies, "\033[4;432;720t\033[6;18;9t\033[?2;0;720;432S");
    t->outbox.replies.clear();
    terminal_resize(*t, 1200, 600, 9, 18);
    feed(*t, "\033[?2;1S");
    EXPECT_EQ(t->outbox.replies, "\033[?2;0;10000;10000S");
}

TEST(Reply, Version) {
    // Per terminal: two terminals of one process answer each by its own switch.
    auto t = make_term(10, 2);
    auto told = make_term(10, 2);
    told->report_version = true;
    feed(*t, "\033[>q");
    feed(*told, "\033[>0q");
    EXPECT_EQ(t->outbox.replies, "\033P>|KivoTerm\033\\");
    EXPECT_EQ(told->outbox.replies, "\033P>|KivoTerm 1.0.1\033\\");
}

TEST(Reply, DroppedWhileTooMuchWaits) {
    auto t = make_term(10, 2);
    std::string many;
    for (int i = 0; i < 5957; ++i) many += "\033[c"; // 11 bytes each
    feed(*t, many);
    EXPECT_EQ(t->outbox.replies.size(), 65527u);
    feed(*t, "\033[c"); // 65,527 waiting: still taken
    EXPECT_EQ(t->outbox.replies.size(), 65538u);
    feed(*t, "\033[c\033[6n\033]11;?\a\033P$qm\033\\"); // more than 65,535 waiting: dropped
    EXPECT_EQ(t->outbox.replies.size(), 65538u);
    t->outbox.replies.clear();
    feed(*t, "\033[5n");
    EXPECT_EQ(t->outbox.replies, "\033[0n");
}

TEST(Reply, TitleStack) {
    auto t = make_term(10, 2);
    for (int i = 0; i < 11; ++i) feed(*t, "\033]2;t" + std::to_string(i) + "\a\033[22t");
    EXPECT_EQ(t->text.title_stack.size(), 10u);
    feed(*t, "\033]2;last\a");
    std::vector<std::string> popped;
    for (int i = 0; i < 11; ++i) {
        feed(*t, "\033[23t");
        popped.push_back(t->text.title);
    }
    EXPECT_EQ(popped.front(), "t9");
    EXPECT_EQ(popped[9], "t0");
    EXPECT_EQ(popped[10], "t0"); // the eleventh pop finds nothing
    t->text.title_changed = false;
    feed(*t, "\033[23;0t");
    EXPECT_FALSE(t->text.title_changed);
    EXPECT_EQ(t->text.icon_title, "");
}

TEST(Reply, Sanitize) {
    EXPECT_EQ(sanitize("a\033b\ac\td\re\x7f"
                       "f\xc3\xa9"),
              "abcdef\xc3\xa9");
    EXPECT_EQ(sanitize(""), "");
}

TEST(Reply, Base64Lenient) {
    static const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"aGk=", "hi"},
        {"aGk", "hi"},
        {"a G k", "hi"},
        {"aG\nk=", "hi"},
        {"-_-_", "\xfb\xff\xbf"},
        {"+/+/", "\xfb\xff\xbf"},
        {"", ""},
        {"a", ""},
        {"*!", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string out;
        base64_decode_into(out, c.in);
        EXPECT_EQ(hex(out), hex(c.out));
    }
    std::string big;
    base64_decode_into(big, std::string(2000000, 'A'));
    EXPECT_EQ(big.size(), 1048576u);
}

TEST(Reply, Base64Strict) {
    static const struct {
        const char* in;
        bool ok;
        const char* out;
    } cases[] = {
        {"aGk", true, "hi"},  {"aGk=", true, "hi"},  {"aGk===", false, ""},
        {"aGkhY", false, ""}, {"aGk=Zg", false, ""}, {"aG k", false, ""},
        {"-_", false, ""},    {"", true, ""},        {"aGVsbG8=", true, "hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string out;
        bool ok = base64_decode_strict(out, c.in);
        EXPECT_EQ(ok, c.ok);
        if (ok) { EXPECT_EQ(out, c.out); }
    }
    std::string big;
    EXPECT_FALSE(base64_decode_strict(big, std::string(87384, 'A')));
    big.clear();
    EXPECT_TRUE(base64_decode_strict(big, std::string(87380, 'A')));
}
