// The black hole's twin on the CPU: a block never filled in is black at the amount; a ray
// straight at the hole stays black; the still flag holds the picture whatever the time; the
// planet and galaxy flags and the darkness change it.
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

#include "render/fx/blackhole.h"
#include "render/fx/test/sea_block.h"
#include "render/ui/scene_fx.h"

using namespace fx;

namespace {

struct Rgba {
    float c[4];
};

Rgba pixel(const std::vector<render::UI_Vec4>& block, float x, float y, float amount = 1) {
    const std::array<float, 4> p = fx_test::twin_pixel(blackhole_twin, block, x, y, amount);
    return Rgba{{p[0], p[1], p[2], p[3]}};
}

bool same_picture(const std::vector<render::UI_Vec4>& a, const std::vector<render::UI_Vec4>& b) {
    return fx_test::same_twin_picture(blackhole_twin, a, b);
}

} // namespace

TEST(BlackHoleTwin, Contract) {
    const std::vector<render::UI_Vec4> zeros(11, render::UI_Vec4{{0, 0, 0, 0}});
    for (float amount : {1.0f, 0.5f}) {
        const Rgba p = pixel(zeros, 100, 50, amount);
        EXPECT_EQ(p.c[0] + p.c[1] + p.c[2], 0);
        EXPECT_EQ(p.c[3], amount);
    }
    // Straight at the hole from above its pole, looking down.
    std::vector<render::UI_Vec4> at = fx_test::hole_values(0, 6, 0, 0, 320, 180);
    at[0] = {{0.05f, 26, 0, 1}};
    at[1] = {{1, 0, 0, 0.3225094f}};
    at[2] = {{0, 0, 1, 0}};
    at[3] = {{0, -1, 0, 6}};
    const Rgba hole = pixel(at, 159.5f, 89.5f);
    EXPECT_LT(hole.c[0] + hole.c[1] + hole.c[2], 0.02f) << "the hole's shadow";
}

TEST(BlackHoleTwin, FlagsAndTime) {
    const std::vector<render::UI_Vec4> base = fx_test::hole_values(600, 6, 0, 0, 320, 180);
    struct Case {
        const char* what;
        float t, flags, darkness;
        bool same;
    };
    const Case cases[] = {
        {"another time", 700, 6, 0, false},
        {"no planet", 600, 4, 0, false},
        {"no galaxy", 600, 2, 0, false},
        {"dark", 600, 6, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<render::UI_Vec4> b =
            fx_test::hole_values(c.t, c.flags, c.darkness, 0, 320, 180);
        if (c.t != 600) b = base, b[2].v[3] = c.t; // the same camera, another time
        EXPECT_EQ(same_picture(b, base), c.same);
    }
    // Still: the same picture at any time.
    std::vector<render::UI_Vec4> still = base, later = base;
    still[3].v[3] = 7, later[3].v[3] = 7;
    later[2].v[3] = 1234;
    EXPECT_TRUE(same_picture(still, later));
}
