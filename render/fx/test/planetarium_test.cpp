// The planetarium's twin on the CPU and the scene programs' picture lookup: the lookup's slots,
// wrapping and levels; the pixel's contract (alpha the amount, premultiplied); what leaves the
// picture alone (no bodies and bodies of no size, a body behind the camera) and what does not;
// the planetarium's and the black hole's AVX2 builds against their plain ones.
// Against the GPUs: render/fx/test/programs_gpu_test.cpp.
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "render/fx/blackhole_pixel.h"
#include "render/fx/planetarium.h"
#include "render/fx/planetarium_pixel.h"
#include "render/fx/test/sea_block.h"
#include "render/soft/soft.h"
#include "render/ui/scene_fx.h"

using namespace fx;

namespace {

struct Rgba {
    float c[4];
};

Rgba lookup(const render::Scene_Env& env, float slot, float u, float v, float du = 0) {
    Rgba o;
    scene_soft_map(env, slot, u, v, du, o.c);
    return o;
}

Rgba pixel(const std::vector<render::UI_Vec4>& block, float x, float y, float amount = 1) {
    const std::array<float, 4> p = fx_test::twin_pixel(planetarium_twin, block, x, y, amount);
    return Rgba{{p[0], p[1], p[2], p[3]}};
}

bool same_picture(const std::vector<render::UI_Vec4>& a, const std::vector<render::UI_Vec4>& b) {
    return fx_test::same_twin_picture(planetarium_twin, a, b);
}

} // namespace

TEST(SceneMap, SlotsWrappingAndLevels) {
    render::Soft_Texture* t = render::soft_texture_new(2, 1, 1);
    t->levels[0].pixels[0] = 0xFFFF0000; // red
    t->levels[0].pixels[1] = 0x800000FF; // blue, half alpha
    render::Soft_Texture* images[render::scene_image_count] = {};
    images[3] = t;
    const render::Scene_Env env{nullptr, images};
    const float half = render::scn_linear(0.5f);
    struct Case {
        float slot, u;
        float want[4];
    };
    const Case cases[] = {
        {-1, 0.25f, {0, 0, 0, 1}},
        {16, 0.25f, {0, 0, 0, 1}},
        {2, 0.25f, {1, 1, 1, 1}},
        {3, 0.25f, {1, 0, 0, 1}},
        {3, 0.75f, {0, 0, 1, 128 / 255.0f}},
        {3, 1.25f, {1, 0, 0, 1}},
        {3, -0.75f, {1, 0, 0, 1}},
        {3, 0.5f, {half, 0, half, 0.5f + 64 / 255.0f}}, // between the two texels
        {3, 0, {half, 0, half, 0.5f + 64 / 255.0f}},    // across the wrap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.slot << " " << c.u);
        const Rgba o = lookup(env, c.slot, c.u, 0.5f);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(o.c[k], c.want[k], 2e-3) << k;
    }
    render::soft_texture_free(t);
}

TEST(PlanetariumTwin, Contract) {
    const fx_test::Sky_Case base{"", 3, 4, 0, 100};
    const std::vector<render::UI_Vec4> with = fx_test::sky_values(base, 0, 320, 180);
    for (float amount : {1.0f, 0.4f})
        for (float y : {0.0f, 90.0f, 179.0f})
            for (float x : {0.0f, 160.0f, 319.0f}) {
                const Rgba p = pixel(with, x, y, amount);
                EXPECT_EQ(p.c[3], amount);
                for (int k = 0; k < 3; ++k) {
                    EXPECT_GE(p.c[k], 0);
                    EXPECT_LE(p.c[k], amount);
                }
            }
    fx_test::Sky_Case none = base;
    none.bodies = 0;
    const std::vector<render::UI_Vec4> empty = fx_test::sky_values(none, 0, 320, 180);
    EXPECT_FALSE(same_picture(with, empty)) << "the bodies show";
    std::vector<render::UI_Vec4> sizeless = with;
    for (int k = 0; k < 4; ++k) sizeless[8 + k].v[3] = 0;
    EXPECT_TRUE(same_picture(sizeless, empty)) << "bodies of no size";
    std::vector<render::UI_Vec4> behind = with;
    for (int k = 0; k < 4; ++k) behind[8 + k].v[1] = -behind[8 + k].v[1];
    EXPECT_TRUE(same_picture(behind, empty)) << "bodies behind the camera";
    std::vector<render::UI_Vec4> dark = with;
    dark[0].v[3] = 0.2f;
    EXPECT_FALSE(same_picture(dark, with)) << "the exposure";
}

// Each twin's build for processors with AVX2 gives the plain build's values to the last bit over
// the scenes the GPU tests draw (a fused multiply-add or a floor that rounds otherwise would
// show here first, in an optimised build).
TEST(SceneTwins, BothBuildsAgree) {
    if (!scene_twins_wide()) GTEST_SKIP() << "no AVX2 build of the twins, or no AVX2 here";
    // The pixels of a 320 x 180 picture, every third, where the two builds differ.
    auto differing = [](auto plain, auto wide) {
        int n = 0;
        for (float y = 0.5f; y < 180; y += 3)
            for (float x = 0.5f; x < 320; x += 3) {
                const float pos[2] = {x, y};
                float a[4], b[4];
                plain(pos, a);
                wide(pos, b);
                n += std::memcmp(a, b, sizeof a) != 0;
            }
        return n;
    };
    const fx_test::Sky_Case skies[] = {
        {"bodies, the Sun in view, flare and glare", 3, 4, 0, 100},
        {"illustrated, held still", 15, 4, 0, 250},
        {"close to the Sun", 3, 0, 0.05f, 7},
        {"the sky alone, no lens", 0, 0, 0, 3},
    };
    for (const fx_test::Sky_Case& c : skies) {
        std::vector<render::UI_Vec4> block = fx_test::sky_values(c, 0, 320, 180);
        block.resize(256);
        const float* v = block[0].v;
        EXPECT_EQ(
            differing([&](const float* p,
                          float* o) { planetarium_pixel_plain(p, 1, v, nullptr, nullptr, o); },
                      [&](const float* p, float* o) {
                          planetarium_pixel_wide(p, 1, v, nullptr, nullptr, o);
                      }),
            0)
            << c.what;
    }
    const struct {
        float t, flags, darkness;
    } holes[] = {{0, 6, 0}, {900, 6, 0}, {300, 5, 0}, {1500, 6, 1}};
    for (const auto& c : holes) {
        std::vector<render::UI_Vec4> block =
            fx_test::hole_values(c.t, c.flags, c.darkness, 0, 320, 180);
        block.resize(256);
        const float* v = block[0].v;
        EXPECT_EQ(differing([&](const float* p, float* o) { blackhole_pixel_plain(p, 1, v, o); },
                            [&](const float* p, float* o) { blackhole_pixel_wide(p, 1, v, o); }),
                  0)
            << "black hole at " << c.t;
    }
}
