// The list's texts: day headers across years, wrapping with a fixed-width measure, previews of
// bodies with headings, fences, list marks and links, chip colours and sizes.
#include "src/app/messages/msg_text.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace app {
namespace {

// Day labels in UTC, so they do not depend on where the test runs.
struct Utc {
    Utc() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST(MsgText, DayLabelsAndTimes) {
    Utc utc;
    const int64_t wed = 1799236800; // Wednesday 2027-01-06 12:00 UTC
    const int64_t now_ns = wed * 1000000000;
    struct Case {
        int64_t at;
        const char* label;
    } cases[] = {
        {wed, "Today"},
        {wed - 12 * 3600, "Today"},         // midnight
        {wed - 12 * 3600 - 1, "Yesterday"}, // a second before
        {wed - 36 * 3600, "Yesterday"},
        {wed - 36 * 3600 - 1, "Monday 4 January"},
        {wed - 365 * 86400, "6 January 2026"}, // the same day a year earlier
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(day_label(c.at, now_ns), c.label);
    }
    EXPECT_EQ(clock_hm_text(wed + 5 * 60 + 7), "12:05");
    EXPECT_EQ(clock_hm_text(wed - 12 * 3600), "00:00");
}

TEST(MsgText, WrapWords) {
    auto w = [](std::string_view s) { return float(s.size()); }; // one unit a byte
    struct Case {
        const char* text;
        float width;
        std::vector<std::string> lines;
    } cases[] = {
        {"", 10, {}},
        {"   \t ", 10, {}},
        {"one two three", 7, {"one two", "three"}},
        {"one  two\n\nthree", 100, {"one two three"}},
        {"a verylongwordhere b", 5, {"a", "verylongwordhere", "b"}},
        {"\xe2\x80\x83x\xe2\x80\x83y", 100, {"x y"}}, // Unicode white space splits words
        {"x\xc2\xa0y\xe3\x80\x80z", 3, {"x y", "z"}},
        {"a\xff-b c\u20acd", 100, {"a\xff-b c\u20acd"}}, // no white space in these words
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wrap_words(c.text, c.width, w), c.lines);
        std::string joined = "kept";
        EXPECT_EQ(wrap_words_into(c.text, c.width, w, 0, &joined), c.lines.size());
        std::string want = "kept";
        for (const std::string& l : c.lines) want += l + "\n";
        EXPECT_EQ(joined, want);
    }
    EXPECT_EQ(wrap_words("a b c d e f", 3, w, 2), (std::vector<std::string>{"a b", "c d"}));
}

TEST(MsgText, Preview) {
    std::string long_line(400, 'x');
    struct Case {
        std::string md, preview;
    } cases[] = {
        {"# Title\n| a | b |\n```\ncode\n```\n", "code"},
        {"# Only\n## heads\n|t|\n```", ""},
        {"- see [the docs](https://x.test/a) now\n> quoted", "see the docs now quoted"},
        {"a [b] c [d](e", "a [b] c [d](e"},
        {"a[1][2](x) [b](c) d", "a1][2 b d"}, // a link's text runs from its "[" to "]("
        {"[a [b [c", "[a [b [c"},
        {"**bold** and `code`", "bold** and `code`"}, // leading marks go like list marks
        {long_line + "\nsecond", std::string(300, 'x')},
        {std::string(230, 'y') + "\nnext", std::string(230, 'y')}, // already 221 bytes
        {"one\ntwo", "one two"},
        {"one \r\n\t two", "one two"},
        {"\xe3\x80\x80 - lead\xc2\xa0\n\xc2\xa0\xe3\x80\x80\ntrail \xe2\x80\x83", "lead trail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.md.substr(0, 40));
        EXPECT_EQ(preview_of(c.md), c.preview);
    }
}

TEST(MsgText, NameColoursAndSizes) {
    EXPECT_EQ(name_colour_slot("Website"), name_colour_slot("WEBSITE"));
    EXPECT_EQ(name_colour_slot(""), 11);
    int seen[15] = {};
    const char* names[] = {"web",  "api", "docs", "infra", "mobile",
                           "data", "ops", "qa",   "ui",    "ml"};
    for (const char* n : names) seen[name_colour_slot(n)]++;
    int used = 0;
    for (int s = 9; s <= 14; s++) used += seen[s] > 0;
    EXPECT_GE(used, 3);
    struct Case {
        int64_t n;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},         {1023, "1023 bytes"}, {1024, "1.0 KB"},           {1536, "1.5 KB"},
        {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},  {5 * 1048576 / 2, "2.5 MB"}};
    for (const Case& c : cases) EXPECT_EQ(size_text(c.n), c.text);
}

} // namespace
} // namespace app
