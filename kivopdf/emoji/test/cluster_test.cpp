// Clusters to glyphs on Debian's Noto Color Emoji against HarfBuzz's hb-shape (zero-width-joiner
// sequences, skin tones, flags, keycaps, variation selectors), and which clusters are emoji.
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kivopdf/emoji/test/emoji_fixture.h"

using namespace emoji;
using namespace emoji_test;

namespace {

// hb-shape's glyph ids for the text ("[12|34]" -> {12, 34}); empty when it cannot run.
std::vector<uint16_t> hb_glyphs(const std::string& font, const std::string& text) {
    std::string cmd = "hb-shape --no-glyph-names --no-positions --no-clusters '" + font + "' '" +
                      text + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    std::vector<uint16_t> out;
    if (!p) return out;
    char buf[4096];
    if (!fgets(buf, sizeof buf, p.get())) return out;
    for (char* s = buf; *s; ++s)
        if (*s >= '0' && *s <= '9') {
            out.push_back(uint16_t(strtoul(s, &s, 10)));
            --s;
        }
    return out;
}

} // namespace

TEST(EmojiCluster, SameGlyphsAsHarfBuzz) {
    std::string font = noto_color_emoji();
    if (font.empty()) GTEST_SKIP() << "fonts-noto-color-emoji is not installed";
    Open_Face f(read_file(font));
    ASSERT_TRUE(f.face);
    EXPECT_EQ(f.face->formats, cbdt);
    static const char* const texts[] = {
        "😀",                            // a lone emoji
        "👍🏽",                     // a skin tone
        "👨‍👩‍👧",           // a family joined by zero-width joiners
        "👩🏾‍💻",              // skin tone inside a joined sequence
        "🏳️‍🌈",               // flag with a variation selector and a joiner
        "🇸🇪",                           // regional indicators
        "#️⃣",                      // keycap
        "❤️",                       // emoji presentation selector
        "🏴󠁧󠁢󠁳󠁣󠁴󠁿", // tag sequence
        "🧑‍🤝‍🧑",           // people holding hands
    };
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        std::vector<uint16_t> want = hb_glyphs(font, t);
        if (want.empty()) GTEST_SKIP() << "hb-shape (libharfbuzz-bin) did not run";
        std::vector<uint16_t> got;
        EXPECT_TRUE(cluster_glyphs(*f.face, t, got));
        EXPECT_EQ(got, want);
    }
    std::vector<uint16_t> got;
    EXPECT_FALSE(cluster_glyphs(*f.face, "A😀", got)) << "a first code point the font lacks";
}

TEST(EmojiCluster, WhichClustersAreEmoji) {
    struct Case {
        const char* text;
        bool emoji;
    };
    static const Case cases[] = {
        {"#\xEF\xB8\x8F\xE2\x83\xA3", true}, // # U+FE0F U+20E3
        {"#", false},
        {"#a", false},
        {"\xE2\x98\xBA", false},             // U+263A has no emoji presentation
        {"\xE2\x98\xBA\xEF\xB8\x8F", true},  // U+263A U+FE0F
        {"\xE2\x9D\xA4\xEF\xB8\x8E", false}, // U+2764 U+FE0E stays text
        {"🇸🇪", true},
        {"😀", true},
        {"👍🏽", true},
        {"A", false},
        {"✓", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cluster_is_emoji(c.text), c.emoji);
    }
}

namespace {

// Big-endian words appended to a byte string.
void put(std::vector<uint8_t>& b, uint32_t v, int bytes) {
    for (int k = bytes - 1; k >= 0; --k) b.push_back(uint8_t(v >> (8 * k)));
}

} // namespace

TEST(EmojiCluster, VariationSelectors) {
    // A character map of ten glyphs: 'A' 3, U+FE0F 5, U+1F600 7, U+1F601 8; U+2764 has none.
    std::vector<uint8_t> b;
    const uint32_t groups[][3] = {{0x41, 0x41, 3}, {0xFE0F, 0xFE0F, 5}, {0x1F600, 0x1F601, 7}};
    put(b, 12, 2), put(b, 0, 2), put(b, 16 + 12 * 3, 4), put(b, 0, 4), put(b, 3, 4);
    for (const auto& g : groups) put(b, g[0], 4), put(b, g[1], 4), put(b, g[2], 4);
    const int64_t cmap_len = int64_t(b.size()), var_at = cmap_len;
    // Its variation subtable: U+FE0E maps U+1F600 to glyph 9 and U+1F601 to glyph 12 (past the
    // glyphs); U+FE0F lists U+2764 as a default pair.
    const uint32_t records = 10 + 2 * 11, non_default = records, defaults = records + 4 + 2 * 5;
    put(b, 14, 2), put(b, defaults + 8, 4), put(b, 2, 4);
    put(b, 0xFE0E, 3), put(b, 0, 4), put(b, non_default, 4);
    put(b, 0xFE0F, 3), put(b, defaults, 4), put(b, 0, 4);
    put(b, 2, 4), put(b, 0x1F600, 3), put(b, 9, 2), put(b, 0x1F601, 3), put(b, 12, 2);
    put(b, 1, 4), put(b, 0x2764, 3), put(b, 0, 1);
    Emoji_Face f;
    f.data = b.data(), f.len = int64_t(b.size()), f.glyph_count = 10;
    f.cmap_sub = {0, cmap_len}, f.cmap_format = 12;
    f.var_sub = {var_at, int64_t(b.size()) - var_at};
    struct Case {
        const char* what;
        const char* text;
        std::vector<uint16_t> glyphs;
        bool drawn;
    } cases[] = {
        {"a non-default pair", "A\U0001F600\uFE0E", {3, 9}, true},
        {"a default pair takes the ordinary glyph, none here, and the selector",
         "A\u2764\uFE0F",
         {3, 0},
         true},
        {"a pair the subtable lacks: the ordinary glyph, then the selector's own",
         "A\U0001F600\uFE0F",
         {3, 7, 5},
         true},
        {"a pair mapped past the glyphs: the ordinary glyph, the selector dropped",
         "A\U0001F601\uFE0E",
         {3, 8},
         true},
        {"a default pair first, with no glyph", "\u2764\uFE0F", {0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint16_t> got;
        EXPECT_EQ(cluster_glyphs(f, c.text, got), c.drawn);
        EXPECT_EQ(got, c.glyphs);
    }
}
