// Request words: splitting, the clients' quoting it gives back, escapes, options, numbers and
// regular-expression quoting.
#include "ctl/words.h"

#include <gtest/gtest.h>

namespace {

using ctl::Words;

TEST(Words, SplitArgs) {
    static const struct {
        std::string_view text;
        Words words;
    } cases[] = {
        {"type 3 \"a b\"", {"type", "3", "a b"}},
        {"a  \"\"  b", {"a", "", "b"}},
        {"a\"b c\"d", {"ab cd"}},
        {"x \"say \\\"hi\\\" \\\\ \\n\"", {"x", "say \"hi\" \\ \\n"}},
        {"c:\\dir \\\"q", {"c:\\dir", "\\q"}}, // outside quotes a backslash is a byte
        {"\tone\t\ttwo ", {"one", "two"}},
        {"open \"rest of it", {"open", "rest of it"}}, // an open quote runs to the end
        {"'single quotes' mean nothing", {"'single", "quotes'", "mean", "nothing"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(ctl::split_args(c.text), c.words);
    }
}

// Whatever words a client sends, the server's splitting gives them back.
TEST(Words, QuotedWordsComeBackWhole) {
    const Words words = {"plain",       "",        "a b", "tab\there", "say \"hi\\\"", "c:\\dir",
                         "line\nbreak", "a\"b\\c", "\"",  "\\",        "é ü"};
    EXPECT_EQ(ctl::quote_all({"a\"b\\c"})[0], "\"a\\\"b\\\\c\"");
    EXPECT_EQ(ctl::quote_all({""})[0], "\"\"");
    EXPECT_EQ(ctl::quote_all({"c:\\dir"})[0], "c:\\dir");
    EXPECT_EQ(ctl::split_args(ctl::words_line(words)), words);
}

TEST(Words, Unescape) {
    static const struct {
        std::string_view in, out;
    } cases[] = {
        {"\\x41\\n", "A\n"},
        {"\\xg1", "\\xg1"},
        {"\\x4", "\\x4"},
        {"a\\\\b\\tc\\rd\\e", "a\\b\tc\rd\x1b"},
        {"\\q stays", "\\q stays"},
        {"ends\\", "ends\\"},
        {"no escapes", "no escapes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(ctl::unescape(c.in), c.out);
    }
}

TEST(Words, OptionsAndNumbers) {
    EXPECT_FALSE(ctl::arg_value({"wait", "2", "--timeout"}, "--timeout"));
    EXPECT_EQ(ctl::arg_value({"--file", "a", "--file", "b"}, "--file"), "a");
    EXPECT_EQ(ctl::arg_value({"x", "--to", "--json"}, "--to"), "--json");
    EXPECT_TRUE(ctl::args_has({"a", "--json"}, "--json"));
    EXPECT_FALSE(ctl::args_has({"a", "--jsonx"}, "--json"));

    static const struct {
        std::string_view word;
        std::optional<int64_t> n;
    } numbers[] = {{"0x1f", 31}, {"1_000", 1000}, {"+7", 7},     {"-3", -3}, {"12abc", {}},
                   {"", {}},     {"0b101", 5},    {"1__0", 10},  {"_1", {}}, {"1_", {}},
                   {"-_1", {}},  {"0x_f", {}},    {"0x1_f", 31}, {"0_7", 7}};
    for (const auto& c : numbers) {
        SCOPED_TRACE(std::string(c.word));
        EXPECT_EQ(ctl::whole_number(c.word), c.n);
    }
    static const struct {
        std::string_view word;
        std::optional<double> v;
    } decimals[] = {{"0.5", 0.5}, {"-2.25", -2.25},  {"1e1", 10}, {"0x1f", 31}, {"1_000", 1000},
                    {"inf", {}},  {"-infinity", {}}, {"nan", {}}, {"", {}},     {"1.5s", {}}};
    for (const auto& c : decimals) {
        SCOPED_TRACE(std::string(c.word));
        EXPECT_EQ(ctl::decimal_number(c.word), c.v);
    }
    EXPECT_EQ(ctl::times_arg({"--times", "0"}), 1);
    EXPECT_EQ(ctl::times_arg({"--times", "500"}), 200);
    EXPECT_EQ(ctl::times_arg({"--times", "x", "--times", "7"}), 7);
    EXPECT_EQ(ctl::times_arg({"--times"}), 1);
}

TEST(Words, RegexQuoteAndTrim) {
    EXPECT_EQ(ctl::regex_quote("a.b(c)"), "a\\.b\\(c\\)");
    EXPECT_EQ(ctl::regex_quote("$()*+.?[\\]^{|}-/"),
              "\\$\\(\\)\\*\\+\\.\\?\\[\\\\\\]\\^\\{\\|\\}-/");
    EXPECT_EQ(ctl::trim_space(" \t\xC2\xA0 x y\xE3\x80\x80\n"), "x y");
    EXPECT_EQ(ctl::trim_space("\xE3\x80"), "\xE3\x80"); // a cut character is no white space
    EXPECT_EQ(ctl::trim_space("   "), "");
}

} // namespace
