// The frame band and the film look on the CPU: their twins' edge cases, the band's still picture,
// and the fragment shaders the build compiles, which must be what the OpenGL back end builds
// from the same bodies. (Against the GPUs: render/fx/test/programs_gpu_test.cpp.)
#include <cmath>
#include <gtest/gtest.h>
#include <string>

#include "render/fx/film_fx.h"
#include "render/fx/frame_band.h"
#include "render/fx/fx_film_fx.h"
#include "render/fx/fx_frame_band.h"
#include "render/fx/run.h"
#include "render/ui/fx_lib.h"

using namespace fx;
using render::Fx_In;

namespace {

// A 100 x 60 frame with square corners: a band 4 px wide with a glow of 6, a tail of a quarter
// of the perimeter, the head at the top middle.
Fx_In band_in(float x, float y) {
    Fx_In in{};
    in.pos[0] = x, in.pos[1] = y;
    in.size[0] = 100, in.size[1] = 60;
    in.amount = 1;
    in.color[0] = 0.2f, in.color[1] = 0.4f, in.color[2] = 1, in.color[3] = 1;
    in.p0[0] = 4, in.p0[1] = 6, in.p0[2] = 4, in.p0[3] = 0;
    const float sigma = 3;
    in.p1[0] = 1, in.p1[1] = 1, in.p1[2] = 0.5f, in.p1[3] = 1 / (sigma * (float)M_SQRT2);
    return in;
}

struct Rgba {
    float c[4];
};
Rgba band(const Fx_In& in) {
    Rgba o;
    frame_band_soft(in, o.c);
    return o;
}

} // namespace

TEST(FrameBand, TailProfile) {
    struct Case {
        float u, level, hot;
    };
    const Case cases[] = {
        {0, 0, 0},           {-0.1f, 0, 0},      {0.0045f, 0.5f, 0},  {0.009f, 1, 0},
        {0.027f, 1, 0.5f},   {0.045f, 1, 1},     {0.0905f, 1, 0.5f},  {0.136f, 1, 0},
        {0.29525f, 0.8f, 0}, {0.4545f, 0.6f, 0}, {0.72725f, 0.3f, 0}, {1, 0, 0},
        {1.5f, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(frame_band_level(c.u), c.level, 1e-4) << c.u;
        EXPECT_NEAR(frame_band_hot(c.u), c.hot, 1e-4) << c.u;
    }
}

TEST(FrameBand, TwinEdgeCases) {
    // The head at the top middle, the tail running counter-clockwise (to the left along the top).
    const Rgba head = band(band_in(50.0f, 0.5f)), behind = band(band_in(48.0f, 0.5f)),
               ahead = band(band_in(52.0f, 0.5f)), end = band(band_in(0.5f, 50.0f));
    EXPECT_EQ(head.c[3], 0) << "u = 0 at the head is transparent";
    EXPECT_GT(behind.c[3], 0.5f) << "just behind the head";
    EXPECT_EQ(ahead.c[3], 0) << "ahead of the head, a whole tail behind";
    EXPECT_EQ(end.c[3], 0) << "beyond the tail's end";
    // Just behind the head the core is white-hot: all three channels near the alpha.
    const Rgba core = band(band_in(46.4f, 0.5f)); // u = 0.045: all white
    EXPECT_GT(core.c[0], 0.9f * core.c[3]);
    Fx_In cold = band_in(46.4f, 0.5f);
    cold.p1[1] = 0;
    const Rgba no_core = band(cold);
    EXPECT_NEAR(no_core.c[0], 0.2f * no_core.c[3], 1e-5) << "no white with p1.y = 0";
    // The glow lies inside the band (3 px further in); none at all with p0.y = 0.
    const Rgba glow = band(band_in(45.0f, 7.5f));
    EXPECT_GT(glow.c[3], 0.01f);
    Fx_In no_glow_in = band_in(45.0f, 7.5f);
    no_glow_in.p0[1] = 0;
    no_glow_in.p1[2] = 1;
    EXPECT_EQ(band(no_glow_in).c[3], 0);
    // A band of 0.2 px is drawn as one of 0.5.
    Fx_In thin = band_in(45.0f, 0.4f), half = thin;
    thin.p0[0] = 0.2f, thin.p0[1] = 0;
    half.p0[0] = 0.5f, half.p0[1] = 0;
    EXPECT_EQ(band(thin).c[3], band(half).c[3]);
    EXPECT_GT(band(half).c[3], 0);
    // progress 0.25 puts the head at the middle of the right side: lit just above it (behind),
    // dark just below.
    Fx_In above = band_in(99.5f, 28.0f), below = band_in(99.5f, 32.0f);
    above.progress = below.progress = 0.25f;
    EXPECT_GT(band(above).c[3], 0.5f);
    EXPECT_EQ(band(below).c[3], 0);
    // Premultiplied, and the whole fades with amount.
    for (float x = 0.5f; x < 100; x += 3.5f)
        for (float y : {0.5f, 2.5f, 6.5f, 12.5f}) {
            Fx_In in = band_in(x, y);
            in.progress = 0.6f;
            const Rgba full = band(in);
            in.amount = 0.3f;
            const Rgba faded = band(in);
            for (int k = 0; k < 4; ++k) {
                EXPECT_LE(full.c[k], full.c[3] + 1e-6f) << x << "," << y;
                EXPECT_NEAR(faded.c[k], 0.3f * full.c[k], 1e-6f) << x << "," << y;
            }
        }
}

TEST(FrameBand, StillPicture) {
    struct Case {
        const char* what;
        float rect[4];
        float radius, scale, time;
        uint8_t still;
        bool drawn;
        float width;
    };
    const Case cases[] = {
        {"100 x 60, radius 8", {10, 20, 110, 80}, 8, 1, 0, 1, true, 2},
        {"scale 1.5", {10, 20, 110, 80}, 8, 1.5f, 0, 1, true, 3},
        {"scale 0: 2 px", {10, 20, 110, 80}, 8, 0, 0, 1, true, 2},
        {"not asked, time 0", {10, 20, 110, 80}, 8, 1, 0, 0, true, 2},
        {"not asked, a negative time", {10, 20, 110, 80}, 8, 1, -1, 0, false, 2},
        {"2 x 2: nothing", {10, 20, 12, 22}, 8, 1, 0, 1, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        render::UI_Batch b;
        render::ui_batch_reset(b, 200, 200);
        Fx_Draw_Ctx ctx;
        ctx.batch = &b;
        std::copy(c.rect, c.rect + 4, ctx.rect);
        ctx.radius = c.radius, ctx.scale = c.scale, ctx.time = c.time, ctx.still = c.still;
        ctx.colour_of = fixed_palette;
        frame_band_still(ctx);
        ASSERT_EQ(b.verts.len > 0, c.drawn);
        if (!c.drawn) continue;
        // On the outline inset by 1 px with a corner radius of 7, half the width to each side, in
        // slot 1's colour at 35% alpha.
        const float w = c.rect[2] - c.rect[0] - 2, h = c.rect[3] - c.rect[1] - 2;
        float worst = 0, widest = 0;
        for (int64_t i = 0; i < b.verts.len; ++i) {
            const render::UI_Vertex& v = b.verts[i];
            float d = render::fx_sdf_round_rect(v.pos.x - c.rect[0] - 1, v.pos.y - c.rect[1] - 1, w,
                                                h, 7);
            worst = std::max(worst, std::fabs(d) - c.width / 2);
            widest = std::max(widest, std::fabs(d));
            EXPECT_EQ(v.color.r, 255);
            EXPECT_EQ(v.color.g, 140);
            EXPECT_EQ(v.color.a, 89);
        }
        EXPECT_LE(worst, 0.1f) << "the stroke lies along the rounded outline";
        EXPECT_NEAR(widest, c.width / 2, 0.1f);
        render::ui_batch_free(b);
    }
}

TEST(FilmFx, TwinEdgeCases) {
    auto film = [](float x, float y, float vignette, float grain, float amount) {
        Fx_In in{};
        in.pos[0] = x, in.pos[1] = y;
        in.size[0] = 200, in.size[1] = 100;
        in.p0[0] = vignette, in.p0[1] = grain, in.p0[2] = 3.25f;
        in.amount = amount;
        Rgba o;
        film_fx_soft(in, o.c);
        return o;
    };
    // Within 0.3 of the size from the centre the vignette adds nothing; from 0.8 on it is full.
    EXPECT_EQ(film(100.5f, 50.5f, 0.7f, 0, 1).c[3], 0);
    EXPECT_EQ(film(100 + 0.29f * 200, 50, 0.7f, 0, 1).c[3], 0);
    EXPECT_NEAR(film(100 + 0.8f * 200, 50, 0.7f, 0, 1).c[3], 0.7f, 1e-6);
    EXPECT_NEAR(film(-100, -100, 0.7f, 0, 1).c[3], 0.7f, 1e-6);
    EXPECT_GT(film(190, 95, 0.7f, 0, 1).c[3], 0.2f);
    int darker = 0, lighter = 0;
    for (float x = 0.5f; x < 200; x += 1)
        for (float y = 40.5f; y < 60; y += 1) {
            const Rgba g = film(x, y, 0, 1, 1);
            EXPECT_LE(g.c[3], 0.22f + 1e-6f);
            if (g.c[0] == 0) {
                darker += g.c[3] > 0; // black specks: alpha only
            } else {
                ++lighter;
                EXPECT_EQ(g.c[0], g.c[3]) << "a white speck of the same strength";
            }
            // The same seed and pixel, the same grain; whole pixels share one value.
            EXPECT_EQ(film(x + 0.25f, y - 0.25f, 0, 1, 1).c[3], g.c[3]);
            EXPECT_EQ(film(x, y, 0, 0, 1).c[3], 0) << "no grain at p0.y = 0";
            EXPECT_EQ(film(x, y, 0.7f, 1, 0).c[3], 0) << "nothing at amount 0";
        }
    EXPECT_GT(darker, 1000);
    EXPECT_GT(lighter, 1000);
}

// The row form the CPU renderer calls answers each pixel as the twin does, at four lanes and at
// eight (where the processor has them), for rows of every length against the lanes; and its grain
// is the C library's sine's, within a fraction of a unit of 8 bits, wherever the hash does not
// stand at a whole number (where any two sines part ways: fract jumps from 1 to 0).
TEST(FilmFx, RowsAndTheirSine) {
    struct Case {
        const char* what;
        float x0, y, seed;
        int64_t count;
    };
    const Case cases[] = {
        {"one pixel", 0.5f, 0.5f, 3.25f, 1},
        {"three: a lane short", 10.5f, 7.5f, 3.25f, 3},
        {"five: one past four lanes", -3.5f, 20.5f, 7, 5},
        {"eleven: three short of two eights", 40.5f, 2.5f, 0.5f, 11},
        {"a long row far out", 3999.5f, 2999.5f, 131.5f, 301},
        {"a large seed", 100.5f, 60.5f, 12345.75f, 64},
        {"negative places", -800.5f, -600.5f, -9.5f, 40},
    };
    int64_t pixels = 0, close = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fx_In in{};
        in.pos[1] = c.y;
        in.size[0] = 1920, in.size[1] = 1080;
        in.p0[0] = 0.6f, in.p0[1] = 1, in.p0[2] = c.seed;
        in.amount = 0.9f;
        std::vector<float> xs((size_t)c.count), row(4 * xs.size()), narrow(row.size());
        std::vector<float> wide(row.size());
        for (size_t k = 0; k < xs.size(); ++k) xs[k] = c.x0 + (float)k;
        film_fx_soft_row(in, xs.data(), c.count, row.data());
        film_fx_soft_row_sse2(in, xs.data(), c.count, narrow.data());
#if defined(__x86_64__)
        if (film_fx_wide()) film_fx_soft_row_avx2(in, xs.data(), c.count, wide.data());
#endif
        for (size_t k = 0; k < xs.size(); ++k) {
            in.pos[0] = xs[k];
            Rgba one;
            film_fx_soft(in, one.c);
            for (size_t ch = 0; ch < 4; ++ch) {
                ASSERT_EQ(row[4 * k + ch], one.c[ch]) << k;
                ASSERT_EQ(narrow[4 * k + ch], one.c[ch]) << k << ", four lanes";
                if (film_fx_wide()) {
                    ASSERT_EQ(wide[4 * k + ch], one.c[ch]) << k << ", eight lanes";
                }
            }
            const float arg = std::floor(xs[k]) * 12.9898f + std::floor(c.y) * 78.233f + c.seed;
            const float h = std::sin(arg) * 43758.5453f;
            const float frac = h - std::floor(h);
            if (frac < 0.01f || frac > 0.99f) continue;
            const float noise = frac - 0.5f, g = std::fabs(noise) * 0.44f;
            ++pixels;
            close += std::fabs(one.c[0] - (noise >= 0 ? g : 0) * in.amount) <= 0.5f / 255;
        }
    }
    EXPECT_GE((double)close, 0.99 * (double)pixels) << close << " of " << pixels;
}

TEST(ProgramTexts, CompiledAsTheOpenGLBackEndBuildsThem) {
    EXPECT_EQ(render::fx_frag_source("frame_band", fx_frame_band_glsl, false), fx_frame_band_frag);
    EXPECT_EQ(render::fx_frag_source("film_fx", fx_film_fx_glsl, false), fx_film_fx_frag);
    EXPECT_EQ(frame_band_program().name, "frame_band");
    EXPECT_EQ(film_fx_desc().name, "film_fx");
    // The film look's text names itself on its first line.
    EXPECT_EQ(std::string_view(fx_film_fx_glsl).substr(0, 66),
              "// film_fx: the player's vignette and film grain, over the picture");
    EXPECT_FALSE(fx_frame_band_spirv.empty()) << "glslangValidator built the SPIR-V";
}
