// Document pages drawn on the CPU: a table of display lists (fills, strokes, rectangles, axial
// and radial gradients, meshes, glyph runs, pictures, groups, knockout, clip chains, blend
// modes, a turned page, themes), each against its golden picture and against cairo drawing the
// same list (page_cairo.py, python3-cairo): within 2/255 on 99.5% of the pixels, the rest being
// edges, which the two rasterisers sample apart. Then the command walk's rules one by one.
#include <gtest/gtest.h>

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

constexpr int64_t W = 640, H = 480;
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

std::vector<Gradient_Stop> stops(std::initializer_list<Gradient_Stop> s) { return s; }

// A smooth picture: a colour ramp with a soft disc, premultiplied.
Picture picture(int64_t w, int64_t h) {
    Picture p;
    p.width = w, p.height = h;
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            const double d = std::hypot(x - w / 2.0, y - h / 2.0) / (w / 2.0);
            const double a = std::clamp(1.3 - d, 0.35, 1.0);
            const uint32_t r = (uint32_t)(255 * a * x / (w - 1)),
                           g = (uint32_t)(255 * a * y / (h - 1));
            const uint32_t b = (uint32_t)(200 * a), al = (uint32_t)(255 * a + 0.5);
            p.pixels.push_back(al << 24 | r << 16 | g << 8 | b);
        }
    return p;
}

// Colour bars under the blend and group cases.
void bars(Scene& s) {
    const float c[6][3] = {{0.9f, 0.2f, 0.2f},   {0.2f, 0.8f, 0.3f}, {0.2f, 0.4f, 0.9f},
                           {0.95f, 0.85f, 0.2f}, {0.1f, 0.1f, 0.1f}, {0.6f, 0.6f, 0.6f}};
    for (int i = 0; i < 6; ++i)
        s.rect(20 + 100.0f * i, 20, 120 + 100.0f * i, 460, solid(c[i][0], c[i][1], c[i][2]));
}

struct Case {
    const char* name;
    void (*build)(Scene& s, Fixture& f);
    double transform[6] = {1, 0, 0, 1, 0, 0};
    Page_Theme theme{}; // cairo has no page themes: those cases have their golden pictures only
};

// A page under a theme: text, a picture, shapes in Multiply and Screen, one left untouched.
void themed(Scene& s, Fixture& f) {
    bars(s);
    s.text(f.atlas, 0, 40, 120, 80, "Ink", UI_Rgba8{0, 0, 0, 255});
    s.fill({circle(200, 300, 110)}, solid(0.9f, 0.3f, 0.2f), false, (uint8_t)Blend::Multiply);
    s.fill({circle(420, 300, 110)}, solid(0.2f, 0.6f, 0.9f), false, (uint8_t)Blend::Screen);
    s.rect(460, 60, 600, 160, solid(0.95f, 0.8f, 0.1f)).no_theme = true;
    s.pictures.push_back(picture(48, 32));
    s.pictures.back().themed = true;
    s.image(0, 260, 60, 404, 156);
}

const Case cases[] = {
    {"fills",
     [](Scene& s, Fixture&) {
         s.fill({star(170, 170, 140, 55, 5)}, solid(0.85f, 0.2f, 0.15f), true);
         s.fill({star(450, 200, 150, 60, 7)}, solid(0.15f, 0.3f, 0.8f), false);
         s.fill({circle(330, 340, 110), circle(330, 340, 60)}, solid(0.1f, 0.7f, 0.3f, 0.6f), true);
     }},
    {"strokes",
     [](Scene& s, Fixture&) {
         s.stroke({{40, 400}, {140, 120}, {240, 400}, {340, 120}, {440, 400}}, false, 18,
                  solid(0.2f, 0.2f, 0.25f), 1, 1);
         s.stroke(box(80, 80, 560, 300), true, 10, solid(0.9f, 0.4f, 0.1f, 0.7f), 0, 0);
         s.stroke(circle(500, 360, 80), true, 6, solid(0.1f, 0.5f, 0.9f), 0, 2);
     }},
    {"rects",
     [](Scene& s, Fixture&) {
         for (int i = 0; i < 4; ++i)
             for (int j = 0; j < 3; ++j)
                 s.rect(30 + 140.0f * i, 30 + 130.0f * j, 130 + 140.0f * i, 130 + 130.0f * j,
                        solid(0.2f + 0.2f * i, 0.9f - 0.3f * j, 0.5f));
         s.rect(20, 200, 620, 200.5f, solid(0, 0, 0));
         s.rect(100.25f, 90.5f, 540.75f, 150.5f, solid(0.3f, 0.1f, 0.6f, 0.5f));
         const Vec2 turned[4] = {{320, 250}, {470, 330}, {400, 460}, {250, 380}};
         s.quad(turned, solid(0.95f, 0.75f, 0.1f));
     }},
    {"linear",
     [](Scene& s, Fixture&) {
         s.rect(20, 20, 620, 140,
                linear(60, 0, 580, 0,
                       stops({{0, {0.9f, 0.1f, 0.1f, 1}},
                              {0.5f, {1, 0.9f, 0.2f, 1}},
                              {1, {0.1f, 0.3f, 0.9f, 1}}})));
         Paint bare = linear(80, 200, 300, 420, stops({{0, {0, 0, 0, 1}}, {1, {1, 1, 1, 1}}}));
         bare.extend_start = bare.extend_end = false;
         s.fill({star(190, 310, 150, 70, 6)}, bare);
         // Turned by the gradient's own matrix, half transparent.
         Paint turned =
             linear(0, 0, 100, 0, stops({{0, {0.1f, 0.6f, 0.2f, 1}}, {1, {0.9f, 0.2f, 0.8f, 1}}}));
         const double m[6] = {0.8, 0.8, -0.8, 0.8, 420, 180};
         std::copy(m, m + 6, turned.matrix);
         turned.opacity = 0.75f;
         s.fill({circle(480, 330, 130)}, turned);
     }},
    {"radial",
     [](Scene& s, Fixture&) {
         s.fill({circle(160, 160, 130)}, radial(160, 160, 0, 160, 160, 130,
                                                stops({{0, {1, 1, 0.8f, 1}},
                                                       {0.6f, {0.9f, 0.4f, 0.1f, 1}},
                                                       {1, {0.3f, 0, 0.2f, 1}}})));
         s.rect(330, 30, 620, 300,
                radial(430, 130, 10, 480, 170, 150,
                       stops({{0, {0.1f, 0.2f, 0.9f, 1}}, {1, {0.9f, 0.9f, 1, 1}}})));
         Paint cone = radial(120, 380, 20, 300, 380, 60,
                             stops({{0, {0.9f, 0.1f, 0.5f, 1}}, {1, {0.2f, 0.9f, 0.6f, 1}}}));
         cone.extend_start = cone.extend_end = false;
         s.rect(20, 310, 620, 460, cone);
     }},
    {"gradient_strokes",
     [](Scene& s, Fixture&) {
         s.stroke(
             {{40, 80}, {600, 80}, {320, 420}}, true, 28,
             linear(40, 0, 600, 0, stops({{0, {0.9f, 0.2f, 0.1f, 1}}, {1, {0.1f, 0.2f, 0.9f, 1}}})),
             1, 1);
         Paint p = radial(320, 250, 0, 320, 250, 120,
                          stops({{0, {1, 1, 1, 1}}, {1, {0.1f, 0.5f, 0.3f, 1}}}));
         p.opacity = 0.7f;
         s.rect(200, 160, 440, 340, p);
     }},
    {"meshes",
     [](Scene& s, Fixture&) {
         s.mesh({vertex(30, 30, 255, 0, 0), vertex(330, 40, 0, 255, 0), vertex(60, 300, 0, 0, 255),
                 vertex(330, 40, 0, 255, 0), vertex(320, 290, 255, 255, 0),
                 vertex(60, 300, 0, 0, 255)});
         Op& m = s.mesh({vertex(340, 200, 20, 20, 20), vertex(640, 180, 250, 250, 250),
                         vertex(480, 480, 200, 40, 120)});
         m.paths = {circle(480, 320, 130)};
         s.mesh({vertex(40, 330, 0, 120, 200), vertex(300, 340, 240, 240, 40),
                 vertex(160, 470, 40, 200, 80)},
                0.6f);
     }},
    {"glyphs",
     [](Scene& s, Fixture& f) {
         s.text(f.atlas, 0, 40, 150, 96, "Kiv", UI_Rgba8{30, 30, 40, 255});
         s.text(f.atlas, 0, 60, 330, 72, "of", UI_Rgba8{20, 70, 200, 255});
     }},
    {"pictures",
     [](Scene& s, Fixture&) {
         s.pictures.push_back(picture(48, 32));
         s.image(0, 40, 40, 88, 72);    // its own size, on whole pixels
         s.image(0, 140, 40, 380, 200); // five times
         Op& stencil = s.image(0, 420, 60, 612, 188);
         stencil.tinted = true;
         stencil.paint = solid(0.1f, 0.5f, 0.2f, 0.9f);
         Op& faded = s.image(0, 60, 250, 300, 410);
         faded.paint = solid(1, 1, 1, 0.5f);
     }},
    {"groups",
     [](Scene& s, Fixture&) {
         bars(s);
         s.group(0.5f);
         s.fill({circle(200, 240, 120)}, solid(0.05f, 0.05f, 0.05f));
         s.fill({circle(300, 240, 120)}, solid(0.95f, 0.95f, 0.95f));
         s.end();
         s.group(1, (uint8_t)Blend::Multiply);
         s.fill({star(480, 200, 130, 60, 5)}, solid(0.5f, 0.9f, 0.9f));
         s.group(0.8f, (uint8_t)Blend::Screen);
         s.rect(400, 320, 600, 440, solid(0.2f, 0.2f, 0.8f));
         s.end();
         s.end();
     }},
    {"knockout",
     [](Scene& s, Fixture&) {
         bars(s);
         s.group(1, 0, true);
         s.fill({circle(250, 240, 150)}, solid(0.9f, 0.1f, 0.2f, 0.6f));
         s.fill({circle(400, 240, 150)}, solid(0.1f, 0.2f, 0.9f, 0.5f));
         s.end();
     }},
    {"clips",
     [](Scene& s, Fixture&) {
         const int round = s.clip({circle(200, 200, 150)}, false);
         for (int i = 0; i < 8; ++i)
             s.rect(40 + 40.0f * i, 40, 60 + 40.0f * i, 360, solid(0.2f, 0.3f, 0.8f)).clip = round;
         const double r[4] = {300, 100, 600, 440};
         const int starred = s.clip({star(450, 270, 170, 80, 5)}, true,
                                    s.clip({circle(450, 270, 165)}, false, -1, r));
         s.rect(280, 80, 620, 460, solid(0.9f, 0.5f, 0.1f)).clip = starred;
         const double only[4] = {40, 380, 260, 460};
         const int rect_only = s.clip({}, false, round, only);
         s.rect(0, 300, 640, 480, solid(0.1f, 0.6f, 0.3f)).clip = rect_only;
         const int ring = s.clip({circle(520, 90, 70), circle(520, 90, 35)}, true);
         s.group(0.7f, 0, false, ring);
         s.rect(440, 10, 600, 170, solid(0.6f, 0.1f, 0.6f));
         s.end();
     }},
    {"blends",
     [](Scene& s, Fixture&) {
         bars(s);
         const Blend modes[] = {Blend::Multiply, Blend::Screen,  Blend::Darken,
                                Blend::Lighten,  Blend::Replace, Blend::Mask};
         for (int i = 0; i < 6; ++i) {
             const float y = 40 + 70.0f * i;
             const float a = i >= 4 ? 0.5f : 1;
             s.fill({box(40, y, 400, y + 55)}, solid(0.3f + 0.1f * i, 0.6f, 0.9f - 0.1f * i, a),
                    false, (uint8_t)modes[i]);
             s.fill({circle(500, y + 28, 33)}, solid(0.9f - 0.1f * i, 0.3f, 0.2f + 0.1f * i, a),
                    false, (uint8_t)modes[i]);
         }
     }},
    {"turned", // by 30 degrees and enlarged 1.6 times about the middle: the paper's edges lie
               // outside
     [](Scene& s, Fixture& f) {
         s.rect(200, 150, 360, 250,
                linear(200, 0, 360, 0,
                       stops({{0, {0.9f, 0.3f, 0.1f, 1}}, {1, {0.2f, 0.3f, 0.9f, 1}}})));
         s.fill({star(260, 310, 45, 20, 5)}, solid(0.1f, 0.6f, 0.3f));
         s.rect(380, 160, 430, 300, solid(0.2f, 0.2f, 0.2f));
         s.text(f.atlas, 0, 310, 330, 40, "Tp", UI_Rgba8{160, 20, 20, 255});
     },
     {1.3856406, 0.8, -0.8, 1.3856406, 68.6, -348.5}},
    {"theme_map",
     themed,
     {1, 0, 0, 1, 0, 0},
     {Theme_Mode::Map, {0.1f, 0.12f, 0.15f}, {0.9f, 0.85f, 0.7f}, 0}},
    {"theme_invert",
     themed,
     {1, 0, 0, 1, 0, 0},
     {Theme_Mode::Invert, {0.12f, 0.12f, 0.14f}, {0.95f, 0.95f, 0.9f}, 0.2f}},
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.paper[2] = W, s.paper[3] = H;
        c.build(s, f);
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
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        if (cases[i].theme.mode != Theme_Mode::None) continue;
        const std::vector<uint32_t> ref = read_raw(dir.path + "/" + cases[i].name + ".raw", W * H);
        ASSERT_EQ(ref.size(), ours[i].size());
        EXPECT_GE(share_close(ours[i], ref), 0.995);
    }
}
