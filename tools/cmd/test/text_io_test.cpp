// Quoting for messages, JSON literals, the colour decision and the output width.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/test/capture.h"

namespace {

// quote takes no context, so its result can't follow the locale. Control bytes leave the single
// quotes for a $'...' piece and the quotes reopen after it, even for nothing: "x\x7f" ends in an
// empty ''. With a tab present, the quote in "a\tb'c" becomes '\'' instead of moving the word into
// double quotes.
TEST(Quote, Table) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"a.txt", "'a.txt'"},
        {"", "''"},
        {"it's", "\"it's\""},
        {"a\nb", "'a'$'\\n''b'"},
        {"\x1b", "''$'\\033'''"},
        {"a\tb'c", "'a'$'\\t''b'\\''c'"},
        {"x\x7f", "'x'$'\\177'''"},
        {"caf\xc3\xa9", "'caf\xc3\xa9'"},
        // In a message a single quote takes double quotes whatever else stands beside it.
        {"a'b\"c", "\"a'b\"c\""},
        {"it's $x", "\"it's $x\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(kt::quote(c.in), c.out);
    }
}

// Unlike quote, quotef leaves harmless words bare and depends on the locale: the two bytes of é
// stay under UTF-8 and turn into \303\251 under C. A lone \xe9 is malformed UTF-8 and is escaped
// in both.
TEST(Quotef, Table) {
    struct Case {
        std::string in, out;
        bool utf8;
    };
    // "#" and "~" need quotes at the start of a word but not later in it. No empty pair follows a
    // final escape here, as "a'b\n" shows.
    const Case cases[] = {
        {"report.txt", "report.txt", true},
        {"", "''", true},
        {"my file", "'my file'", true},
        {"#x", "'#x'", true},
        {"x#y", "x#y", true},
        {"~", "'~'", true},
        {"a~", "a~", true},
        {"it's", "\"it's\"", true},
        {"a\nb", "'a'$'\\n''b'", true},
        {"\xe9", "''$'\\351'", true},
        {"\xe9", "''$'\\351'", false},
        {"caf\xc3\xa9", "caf\xc3\xa9", true},
        {"caf\xc3\xa9", "'caf'$'\\303\\251'", false},
        {"a'b\n", "'a'\\''b'$'\\n'", true},
        {"%+,-./09@Az]_{}", "%+,-./09@Az]_{}", true},
        {"a=b", "'a=b'", true},
        // Pasted back, a single quote beside $ ` \ " or ! cannot stand in double quotes.
        {"it's $x", "'it'\\''s $x'", true},
        {"a'b\"c", "'a'\\''b\"c'", true},
        {"a'b!", "'a'\\''b!'", true},
        {"it's (x)", "\"it's (x)\"", true},
        {"a'b{c", "\"a'b{c\"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in + (c.utf8 ? " utf8" : " C"));
        kt_test::Capture cap({c.utf8 ? "LANG=en_US.UTF-8" : "LANG=C"});
        kt::Tool_Ctx& cx = cap.cx;
        EXPECT_EQ(kt::quotef(cx, c.in), c.out);
    }
}

TEST(Json, Escapes) {
    kt_test::Capture cap;
    kt::Tool_Ctx& cx = cap.cx;
    kt::json_put_string(cx, "\t\"\x01\r\\\x7f\xc3\xa9");
    kt::out_flush(cx);
    EXPECT_EQ(cap.rec.out(), "\"\\t\\\"\\u0001\\u000d\\\\\x7f\xc3\xa9\"");
}

TEST(Colour, DecisionAndWidth) {
    int master, slave;
    // The master stays open until both loops are done, because the slave is a working terminal
    // only that long.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    winsize ws{};
    ws.ws_col = 123;
    ioctl(slave, TIOCSWINSZ, &ws);
    struct Case {
        kt::Colour_When when;
        bool tty;
        std::vector<std::string> env;
        bool colour;
    };
    // An empty NO_COLOR counts as not set.
    const Case cases[] = {
        {kt::Colour_When::Never, true, {}, false},
        {kt::Colour_When::Always, false, {}, true},
        {kt::Colour_When::Auto, true, {}, true},
        {kt::Colour_When::Auto, false, {}, false},
        {kt::Colour_When::Auto, true, {"NO_COLOR="}, true},
        {kt::Colour_When::Auto, true, {"NO_COLOR=1"}, false},
        {kt::Colour_When::Auto, true, {"TERM=dumb"}, false},
        {kt::Colour_When::Auto, true, {"TERM=xterm"}, true},
    };
    for (const Case& c : cases) {
        kt_test::Capture cap(c.env);
        kt::Tool_Ctx& cx = cap.cx;
        // -1 is no descriptor, so it can't be taken for a terminal.
        cx.out.fd = c.tty ? slave : -1;
        EXPECT_EQ(kt::colour_enabled(cx, c.when), c.colour);
    }
    struct Width {
        std::vector<std::string> env;
        bool tty;
        int cols;
    };
    // A positive whole number in COLUMNS wins even over the terminal's 123. Zero, trailing letters
    // or a value beyond 64 bits are passed over, leaving the terminal's width, or 80 without one.
    const Width widths[] = {
        {{"COLUMNS=100"}, true, 100},
        {{"COLUMNS=0"}, true, 123},
        {{"COLUMNS=80x"}, true, 123},
        {{"COLUMNS=0"}, false, 80},
        {{"COLUMNS=99999999999999999999"}, false, 80},
        {{}, true, 123},
    };
    for (const Width& w : widths) {
        kt_test::Capture cap(w.env);
        kt::Tool_Ctx& cx = cap.cx;
        cx.out.fd = w.tty ? slave : -1;
        EXPECT_EQ(kt::term_columns(cx), w.cols);
        EXPECT_EQ(kt::stdout_is_tty(cx), w.tty);
    }
    close(master);
    close(slave);
}

} // namespace
