// Clusters of interface text: where emoji clusters end, which clusters are colour emoji, the
// key-symbol fit, chips for runs of a script without a face, fonts still loading, and the text
// drawn and measured with them.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "render/glyph/glyph_cache.h"
#include "render/soft/test/draw_support.h"
#include "render/ui/text/emoji_atlas.h"
#include "render/ui/text/ui_cluster.h"
#include "render/ui/text/ui_text.h"

namespace {

using namespace render;

const char* const sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const noto_emoji = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

// Installs hooks for one test and takes them away again.
struct Hooks_Scope {
    explicit Hooks_Scope(const UI_Hooks& h) { ui_hooks_set(h); }
    ~Hooks_Scope() { ui_hooks_set({}); }
};

TEST(UiCluster, EmojiClusterEnds) {
    struct Case {
        const char* text;
        size_t end;
    } cases[] = {
        {"#\xEF\xB8\x8F\xE2\x83\xA3x", 7},                       // # FE0F 20E3: a keycap
        {"#a", 1},                                               // "#" and a letter
        {"\xF0\x9F\x87\xB8\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB", 8}, // a flag, then one more indicator
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!", 8},                // thumbs up, skin tone
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 18}, // family
        {"\xE2\x9D\xA4\xEF\xB8\x8E", 6},                                          // U+2764 U+FE0E
        {"\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xBF", 16}, // tag sequence
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(emoji_cluster_end(c.text, 0), c.end);
    }
}

TEST(UiCluster, ColourEmojiClustersAndTheirAdvance) {
    if (!std::ifstream(noto_emoji)) GTEST_SKIP() << "fonts-noto-color-emoji is not installed";
    render_test::Font_File font(sans, 41);
    ASSERT_TRUE(font.font) << "DejaVu Sans is not installed";
    Emoji_Atlas a;
    emoji_font_set(a, noto_emoji);
    for (int i = 0; i < 3000 && a.state.load() <= uint8_t(Emoji_State::Loading); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(a.state.load(), uint8_t(Emoji_State::Ready));
    Hooks_Scope hooks({nullptr, nullptr, &a});
    struct Case {
        const char* text;
        bool emoji;
        int64_t length;
    } cases[] = {
        {"\xF0\x9F\x98\x80 ok", true, 4},              // U+1F600
        {"\xE2\x98\xBA", false, 3},                    // U+263A alone: text
        {"\xE2\x98\xBA\xEF\xB8\x8F", true, 6},         // U+263A U+FE0F
        {"\xE2\x9D\xA4\xEF\xB8\x8E", false, 3},        // U+2764 U+FE0E stays text
        {"#\xEF\xB8\x8F\xE2\x83\xA3", true, 7},        // keycap
        {"\xF0\x9F\x87\xB8\xF0\x9F\x87\xAA", true, 8}, // flag
        {"\xC2\xAD", false, 2},                        // soft hyphen: nothing, no room
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Cluster_Info ci;
        emoji_info(&ci, Face::of(font.font), c.text, 0);
        EXPECT_EQ(!ci.emoji.empty(), c.emoji);
        EXPECT_EQ(ci.length, c.length);
        if (c.emoji) { EXPECT_NEAR(ci.advance, 2550.0 / 2048 * 0.94, 0.01); }
    }
    // In a menu text the emoji is asked of the atlas once and takes its room.
    UI_Batch b;
    ui_batch_reset(b, 400, 100);
    Glyph_Cache cache;
    std::string text = "a\xF0\x9F\x98\x80\xF0\x9F\x98\x80";
    float w = ui_text(b, &cache, Face::of(font.font), text, 0, 20, 20, {1, 1, 1, 1});
    EXPECT_EQ(b.emoji_reqs.len, 1);
    EXPECT_NEAR(w, ui_text_width(Face::of(font.font), text, Text_Role::Prose, 20), 1e-3);
    EXPECT_GT(w, 2 * 20 * 1.1f);
    ui_batch_free(b);
    glyph_cache_destroy(&cache, {});
    emoji_stop(a, nullptr);
}

// A key symbol is sized like the capital "H" and centred on it; arrows keep their size.
TEST(UiCluster, KeySymbolsFitTheCapitals) {
    render_test::Font_File font(sans, 41);
    ASSERT_TRUE(font.font) << "DejaVu Sans is not installed";
    Face face = Face::of(font.font);
    const pdf::Glyph* h = pdf::font_glyph(font.font, pdf::font_advance(font.font, 'H').gid, 0);
    double hc = (h->path.bounds.y0 + h->path.bounds.y1) / 2;
    for (uint32_t cp : {0x2318u, 0x21E7u, 0x2325u}) {
        SCOPED_TRACE(cp);
        uint32_t gid = pdf::font_chain_advance(font.font, cp).gid;
        ASSERT_NE(gid, 0u);
        Symbol_Fit fit = symbol_glyph_fit(face, face, gid, cp);
        EXPECT_GE(fit.scale, 0.7f);
        EXPECT_LE(fit.scale, 1.8f);
        const pdf::Glyph* s = pdf::font_glyph(font.font, gid, 0);
        double sc = (s->path.bounds.y0 + s->path.bounds.y1) / 2;
        EXPECT_NEAR(sc * fit.scale + fit.y_shift, hc, 1e-4);
    }
    uint32_t arrow = pdf::font_chain_advance(font.font, 0x2190).gid;
    EXPECT_EQ(symbol_glyph_fit(face, face, arrow, 0x2190).scale, 0);
    // Through the hook the advance grows with the scale.
    Hooks_Scope hooks({nullptr, [](Face m, Face f, uint32_t g, uint32_t cp) {
                           return is_key_symbol(cp) ? symbol_glyph_fit(m, f, g, cp) : Symbol_Fit{};
                       }});
    Cluster_Info ci;
    emoji_info(&ci, face, "\xE2\x8C\x98", 0);
    uint32_t gid = pdf::font_chain_advance(font.font, 0x2318).gid;
    Symbol_Fit fit = symbol_glyph_fit(face, face, gid, 0x2318);
    EXPECT_EQ(ci.scale, fit.scale);
    EXPECT_NEAR(ci.advance, pdf::font_chain_advance(font.font, 0x2318).advance * fit.scale, 1e-9);
}

// Characters no font has: a run answered with one label is one chip; a font still loading
// draws nothing yet and asks for another frame.
TEST(UiCluster, ChipsForRunsAndFontsStillLoading) {
    render_test::Font_File font(sans, 41);
    ASSERT_TRUE(font.font) << "DejaVu Sans is not installed";
    Face face = Face::of(font.font);
    static int asked = 0;
    Hooks_Scope hooks({[](Face, uint32_t cp) {
        ++asked;
        Font_Answer a;
        if (cp >= 0x1200 && cp <= 0x137F) a.kind = 3, a.label = "Ethiopic";
        else if (cp >= 0xA000 && cp <= 0xA48F) a.kind = 2;
        return a;
    }});
    const std::string run = "\xE1\x88\x80\xE1\x88\x81\xE1\x88\x82"; // U+1200..U+1202
    Cluster_Info ci;
    emoji_info(&ci, face, run + "x", 0);
    EXPECT_EQ(ci.label, "Ethiopic");
    EXPECT_EQ(ci.length, 9);
    EXPECT_NEAR(ci.advance, plain_text_advance(face, "Ethiopic") * 0.72 + 0.5, 1e-9);
    emoji_info(&ci, face, "\xEA\x80\x80", 0); // U+A000
    EXPECT_TRUE(ci.pending);
    EXPECT_EQ(ci.advance, 0);
    UI_Batch b;
    ui_batch_reset(b, 400, 100);
    Glyph_Cache cache;
    float w = ui_text(b, &cache, face, "a" + run, 0, 20, 20, {1, 1, 1, 1});
    EXPECT_FALSE(b.fonts_pending);
    EXPECT_NEAR(w, ui_text_width(face, "a" + run, Text_Role::Prose, 20), 1e-3);
    EXPECT_GT(b.verts.len, 0) << "the chip's box";
    ui_text(b, &cache, face, "\xEA\x80\x80", 0, 40, 20, {1, 1, 1, 1});
    EXPECT_TRUE(b.fonts_pending);
    // In a laid-out text (a right-to-left letter first) it is an invisible piece, and the layout
    // is made again next time rather than kept.
    {
        std::lock_guard<std::mutex> hold(ui_layout_lock());
        int64_t before = layout_stats_locked().entries;
        const UI_Layout* l =
            layout_locked(face, "\xD7\x90\xEA\x80\x80", Text_Direction::Auto, Text_Role::Prose);
        ASSERT_NE(l, nullptr);
        EXPECT_TRUE(l->pending);
        ASSERT_EQ(l->items.size(), 2u);
        EXPECT_TRUE(l->items[0].kind == UI_Text_Kind::None ||
                    l->items[1].kind == UI_Text_Kind::None);
        EXPECT_EQ(layout_stats_locked().entries, before);
    }
    ui_batch_free(b);
    glyph_cache_destroy(&cache, {});
}

TEST(UiCluster, HookTextWidthTakesTheInterfaceFaces) {
    render_test::Font_File regular(sans, 41);
    render_test::Font_File bold("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 42);
    ASSERT_TRUE(regular.font && bold.font) << "DejaVu Sans is not installed";
    Label_Host saved = ui_label_host();
    Label_Host h;
    h.face = Face::of(regular.font);
    h.bold = Face::of(bold.font);
    ui_label_host_set(h);
    EXPECT_EQ(ui_hook_text_width("Wide", false, true, 30),
              ui_text_width(h.face, "Wide", Text_Role::Prose, 30));
    EXPECT_EQ(ui_hook_text_width("Wide", true, true, 30),
              ui_text_width(h.bold, "Wide", Text_Role::Prose, 30));
    EXPECT_EQ(ui_hook_text_width("Wide", true, false, 30),
              ui_text_width(h.face, "Wide", Text_Role::Prose, 30));
    // A bold face given on demand is asked for by bold text only; none given: the regular one.
    struct Loader {
        pdf::Font* font;
        int asks = 0;
    } loader{bold.font};
    h.bold = Face{};
    h.bold_data = &loader;
    h.bold_load = [](void* data) {
        auto* l = static_cast<Loader*>(data);
        ++l->asks;
        return Face::of(l->font);
    };
    ui_label_host_set(h);
    EXPECT_EQ(ui_hook_text_width("Wide", true, false, 30),
              ui_text_width(h.face, "Wide", Text_Role::Prose, 30));
    EXPECT_EQ(loader.asks, 0);
    EXPECT_EQ(ui_hook_text_width("Wide", true, true, 30),
              ui_text_width(Face::of(bold.font), "Wide", Text_Role::Prose, 30));
    EXPECT_EQ(loader.asks, 1);
    loader.font = nullptr;
    EXPECT_EQ(ui_hook_text_width("Wide", true, true, 30),
              ui_text_width(h.face, "Wide", Text_Role::Prose, 30));
    ui_label_host_set(saved);
}

// Lines at 10 px of DejaVu Sans Mono: every character is 6 px wide (whole-pixel advances below
// 26 px), so a width of 60 holds ten characters.
TEST(UiCluster, ParagraphLinesBreakAtSpacesElseInsideWords) {
    render_test::Font_File mono("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 43);
    ASSERT_TRUE(mono.font) << "DejaVu Sans Mono is not installed";
    struct Case {
        const char* text;
        float width;
        std::vector<std::string> lines;
    } cases[] = {
        {"hello world foo", 60, {"hello", "world foo"}},
        {"abcdefghijklmnop", 60, {"abcdefghij", "klmnop"}},
        {"ten chars! next", 60, {"ten chars!", "next"}}, // the space right after a full line
        {" lead word", 60, {" lead word"}},              // spaces kept where nothing broke
        {"a   b", 18, {"a  ", "b"}}, // the line ends before the last space; the rest's dropped
        {"a\n\nb\r\nc", 60, {"a", "", "b", "c"}},
        {"", 60, {""}},
        {"abc", 3, {"a", "b", "c"}}, // not even one character fits: one each
        {"\xE6\xBC\xA2\xE5\xAD\x97", 7, {"\xE6\xBC\xA2", "\xE5\xAD\x97"}}, // whole characters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string_view> got = wrap_lines(Face::of(mono.font), c.text, 10, c.width);
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.lines);
    }
}

TEST(UiCluster, WordLinesEndInAnEllipsisAfterTheLast) {
    render_test::Font_File mono("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 43);
    ASSERT_TRUE(mono.font) << "DejaVu Sans Mono is not installed";
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"one two three four five six seven", {"one two", "three four", "five six\u2026"}},
        {"one two three four five sixseven eight", {"one two", "three four", "five\u2026"}},
        {"abcdefghijklmno and more", {"abcdefghijklmno", "and more"}}, // a wide word alone
        {"a b c d e f g h i j k l m n o p q r s t u v w",
         {"a b c d e", "f g h i j", "k l m n o\u2026"}},
        {"  \t ", {}},
        {"short", {"short"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(word_lines(Face::of(mono.font), c.text, 10, 60, 3), c.lines);
    }
}

} // namespace
