// Interface text: widths that match what drawing advances, whole-pixel advances at small sizes
// only for text that needs no shaping, pen and baseline snapping, spaces that advance without a
// rectangle, directional controls shown as chips for names and hidden in prose, the layout
// cache's keys and limits, the cluster map, characters no face has told to the batch's owner
// and the default-ignorable set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "render/glyph/glyph_cache.h"
#include "render/soft/test/draw_support.h"
#include "render/ui/text/ui_text.h"

namespace {

using namespace render;

const char* const sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Serves every glyph the batch asked for, so the next draw places them.
void serve(Glyph_Cache* c, UI_Batch& b) {
    std::lock_guard<std::mutex> g(c->disk.lock);
    glyph_cache_generate_locked(c,
                                std::span<Glyph_Job>(b.glyph_reqs.data, size_t(b.glyph_reqs.len)));
    b.glyph_reqs.len = 0;
}

float sum_of_advances(pdf::Font* f, std::u32string_view text, float size, bool whole) {
    float sum = 0;
    for (char32_t cp : text) {
        float step = float(pdf::font_chain_advance(f, uint32_t(cp)).advance) * size;
        sum += whole ? std::round(step) : step;
    }
    return sum;
}

TEST(UiText, WidthsRoundEachAdvanceOnlyForSmallPlainText) {
    render_test::Font_File font(sans, 41);
    ASSERT_TRUE(font.font) << "DejaVu Sans is not installed";
    struct Case {
        const char* text;
        std::u32string_view cps;
        float size;
        bool whole; // each advance rounded
    } cases[] = {
        {"Preferences", U"Preferences", 13, true},
        {"Preferences", U"Preferences", 26, false},
        {"a b", U"a b", 13, true},
        // Marks make a layout: shaped, with the accent's advance taken by its base.
        {"e\xcc\x81", U"e", 13, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SCOPED_TRACE(c.size);
        float want = sum_of_advances(font.font, c.cps, c.size, c.whole);
        EXPECT_NEAR(ui_text_width(Face::of(font.font), c.text, Text_Role::Prose, c.size), want,
                    1e-3);
        // Drawing advances the pen by the same amount.
        UI_Batch b;
        ui_batch_reset(b, 800, 600);
        EXPECT_NEAR(ui_text(b, nullptr, Face::of(font.font), c.text, 10, 40, c.size, {1, 1, 1, 1}),
                    want, 1e-3);
        ui_batch_free(b);
    }
    // Arabic is shaped: joined forms and the lam-alef ligature, as hb-shape gives them for the
    // same font (DejaVu Sans: 2048 units per em).
    FILE* p = popen("hb-shape --no-glyph-names --no-clusters "
                    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "
                    "'\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85' 2>/dev/null",
                    "r");
    ASSERT_TRUE(p);
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    if (!got) GTEST_SKIP() << "hb-shape (libharfbuzz-bin) is not installed";
    float units = 0;
    int glyphs = 0;
    for (const char* at = std::strchr(line, '+'); at; at = std::strchr(at + 1, '+'))
        units += std::strtof(at + 1, nullptr), ++glyphs;
    EXPECT_EQ(glyphs, 3);
    const std::string salam = "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85";
    EXPECT_NEAR(ui_text_width(Face::of(font.font), salam, Text_Role::Prose, 13), units / 2048 * 13,
                1e-3);
}

TEST(UiText, SnapsThePenAndTheBaselineAndSkipsSpaces) {
    render_test::Font_File font(sans, 42);
    ASSERT_TRUE(font.font);
    Glyph_Cache cache;
    UI_Batch warm;
    ui_batch_reset(warm, 800, 600);
    ui_text(warm, &cache, Face::of(font.font), "a b", 0, 40, 14, {1, 1, 1, 1});
    serve(&cache, warm);
    ui_batch_free(warm);
    struct Case {
        float x, y, y_origin; // asked for, and the batch's baseline grid
        float want_x, want_y;
    } cases[] = {
        {10.4f, 20.6f, 0, 10, 21},
        {10.5f, 20.5f, 0, 11, 21},
        {10.2f, 20.6f, 0.25f, 10, 20.25f},
        {10.2f, 20.8f, 0.25f, 10, 21.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        UI_Batch snapped, plain;
        ui_batch_reset(snapped, 800, 600);
        ui_batch_reset(plain, 800, 600);
        snapped.y_origin = c.y_origin;
        ui_text(snapped, &cache, Face::of(font.font), "a b", c.x, c.y, 14, {1, 1, 1, 1});
        ui_text(plain, &cache, Face::of(font.font), "a b", c.want_x, c.want_y, 14, {1, 1, 1, 1}, {},
                false);
        // Two glyphs: the space advances without a rectangle.
        ASSERT_EQ(snapped.glyph_verts.len, 12);
        ASSERT_EQ(plain.glyph_verts.len, 12);
        // The first glyph at the snapped pen; the second one after whole-pixel advances.
        for (int64_t i = 0; i < 6; ++i) {
            EXPECT_FLOAT_EQ(snapped.glyph_verts[i].pos.x, plain.glyph_verts[i].pos.x);
            EXPECT_FLOAT_EQ(snapped.glyph_verts[i].pos.y, plain.glyph_verts[i].pos.y);
        }
        float a = float(pdf::font_chain_advance(font.font, 'a').advance) * 14,
              space = float(pdf::font_chain_advance(font.font, ' ').advance) * 14;
        EXPECT_FLOAT_EQ(snapped.glyph_verts[6].pos.x - snapped.glyph_verts[0].pos.x,
                        plain.glyph_verts[6].pos.x - plain.glyph_verts[0].pos.x + std::round(a) +
                            std::round(space) - (a + space));
        ui_batch_free(snapped);
        ui_batch_free(plain);
    }
    glyph_cache_destroy(&cache, {});
}

TEST(UiText, DirectionalControlsAreChipsInNamesAndHiddenInProse) {
    render_test::Font_File font(sans, 43);
    ASSERT_TRUE(font.font);
    cache_reset_locked();
    const std::string text = "abc\xe2\x80\xae"
                             "def"; // RLO between the two groups
    std::lock_guard<std::mutex> hold(ui_layout_lock());
    const UI_Layout* name =
        layout_locked(Face::of(font.font), text, Text_Direction::Auto, Text_Role::Name);
    ASSERT_TRUE(name);
    ASSERT_EQ(name->items.size(), 7u);
    const char32_t order[] = {U'a', U'b', U'c', 0x202E, U'd', U'e', U'f'};
    float x = 0;
    for (size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const UI_Text_Item& it = name->items[i];
        EXPECT_EQ(it.codepoint, int32_t(order[i])); // left to right as written
        EXPECT_FLOAT_EQ(it.x, x);
        x += it.advance;
        if (i == 3) {
            EXPECT_EQ(it.kind, UI_Text_Kind::Chip);
            EXPECT_EQ(it.text, "RLO");
            float label = float(plain_text_advance(Face::of(font.font), "RLO"));
            EXPECT_FLOAT_EQ(it.advance, label * 0.72f + 0.5f);
        } else {
            EXPECT_EQ(it.kind, UI_Text_Kind::Glyph);
        }
    }
    EXPECT_FLOAT_EQ(name->width, x);
    EXPECT_EQ(name->para_level, 0);
    const UI_Layout* prose =
        layout_locked(Face::of(font.font), text, Text_Direction::Auto, Text_Role::Prose);
    ASSERT_TRUE(prose);
    ASSERT_EQ(prose->items.size(), 7u);
    EXPECT_EQ(prose->items[3].advance, 0); // takes no room
    EXPECT_NE(prose->items[3].kind, UI_Text_Kind::Chip);
    EXPECT_LT(prose->width, name->width);
    // In prose the override is obeyed: d e f shown reversed.
    std::u32string shown;
    for (const UI_Text_Item& it : prose->items)
        if (it.codepoint != 0x202E) shown += char32_t(it.codepoint);
    EXPECT_EQ(shown, U"abcfed");
}

TEST(UiText, RightToLeftTextInVisualOrder) {
    // Items left to right as shown: Hebrew reversed, numbers in it left to right, brackets
    // mirrored at a right-to-left level, a path's components kept in their order.
    render_test::Font_File font(sans, 48);
    ASSERT_TRUE(font.font);
    cache_reset_locked();
    const struct {
        const char* name;
        std::string text;
        Text_Direction dir;
        Text_Role role;
        std::u32string shown; // code points of the items, mirrored ones as drawn
        uint8_t level;
    } cases[] = {
        {"hebrew and digits", "\xd7\x90\xd7\x91 12", Text_Direction::Auto, Text_Role::Prose,
         U"12 \u05d1\u05d0", 1},
        {"latin then hebrew", "ab \xd7\x90\xd7\x91", Text_Direction::Auto, Text_Role::Prose,
         U"ab \u05d1\u05d0", 0},
        {"brackets in a right-to-left run", "\xd7\x90(\xd7\x91)", Text_Direction::RTL,
         Text_Role::Prose, U"(\u05d1)\u05d0", 1},
        {"a path", "home/\xd7\x90\xd7\x91\xd7\x92/x", Text_Direction::Auto, Text_Role::Path,
         U"home/\u05d2\u05d1\u05d0/x", 0},
    };
    std::lock_guard<std::mutex> hold(ui_layout_lock());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UI_Layout* l = layout_locked(Face::of(font.font), c.text, c.dir, c.role);
        ASSERT_TRUE(l);
        EXPECT_EQ(l->para_level, c.level);
        std::u32string shown;
        float x = 0;
        for (const UI_Text_Item& it : l->items) {
            EXPECT_FLOAT_EQ(it.x, x);
            x += it.advance;
            shown += char32_t(it.codepoint);
        }
        // Mirrored brackets keep their code point; their glyph is the mirror's.
        if (c.dir == Text_Direction::RTL) {
            // The first item is the closing bracket, drawn as an opening one.
            EXPECT_EQ(l->items[0].codepoint, int32_t(U')'));
            EXPECT_EQ(uint32_t(l->items[0].glyph), pdf::font_chain_advance(font.font, '(').gid);
            for (char32_t& ch : shown) ch = ch == U'(' ? U')' : ch == U')' ? U'(' : ch;
        }
        EXPECT_EQ(shown, c.shown);
        // Clusters of Hebrew letters lie right to left, those of Latin letters and digits not.
        for (const UI_Cluster& cl : l->clusters) {
            const uint8_t first = uint8_t(c.text[size_t(cl.start)]);
            if (first == 0xd7 || std::isalnum(first)) {
                EXPECT_EQ(cl.rtl, first == 0xd7) << cl.start;
            }
        }
    }
}

TEST(UiText, ChipsDrawABoxAndASmallerLabel) {
    render_test::Font_File font(sans, 44);
    ASSERT_TRUE(font.font);
    Glyph_Cache cache;
    UI_Batch b;
    ui_batch_reset(b, 800, 600);
    const std::string text = "a\xe2\x80\xae"; // a, then RLO
    float w = ui_text(b, &cache, Face::of(font.font), text, 10, 40, 20, {1, 1, 1, 1}, {}, true,
                      true, Text_Role::Name);
    EXPECT_GT(b.verts.len, 0); // the chip's rounded box
    // a, R, L, O asked for: the label is drawn through the glyph cache too.
    EXPECT_EQ(b.glyph_reqs.len, 4);
    EXPECT_NEAR(w, ui_text_width(Face::of(font.font), text, Text_Role::Name, 20), 1e-3);
    ui_batch_free(b);
    glyph_cache_destroy(&cache, {});
}

TEST(UiText, TheCacheKeysOnTextFaceDirectionAndRole) {
    // Two fonts with one id: their keys collide, the face check tells them apart.
    render_test::Font_File one(sans, 45), two(sans, 45);
    ASSERT_TRUE(one.font && two.font);
    cache_reset_locked();
    const std::string text = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"; // Hebrew
    std::lock_guard<std::mutex> hold(ui_layout_lock());
    auto get = [&](pdf::Font* f, Text_Direction d, Text_Role r) {
        return layout_locked(Face::of(f), text, d, r);
    };
    const UI_Layout* first = get(one.font, Text_Direction::Auto, Text_Role::Prose);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->para_level, 1); // the first letter with a direction is right to left
    EXPECT_EQ(get(one.font, Text_Direction::Auto, Text_Role::Prose), first);
    EXPECT_EQ(get(one.font, Text_Direction::LTR, Text_Role::Prose)->para_level, 0);
    EXPECT_EQ(get(one.font, Text_Direction::Auto, Text_Role::Name)->para_level, 0);
    EXPECT_EQ(get(one.font, Text_Direction::Auto, Text_Role::Path)->role, Text_Role::Path);
    const UI_Layout* other = get(two.font, Text_Direction::Auto, Text_Role::Prose);
    EXPECT_EQ(other->face.font, two.font);
    EXPECT_EQ(get(one.font, Text_Direction::Auto, Text_Role::Prose)->face.font, one.font);
    EXPECT_EQ(layout_stats_locked().entries,
              4); // the colliding face replaced the entry under its key
}

TEST(UiText, TheCacheEmptiesWholeAtItsLimit) {
    render_test::Font_File font(sans, 46);
    ASSERT_TRUE(font.font);
    cache_reset_locked();
    std::lock_guard<std::mutex> hold(ui_layout_lock());
    for (int i = 0; i < 8192; ++i) {
        std::string text = "\xd7\xa9" + std::to_string(i);
        ASSERT_TRUE(
            layout_locked(Face::of(font.font), text, Text_Direction::Auto, Text_Role::Prose));
    }
    EXPECT_EQ(layout_stats_locked().entries, 8192);
    EXPECT_GT(layout_stats_locked().bytes, 8192 * 80);
    const UI_Layout* l =
        layout_locked(Face::of(font.font), "\xd7\xa9!", Text_Direction::Auto, Text_Role::Prose);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->text, "\xd7\xa9!");
    EXPECT_EQ(layout_stats_locked().entries, 1);
}

TEST(UiText, ClustersMapBackToTheText) {
    render_test::Font_File font(sans, 47);
    ASSERT_TRUE(font.font);
    std::lock_guard<std::mutex> hold(ui_layout_lock());
    const std::string text = "e\xcc\x81x"; // e, combining acute, x
    const UI_Layout* l =
        layout_locked(Face::of(font.font), text, Text_Direction::Auto, Text_Role::Prose);
    ASSERT_TRUE(l);
    // The accent is shaped into its base's cluster.
    ASSERT_EQ(l->clusters.size(), 2u);
    const int32_t want[][2] = {{0, 3}, {3, 4}};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(l->clusters[i].start, want[i][0]);
        EXPECT_EQ(l->clusters[i].end, want[i][1]);
        EXPECT_LE(l->clusters[i].x0, l->clusters[i].x1);
    }
    std::vector<UI_Cluster> cl;
    add_cluster(cl, 5, false, 2, 3);
    add_cluster(cl, 5, false, 1, 2.5f);
    add_cluster(cl, 6, true, 3, 4);
    ASSERT_EQ(cl.size(), 2u);
    EXPECT_EQ(cl[0].x0, 1);
    EXPECT_EQ(cl[0].x1, 3);
    EXPECT_TRUE(cl[1].rtl);
}

// A face of code: the characters it has, each glyph its code point, every advance half an em.
struct Coded_Face {
    std::u32string has;
    Glyph_Face face;
    Coded_Face(int32_t id, std::u32string chars, Glyph_Face* next) : has(std::move(chars)) {
        face.id = id;
        face.next = next;
        face.user = this;
        face.glyph = [](void* u, uint32_t cp) -> uint32_t {
            return static_cast<Coded_Face*>(u)->has.find(char32_t(cp)) != std::u32string::npos ? cp
                                                                                               : 0;
        };
        face.advance = [](void*, uint32_t g) { return g ? 0.5 : 0.0; };
    }
};

TEST(UiText, MarksStayInTheirBasesFace) {
    // The main face has the marks and Latin letters, the fallback after it the Hebrew and
    // Devanagari letters with their own points and vowel signs, but not the acute.
    Coded_Face fallback(9101, U"\u05d0\u05b8\u0915\u093e\u093f", nullptr);
    Coded_Face main(9100, U"x\u05b8\u093e\u093f\u0301", &fallback.face);
    const struct {
        const char* what;
        std::string text;
        std::vector<int32_t> faces; // per item in logical order: the face's id
    } cases[] = {
        {"Hebrew point after a fallback letter", "\xd7\x90\xd6\xb8", {9101, 9101}},
        {"Devanagari vowel sign (Mc)", "\xe0\xa4\x95\xe0\xa4\xbe", {9101, 9101}},
        {"Devanagari vowel sign drawn before its base", "\xe0\xa4\x95\xe0\xa4\xbf", {9101, 9101}},
        {"a mark the base's face lacks stays in its own", "\xd7\x90\xcc\x81", {9101, 9100}},
        {"a letter after a fallback letter keeps the main face", "\xd7\x90x", {9101, 9100}},
    };
    std::lock_guard<std::mutex> hold(ui_layout_lock());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const UI_Layout* l =
            layout_locked(Face::of(&main.face), c.text, Text_Direction::LTR, Text_Role::Name);
        ASSERT_TRUE(l);
        std::vector<std::pair<int32_t, int32_t>> seen; // (start of its cluster, face id)
        for (const UI_Text_Item& it : l->items) {
            ASSERT_EQ(it.face.tag, Face_Tag::Glyph_Face);
            int32_t start = -1;
            for (const UI_Cluster& cl : l->clusters)
                if (it.x >= cl.x0 && it.x < cl.x1) start = cl.start;
            seen.push_back({start, it.face.glyph_face->id});
        }
        std::sort(seen.begin(), seen.end());
        std::vector<int32_t> faces;
        for (auto [start, id] : seen) faces.push_back(id);
        EXPECT_EQ(faces, c.faces);
    }
}

TEST(UiText, CharactersNoFontHasAreToldToTheBatchesOwner) {
    // Told once per character no face of the chain has, never for one it has or an invisible
    // one, in plain text and in laid-out text alike; the text is to be drawn again only when
    // the owner says it asked for fonts.
    Coded_Face face(9200, U"ab\u0301", nullptr);
    struct Heard {
        std::vector<uint32_t> cps;
        bool answer = false;
    };
    const struct {
        const char* what;
        std::string text;
        bool answer;
        std::vector<uint32_t> told;
    } cases[] = {
        {"letters the face has", "ab", true, {}},
        {"a letter it lacks between two it has", "a\u4E00b", true, {0x4E00}},
        {"a letter it lacks under a mark it has", "\u4E00\u0301", true, {0x4E00}},
        {"an invisible character", "a\u200Bb", true, {}},
        {"fonts already asked for", "a\u4E00", false, {0x4E00}},
    };
    Glyph_Cache cache;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Heard heard;
        heard.answer = c.answer;
        UI_Batch b;
        ui_batch_reset(b, 800, 600);
        b.font_ask = [](void* user, uint32_t cp) {
            auto* h = static_cast<Heard*>(user);
            h->cps.push_back(cp);
            return h->answer;
        };
        b.font_ask_user = &heard;
        ui_text(b, &cache, Face::of(&face.face), c.text, 10, 20, 16, {1, 1, 1, 1});
        EXPECT_EQ(heard.cps, c.told);
        EXPECT_EQ(b.fonts_pending, c.answer && !c.told.empty());
        ui_batch_free(b);
    }
}

TEST(UiText, LabelsTellTheHook) {
    render_test::Font_File font(sans, 48);
    ASSERT_TRUE(font.font);
    struct Seen {
        std::string text;
        float x = 0, y = 0, size = 0, advance = 0;
        int calls = 0;
    } seen;
    Label_Host host;
    host.face = Face::of(font.font);
    host.user = &seen;
    host.hook = [](void* user, UI_Batch&, std::string_view text, float x, float y, float size,
                   float advance, UI_Color) {
        Seen& s = *static_cast<Seen*>(user);
        s.text = text, s.x = x, s.y = y, s.size = size, s.advance = advance;
        ++s.calls;
    };
    ui_label_host_set(host);
    UI_Batch b;
    ui_batch_reset(b, 800, 600);
    float advance = ui_label(b, "Close", 10.4f, 20.6f, 13, {1, 1, 1, 1});
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.text, "Close");
    EXPECT_EQ(seen.x, 10);
    EXPECT_EQ(seen.y, 21);
    EXPECT_EQ(seen.size, 13);
    EXPECT_FLOAT_EQ(seen.advance, advance);
    EXPECT_FLOAT_EQ(advance, ui_text_width(Face::of(font.font), "Close", Text_Role::Prose, 13));
    ui_label_host_set({});
    ui_batch_free(b);
}

TEST(UiText, DefaultIgnorableSet) {
    struct Case {
        uint32_t cp;
        bool ignorable;
    } cases[] = {
        {0x200D, true},  {0xFE0F, true},   {0x00AD, true},  {0xFEFF, true},
        {0x0020, false}, {0x00A0, false},  {0x0300, false}, {0xE0001, true},
        {0xE0FFF, true}, {0xE1000, false}, {0x1D173, true}, {0x1D17B, false},
        {0x034F, true},  {0x115F, true},   {0x1BCA3, true}, {0x2064, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cp);
        EXPECT_EQ(is_default_ignorable(c.cp), c.ignorable);
    }
}

TEST(UiText, WhichTextsNeedALayout) {
    struct Case {
        const char* text;
        bool layout;
    } cases[] = {
        {"plain ascii", false},
        {"caf\xc3\xa9", false},             // precomposed Latin
        {"e\xcc\x81", true},                // combining mark
        {"\xd7\xa9\xd7\x9c", true},         // Hebrew
        {"\xe0\xa4\x95\xe0\xa4\xbf", true}, // Devanagari
        {"a\xe2\x80\x8d"
         "b",
         false},                            // a joiner alone
        {"\xe2\x80\xae", true},             // RLO
        {"\xe2\x9c\x93 done", false},       // a symbol
        {"\xd9\xa1\xd9\xa2", true},         // Arabic-Indic digits
        {"\xe2\x80\x8f", true},             // right-to-left mark
        {"\xe0\xb8\x81\xe0\xb8\xb3", true}, // Thai
        {"\xe0\xbd\x80", false},            // Tibetan: no shaper, no mark
        {"\xe4\xb8\x80", false},            // Han
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text_needs_layout(c.text), c.layout);
    }
}

} // namespace
