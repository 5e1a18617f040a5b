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
