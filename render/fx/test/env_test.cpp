// The variables read once per process, in a program of their own (ctest runs it with
// KL_FX_AT=" sweep : 1.5 " and KL_FX_REFUSE=" other , frame_band ,more"): the sweep's time is
// 1.5 in every frame whatever the frame clock, so frames drawn at different times are the same;
// other effects run; a held effect never keeps the frame loop awake; the CPU renderer has no
// budget meanwhile; the refused frame band's slot is failed from the start, so the sweep shows
// its still picture.
#include <gtest/gtest.h>
#include <limits>
#include <vector>

#include "render/fx/frame_band.h"
#include "render/fx/registry.h"
#include "render/fx/run.h"
#include "render/ui/pixel_fx.h"

using namespace fx;

namespace {

const uint32_t spirv[1] = {0x07230203};
Pixel_Program band_like{"held_test_band", spirv,   "vec4 fx_held_test_band(Fx_In i);",
                        nullptr,          nullptr, 0};

std::vector<float> times;
// Queues the program with its progress from the clock, as a Pixel effect's draw does.
void draw(const Fx_Draw_Ctx& c) {
    times.push_back(c.time);
    if (!c.program) return;
    render::Pixel_Block b{};
    b.slot = c.program->slot;
    b.region[2] = c.rect[2], b.region[3] = c.rect[3];
    b.progress = c.time / 3, b.amount = c.amount;
    const render::Fx_Rect r{c.rect[0], c.rect[1], c.rect[2], c.rect[3]};
    EXPECT_TRUE(render::ui_pixel(*c.batch, b, {&r, 1}));
}

} // namespace

TEST(EffectHeld, HoldsTheSweepsClock) {
    Registry r;
    Effect sweep;
    sweep.key = "sweep", sweep.draw = draw, sweep.default_on = true, sweep.program = &band_like;
    Effect other = sweep;
    other.key = "aurora", other.aliases = {"sweep_too"}, other.program = nullptr;
    Effect alias = other;
    alias.key = "named_otherwise", alias.aliases = {"sweep"};
    ASSERT_EQ(register_effect(sweep, r), 1);
    ASSERT_EQ(register_effect(other, r), 2);
    EXPECT_EQ(held(sweep), 1.5);
    EXPECT_FALSE(held(other).has_value());
    EXPECT_FALSE(held(alias).has_value()) << "aliases do not count";

    Fx_Frame_Ctx ctx;
    ctx.backend = renderchoice::Backend::Software;
    ctx.reduced_motion = [] { return false; };
    Fx_Placement at;
    at.rect[2] = 200, at.rect[3] = 100; // 20000 pixels: beyond the budget, were there one
    std::vector<render::Pixel_Block> frames;
    for (double now : {3.0, 3.5, 40.0}) {
        render::UI_Batch b;
        render::ui_batch_reset(b, 200, 100);
        times.clear();
        frame_begin(ctx, r);
        EXPECT_TRUE(r.frame.fx_held_set);
        EXPECT_EQ(r.frame.budget, 0);
        effect_draw(&b, 1, at, now, r);
        effect_draw(&b, 2, at, now, r);
        ASSERT_EQ(times.size(), 2u);
        EXPECT_EQ(times[0], 1.5f) << "held at " << now;
        EXPECT_EQ(times[1], (float)(now - 3.0)) << "the other effect's clock runs";
        EXPECT_EQ(frame_end(now, r), now) << "the running effect asks for frames";
        ASSERT_EQ(b.blocks.len, 1);
        frames.push_back(b.blocks[0]);
        render::ui_batch_free(b);
    }
    for (const render::Pixel_Block& f : frames)
        EXPECT_TRUE(render::pixel_block_equal(f, frames[0])) << "the same frame";
    // The held effect alone keeps nothing awake.
    set_on(2, false, r);
    render::UI_Batch b;
    render::ui_batch_reset(b, 200, 100);
    frame_begin(ctx, r);
    effect_draw(&b, 1, at, 50, r);
    EXPECT_EQ(frame_end(50, r), std::numeric_limits<double>::infinity());
    render::ui_batch_free(b);
}

namespace {

// A sweep that queues its band and falls back on the still picture, as the effects code draws it.
void sweep_draw(const Fx_Draw_Ctx& c) {
    render::Pixel_Block b{};
    b.slot = c.program->slot;
    const render::Fx_Rect r{c.rect[0], c.rect[1], c.rect[2], c.rect[3]};
    if (c.still || !render::ui_pixel(*c.batch, b, {&r, 1})) c.program->draw_still(c);
}

} // namespace

TEST(EffectRefused, TheSweepShowsItsStillPicture) {
    Registry r;
    Builtin_Draws draws{sweep_draw, sweep_draw, nullptr, sweep_draw, sweep_draw, sweep_draw};
    std::vector<Effect> five = builtin_effects(draws);
    for (const Effect& e : five) ASSERT_NE(register_effect(e, r), 0) << r.last_error;
    const uint16_t slot = frame_band_program().slot;
    ASSERT_NE(render::program_slot(slot), nullptr);
    EXPECT_EQ(render::program_slot(slot)->failed.load(), 1);
    Fx_Frame_Ctx ctx;
    ctx.backend = renderchoice::Backend::Vulkan;
    ctx.reduced_motion = [] { return false; };
    render::UI_Batch b;
    render::ui_batch_reset(b, 300, 200);
    Fx_Placement at;
    at.rect[0] = 10, at.rect[1] = 10, at.rect[2] = 110, at.rect[3] = 70, at.radius = 8;
    frame_begin(ctx, r);
    effect_draw(&b, lookup("sweep", r), at, 1, r);
    frame_end(1, r);
    EXPECT_EQ(b.blocks.len, 0) << "no band";
    EXPECT_GT(b.verts.len, 0) << "the still outline";
    render::ui_batch_free(b);
}
