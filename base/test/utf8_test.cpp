// UTF-8 decoding (a table of valid, overlong, surrogate and cut sequences), encoding every
// scalar value round, sanitizing and counting, and the Unicode tables (ranges, widths and emoji,
// White_Space against the data file).
#include "base/utf8.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::vector<uint32_t> decode_all(const std::string& s) {
    std::vector<uint32_t> out;
    size_t i = 0;
    while (i < s.size()) {
        base::Utf8_Decoded d = base::utf8_decode(s, i);
        EXPECT_GE(d.len, 1u);
        out.push_back(d.cp);
        i += d.len;
    }
    return out;
}

constexpr uint32_t R = base::replacement_char;

TEST(Utf8, DecodeTable) {
    static const struct {
        const char* bytes;
        std::vector<uint32_t> cps;
    } cases[] = {
        {"A", {0x41}},
        {"\xC3\xA9", {0xE9}},
        {"\xE2\x82\xAC", {0x20AC}},
        {"\xF0\x9F\x98\x80", {0x1F600}},
        {"\xF4\x8F\xBF\xBF", {0x10FFFF}},
        // Maximal subparts: one replacement per bad run.
        {"\xE2\x82\x41", {R, 0x41}},
        {"\xED\xA0\x80", {R, R, R}},        // surrogate: second byte already out of range
        {"\xC0\xAF", {R, R}},               // overlong lead byte
        {"\xE0\x80\xAF", {R, R, R}},        // overlong three-byte form
        {"\xF4\x90\x80\x80", {R, R, R, R}}, // past U+10FFFF
        {"\xF5\x80", {R, R}},
        {"\x80\xBF", {R, R}},  // stray continuation bytes
        {"\xF0\x9F\x98", {R}}, // truncated at the end
        {"a\xFF"
         "b",
         {0x61, R, 0x62}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(decode_all(c.bytes), c.cps);
        EXPECT_EQ(base::utf8_valid(c.bytes),
                  std::find(c.cps.begin(), c.cps.end(), R) == c.cps.end());
    }
}

TEST(Utf8, IncompleteOnlyAtTheEnd) {
    auto d = base::utf8_decode(std::string_view("\xE2\x82"), 0);
    EXPECT_TRUE(d.incomplete);
    EXPECT_EQ(d.len, 2u);
    d = base::utf8_decode(std::string_view("\xE2\x82\x41"), 0);
    EXPECT_FALSE(d.incomplete);
    EXPECT_EQ(d.len, 2u);
}

TEST(Utf8, EncodeRoundTripsEveryScalarValue) {
    for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string s;
        base::utf8_append(s, cp);
        auto d = base::utf8_decode(s, 0);
        ASSERT_TRUE(d.valid) << cp;
        ASSERT_EQ(d.cp, cp);
        ASSERT_EQ(d.len, s.size());
    }
    std::string s;
    base::utf8_append(s, 0xD800);
    base::utf8_append(s, 0x110000);
    EXPECT_EQ(s, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, SanitizeAndCount) {
    EXPECT_EQ(base::utf8_sanitize("a\xE2\x82"
                                  "b\xC3\xA9"),
              "a\xEF\xBF\xBD"
              "b\xC3\xA9");
    EXPECT_EQ(base::utf8_count("a\xE2\x82"
                               "b\xC3\xA9"),
              4u);
    EXPECT_EQ(base::utf8_count(""), 0u);
}

} // namespace

#include "base/unicode.h"

namespace {

TEST(UnicodeRanges, Lookup) {
    static const base::Unicode_Range table[] = {{0x41, 0x5A}, {0x300, 0x36F}, {0x1F600, 0x1F64F}};
    static const struct {
        uint32_t cp;
        bool in;
    } cases[] = {{0x40, false},   {0x41, true},     {0x5A, true}, {0x5B, false},    {0x36F, true},
                 {0x1F600, true}, {0x1F650, false}, {0, false},   {0x10FFFF, false}};
    for (auto& c : cases) EXPECT_EQ(base::in_ranges(table, c.cp), c.in) << c.cp;
}

// The shared tables at the edges that decide a width: wide runs, text-style symbols beside them,
// an unassigned gap inside a wide run (wide), and the emoji properties of a few symbols.
TEST(UnicodeTables, WideAndEmoji) {
    static const struct {
        uint32_t cp;
        bool wide, emoji, presentation, modifier_base;
    } cases[] = {
        {'a', false, false, false, false},     {0x10FF, false, false, false, false},
        {0x1100, true, false, false, false},   {0x115F, true, false, false, false},
        {0x1160, false, false, false, false},  {0x231A, true, true, true, false},
        {0x261D, false, true, false, true},    {0x2764, false, true, false, false},
        {0x2E9A, true, false, false, false},   {0x4E00, true, false, false, false},
        {0x1F321, false, true, false, false},  {0x1F600, true, true, true, false},
        {0x1F3FB, true, true, true, false},    {0x3FFFD, true, false, false, false},
        {0x3FFFE, false, false, false, false}, {0x10FFFF, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cp);
        EXPECT_EQ(base::in_ranges(base::wide_ranges, base::wide_count, c.cp), c.wide);
        EXPECT_EQ(base::in_ranges(base::emoji_ranges, base::emoji_count, c.cp), c.emoji);
        EXPECT_EQ(
            base::in_ranges(base::emoji_presentation_ranges, base::emoji_presentation_count, c.cp),
            c.presentation);
        EXPECT_EQ(base::in_ranges(base::emoji_modifier_base_ranges, base::emoji_modifier_base_count,
                                  c.cp),
                  c.modifier_base);
    }
}

} // namespace

namespace {

// The White_Space test against Unicode's own list of the property, every code point.
TEST(UnicodeWhiteSpace, MatchesPropList) {
    FILE* f = std::fopen("/usr/share/unicode/PropList.txt", "r");
    if (!f) GTEST_SKIP() << "unicode-data is not installed";
    std::vector<bool> want(0x110000);
    char line[512];
    int listed = 0;
    while (std::fgets(line, sizeof line, f)) {
        unsigned lo, hi;
        char prop[64];
        if (std::sscanf(line, "%x..%x ; %63s", &lo, &hi, prop) == 3 ||
            (std::sscanf(line, "%x ; %63s", &lo, prop) == 2 && (hi = lo, true))) {
            if (std::string_view(prop) != "White_Space") continue;
            for (unsigned c = lo; c <= hi; ++c) want[c] = true, ++listed;
        }
    }
    std::fclose(f);
    EXPECT_EQ(listed, 25);
    for (uint32_t c = 0; c < 0x110000; ++c) ASSERT_EQ(base::is_white_space(c), want[c]) << c;
}

} // namespace

namespace {

TEST(UnicodeWhiteSpace, Trim) {
    static const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {" \t\n", ""},
        {"\xE3\x80\x80"
         "a b\xC2\xA0",
         "a b"},                            // ideographic and no-break space
        {"\xE2\x80\xA8x\xE2\x80\x8A", "x"}, // line separator, hair space
        {"\xE2\x80\x8B"
         "x",
         "\xE2\x80\x8B"
         "x"},                        // zero-width space is not White_Space
        {" \xFF ", "\xFF"},           // an ill-formed byte stops the trim
        {"x \xE2\x80", "x \xE2\x80"}, // so does a cut-off sequence at the end
        {"\xC2\x85x\xC2\x85", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(base::utf8_trim_white_space(c.in), c.out);
    }
}

} // namespace
