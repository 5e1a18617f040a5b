// Document pages drawn on the CPU: a table of display lists (fills, strokes, rectangles, axial
// and radial gradients, meshes, glyph runs, pictures, groups, knockout, clip chains, blend
// modes, a turned page, themes), each against its golden picture and against cairo drawing the
// same list (page_cairo.py, python3-cairo): within 2/255 on 99.5% of the pixels, the rest being
// edges, which the two rasterisers sample apart. Then the command walk's rules one by one.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/sysfont.h"
#include "render/soft/glyph_atlas.h"
#include "render/soft/page_prep.h"
#include "render/soft/renderer.h"
#include "render/soft/test/draw_support.h"
#include "render/soft/test/page_scene.h"
#include "test/support/scratch.h"

using namespace render;
using namespace page_test;

namespace {

constexpr int64_t W = page_case_width, H = page_case_height;
const char* font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// An unstarted renderer (textures written at once) with a distance-field atlas of DejaVu Sans.
struct Fixture {
    render_test::Font_File font{font_path};
    Renderer r;
    Sdf_Atlas* atlas = nullptr;
    Fixture() {
        if (font.font) atlas = sdf_atlas_new(r, font.font, 1024, 48, 6);
    }
    ~Fixture() {
        sdf_atlas_free(atlas);
        renderer_destroy(r);
    }
};

std::vector<uint32_t> read_raw(const std::string& path, int64_t n) {
    std::vector<uint32_t> px((size_t)n, 0);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(px.data()), n * 4);
    if (in.gcount() != n * 4) px.clear();
    return px;
}

// Pixels whose channels all lie within 2 of the reference's.
double share_close(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    int64_t close = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int worst = 0;
        for (int s = 0; s < 32; s += 8)
            worst = std::max(worst, std::abs((int)(a[i] >> s & 255) - (int)(b[i] >> s & 255)));
        close += worst <= 2;
    }
    return (double)close / (double)a.size();
}

} // namespace

TEST(PageDraw, TableAgainstGoldenAndCairo) {
    Fixture f;
    if (!f.atlas) GTEST_SKIP() << "DejaVu Sans is not installed";
    kivo_test::Temp_Dir dir;

    std::string args;
    std::vector<std::vector<uint32_t>> ours;
    for (const Page_Case& c : page_cases()) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.paper[2] = W, s.paper[3] = H;
        c.build(s, f.atlas);
        Page_GPU* page = scene_page(f.r, s);
        ASSERT_NE(page, nullptr);
        Page_View view = view_of(c.transform, W, H);
        view.theme = c.theme;
        ours.push_back(draw_page(f.r, page, view, W, H));
        page_gpu_destroy(f.r, page);
        // Over an opaque ground, as the window shows pages: the golden files hold no alpha.
        std::vector<uint32_t> shown = ours.back();
        for (uint32_t& p : shown) p = blend_pixel(0, unpack_pixel(p), 0xFF808080, 1);
        std::string why;
        const int diff =
            render_test::golden_difference(std::string("page_") + c.name, shown, W, H, why);
        EXPECT_GE(diff, 0) << why;
        EXPECT_LE(diff, 2); // the glyphs' gamma table uses pow
        if (c.theme.mode != Theme_Mode::None) continue;
        const std::string stem = dir.path + "/" + c.name;
        std::ofstream(stem + ".json") << scene_json(s, c.transform, W, H, stem);
        args += " " + stem + ".json " + stem + ".raw";
    }
    ASSERT_EQ(std::system(("/usr/bin/python3 test/page_cairo.py" + args).c_str()), 0);
    const std::span<const Page_Case> cases = page_cases();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        if (cases[i].theme.mode != Theme_Mode::None) continue;
        const std::vector<uint32_t> ref = read_raw(dir.path + "/" + cases[i].name + ".raw", W * H);
        ASSERT_EQ(ref.size(), ours[i].size());
        EXPECT_GE(share_close(ours[i], ref), 0.995);
    }
}

// ---- the command walk's rules ----

namespace {

constexpr uint32_t white = 0xFFFFFFFF, ground = 0xFF336699;

// A 100 x 100 page drawn at the identity into a 100 x 100 picture over `ground`, its paper
// left out unless asked for.
struct Small {
    Renderer r;
    Scene s;
    Small() { s.paper[2] = s.paper[3] = 100; }
    Page_View view(bool paper = false) {
        const double id[6] = {1, 0, 0, 1, 0, 0};
        Page_View v = view_of(id, 100, 100);
        v.no_paper = !paper;
        return v;
    }
    // The page, with `edit` applied to the prepared page first (what a list could hold that
    // the preparation would not make).
    template <class F>
    std::vector<uint32_t> draw(const Page_View& v, F&& edit, uint32_t under = ground) {
        Page_GPU* page = scene_page(r, s);
        if (!page) return {};
        edit(*page);
        std::vector<uint32_t> px = draw_page(r, page, v, 100, 100, under);
        page_gpu_destroy(r, page);
        return px;
    }
    std::vector<uint32_t> draw(const Page_View& v, uint32_t under = ground) {
        return draw(
            v, [](Page_GPU&) {}, under);
    }
};

// The rectangle of pixels unlike `under` (x0, y0, x1, y1); x0 > x1 when there are none.
std::array<int64_t, 4> changed(const std::vector<uint32_t>& px, uint32_t under = ground) {
    std::array<int64_t, 4> r{1000, 1000, -1000, -1000};
    for (int64_t y = 0; y < 100; ++y)
        for (int64_t x = 0; x < 100; ++x)
            if (px[(size_t)(y * 100 + x)] != under)
                r = {std::min(r[0], x), std::min(r[1], y), std::max(r[2], x + 1),
                     std::max(r[3], y + 1)};
    return r;
}

uint32_t at(const std::vector<uint32_t>& px, int x, int y) { return px[(size_t)(y * 100 + x)]; }

uint32_t packed(Color4 c) { return pack_pixel(c); }

} // namespace

TEST(PageDraw, CommandRectangles) {
    // A black rectangle over the whole page, its box and clips changed.
    struct Row {
        const char* what;
        double box[4];
        int clip; // -1, or 0: the clip node below
        double clip_rect[4];
        bool has_rect;
        double rect[4];
        std::array<int64_t, 4> want;
    } rows[] = {
        {"inverted box", {10, 10, 5, 5}, -1, {}, false, {}, {1000, 1000, -1000, -1000}},
        {"box of no width on a whole pixel",
         {10, 10, 10, 20},
         -1,
         {},
         false,
         {},
         {1000, 1000, -1000, -1000}},
        {"box of no width inside a pixel",
         {10.5, 10, 10.5, 20},
         -1,
         {},
         false,
         {},
         {10, 10, 11, 20}},
        {"box only", {20.2, 30.7, 60.1, 50}, -1, {}, false, {}, {20, 30, 61, 50}},
        {"clip rectangle to whole pixels",
         {0, 0, 100, 100},
         0,
         {0.4, 0.4, 9.6, 9.6},
         false,
         {},
         {0, 0, 10, 10}},
        {"clip and own rectangle",
         {0, 0, 100, 100},
         0,
         {10, 10, 80, 80},
         true,
         {30, 5, 90, 60},
         {30, 10, 80, 60}},
        {"own rectangle alone",
         {0, 0, 100, 100},
         -1,
         {},
         true,
         {40.6, 0, 50.4, 100},
         {41, 0, 50, 100}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Small t;
        if (row.clip >= 0) t.s.clip({}, false, -1, row.clip_rect);
        Op& op = t.s.rect(0, 0, 100, 100, solid(0, 0, 0));
        op.clip = row.clip;
        op.has_rect = row.has_rect;
        std::copy(row.rect, row.rect + 4, op.rect);
        const auto px = t.draw(
            t.view(), [&](Page_GPU& p) { std::copy(row.box, row.box + 4, p.soft->boxes.data); });
        EXPECT_EQ(changed(px), row.want);
    }
}

TEST(PageDraw, VisibleRange) {
    Small t;
    t.s.paper[2] = 200;
    t.s.rect(0, 0, 200, 100, solid(0, 0, 0));
    Page_View v = t.view();
    v.size[0] = 100, v.size[1] = 50;
    v.visible_min[0] = -3.7f, v.visible_min[1] = 0;
    v.visible_max[0] = 100.9f, v.visible_max[1] = 50;
    EXPECT_EQ(changed(t.draw(v)), (std::array<int64_t, 4>{0, 0, 100, 50}));
    v.visible_max[0] = NAN; // the whole width
    v.visible_min[1] = NAN; // from the top
    EXPECT_EQ(changed(t.draw(v)), (std::array<int64_t, 4>{0, 0, 100, 50}));
}

TEST(PageDraw, Groups) {
    struct Row {
        const char* what;
        float opacity;
        Blend blend;
        int x, y;
        uint32_t want; // 0: the pixel is left as the ground was
    } rows[] = {
        {"half opacity over white", 0.5f, Blend::Normal, 30, 30, 0xFF808080},
        {"full opacity copies", 1, Blend::Normal, 30, 30, 0xFF000000},
        // The square's corner lies in the group's rectangle (the disc's box) but holds nothing.
        {"transparent layer pixel, Normal", 0.5f, Blend::Normal, 11, 11, 0},
        {"transparent layer pixel, Replace", 1, Blend::Replace, 11, 11, 0},
        {"transparent layer pixel, Mask", 1, Blend::Mask, 11, 11, 0},
        {"Replace puts the layer's pixel", 0.5f, Blend::Replace, 30, 30, 0x80000000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Small t;
        t.s.group(row.opacity, (uint8_t)row.blend);
        t.s.fill({circle(30, 30, 20)}, solid(0, 0, 0));
        t.s.end();
        const auto px = t.draw(t.view(), white);
        EXPECT_EQ(at(px, row.x, row.y), row.want ? row.want : white);
    }
    // A translucent group over a coloured ground: every byte of its antialiased, gradient-painted
    // and translucent pixels is the same whether it is laid down without a mask or through a
    // clip path around it all (whose mask is 1 everywhere).
    for (float opacity : {0.6f, 0.05f, 0.999f}) {
        SCOPED_TRACE(opacity);
        std::vector<uint32_t> laid[2];
        for (int clipped = 0; clipped < 2; ++clipped) {
            Small t;
            const int around = t.s.clip({box(-10, -10, 110, 110)}, false);
            t.s.group(opacity, (uint8_t)Blend::Normal, false, clipped ? around : -1);
            t.s.fill(
                {circle(40, 40, 27.3f)},
                linear(10, 0, 70, 0, stops({{0, {1, 0.2f, 0.1f, 1}}, {1, {0.1f, 0.3f, 1, 0.4f}}})));
            t.s.fill({star(60, 55, 30, 12, 7)}, solid(0.2f, 0.9f, 0.4f, 0.7f));
            t.s.end();
            laid[clipped] = t.draw(t.view());
        }
        EXPECT_EQ(laid[0], laid[1]);
        EXPECT_NE(at(laid[0], 40, 40), ground);
    }
    Small empty;
    empty.s.group(0.5f, (uint8_t)Blend::Replace);
    empty.s.end();
    EXPECT_EQ(changed(empty.draw(empty.view())),
              (std::array<int64_t, 4>{1000, 1000, -1000, -1000}));
}

TEST(PageDraw, KnockoutGroupReplacesWithin) {
    // Two translucent discs in a knockout group: where they overlap only the second shows.
    Small t, second;
    t.s.group(1, 0, true);
    t.s.fill({circle(40, 50, 30)}, solid(1, 0, 0, 0.5f));
    t.s.fill({circle(60, 50, 30)}, solid(0, 0, 1, 0.5f));
    t.s.end();
    second.s.fill({circle(60, 50, 30)}, solid(0, 0, 1, 0.5f));
    const auto both = t.draw(t.view(), white), alone = second.draw(second.view(), white);
    EXPECT_EQ(at(both, 50, 50), at(alone, 50, 50));
    EXPECT_EQ(at(both, 70, 50), at(alone, 70, 50));
    EXPECT_NE(at(both, 20, 50), white); // the first where the second is not
}

TEST(PageDraw, InvertedThemeTurnsBlendModes) {
    const Page_Theme invert{Theme_Mode::Invert, {0.1f, 0.1f, 0.1f}, {0.9f, 0.9f, 0.85f}, 0};
    const Color4 under{0.2f, 0.5f, 0.7f, 1}, over{0.9f, 0.6f, 0.1f, 1};
    struct Row {
        Blend stored, drawn;
    } rows[] = {{Blend::Multiply, Blend::Screen},
                {Blend::Screen, Blend::Multiply},
                {Blend::Darken, Blend::Lighten},
                {Blend::Lighten, Blend::Darken},
                {Blend::Normal, Blend::Normal}};
    for (const Row& row : rows) {
        SCOPED_TRACE((int)row.stored);
        Small t;
        t.s.rect(0, 0, 100, 100, solid(under.r, under.g, under.b));
        t.s.fill({box(20, 20, 80, 80)}, solid(over.r, over.g, over.b), false, (uint8_t)row.stored);
        Page_View v = t.view();
        v.theme = invert;
        const auto px = t.draw(v);
        // The theme's colours in the steps the pixels hold them.
        Page_Theme steps = invert;
        for (int i = 0; i < 3; ++i) {
            steps.paper[i] = (float)(int)(invert.paper[i] * 255 + 0.5f) / 255;
            steps.ink[i] = (float)(int)(invert.ink[i] * 255 + 0.5f) / 255;
        }
        const uint32_t d = packed(theme_apply(&steps, under));
        EXPECT_EQ(at(px, 5, 5), d);
        EXPECT_EQ(at(px, 50, 50), blend_pixel((uint8_t)row.drawn, theme_apply(&steps, over), d, 1));
    }
    // A picture keeps its own colours, and with them Screen and Lighten, unless it is tinted
    // or follows the theme: then it turns as vector art does.
    for (bool follows : {false, true}) {
        SCOPED_TRACE(follows);
        std::vector<uint32_t> drawn[2];
        for (int k = 0; k < 2; ++k) {
            Small t;
            t.s.rect(0, 0, 100, 100, solid(under.r, under.g, under.b));
            t.s.pictures.push_back(picture(16, 16));
            t.s.pictures.back().themed = follows;
            t.s.image(0, 20, 20, 84, 84).blend = (uint8_t)(k ? Blend::Screen : Blend::Multiply);
            Page_View v = t.view();
            v.theme = invert;
            drawn[k] = t.draw(v);
        }
        // Multiply always becomes Screen: the two agree exactly when Screen stays Screen.
        EXPECT_EQ(drawn[0] == drawn[1], !follows);
    }
}

TEST(PageDraw, CommandOutsideTheTheme) {
    const Page_Theme map{Theme_Mode::Map, {0.1f, 0.15f, 0.2f}, {0.95f, 0.9f, 0.8f}, 0};
    Small t;
    t.s.rect(0, 0, 50, 100, solid(0.8f, 0.2f, 0.3f)).no_theme = true;
    t.s.rect(50, 0, 100, 100, solid(0.8f, 0.2f, 0.3f));
    Page_View v = t.view();
    v.theme = map;
    const auto px = t.draw(v);
    EXPECT_EQ(at(px, 10, 10), packed({0.8f, 0.2f, 0.3f, 1}));
    EXPECT_NE(at(px, 60, 10), packed({0.8f, 0.2f, 0.3f, 1}));
}

TEST(PageDraw, PartialTrianglesAndGlyphs) {
    Fixture f;
    const Poly tri7 = {{10, 10}, {50, 10}, {10, 50}, {60, 60}, {90, 60}, {60, 90}, {5, 95}};
    // The points three at a time; a trailing point is left; fewer than three draw nothing.
    auto stroke_of = [](const Poly& points) {
        Small t;
        Op op{Op::Stroke};
        op.triangles = points;
        op.paint = solid(0, 0, 0);
        t.s.ops.push_back(op);
        return t.draw(t.view());
    };
    EXPECT_EQ(stroke_of(tri7), stroke_of(Poly(tri7.begin(), tri7.begin() + 6)));
    EXPECT_NE(stroke_of(Poly(tri7.begin(), tri7.begin() + 6)),
              stroke_of(Poly(tri7.begin(), tri7.begin() + 3)));
    EXPECT_EQ(changed(stroke_of(Poly(tri7.begin(), tri7.begin() + 2)))[0], 1000);
    if (!f.atlas) GTEST_SKIP() << "DejaVu Sans is not installed";
    // Six vertices a glyph: 11 draw one, 5 none.
    auto glyphs_of = [&](uint32_t count) {
        Scene s;
        s.paper[2] = s.paper[3] = 100;
        s.text(f.atlas, 0, 10, 70, 48, "ab", UI_Rgba8{0, 0, 0, 255});
        Page_GPU* page = scene_page(f.r, s);
        page->geometry.cmds[0].count = count;
        const double id[6] = {1, 0, 0, 1, 0, 0};
        Page_View v = view_of(id, 100, 100);
        v.no_paper = true;
        std::vector<uint32_t> px = draw_page(f.r, page, v, 100, 100, ground);
        page_gpu_destroy(f.r, page);
        return px;
    };
    EXPECT_EQ(glyphs_of(11), glyphs_of(6));
    EXPECT_NE(glyphs_of(6), glyphs_of(12));
    EXPECT_EQ(changed(glyphs_of(5))[0], 1000);
}

TEST(PageDraw, Paper) {
    Small t;
    t.s.rect(40, 40, 60, 60, solid(0, 0, 0));
    // Without paper the ground stays around the commands.
    EXPECT_EQ(changed(t.draw(t.view(false))), (std::array<int64_t, 4>{40, 40, 60, 60}));
    // With theme None the paper is white whatever the theme's paper says.
    Page_View v = t.view(true);
    v.theme.paper[0] = 0.2f, v.theme.paper[1] = v.theme.paper[2] = 0.1f;
    EXPECT_EQ(at(t.draw(v), 5, 5), white);
    v.theme.mode = Theme_Mode::Map;
    EXPECT_EQ(at(t.draw(v), 5, 5), packed({0.2f, 0.1f, 0.1f, 1}));
}

TEST(PageDraw, GradientParameters) {
    const std::vector<Gradient_Stop> black_white = {{0, {0, 0, 0, 1}}, {1, {1, 1, 1, 1}}};
    struct Row {
        const char* what;
        Paint paint;
        bool extend;
        int x, y;
        int want; // the red byte; -1: left as the ground was
    } rows[] = {
        {"axial at 50.5 of 100", linear(0, 0, 100, 0, black_white), false, 50, 5, 129},
        {"axial before its start", linear(10, 0, 100, 0, black_white), false, 5, 5, -1},
        {"axial after its end", linear(0, 0, 50, 0, black_white), false, 60, 5, -1},
        {"axial before its start, extended", linear(10, 0, 100, 0, black_white), true, 5, 5, 0},
        {"axial after its end, extended", linear(0, 0, 50, 0, black_white), true, 60, 5, 255},
        {"axial of one point", linear(30, 30, 30, 30, black_white), false, 80, 80, 0},
        {"axial at its end exactly", linear(0, 0, 99.5f, 0, black_white), false, 99, 5, 255},
        {"concentric, 5 of 10", radial(50.5f, 50.5f, 0, 50.5f, 50.5f, 10, black_white), false, 55,
         50, 128},
        {"linear in s, (5, 0)", radial(50.5f, 50.5f, 0, 60.5f, 50.5f, 10, black_white), false, 55,
         50, 64},
        {"linear in s, on x = 0", radial(50.5f, 50.5f, 0, 60.5f, 50.5f, 10, black_white), false, 50,
         45, -1},
        {"no solution", radial(50.5f, 50.5f, 5, 60.5f, 50.5f, 5, black_white), true, 55, 70, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Small t;
        Paint p = row.paint;
        p.extend_start = p.extend_end = row.extend;
        t.s.rect(0, 0, 100, 100, p);
        const uint32_t got = at(t.draw(t.view()), row.x, row.y);
        if (row.want < 0) EXPECT_EQ(got, ground);
        else EXPECT_EQ((int)(got >> 16 & 255), row.want);
    }
    // A ramp entry's alpha times the opacity: 128/255 x 0.5 of black over white.
    Small t;
    Paint p = linear(0, 0, 100, 0, {{0, {0, 0, 0, 128 / 255.0f}}});
    p.opacity = 0.5f;
    t.s.rect(0, 0, 100, 100, p);
    const float a = 128 / 255.0f * 0.5f;
    EXPECT_EQ(at(t.draw(t.view(), white), 50, 50), packed({1 - a, 1 - a, 1 - a, 1}));
}

TEST(PageDraw, MeshInsideItsPath) {
    // A path over the left half of pixel (10, 10): half the mesh's black over white there.
    Small t;
    Op& m = t.s.mesh({vertex(0, 0, 0, 0, 0), vertex(100, 0, 0, 0, 0), vertex(0, 100, 0, 0, 0)});
    m.paths = {box(10, 10, 10.5f, 11)};
    const auto px = t.draw(t.view(), white);
    EXPECT_EQ(at(px, 10, 10), 0xFF808080);
    EXPECT_EQ(changed(px, white), (std::array<int64_t, 4>{10, 10, 11, 11}));
}

namespace {

// A page's drawing context over a w x h target at the identity, as a tile's draw makes it.
Page_Draw context_for(Renderer& r, const Page_GPU* page, std::vector<uint32_t>& px) {
    Page_Draw ctx{};
    ctx.renderer = &r;
    ctx.page = page;
    const double id[6] = {1, 0, 0, 1, 0, 0};
    std::copy(id, id + 6, ctx.transform);
    std::copy(id, id + 6, ctx.inverse);
    ctx.target = Pixel_Target{px.data(), 100, 0, 0, 100, 100};
    ctx.clip = target_rect(ctx.target);
    ctx.scratch = soft_scratch();
    ctx.scratch->mask_clip = -1;
    return ctx;
}

} // namespace

TEST(PageDraw, ClipMasks) {
    Small t;
    const int disc = t.s.clip({circle(40, 50, 30)}, false);
    const int square = t.s.clip({box(30.5f, 20.5f, 90.5f, 80.5f)}, false);
    const int both = t.s.clip({box(30.5f, 20.5f, 90.5f, 80.5f)}, false, disc);
    const double r[4] = {0, 0, 60, 100};
    const int rect_only = t.s.clip({}, false, disc, r);
    t.s.rect(0, 0, 100, 100, solid(0, 0, 0));
    Page_GPU* page = scene_page(t.r, t.s);
    ASSERT_NE(page, nullptr);
    std::vector<uint32_t> px(10000, 0);
    Page_Draw ctx = context_for(t.r, page, px);
    auto mask_of = [&](int clip) {
        EXPECT_TRUE(group_clip_mask(ctx, clip));
        return std::vector<float>(ctx.scratch->clip_mask.data, ctx.scratch->clip_mask.data + 10000);
    };
    const std::vector<float> a = mask_of(disc), b = mask_of(square), ab = mask_of(both);
    int64_t partial = 0;
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(ab[(size_t)i], a[(size_t)i] * b[(size_t)i]) << i;
        partial += ab[(size_t)i] > 0 && ab[(size_t)i] < 1;
    }
    EXPECT_GT(partial, 20);             // smooth edges
    EXPECT_EQ(ab[50 * 100 + 20], 0.0f); // outside the square
    EXPECT_EQ(ab[50 * 100 + 80], 0.0f); // outside the disc
    EXPECT_EQ(ab[50 * 100 + 50], 1.0f);
    // A node of a rectangle only leaves its parent's mask (the rectangle cuts pixels apart).
    EXPECT_EQ(mask_of(rect_only), a);
    // The same clip again is not built again.
    ctx.scratch->clip_mask.data[0] = 0.25f;
    EXPECT_TRUE(group_clip_mask(ctx, rect_only));
    EXPECT_EQ(ctx.scratch->clip_mask.data[0], 0.25f);
    // A node that would add a path and has none hides everything.
    page->geometry.clips[rect_only].rect_only = false;
    ctx.scratch->mask_clip = -1;
    for (float v : mask_of(rect_only)) ASSERT_EQ(v, 0.0f);
    page_gpu_destroy(t.r, page);
}

TEST(PageDraw, RectangleFills) {
    struct Row {
        const char* what;
        Vec2 corners[4];
        bool snap;
        std::array<int64_t, 4> want;
        int x, y;
        uint32_t pixel;
    } rows[] = {
        {"snapped to whole pixels",
         {{1.5f, 2.5f}, {11.9f, 2.5f}, {11.9f, 23.1f}, {1.5f, 23.1f}},
         true,
         {2, 3, 12, 23},
         2,
         3,
         0xFF000000},
        {"too thin to snap",
         {{0, 0}, {10, 0}, {10, 0.5f}, {0, 0.5f}},
         true,
         {0, 0, 10, 1},
         5,
         0,
         0xFF808080},
        {"unsnapped",
         {{1.5f, 2.5f}, {11.5f, 2.5f}, {11.5f, 23}, {1.5f, 23}},
         false,
         {1, 2, 12, 23},
         1,
         10,
         0xFF808080},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Small t;
        Page_GPU* page = scene_page(t.r, t.s);
        std::vector<uint32_t> px(10000, white);
        Page_Draw ctx = context_for(t.r, page, px);
        rect_fill(ctx, row.corners, ctx.clip, 0, -1, row.snap, Color4{0, 0, 0, 1});
        EXPECT_EQ(changed(px, white), row.want);
        EXPECT_EQ(at(px, row.x, row.y), row.pixel);
        page_gpu_destroy(t.r, page);
    }
    // A square turned by 30 degrees goes through the accumulator: smooth edges.
    Small t;
    const Vec2 turned[4] = {{50, 20}, {76, 35}, {61, 61}, {35, 46}};
    t.s.quad(turned, solid(0, 0, 0));
    const auto px = t.draw(t.view(), white);
    int64_t partial = 0;
    for (uint32_t p : px) partial += p != white && p != 0xFF000000;
    EXPECT_GT(partial, 40);
}

TEST(PageDraw, GroupUnderEmptyClipCostsNothing) {
    // A clip whose rectangle holds no pixel: the group gets no layer, and its members (under the
    // same clip, as the preparation makes a group's members) draw nothing, touching neither the
    // accumulator nor the clip mask.
    Small t;
    const double none[4] = {40, 40, 40, 60};
    const int empty = t.s.clip({circle(50, 50, 40)}, false, -1, none);
    t.s.group(0.5f, 0, false, empty);
    for (int i = 0; i < 50; ++i) t.s.fill({star(50, 50, 45, 20, 9)}, solid(0, 0, 0)).clip = empty;
    t.s.end();
    Small before;
    before.s.fill({circle(50, 50, 10, 7)}, solid(0, 0, 0));
    before.draw(before.view()); // leaves its 7 edges in this thread's accumulator
    Soft_Scratch* s = soft_scratch();
    const int64_t edges = s->acc.edges.len;
    ASSERT_EQ(edges, 7);
    EXPECT_EQ(changed(t.draw(t.view())), (std::array<int64_t, 4>{1000, 1000, -1000, -1000}));
    EXPECT_EQ(s->acc.edges.len, edges);
    EXPECT_EQ(s->mask_clip, -1);
    // Members with no clip of their own are the group's all the same: they are passed over
    // with it, not drawn onto the page outside the group's clip and opacity. Likewise a group
    // that its own rectangle leaves empty, and one under rectangles that do not meet.
    const double beside[4] = {60, 0, 100, 100}, left[4] = {0, 0, 30, 100};
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        Small u;
        const int outer = u.s.clip({}, false, -1, left);
        const int clip = way == 0   ? u.s.clip({circle(50, 50, 40)}, false, -1, none)
                         : way == 1 ? -1
                                    : u.s.clip({}, false, outer, beside);
        Op& group = u.s.group(0.5f, 0, false, clip);
        if (way == 1) group.has_rect = true, std::copy(none, none + 4, group.rect);
        u.s.fill({star(50, 50, 45, 20, 9)}, solid(0, 0, 0));
        u.s.end();
        EXPECT_EQ(changed(u.draw(u.view())), (std::array<int64_t, 4>{1000, 1000, -1000, -1000}));
    }
}

TEST(PageDraw, DisjointClipRectanglesHoldNothing) {
    // A chain whose rectangles do not meet (side by side, one above the other, or a command's
    // own rectangle beside its chain's) clips everything away, paths or not: the gap between
    // them is not drawn either.
    struct Row {
        const char* what;
        double outer[4], inner[4];
        bool path; // the inner node has a path of its own
        bool own;  // the inner rectangle is the command's, not a node's
    } rows[] = {
        {"side by side", {0, 0, 30, 100}, {60, 0, 100, 100}, false, false},
        {"one above the other", {0, 0, 100, 30}, {0, 60, 100, 100}, false, false},
        {"with a path", {0, 0, 30, 100}, {60, 0, 100, 100}, true, false},
        {"the command's own", {0, 0, 30, 100}, {60, 0, 100, 100}, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Small t;
        const int outer = t.s.clip({}, false, -1, row.outer);
        const int inner = row.own    ? outer
                          : row.path ? t.s.clip({box(0, 0, 100, 100)}, false, outer, row.inner)
                                     : t.s.clip({}, false, outer, row.inner);
        t.s.fill({box(0, 0, 100, 100)}, solid(0, 0, 0)).clip = inner;
        t.s.group(0.5f, 0, false, inner);
        t.s.fill({circle(50, 50, 45)}, solid(0, 0, 0)).clip = inner;
        t.s.end();
        if (row.own)
            for (Op& op : t.s.ops) op.has_rect = true, std::copy(row.inner, row.inner + 4, op.rect);
        EXPECT_EQ(changed(t.draw(t.view())), (std::array<int64_t, 4>{1000, 1000, -1000, -1000}));
    }
}

TEST(PageDraw, TraceLinesForTheTracePixel) {
    // A page draw starts at the device origin, so only a walk over a target reaching left of and
    // above it (made here by hand) meets the trace pixel (-1, -1): its command is written up.
    Small t;
    t.s.fill({box(-10, -10, 10, 10)}, solid(1, 0, 0));
    t.s.rect(50, 50, 60, 60, solid(0, 0, 1)); // elsewhere: no lines
    Page_GPU* page = scene_page(t.r, t.s);
    std::vector<uint32_t> px(100 * 100, 0);
    Page_Draw ctx = context_for(t.r, page, px);
    ctx.target.x = ctx.target.y = -4;
    ctx.clip = target_rect(ctx.target);
    testing::internal::CaptureStderr();
    soft_group(ctx, 0, page->geometry.cmds.len);
    const std::string err = testing::internal::GetCapturedStderr();
    page_gpu_destroy(t.r, page);
    EXPECT_EQ(err, "cmd 0 Fill blend Normal color [1 0 0 1] clip -1 leaf -1 eo false: 00000000 -> "
                   "ffff0000\n   first 0 count 1 bbox [-10 -10 10 10]\n");
}

TEST(PagePrep, RefusesWhatLiesOutsideItsArrays) {
    Renderer r;
    const double paper[4] = {0, 0, 100, 100};
    Page_Prep* p = page_prep_new(r, paper);
    ASSERT_NE(p, nullptr);
    const Poly tri = {{0, 0}, {10, 0}, {0, 10}};
    const uint32_t path = page_path(p, tri.data(), 3);
    const Vec2 square[4] = {{0, 0}, {9, 0}, {9, 9}, {0, 9}};
    const uint32_t corners = page_quad(p, square);
    const UI_Vertex mesh[3] = {vertex(0, 0, 0, 0, 0), vertex(9, 0, 0, 0, 0), vertex(0, 9, 0, 0, 0)};
    const uint32_t m = page_mesh(p, mesh, 3);
    const int32_t clip = page_clip(p, -1, path, 1, false, nullptr);
    EXPECT_EQ(page_clip(p, 5, path, 1, false, nullptr), -1);  // no such parent
    EXPECT_EQ(page_clip(p, -1, path, 9, false, nullptr), -1); // paths past the end
    auto cmd = [](Cmd_Kind k, uint32_t first, uint32_t count) {
        Cmd c;
        c.kind = k, c.first = first, c.count = count;
        return c;
    };
    struct Row {
        const char* what;
        Cmd c;
        bool ok;
    } rows[] = {
        {"a fill", cmd(Cmd_Kind::Fill, path, 1), true},
        {"a fill of paths past the end", cmd(Cmd_Kind::Fill, path, 2), false},
        {"a stroke of points past the end", cmd(Cmd_Kind::Stroke, 0, 1000), false},
        {"a mesh", cmd(Cmd_Kind::Mesh, m, 3), true},
        {"a mesh past its vertices", cmd(Cmd_Kind::Mesh, m + 1, 3), false},
        {"glyphs there are none of", cmd(Cmd_Kind::Glyphs, 0, 6), false},
        {"a picture's rectangle missing", cmd(Cmd_Kind::Image, 0, 6), false},
        {"a group's end made by hand", cmd(Cmd_Kind::Group_End, 0, 0), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(page_cmd(p, row.c), row.ok);
    }
    Cmd c = cmd(Cmd_Kind::Rect_Fill, 0, 0);
    c.corners = corners;
    c.clip = clip;
    EXPECT_TRUE(page_cmd(p, c));
    c.clip = clip + 1;
    EXPECT_FALSE(page_cmd(p, c)); // no such clip
    c.corners = 1000;
    c.clip = -1;
    EXPECT_FALSE(page_cmd(p, c));
    // Groups nest as deep as drawing may recurse; an end needs its begin.
    EXPECT_FALSE(page_group_end(p));
    int depth = 0;
    while (page_group_begin(p, Cmd{})) ++depth;
    EXPECT_EQ(depth, page_group_depth_max);
    Page_GPU* page = page_prep_finish(p); // the open groups are closed
    ASSERT_NE(page, nullptr);
    const Geometry& g = page->geometry;
    EXPECT_EQ(g.cmds[g.cmds.len - 1].kind, Cmd_Kind::Group_End);
    EXPECT_EQ(page->soft->boxes.len, 4 * g.cmds.len);
    page_gpu_destroy(r, page);
}

TEST(PagePrep, BorrowersAndTeardown) {
    {
        Renderer r; // none: the wait ends at once
        testing::internal::CaptureStderr();
        EXPECT_TRUE(teardown_wait(r, 5'000'000'000));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // Closed: a new borrower backs off, and no page preparation starts.
        EXPECT_FALSE(renderer_hold(r));
        EXPECT_EQ(r.holders.load(), 0);
        const double paper[4] = {0, 0, 10, 10};
        EXPECT_EQ(page_prep_new(r, paper), nullptr);
    }
    {
        Renderer r; // a preparation that lets go after 30 ms: waited for, nothing printed
        const double paper[4] = {0, 0, 10, 10};
        Page_Prep* p = page_prep_new(r, paper);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(r.holders.load(), 1);
        // The clock starts before the thread: under load the thread's sleep may
        // be well under way by the time this thread runs again.
        const int64_t t0 = base::monotonic_ns();
        std::thread later([p] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            page_prep_free(p);
        });
        testing::internal::CaptureStderr();
        EXPECT_TRUE(teardown_wait(r, 5'000'000'000));
        EXPECT_GE(base::monotonic_ns() - t0, 25'000'000);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        later.join();
    }
    {
        Renderer r; // one that never lets go: the wait ends and says so
        ASSERT_TRUE(renderer_hold(r));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(teardown_wait(r, 20'000'000));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "render: torn down while 1 thread(s) still held it\n");
        renderer_let_go(r);
    }
}
