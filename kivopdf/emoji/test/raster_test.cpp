// The emoji canvas: flattening, the coverage rasteriser's fill rules and clipping, layer limits
// and the conversion to RGBA8.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "kivopdf/emoji/emoji.h"

using namespace emoji;

namespace {

void add_contour(Emoji_Outline& o, std::initializer_list<std::array<float, 3>> pts) {
    for (auto p : pts) {
        o.points.push_back({p[0], p[1]});
        o.on_curve.push_back(uint8_t(p[2]));
    }
    o.ends.push_back(int64_t(o.points.size()));
}

// Coverage of the outline on a w x h canvas.
std::vector<float> fill(const Emoji_Outline& o, int64_t w, int64_t h) {
    Emoji_Scratch s;
    scratch_begin(s, w, h);
    float* m = mask_push(s);
    flatten_contour(s, o);
    raster_fill(s, m);
    return std::vector<float>(m, m + w * h);
}

float sum(const std::vector<float>& v) {
    float t = 0;
    for (float x : v) t += x;
    return t;
}

} // namespace

TEST(EmojiRaster, FillRulesAndShapes) {
    struct Case {
        const char* name;
        Emoji_Outline outline;
        float area; // expected coverage sum
    };
    std::vector<Case> cases;
    {
        Emoji_Outline o; // clockwise (in y-down pixels) 10x10 square
        add_contour(o, {{{5, 5, 1}}, {{15, 5, 1}}, {{15, 15, 1}}, {{5, 15, 1}}});
        cases.push_back({"square", o, 100});
        Emoji_Outline hole = o; // a smaller square inside, drawn the other way, leaves a hole
        add_contour(hole, {{{8, 8, 1}}, {{8, 12, 1}}, {{12, 12, 1}}, {{12, 8, 1}}});
        cases.push_back({"square with a hole", hole, 84});
        Emoji_Outline twice = o; // two overlapping squares in the same direction: coverage 1
        add_contour(twice, {{{10, 10, 1}}, {{20, 10, 1}}, {{20, 20, 1}}, {{10, 20, 1}}});
        cases.push_back({"overlap counts once", twice, 175});
        Emoji_Outline circle; // four controls only: implied on-curve midpoints
        add_contour(circle, {{{26, 16, 0}}, {{16, 26, 0}}, {{6, 16, 0}}, {{16, 6, 0}}});
        // a 10x10 square between the implied points and four parabolic caps of 2/3 x 10 x 2.5
        // (the chords of five segments per cap lie inside the curve: 2.67 px² less)
        cases.push_back({"off-curve circle", circle, 100 + 4 * (2.0f / 3 * 10 * 2.5f) - 2.67f});
        Emoji_Outline point;
        add_contour(point, {{{5, 5, 1}}});
        cases.push_back({"single point", point, 0});
        Emoji_Outline left; // half outside the left side
        add_contour(left, {{{-10, 0, 1}}, {{10, 0, 1}}, {{10, 10, 1}}, {{-10, 10, 1}}});
        cases.push_back({"cut at the left", left, 100});
        Emoji_Outline right; // half outside the right side (canvas is 32 wide)
        add_contour(right, {{{22, 0, 1}}, {{42, 0, 1}}, {{42, 10, 1}}, {{22, 10, 1}}});
        cases.push_back({"cut at the right", right, 100});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> m = fill(c.outline, 32, 32);
        EXPECT_NEAR(sum(m), c.area, 0.5f);
        for (float v : m) ASSERT_LE(v, 1.0f);
    }
    // inside the left-cut square every visible pixel is fully covered
    std::vector<float> m = fill(cases[5].outline, 32, 32);
    EXPECT_FLOAT_EQ(m[5 * 32 + 0], 1);
    EXPECT_FLOAT_EQ(m[5 * 32 + 9], 1);
    EXPECT_FLOAT_EQ(m[5 * 32 + 10], 0);
    std::vector<float> hole = fill(cases[1].outline, 32, 32);
    EXPECT_FLOAT_EQ(hole[10 * 32 + 10], 0);
    EXPECT_FLOAT_EQ(hole[6 * 32 + 6], 1);
}

TEST(EmojiRaster, CurveSubdivision) {
    Emoji_Scratch s;
    scratch_begin(s, 8, 8);
    curve_edges(s, {0, 0}, {5, 5}, {10, 10}); // control on the line
    EXPECT_EQ(s.edges.size(), 1u);
    s.edges.clear();
    curve_edges(s, {0, 0}, {50000, 90000}, {100000, 0});
    EXPECT_EQ(s.edges.size(), 64u);
    EXPECT_FLOAT_EQ(s.edges.back().x1, 100000);
}

TEST(EmojiRaster, LayerLimitAndConversion) {
    Emoji_Scratch s;
    scratch_begin(s, 4, 2);
    for (int i = 0; i < scratch_slots; ++i) ASSERT_NE(layer_push(s), nullptr);
    EXPECT_EQ(s.error, 0);
    EXPECT_EQ(layer_push(s), nullptr);
    EXPECT_EQ(s.error, scratch_err_overflow);
    for (int i = 0; i < scratch_slots; ++i) ASSERT_NE(mask_push(s), nullptr);
    EXPECT_EQ(mask_push(s), nullptr);

    scratch_begin(s, 4, 1);
    Emoji_Layer* l = layer_push(s);
    ASSERT_TRUE(l);
    l->px[0] = {0.5f, 0, 0, 0.5f};                // linear red 0.5 at alpha 0.5
    l->px[1] = {0.001f, 0.001f, 0.001f, 0.0019f}; // below 1/512
    l->px[2] = {1, 1, 1, 1};
    l->px[3] = {0.2158f, 0.003035f, 0, 1}; // sRGB 128 and 10, opaque
    uint8_t out[16];
    layer_to_rgba8(s, *l, out);
    const uint8_t want[16] = {128, 0, 0, 128, 0, 0, 0, 0, 255, 255, 255, 255, 128, 10, 0, 255};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], want[i]) << "byte " << i;
}
