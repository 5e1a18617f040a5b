// The deep-sea place and the twin on the CPU: the hash against an integer reference in python3,
// the seed's folding, the floor's height within the band the floor march relies on, the
// formations' clearance as a distance (negative inside, never changing faster than the point
// moves), and the pixel's contract (alpha the amount, premultiplied, the porthole's wall drawn
// alone). Against the GPUs: render/fx/test/programs_gpu_test.cpp.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "render/fx/deepsea.h"
#include "render/fx/test/sea_block.h"
#include "render/ui/scene_fx.h"

using namespace fx;

namespace {

// The hash in whole-number arithmetic, over a fixed pseudo-random set of arguments and every x
// and y at their edges: lines "x y salt hash".
const char* reference_py = R"py(
def mixed(x, y, s):
    a = (57 * x + 113 * y + 211 * s + 71) % 1021
    a = (a * (a + 157)) % 1021
    a = (a + 7 * x + 3 * y) % 1021
    return (a * (a + 43)) % 1021
rows = [(x, y, s) for x in (0, 1, 254, 507, 508) for y in (0, 1, 250, 501, 502) for s in (0, 1, 550, 1098, 1099)]
r = 12345
for _ in range(20000):
    r = (r * 6364136223846793005 + 1442695040888963407) % 2**64
    rows.append(((r >> 11) % 509, (r >> 25) % 503, (r >> 40) % 1100))
for x, y, s in rows:
    print(x, y, s, mixed(x, y, s))
)py";

std::vector<float> sea_block() {
    std::vector<float> b(4 * render::scene_block_max, 0.0f);
    auto set = [&](int slot, float x, float y, float z, float w) {
        b[4 * slot] = x, b[4 * slot + 1] = y, b[4 * slot + 2] = z, b[4 * slot + 3] = w;
    };
    const float eye_y = deepsea_floor_height(0, 0, 5) + 2.6f;
    set(0, 0, eye_y, 0, 1);
    set(1, 1, 0, 0, 0.38386f);
    // Looking along -z and a little down; up = right x forward.
    const float fy = -0.1191f, fz = -0.9929f;
    set(2, 0, -fz, fy, 3.5f);
    set(3, 0, fy, fz, 0);
    set(4, 0, 0, 320, 180);
    set(5, 0, 0, 1, 0);
    set(deepsea_water, 0.75f, 0.38f, 0.5f, 1);
    set(deepsea_count, 0, 5, 0, 0);
    set(deepsea_light, 1, 1, 0.55f, 1);
    set(deepsea_lamp, 0, -0.08f, 0, 0);
    set(deepsea_port, 0, 0.45f, 0.35f, 0);
    return b;
}

struct Px {
    float c[4];
};
Px pixel(const std::vector<float>& block, float x, float y, float amount = 1) {
    render::Scene_In in{};
    in.pos[0] = x + 0.5f, in.pos[1] = y + 0.5f;
    in.size[0] = 320, in.size[1] = 180;
    in.amount = amount;
    render::Scene_Env env{reinterpret_cast<const render::UI_Vec4*>(block.data()), nullptr};
    Px p;
    deepsea_twin(in, env, p.c);
    return p;
}

} // namespace

TEST(DeepseaPlace, HashAgreesWithIntegerArithmetic) {
    struct Case {
        float x, y, salt, hash;
    };
    const Case fixed[] = {{0, 0, 0, 225}, {508, 502, 1099, 71}, {1, 2, 891, 189}};
    for (const Case& c : fixed)
        EXPECT_EQ(deepsea_mixed(c.x, c.y, c.salt), c.hash) << c.x << " " << c.y << " " << c.salt;

    const std::string cmd = "/usr/bin/python3 -c '" + std::string(reference_py) + "'";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    long x, y, s, h;
    int64_t rows = 0, wrong = 0;
    while (std::fscanf(f, "%ld %ld %ld %ld", &x, &y, &s, &h) == 4) {
        ++rows;
        if (deepsea_mixed((float)x, (float)y, (float)s) != (float)h && ++wrong <= 5)
            ADD_FAILURE() << x << " " << y << " " << s << ": want " << h;
    }
    EXPECT_EQ(pclose(f), 0);
    EXPECT_EQ(rows, 125 + 20000) << "the reference ran";
    EXPECT_EQ(wrong, 0);
}

TEST(DeepseaPlace, SeedFolding) {
    struct Case {
        float value, seed;
    };
    const Case cases[] = {{5.0f, 885}, {0, 0}, {1, 977}, {5.001f, 886}, {-1, 22}};
    for (const Case& c : cases) EXPECT_EQ(deepsea_seed(c.value), c.seed) << c.value;
}

// The floor march starts rays from above at 2.2 m and steps by the height field's slope: the
// floor must stay below that level and above the trench's depth with its rocks.
TEST(DeepseaPlace, FloorStaysInItsBand) {
    float lo = 1e9f, hi = -1e9f;
    for (float x = -3000; x <= 3000; x += 37.3f)
        for (float z = -3000; z <= 3000; z += 41.7f) {
            const float h = deepsea_floor_height(x, z, 5);
            lo = std::min(lo, h), hi = std::max(hi, h);
        }
    EXPECT_LT(hi, 2.2f);
    EXPECT_GT(lo, -9.0f);
    EXPECT_LT(lo, -4.0f) << "some trench is met";
}

// The clearance is a distance to footprints: somewhere negative (inside), far from any formation
// in places, and nowhere changing by more than the step between two points.
TEST(DeepseaPlace, ClearanceIsADistance) {
    int inside = 0, open = 0;
    float prev = 0;
    const float step = 1.5f;
    for (float x = -1200; x <= 1200; x += step) {
        const float c = deepsea_clearance(x, 37.5f, 5);
        if (x > -1200) { EXPECT_LE(std::fabs(c - prev), step * 1.0001f + 1e-3f) << x; }
        prev = c;
    }
    for (float x = -1200; x <= 1200; x += 10)
        for (float z = -1200; z <= 1200; z += 10) {
            const float c = deepsea_clearance(x, z, 5);
            inside += c < 0;
            open += c >= 6;
        }
    EXPECT_GT(inside, 0);
    EXPECT_GT(open, 0);
}

TEST(DeepseaTwin, AlphaIsTheAmountAndPremultiplied) {
    std::vector<float> b = sea_block();
    for (float amount : {1.0f, 0.5f})
        for (float y : {0.0f, 90.0f, 179.0f})
            for (float x : {0.0f, 160.0f, 319.0f}) {
                const Px p = pixel(b, x, y, amount);
                EXPECT_EQ(p.c[3], amount);
                for (int k = 0; k < 3; ++k) {
                    EXPECT_GE(p.c[k], 0);
                    EXPECT_LE(p.c[k], amount);
                }
            }
}

// With the porthole a pixel outside the glass is the frame alone: nothing of the scene, so the
// camera may be anywhere.
TEST(DeepseaTwin, PortholeWallIsTheFrameAlone) {
    std::vector<float> b = sea_block();
    b[4 * 3 + 3] = 2; // the porthole
    const Px corner = pixel(b, 2, 2), half = pixel(b, 2, 2, 0.5f);
    b[4 * 0 + 1] = 40; // the camera moved far away
    const Px moved = pixel(b, 2, 2);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(corner.c[k], moved.c[k]);
        EXPECT_FLOAT_EQ(half.c[k], corner.c[k] * 0.5f);
    }
    EXPECT_GT(corner.c[0] + corner.c[1] + corner.c[2], 0) << "the wall is lit from the cabin";
}

namespace {

std::vector<float> floats_of(const std::vector<render::UI_Vec4>& v) {
    std::vector<float> b(4 * render::scene_block_max, 0.0f);
    for (size_t i = 0; i < v.size(); ++i)
        for (int k = 0; k < 4; ++k) b[4 * i + k] = v[i].v[k];
    return b;
}

// Whether two blocks give the same picture on a grid of pixels.
bool same_picture(const std::vector<float>& a, const std::vector<float>& b) {
    for (float y = 3; y < 180; y += 11)
        for (float x = 2; x < 320; x += 9) {
            const Px p = pixel(a, x, y), q = pixel(b, x, y);
            for (int k = 0; k < 4; ++k)
                if (p.c[k] != q.c[k]) return false;
        }
    return true;
}

} // namespace

// Changes of the block that must leave the picture alone, and ones that must not.
TEST(DeepseaTwin, WhatTheBlockChanges) {
    const fx_test::Sea_Case base{"", 0, -0.12f, 0, 1, 0.75f, 1, 0, 6};
    const std::vector<float> with = floats_of(fx_test::sea_values(base, 0, 320, 180));
    fx_test::Sea_Case none = base;
    none.creatures = 0;
    const std::vector<float> empty = floats_of(fx_test::sea_values(none, 0, 320, 180));
    enum Want { Same_As_Empty, Differs_From_Empty, Differs_From_Unchanged };
    struct Case {
        const char* what;
        void (*change)(std::vector<float>& b);
        Want want;
    };
    const Case cases[] = {
        {"creatures whose facing is zero are not drawn and give no light",
         [](std::vector<float>& b) {
             for (int k = 0; k < 6; ++k)
                 for (int c = 0; c < 3; ++c) b[4 * (deepsea_head + k) + c] = 0;
         },
         Same_As_Empty},
        {"creatures of no length are not drawn",
         [](std::vector<float>& b) {
             for (int k = 0; k < 6; ++k) b[4 * (deepsea_body + k) + 3] = 0;
         },
         Same_As_Empty},
        {"a count of none", [](std::vector<float>& b) { b[4 * deepsea_count] = 0; }, Same_As_Empty},
        {"the creatures draw", [](std::vector<float>&) {}, Differs_From_Empty},
        {"the lamps off", [](std::vector<float>& b) { b[4 * deepsea_light + 1] = 0; },
         Differs_From_Unchanged},
        {"darker water", [](std::vector<float>& b) { b[4 * deepsea_water] = 1; },
         Differs_From_Unchanged},
        {"later", [](std::vector<float>& b) { b[4 * 2 + 3] = 9; }, Differs_From_Unchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> b = with;
        c.change(b);
        if (c.want == Same_As_Empty) { EXPECT_TRUE(same_picture(b, empty)); }
        if (c.want == Differs_From_Empty) { EXPECT_FALSE(same_picture(b, empty)); }
        if (c.want == Differs_From_Unchanged) { EXPECT_FALSE(same_picture(b, with)); }
    }
    // A count above 48 draws the first 48.
    std::vector<float> many = with, most = with;
    many[4 * deepsea_count] = 60;
    most[4 * deepsea_count] = 48;
    EXPECT_TRUE(same_picture(many, most));
}

// Each drawing thread keeps the answers of the cells it met; a picture never takes an answer kept
// for another place, camera, time or light: drawn after another block, a block gives the picture a
// fresh thread gives it.
TEST(DeepseaTwin, KeptCellAnswersBelongToTheirBlock) {
    const fx_test::Sea_Case base{"", 0, -0.12f, 0, 1, 0.75f, 1, 0, 6};
    // Before the creatures, and a camera among formations, 7 to 20 m from a glow whose light
    // changes as it moves.
    const std::vector<float> near = floats_of(fx_test::sea_values(base, 0, 320, 180));
    std::vector<float> among = near;
    among[0] = -30, among[1] = deepsea_floor_height(-30, -90, 5) + 2.6f, among[2] = -90;
    struct Case {
        const char* what;
        const std::vector<float>& block;
        int slot, lane;
        float value;
        float step; // between the pixels compared: the shrimp are specks of a pixel or two
    };
    const Case cases[] = {
        {"another place", among, deepsea_count, 1, 6, 9},
        {"the camera moved", among, 0, 0, -28.5f, 9},
        {"later", among, 2, 3, 40, 9},
        {"brighter creatures", among, deepsea_light, 0, 3, 9},
        {"another swarm of shrimp", near, deepsea_move + 3, 3, 0.9f, 2},
    };
    auto picture = [](const std::vector<float>& b, float step) {
        std::vector<Px> out;
        for (float y = 1; y < 180; y += step)
            for (float x = 0; x < 320; x += step) out.push_back(pixel(b, x, y));
        return out;
    };
    auto fresh = [&](const std::vector<float>& b, float step) {
        std::vector<Px> out;
        std::thread([&] { out = picture(b, step); }).join();
        return out;
    };
    auto same = [](const std::vector<Px>& p, const std::vector<Px>& q) {
        for (size_t i = 0; i < p.size(); ++i)
            for (int k = 0; k < 4; ++k)
                if (p[i].c[k] != q[i].c[k]) return false;
        return p.size() == q.size();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<float>& a = c.block;
        std::vector<float> b = a;
        b[4 * c.slot + c.lane] = c.value;
        const std::vector<Px> first = fresh(a, c.step);
        picture(a, c.step);
        EXPECT_TRUE(same(picture(b, c.step), fresh(b, c.step)));
        EXPECT_TRUE(same(picture(a, c.step), first));
    }
}

// The twin's build for processors with SSE4.1 gives the plain build's answers bit for bit.
TEST(DeepseaTwin, BuildsAgree) {
    const fx_test::Sea_Case cases[] = {
        {"lamps on, creatures", 0, -0.12f, 0, 1, 0.75f, 1, 0, 6},
        {"the lowest detail, through the round porthole", 0, -0.12f, 2, 0.05f, 0.75f, 1, 0, 6},
        {"from 3 m looking up, lamps off", 3, 0.3f, 0, 1, 0.3f, 0, 0, 6},
    };
    const float size[2] = {320, 180};
    int64_t compared = 0;
    for (const fx_test::Sea_Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<float> b = floats_of(fx_test::sea_values(c, 0, 320, 180));
        for (float y = 0.5f; y < 180; y += 7)
            for (float x = 0.5f; x < 320; x += 5) {
                const float pos[2] = {x, y};
                float plain[4], wide[4];
                deepsea_pixel_plain(pos, size, 1, b.data(), plain);
                if (!deepsea_pixel_wide(pos, size, 1, b.data(), wide)) continue;
                ++compared;
                ASSERT_EQ(std::memcmp(plain, wide, sizeof plain), 0) << x << "," << y;
            }
    }
    if (!compared) std::printf("only the plain build here: nothing to compare\n");
}
