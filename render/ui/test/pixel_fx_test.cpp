// Pixel and scene programs as the draw list holds them: the slot table (the same slot for a
// name, refused names, a full table), ui_pixel's refusals and merging, the OpenGL fragment text,
// ui_scene's shared values, the CPU sample spacing, and the shared helpers of the bodies.
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <utility>

#include "render/ui/fx_lib.h"
#include "render/ui/pixel_fx.h"
#include "render/ui/scene_fx.h"
#include "test/support/scratch.h"

using namespace render;

namespace {

// Placeholder words: the tests here only need a non-empty span whose size can be compared after
// the copy.
const uint32_t some_spirv[2] = {0x07230203, 0x00010500};

// Registers a program with a fixed body and returns its slot, or 0 when refused. Slots stay taken
// for the whole process, so each test uses names of its own.
uint16_t make(const char* name, bool scene = false) {
    return fx_make_start(
        {name, some_spirv, "vec4 fx_x(Fx_In i) { return vec4(0.0); }", nullptr, scene, nullptr});
}

// The region is x 10, y 20, width 100, height 50; the push constant test below works its expected
// numbers out from these values.
Pixel_Block block_of(uint16_t slot) {
    Pixel_Block b{};
    b.slot = slot;
    b.region[0] = 10, b.region[1] = 20, b.region[2] = 100, b.region[3] = 50;
    b.radius = 8, b.amount = 1, b.scale = 1;
    return b;
}

bool queue(UI_Batch& b, const Pixel_Block& p, float x0, float y0, float x1, float y1) {
    const Fx_Rect r{x0, y0, x1, y1};
    return ui_pixel(b, p, {&r, 1});
}

// The program_made hook is set to a plain function here, so the count lives outside the test and
// is cleared at its start.
int made_calls = 0;
void count_made(int) { ++made_calls; }

} // namespace

TEST(ProgramSlots, MadeOncePerName) {
    made_calls = 0;
    // Set before the first make, otherwise the new slot would go uncounted.
    program_made = count_made;
    const uint16_t a = make("slots_a");
    ASSERT_GT(a, 0);
    // The second call finds the name in the table and returns early as far as the hook is
    // concerned: the count stays at 1.
    EXPECT_EQ(make("slots_a"), a) << "the same name, the same slot";
    EXPECT_EQ(made_calls, 1) << "the builders hear of a new slot once";
    const Program_Slot* s = program_slot(a);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->name, "slots_a");
    EXPECT_EQ(s->spirv.size(), 2u) << "the description is copied";
    EXPECT_EQ(s->failed.load(), 0);
    EXPECT_TRUE(program_usable(a));
    struct Case {
        const char* what;
        Program_Desc desc;
    };
    // Each description lacks one required part, and 0 is the answer for all of them, since slot 0
    // never names a program.
    const Case refused[] = {
        {"no name", {"", some_spirv, "body"}},
        {"no SPIR-V", {"slots_no_spirv", {}, "body"}},
        {"no body", {"slots_no_body", some_spirv, ""}},
    };
    for (const Case& c : refused) EXPECT_EQ(fx_make_start(c.desc), 0) << c.what;
    // KL_FX_REFUSE names programs that start out failed: never built, never queued.
    {
        // The name sits between blanks and a tab in the list, so it is found only if the pieces
        // are trimmed. The variable is set before make because the refusal is decided while the
        // slot is made.
        kivo_test::Env_Scope refuse("KL_FX_REFUSE", "other, \t slots_refused ,more");
        const uint16_t r = make("slots_refused");
        // A refused program still takes a slot, unlike the bad descriptions above; it is merely
        // marked as failed.
        ASSERT_GT(r, 0);
        EXPECT_EQ(program_slot(r)->failed.load(), 1);
        EXPECT_FALSE(program_usable(r));
        EXPECT_EQ(made_calls, 1) << "no builds for a refused program";
    }
    // Removes the hook so that programs made by later tests do not count.
    program_made = nullptr;
    // Flags of slot 0 and of slots not in use are left alone.
    for (int none : {0, program_count() + 1, 40}) {
        pixel_mark_failed(none);
        pixel_building_add(none, 1);
        EXPECT_EQ(program_slot(none), nullptr);
        EXPECT_FALSE(program_usable(none));
    }
    // Builds are counted up and down: the program is unusable while the count is above zero and
    // usable again once it is balanced.
    pixel_building_add(a, 1);
    EXPECT_FALSE(program_usable(a)) << "a build in flight";
    pixel_building_add(a, -1);
    EXPECT_TRUE(program_usable(a));
}

TEST(ProgramSlots, RefusedNames) {
    struct Case {
        const char* list;
        const char* name;
        bool refused;
    } cases[] = {
        {" waves , \u00a0sparks\t", "sparks", true}, // trimmed of Unicode white space
        {" waves , sparks", "waves", true},
        {"waves,sparks", "Waves", false}, // letter case counts
        {"waves,sparks", "wave", false},
        {"", "waves", false},
        {",,", "", true}, // an empty piece names the empty name only
    };
    // Whole pieces are compared after trimming, so "wave" does not match "waves" and a prefix
    // cannot refuse a program by accident.
    for (const Case& c : cases)
        EXPECT_EQ(fx_refused(c.list, c.name), c.refused) << c.list << " / " << c.name;
}

// In a child process, since the table cannot be emptied again: all 32 slots taken, a new name
// gets 0 while a name already in the table keeps its slot.
TEST(ProgramSlots, FullTable) {
    // The child reports through its exit status, 0 when all checks held. The &= does not
    // short-circuit, so every make in the loop runs even after one has failed; stopping early
    // would leave the count short and the loop endless.
    EXPECT_EXIT(
        {
            const uint16_t first = make("full_0");
            bool ok = first > 0;
            for (int i = 1; program_count() < program_slots; ++i)
                ok &= make(("full_" + std::to_string(i)).c_str()) > 0;
            ok &= make("full_one_more") == 0 && make("full_0") == first;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(UiPixel, RefusalsLeaveTheListAlone) {
    const uint16_t ok = make("pixel_ok"), failed = make("pixel_failed"),
                   building = make("pixel_building");
    // The two ways of being unusable: a failure mark, and an open build count that the end of the
    // test has to balance.
    pixel_mark_failed(failed);
    pixel_building_add(building, 1);
    struct Case {
        const char* what;
        uint16_t slot;
        int rects;
    };
    // One case per reason to refuse; the first uses a usable slot, so the empty span alone must
    // cause the refusal.
    const Case cases[] = {
        {"no rectangles", ok, 0},
        {"slot 0", 0, 1},
        {"a slot not in use", (uint16_t)(program_count() + 1), 1},
        {"a failed slot", failed, 1},
        {"a build in flight", building, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UI_Batch b;
        ui_batch_reset(b, 200, 100);
        // An ordinary rectangle goes in first, so the checks can tell a list left alone from one
        // that was emptied: 1 command and 6 vertices must remain.
        ui_rect(b, 0, 0, 5, 5, {1, 1, 1, 1});
        const Fx_Rect r{0, 0, 10, 10};
        // The span covers zero or one rectangle, as the case asks.
        EXPECT_FALSE(ui_pixel(b, block_of(c.slot), {&r, (size_t)c.rects}));
        EXPECT_EQ(b.cmds.len, 1);
        EXPECT_EQ(b.blocks.len, 0);
        EXPECT_EQ(b.verts.len, 6);
        ui_batch_free(b);
    }
    // Balances the count raised at the top, leaving the program usable again.
    pixel_building_add(building, -1);
}

// Each case queues a rectangle, changes one thing in the batch or the block, and queues another.
// With nothing changed the two share a command; any change in the table has to break the merge.
TEST(UiPixel, EqualBlocksShareACommand) {
    const uint16_t slot = make("pixel_merge");
    struct Case {
        const char* what;
        void (*between)(UI_Batch& b, Pixel_Block& p);
        int64_t commands;
    };
    const Case cases[] = {
        {"nothing between", [](UI_Batch&, Pixel_Block&) {}, 1},
        {"one parameter float", [](UI_Batch&, Pixel_Block& p) { p.p2[3] = 0.5f; }, 2},
        {"the region", [](UI_Batch&, Pixel_Block& p) { p.region[0] = 11; }, 2},
        {"scene data", [](UI_Batch&, Pixel_Block& p) { p.scene_first = 1; }, 2},
        {"the clip", [](UI_Batch& b, Pixel_Block&) { b.clip[2] = 150; }, 2},
        {"the layer", [](UI_Batch& b, Pixel_Block&) { b.split = b.cmds.len; }, 2},
        {"a seal", [](UI_Batch& b, Pixel_Block&) { b.seal = b.cmds.len; }, 2},
        {"the running effect", [](UI_Batch& b, Pixel_Block&) { b.effect = 3; }, 2},
        {"the blend", [](UI_Batch& b, Pixel_Block&) { b.blend = 2; }, 2},
        {"a NaN in both",
         [](UI_Batch& b, Pixel_Block& p) {
             // The first block holds the NaN too: it never equals itself.
             b.blocks[0].p0[0] = NAN;
             // Blocks are compared by value and NaN equals nothing, so two identical blocks with a
             // NaN stay apart. That costs a command but draws the same.
             p.p0[0] = NAN;
         },
         2},
        {"another command",
         [](UI_Batch& b, Pixel_Block&) {
             // The mesh command lands between the two Pixel ones; joining them across it would
             // change the drawing order, hence 3 commands.
             ui_rect(b, 0, 0, 1, 1, {1, 1, 1, 1});
         },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UI_Batch b;
        ui_batch_reset(b, 200, 100);
        Pixel_Block p = block_of(slot);
        ASSERT_TRUE(queue(b, p, 10, 20, 110, 24));
        c.between(b, p);
        ASSERT_TRUE(queue(b, p, 10, 66, 110, 70));
        EXPECT_EQ(b.cmds.len, c.commands);
        const UI_Cmd& last = b.cmds[b.cmds.len - 1];
        if (c.commands == 1) {
            // Two rectangles of six vertices each in one command, with one stored block.
            EXPECT_EQ(last.count, 12u);
            EXPECT_EQ(b.blocks.len, 1);
        } else {
            EXPECT_EQ(last.count, 6u);
            // push is the block's 1-based position, so the newest command points at the newest
            // block. The check holds whether the change led to a new block or only to a new
            // command.
            EXPECT_EQ(last.push, (uint16_t)b.blocks.len);
        }
        ui_batch_free(b);
    }
}

TEST(UiPixel, RectanglesAreSixWhiteVertices) {
    UI_Batch b;
    ui_batch_reset(b, 200, 100);
    // Clip and effect are batch state; they are set before the draw so that the command has to
    // copy them.
    b.clip[0] = 5;
    b.effect = 7;
    const Fx_Rect rects[2] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    ASSERT_TRUE(ui_pixel(b, block_of(make("pixel_corners")), rects));
    ASSERT_EQ(b.cmds.len, 1);
    EXPECT_EQ(b.cmds[0].count, 12u);
    EXPECT_EQ(b.cmds[0].push, 1);
    EXPECT_EQ(b.cmds[0].clip[0], 5);
    EXPECT_EQ(b.cmds[0].effect, 7);
    // Two triangles sharing the diagonal from the top left to the bottom right, for the rectangle
    // 1, 2 to 3, 4.
    const float want[6][2] = {{1, 2}, {3, 2}, {3, 4}, {1, 2}, {3, 4}, {1, 4}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(b.verts[i].pos.x, want[i][0]) << i;
        EXPECT_EQ(b.verts[i].pos.y, want[i][1]) << i;
        // The bitwise and is 255 only when each of the three channels is.
        EXPECT_EQ(b.verts[i].color.r & b.verts[i].color.g & b.verts[i].color.a, 255);
    }
    // Vertex 6 opens the second rectangle, right after the first one's six.
    EXPECT_EQ(b.verts[6].pos.x, 5);
    ui_batch_free(b);
}

TEST(FxFragSource, GoldenText) {
    const std::string head =
        "#version 450\n#extension GL_GOOGLE_include_directive : require\n#include \"fx.glsl\"\n";
    const std::string tail = "layout(location = 0) out vec4 out_color;\nvoid main() { out_color = ";
    struct Case {
        const char* body;
        bool scene;
        std::string want;
    };
    // The body is followed by exactly one line break whether or not it brings its own, an empty
    // body included, and the scene include appears only for scene programs.
    const Case cases[] = {
        {"", false, head + "\n" + tail + "fx_glow(fx_in()); }\n"},
        {"vec4 fx_glow(Fx_In i) { return i.color; }", false,
         head + "vec4 fx_glow(Fx_In i) { return i.color; }\n" + tail + "fx_glow(fx_in()); }\n"},
        {"vec4 fx_glow(Fx_In i) { return i.color; }\n", false,
         head + "vec4 fx_glow(Fx_In i) { return i.color; }\n" + tail + "fx_glow(fx_in()); }\n"},
        {"x\n", true, head + "#include \"scene.glsl\"\nx\n" + tail + "fx_glow(fx_in()); }\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(fx_frag_source("glow", c.body, c.scene), c.want);
}

// Every input is given a distinct value, so that two swapped fields show up.
TEST(PixelBlock, PushConstantsAndInputs) {
    Pixel_Block p = block_of(1);
    p.progress = 0.25f, p.amount = 0.5f, p.scale = 2, p.flags = 3;
    p.color[2] = 0.7f, p.p1[1] = 9, p.p3[3] = -4;
    Fx_Block k = fx_block(p, 400, 200);
    // For a 400 x 200 target the scales are 2 / 400 = 0.005 and 2 / 200 = 0.01, followed by the
    // region's corner. The next vector holds size and radius, the last one progress, amount, scale
    // and flags.
    const float view0[4] = {0.005f, 0.01f, 10, 20}, view1[4] = {100, 50, 8, 0},
                p4[4] = {0.25f, 0.5f, 2, 3};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(k.view0[i], view0[i]) << i;
        EXPECT_EQ(k.view1[i], view1[i]) << i;
        EXPECT_EQ(k.p4[i], p4[i]) << i;
    }
    EXPECT_EQ(k.color[2], 0.7f);
    EXPECT_EQ(k.p1[1], 9);
    EXPECT_EQ(k.p3[3], -4);
    // The pixel whose centre is at (10.5, 20.5) is the region's first.
    Fx_In in = fx_in_at(p, 10.5f, 20.5f);
    // Positions are relative to the region: 10.5 - 10 = 0.5.
    EXPECT_EQ(in.pos[0], 0.5f);
    EXPECT_EQ(in.pos[1], 0.5f);
    EXPECT_EQ(in.size[0], 100);
    EXPECT_EQ(in.size[1], 50);
    EXPECT_EQ(in.radius, 8);
    EXPECT_EQ(in.flags, 3);
    EXPECT_EQ(in.p3[3], -4);
}

TEST(UiScene, ValuesAreSharedWhenTheSame) {
    const uint16_t scene = make("scene_share", true), pixel = make("scene_not");
    const UI_Vec4 a[3] = {{{1, 2, 3, 4}}, {{5, 6, 7, 8}}, {{9, 0, 0, 1}}};
    // The same values at another address, so sharing has to come from comparing contents and not
    // pointers.
    UI_Vec4 copy[3] = {a[0], a[1], a[2]};
    const Fx_Rect left{0, 0, 50, 50}, right{50, 0, 100, 50};
    UI_Batch b;
    ui_batch_reset(b, 200, 100);
    // A slot can be usable for Pixel programs and still be refused here, before any value is
    // stored.
    EXPECT_FALSE(ui_scene(b, block_of(pixel), a, 3, {&left, 1})) << "not a scene program";
    EXPECT_FALSE(ui_scene(b, block_of(0), a, 3, {&left, 1}));
    EXPECT_EQ(b.scene_data.len, 0);
    ASSERT_TRUE(ui_scene(b, block_of(scene), a, 3, {&left, 1}));
    // 1-based, since 0 is kept for a block without values.
    EXPECT_EQ(b.blocks[0].scene_first, 1u);
    EXPECT_EQ(b.blocks[0].scene_count, 3u);
    // Equal values elsewhere in memory: one copy, and the draws merge into one command.
    ASSERT_TRUE(ui_scene(b, block_of(scene), copy, 3, {&right, 1}));
    EXPECT_EQ(b.scene_data.len, 3);
    EXPECT_EQ(b.cmds.len, 1);
    EXPECT_EQ(b.cmds[0].count, 12u);
    // Other values, or another count, are appended.
    copy[2].v[3] = 0.5f;
    ASSERT_TRUE(ui_scene(b, block_of(scene), copy, 3, {&right, 1}));
    EXPECT_EQ(b.scene_data.len, 6);
    // The first run takes positions 1 to 3, so the changed one starts at 4.
    EXPECT_EQ(b.blocks[1].scene_first, 4u);
    // These two values equal the start of the last run, yet the counts differ, so they are stored
    // again: 6 + 2 = 8.
    ASSERT_TRUE(ui_scene(b, block_of(scene), copy, 2, {&right, 1}));
    EXPECT_EQ(b.scene_data.len, 8);
    // A refused draw takes its values back out.
    pixel_building_add(scene, 1);
    // The slot is a scene program, so the values are appended first and only ui_pixel refuses. A
    // count of 1 differs from the last block's 2, which rules out sharing and makes the rollback
    // visible.
    EXPECT_FALSE(ui_scene(b, block_of(scene), a, 1, {&right, 1}));
    EXPECT_EQ(b.scene_data.len, 8);
    pixel_building_add(scene, -1);
    ui_batch_free(b);
}

TEST(UiScene, CpuSampleSpacing) {
    struct Case {
        float w, h;
        bool full;
        int64_t spacing;
    };
    // The spacing is the rounded-up square root of the area over 300000, held between 1 and 8. A
    // zero or NaN side gives 1.
    const Case cases[] = {
        {500, 500, false, 1},       // sqrt(0.83) rounds up to 1: every pixel
        {1000, 600, false, 2},      // sqrt(2) rounds up to 2
        {4000, 3000, false, 7},     // sqrt(40) = 6.3
        {7680, 4320, false, 8},     // sqrt(110.6) = 10.5, held at the cap
        {100000, 100000, false, 8}, // never more than 8
        {4000, 3000, true, 1},      // full quality
        {0, 600, false, 1},         {NAN, 600, false, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scene_spacing(c.w, c.h, c.full), c.spacing) << c.w << " x " << c.h;
}

TEST(UiScene, BlockReads) {
    UI_Vec4 block[scene_block_max] = {};
    // Only three slots hold anything, so a wrong index reads 0 and fails.
    block[0].v[0] = 1, block[7].v[2] = 7, block[255].v[3] = 255;
    const Scene_Env env{block, nullptr};
    EXPECT_EQ(scn_v(env, 7).v[2], 7);
    EXPECT_EQ(scn_v(env, 300).v[3], 255) << "clamped to the last slot";
    EXPECT_EQ(scn_v(env, -3).v[0], 1) << "clamped to the first";
    EXPECT_EQ(scn_v(env, NAN).v[0], 1);
    // The cubic is compared with the exact sRGB curve, its short linear part near black included,
    // at 101 points; 0.002 is the error allowed.
    for (int i = 0; i <= 100; ++i) {
        const float c = (float)i / 100;
        const double exact = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        EXPECT_NEAR(scn_linear(c), exact, 0.002) << c;
    }
}

TEST(FxLib, ErrorFunction) {
    // Covers -3 to 3 in steps of 0.01. The value may be off by 0.0005, but the symmetry must be
    // exact.
    for (int i = -300; i <= 300; ++i) {
        const float x = (float)i / 100;
        EXPECT_NEAR(fx_erf(x), std::erf(x), 5e-4) << x;
        EXPECT_EQ(fx_erf(-x), -fx_erf(x)) << "odd";
    }
}

TEST(FxLib, RoundedRectangleDistance) {
    struct Case {
        float x, y, w, h, r, d;
    };
    // Distances are negative inside and positive outside. At a corner the arc counts: from (0, 0)
    // to the arc's centre (8, 8) is 11.31, less the radius 8 leaves 3.31. The last row's radius of
    // 50 is cut to 5, half the shorter side.
    const Case cases[] = {
        {50, 0, 100, 60, 8, 0},                     // on the top edge
        {50, 10, 100, 60, 8, -10},                  // inside, nearest the top
        {-5, 30, 100, 60, 8, 5},                    // left of the left edge
        {0, 0, 100, 60, 8, 8 * (float)M_SQRT2 - 8}, // beyond the corner's arc
        {8, 8, 100, 60, 8, -8},                     // the corner's centre
        {0, 0, 100, 60, 0, 0},                      // a square corner
        {0, 0, 20, 10, 50, 5 * (float)M_SQRT2 - 5}, // the radius is at most half the side
    };
    for (const Case& c : cases)
        EXPECT_NEAR(fx_sdf_round_rect(c.x, c.y, c.w, c.h, c.r), c.d, 1e-4)
            << c.x << "," << c.y << " r " << c.r;
}

TEST(FxLib, PerimeterPosition) {
    struct Case {
        const char* what;
        float x, y, r, along;
    };
    // A 100 x 60 frame: with square corners the quarter is 50 + 30 = 80.
    const Case cases[] = {
        {"middle of the top", 50, 0, 0, 0},
        {"top right corner", 100, 0, 0, 50.0f / 320},
        {"middle of the right side", 100, 30, 0, 0.25f},
        {"middle of the bottom", 50, 60, 0, 0.5f},
        {"middle of the left side", 0, 30, 0, 0.75f},
        {"just left of the top middle", 49, 0, 0, 1 - 1.0f / 320},
        {"inside, nearest the right side", 95, 25, 0, (80.0f - 5) / 320},
        {"halfway round a rounded corner", 100 - 8 + 8 * (float)M_SQRT1_2, 8 - 8 * (float)M_SQRT1_2,
         8, (42 + 8 * (float)M_PI / 4) / (4 * (42 + 4 * (float)M_PI + 22))},
    };
    // Positions start at the top middle and run clockwise from 0 to 1 over the outline of 320. The
    // point (95, 25) projects onto the right side at 50 + 25 = 75, so 75 / 320.
    for (const Case& c : cases)
        EXPECT_NEAR(fx_perimeter_pos(c.x, c.y, 100, 60, c.r), c.along, 1e-4) << c.what;
    // A walk round the outline moves evenly: equal steps of arc length, equal steps of position.
    const float r = 12, quarter = 38 + (float)M_PI / 2 * r + 18;
    float last = -1;
    // Both ends are left out because 0 and 1 are the same point on the outline.
    for (int i = 1; i < 400; ++i) {
        const float t = (float)i / 400 * 4 * quarter; // arc length from the top middle
        float x, y;
        auto at = [&](float s) { // the top right quarter, from the top middle
            if (s <= 38) return std::pair{50 + s, 0.0f};
            if (s <= 38 + (float)M_PI / 2 * r) {
                float a = (s - 38) / r;
                return std::pair{88 + r * std::sin(a), r - r * std::cos(a)};
            }
            return std::pair{100.0f, r + (s - 38 - (float)M_PI / 2 * r)};
        };
        // The other quarters mirror the first, and every second one is walked backwards. At t = 2
        // * quarter, at(0) gives (50, 0) and the flip makes it (50, 60), the middle of the bottom.
        if (t <= quarter) std::tie(x, y) = at(t);
        else if (t <= 2 * quarter) std::tie(x, y) = at(2 * quarter - t), y = 60 - y;
        else if (t <= 3 * quarter) std::tie(x, y) = at(t - 2 * quarter), x = 100 - x, y = 60 - y;
        else std::tie(x, y) = at(4 * quarter - t), x = 100 - x;
        const float along = fx_perimeter_pos(x, y, 100, 60, r);
        EXPECT_NEAR(along, (float)i / 400, 2e-4) << t;
        // Positions must rise strictly; last starts at -1 so that the first one passes.
        EXPECT_GT(along, last);
        last = along;
    }
    // The combined call has to agree with the separate ones: on the edge, a quarter of the way
    // round.
    Fx_Frame_Pos both = fx_frame_pos(100, 30, 100, 60, 0);
    EXPECT_EQ(both.d, 0);
    EXPECT_NEAR(both.along, 0.25f, 1e-6);
}

TEST(FxLib, PackedColours) {
    float rgb[3];
    fx_rgb(fx_pack_rgb(255, 128, 0), rgb);
    EXPECT_EQ(rgb[0], 1);
    EXPECT_NEAR(rgb[1], 128.0f / 255, 1e-6);
    EXPECT_EQ(rgb[2], 0);
    // The result takes the sign of the divisor: -0.25 lies 0.75 above -1, where fmod would return
    // -0.25.
    EXPECT_EQ(fx_mod(-0.25f, 1), 0.75f) << "not the C remainder";
    EXPECT_EQ(fx_mod(2.5f, 1), 0.5f);
}
