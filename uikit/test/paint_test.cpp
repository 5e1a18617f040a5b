// The painter helpers read back from the batch they draw into: each run of vertices of one
// colour is a shape, compared by its colour and bounds. Shadows on dark and light themes and at
// a fractional scale, the panel's face, push buttons with a stand-in text measuring 7 px a byte,
// scroll fades at the ends of their range, and label boxes placed by side, grid and fallback.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "uikit/paint.h"

namespace {

using uikit::Box;
using uikit::UI_Color;

struct Shape {
    render::UI_Rgba8 colour;
    Box bounds;
};

bool same(render::UI_Rgba8 a, render::UI_Rgba8 b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// Consecutive vertices of one colour as one shape.
std::vector<Shape> shapes(const render::UI_Batch& b) {
    std::vector<Shape> out;
    for (int64_t i = 0; i < b.verts.len; ++i) {
        const render::UI_Vertex& v = b.verts.data[i];
        if (out.empty() || !same(out.back().colour, v.color))
            out.push_back({v.color, {v.pos.x, v.pos.y, v.pos.x, v.pos.y}});
        Box& r = out.back().bounds;
        r = {std::min(r.x0, v.pos.x), std::min(r.y0, v.pos.y), std::max(r.x1, v.pos.x),
             std::max(r.y1, v.pos.y)};
    }
    return out;
}

void expect_box(const Box& got, const Box& want) {
    EXPECT_NEAR(got.x0, want.x0, 0.01f);
    EXPECT_NEAR(got.y0, want.y0, 0.01f);
    EXPECT_NEAR(got.x1, want.x1, 0.01f);
    EXPECT_NEAR(got.y1, want.y1, 0.01f);
}

struct Batch {
    render::UI_Batch b;
    Batch() { render::ui_batch_reset(b, 1000, 1000); }
    ~Batch() { render::ui_batch_free(b); }
};

const uikit::Ui_Colours dark{true,
                             {0.1f, 0.1f, 0.1f, 1},
                             {0.9f, 0.9f, 0.9f, 1},
                             {0.2f, 0.5f, 0.9f, 1},
                             {0.3f, 0.3f, 0.3f, 1}};
const uikit::Ui_Colours light{
    false, {1, 1, 1, 1}, {0, 0, 0, 1}, {0.2f, 0.5f, 0.9f, 1}, {0.8f, 0.8f, 0.8f, 1}};

TEST(Paint, ShadowsAndPanel) {
    struct Case {
        const char* name;
        bool panel; // the panel backdrop, else a card's shadow
        const uikit::Ui_Colours* c;
        float scale;
        uint8_t first_alpha;  // of the first layer, packed
        float spreads[4];     // the layers' spreads as drawn
        float face_toward_fg; // the panel's face, mixed toward the foreground
    };
    const Case cases[] = {
        {"panel, dark", true, &dark, 1, 31, {2, 5, 8, 11}, 0.07f},
        {"panel, light", true, &light, 1, 13, {2, 5, 8, 11}, 0.035f},
        // Rounded spreads at a fractional scale; a card's are not rounded.
        {"panel, scale 1.5", true, &dark, 1.5f, 31, {3, 8, 12, 17}, 0.07f},
        {"card, dark, scale 1.5", false, &dark, 1.5f, 41, {3, 7.5f, 12, 16.5f}, 0},
        {"card, light", false, &light, 1, 20, {2, 5, 8, 11}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Batch t;
        if (k.panel) uikit::panel_shadow(t.b, *k.c, k.scale, 100, 100, 300, 200);
        else uikit::card_shadow_draw(t.b, *k.c, k.scale, {100, 100}, {300, 200}, 6);
        std::vector<Shape> s = shapes(t.b);
        ASSERT_EQ(s.size(), k.panel ? 6u : 4u);
        EXPECT_EQ(s[0].colour.a, k.first_alpha);
        for (int i = 0; i < 4; ++i) {
            float d = k.spreads[i];
            EXPECT_EQ(s[i].colour.r, 0);
            expect_box(s[i].bounds, {100 - d / 2, 100 - 0.2f * d, 300 + d / 2, 200 + d});
        }
        if (!k.panel) continue;
        // The outline over the whole panel, then the face inset by 2 scaled.
        EXPECT_TRUE(same(s[4].colour, render::ui_pack_color(k.c->border)));
        expect_box(s[4].bounds, {100, 100, 300, 200});
        float in = std::round(2 * k.scale);
        expect_box(s[5].bounds, {100 + in, 100 + in, 300 - in, 200 - in});
        EXPECT_TRUE(same(s[5].colour, render::ui_pack_color(uikit::mix(
                                          k.c->background, k.c->foreground, k.face_toward_fg))));
    }
}

struct Drawn_Text {
    std::string text;
    float x, y, size;
    UI_Color colour;
};

float stand_in_text(void* user, render::UI_Batch&, std::string_view text, float x, float y,
                    float size, UI_Color colour) {
    static_cast<std::vector<Drawn_Text>*>(user)->push_back({std::string(text), x, y, size, colour});
    return 7.0f * (float)text.size();
}
float stand_in_measure(void*, std::string_view text, float) { return 7.0f * (float)text.size(); }

TEST(Paint, Buttons) {
    struct Case {
        const char* name;
        bool primary;
        render::Vec2 pointer;
        UI_Color fill;
        float contrast; // of the label on the fill (the accent allows no more than about 5)
    };
    const UI_Color plain = uikit::mix(dark.foreground, dark.background, 0.9f);
    const UI_Color hovered = uikit::mix(dark.foreground, dark.background, 0.86f);
    const Case cases[] = {
        {"plain", false, {0, 0}, plain, 8},
        {"plain under the pointer", false, {150, 110}, hovered, 8},
        {"the right and bottom edges are outside", false, {200, 120}, plain, 8},
        {"primary", true, {0, 0}, dark.accent, 4.5f},
        {"primary keeps its fill under the pointer", true, {150, 110}, dark.accent, 4.5f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Batch t;
        std::vector<Drawn_Text> texts;
        uikit::Painter p{&t.b, dark, 1, k.pointer, stand_in_text, stand_in_measure, &texts};
        uikit::paint_button(p, "Open", k.primary, {100, 100}, {200, 120});
        std::vector<Shape> s = shapes(t.b);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_TRUE(same(s[0].colour, render::ui_pack_color(k.fill)));
        ASSERT_EQ(texts.size(), 1u);
        // 28 px of label centred in 100, its baseline 4 below the middle.
        EXPECT_EQ(texts[0].x, 136);
        EXPECT_EQ(texts[0].y, 114);
        EXPECT_EQ(texts[0].size, 12);
        EXPECT_GE(render::contrast_ratio(texts[0].colour, k.fill), k.contrast - 0.01f);
    }
    // A text colour too faint for its fill is raised toward white in twentieths of the way,
    // not by the finer halving, which stops short of the next twentieth.
    const uikit::Ui_Colours faint{true,
                                  {0.12f, 0.12f, 0.12f, 1},
                                  {0.5f, 0.5f, 0.5f, 1},
                                  {0.3f, 0.5f, 0.9f, 1},
                                  {0.3f, 0.3f, 0.3f, 1}};
    Batch t;
    std::vector<Drawn_Text> texts;
    uikit::Painter p{&t.b, faint, 1, {0, 0}, stand_in_text, stand_in_measure, &texts};
    uikit::paint_button(p, "Open", false, {100, 100}, {200, 120});
    ASSERT_EQ(texts.size(), 1u);
    const UI_Color fill = uikit::mix(faint.foreground, faint.background, 0.9f);
    const UI_Color ink = uikit::mix(faint.foreground, fill, 0.06f);
    const UI_Color stepped = render::contrast_fix(ink, fill, 8);
    ASSERT_FALSE(same(render::ui_pack_color(stepped),
                      render::ui_pack_color(render::contrast_fix_2(ink, fill, 8))));
    EXPECT_TRUE(same(render::ui_pack_color(texts[0].colour), render::ui_pack_color(stepped)));
}

TEST(Paint, ScrollFades) {
    struct Case {
        const char* name;
        float content, scroll;
        bool top, bottom;
        uint8_t top_alpha, bottom_alpha; // at the edges, packed
    };
    const Case cases[] = {
        {"content fits within half a pixel", 300.5f, 0, false, false, 0, 0},
        {"at the very top: only the bottom", 600, 0, false, true, 0, 255},
        {"one pixel down: a faint top", 600, 7, true, true, 128, 255},
        {"at the very bottom: only the top", 600, 300, true, false, 255, 0},
        {"near the bottom: a faint bottom", 600, 296.5f, true, true, 255, 64},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Batch t;
        uikit::scroll_fades(t.b, 1, {0, 100}, {200, 400}, k.content, k.scroll, {0, 0, 0, 1});
        // A band is one gradient rectangle: six vertices.
        ASSERT_EQ(t.b.verts.len, 6 * (int64_t)(k.top + k.bottom));
        int at = 0;
        if (k.top) {
            EXPECT_EQ(t.b.verts.data[0].pos.y, 100);
            EXPECT_EQ(t.b.verts.data[0].color.a, k.top_alpha);
            EXPECT_EQ(t.b.verts.data[2].pos.y, 114); // 14 deep, fading to nothing
            EXPECT_EQ(t.b.verts.data[2].color.a, 0);
            at = 6;
        }
        if (k.bottom) {
            EXPECT_EQ(t.b.verts.data[at].pos.y, 386);
            EXPECT_EQ(t.b.verts.data[at].color.a, 0);
            EXPECT_EQ(t.b.verts.data[at + 2].pos.y, 400);
            EXPECT_EQ(t.b.verts.data[at + 2].color.a, k.bottom_alpha);
        }
    }
    // A short viewport fades a third of its height.
    Batch t;
    uikit::scroll_fades(t.b, 2, {0, 0}, {100, 30}, 100, 50, {0, 0, 0, 1});
    ASSERT_EQ(t.b.verts.len, 12);
    EXPECT_EQ(t.b.verts.data[2].pos.y, 10);
}

TEST(Paint, LabelBoxPlace) {
    const Box target{100, 100, 140, 120}, none{};
    const Box bounds{0, 0, 400, 400};
    struct Case {
        const char* name;
        std::vector<Box> obstacles;
        Box avoid, bounds, target;
        Box want;
        uikit::Placed_By by;
    };
    const Case cases[] = {
        {"right of the target, with the most room",
         {},
         target,
         bounds,
         target,
         {144, 105, 174, 115},
         uikit::Placed_By::Side},
        {"an obstacle on the right: the left side",
         {{150, 100, 160, 120}},
         target,
         bounds,
         target,
         {66, 105, 96, 115},
         uikit::Placed_By::Side},
        {"pushed back over the target by the bounds: the other side",
         {},
         {350, 100, 390, 120},
         bounds,
         {350, 100, 390, 120},
         {316, 105, 346, 115},
         uikit::Placed_By::Side},
        // Without a rectangle to avoid: the free grid position nearest the target's centre
        // (steps of 4 from the bounds' corner).
        {"grid", {target}, none, bounds, target, {104, 120, 134, 130}, uikit::Placed_By::Grid},
        // Every free position lies beyond the reach (2 × 20 px): below the target anyway.
        {"nothing within reach",
         {{0, 0, 400, 170}},
         none,
         bounds,
         target,
         {105, 124, 135, 134},
         uikit::Placed_By::Fallback},
        {"every side blocked: the first blocked side",
         {{0, 0, 400, 400}},
         target,
         bounds,
         target,
         {144, 105, 174, 115},
         uikit::Placed_By::Fallback},
        {"bounds lower than the box: below, shrunk into them",
         {},
         none,
         {0, 0, 400, 8},
         {100, 0, 140, 6},
         {105, 0, 135, 8},
         uikit::Placed_By::Fallback},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        uikit::Placed p =
            uikit::label_box_place(k.obstacles, {30, 10}, k.target, k.avoid, k.bounds, 4);
        expect_box(p.box, k.want);
        EXPECT_EQ((int)p.by, (int)k.by);
    }
}

TEST(Paint, RoleColours) {
    EXPECT_EQ(uikit::role_colour_fixed(1).g, 0.55f);
    EXPECT_EQ(uikit::role_colour_fixed(10).r, 0.90f);
    for (int role : {-1, 11, 200}) EXPECT_EQ(uikit::role_colour_fixed(role).b, 1.0f);
}

} // namespace
