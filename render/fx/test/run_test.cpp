// The effect clock and drawing: when a clock starts and runs, stillness under reduced motion and
// by request, the CPU renderer's budget, the frame wake-ups, what a draw procedure receives, and
// the KL_FX_AT text. (KL_FX_AT holding a clock is render/fx/test/env_test.cpp.)
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

#include "render/fx/registry.h"
#include "render/fx/run.h"
#include "render/ui/ui_draw.h"
#include "test/support/scratch.h"

using namespace fx;

namespace {

// The wake that `frame_end` returns when nothing drawn needs another frame. Infinity equals
// itself, so the tests can compare it with `EXPECT_EQ` like any other wake.
constexpr double never = std::numeric_limits<double>::infinity();

// What the draw procedure of the tests' effects saw, one record per draw.
struct Seen {
    float time;
    uint8_t still, still_requested;
    float scale;
    uint16_t batch_effect;
    render::UI_Color slot1;
    std::vector<float> values;
    const Pixel_Program* program;
};
// All tests share this list, so each one that draws clears it first. `seen.back()` is then the
// latest draw of that test and must not be read while the list is empty.
std::vector<Seen> seen;
// The effect id is read from the batch during the call, so the record shows what was set while the
// procedure ran. The values are copied out of the context, while the program is kept as a pointer
// so that its identity can be compared.
void record(const Fx_Draw_Ctx& c) {
    seen.push_back({c.time,
                    c.still,
                    c.still_requested,
                    c.scale,
                    c.batch->effect,
                    c.colour_of(1),
                    {c.values.begin(), c.values.end()},
                    c.program});
}

bool reduced_on() { return true; }
bool reduced_off() { return false; }

const uint32_t spirv[1] = {0x07230203};
// The tests never run this program: drawing goes to `record`, and what counts is that an effect
// has a program and that its address arrives unchanged.
Pixel_Program program{
    "run_test_program", spirv, "vec4 fx_run_test_program(Fx_In i);", nullptr, nullptr, 0};

// An effect that is on from the start and has no program, cost or wait. Tests change the returned
// copy before handing it to `register_effect`.
Effect effect(const char* key) {
    Effect e;
    e.key = key;
    e.draw = record;
    e.default_on = true;
    return e;
}

// Only the width and height are set, in `rect[2]` and `rect[3]`; the position keeps its default.
// `still` asks for this one placement to be drawn without motion.
Fx_Placement placed(float w, float h, bool still = false) {
    Fx_Placement p;
    p.rect[2] = w, p.rect[3] = h;
    p.still = still;
    return p;
}

// Each `Frames` has its own registry, so ids, clocks and the spent budget do not carry over from
// one test or table case to the next. It begins without reduced motion and on Vulkan, where the
// CPU budget does not apply; tests change `ctx` before the frame concerned.
struct Frames {
    Registry r;
    render::UI_Batch b;
    Fx_Frame_Ctx ctx;
    Frames() {
        ctx.reduced_motion = reduced_off;
        ctx.backend = renderchoice::Backend::Vulkan;
        render::ui_batch_reset(b, 100, 100);
    }
    ~Frames() { render::ui_batch_free(b); }
    // One frame at `now` drawing the effects listed, each in one placement; the wake.
    double frame(double now, std::initializer_list<Effect_Id> ids,
                 Fx_Placement at = placed(10, 10)) {
        // Draws must lie between `frame_begin` and `frame_end`. An empty list still makes a whole
        // frame, which is how the tests show the registry a frame in which an effect was not
        // drawn.
        frame_begin(ctx, r);
        for (Effect_Id id : ids) effect_draw(&b, id, at, now, r);
        return frame_end(now, r);
    }
};

} // namespace

TEST(EffectClock, RunsFromTheFirstFrameAfterOneWithout) {
    // Frames at these times, the effect drawn in those marked; the time each draw reads.
    struct Step {
        double now;
        bool drawn;
        float time; // of the draw, when drawn
    };
    // The clock starts at 10, so the draw at 10.5 reads 0.5. The frame at 11 leaves the effect
    // out, which ends that run: 11.5 reads 0 rather than 1.5, and 12.25 reads 0.75.
    const Step steps[] = {
        {10, true, 0}, {10.5, true, 0.5f}, {11, false, 0}, {11.5, true, 0}, {12.25, true, 0.75f}};
    Frames f;
    const Effect_Id id = register_effect(effect("clock"), f.r);
    seen.clear();
    for (const Step& s : steps) {
        // Both types are written out because a bare braced list cannot be an operand of the
        // conditional operator.
        f.frame(s.now, s.drawn ? std::initializer_list<Effect_Id>{id}
                               : std::initializer_list<Effect_Id>{});
        // Without a draw there is no new record, and `seen.back()` would still be that of an
        // earlier step.
        if (!s.drawn) continue;
        ASSERT_FALSE(seen.empty());
        EXPECT_NEAR(seen.back().time, s.time, 1e-6) << s.now;
    }
    // Two placements in one frame share the clock; switching off and on starts it again.
    seen.clear();
    // The frame is opened by hand because `Frames::frame` gives all its draws the same time. Here
    // the second draw comes 0.5 s after the first, and a clock kept per placement would read 0 for
    // both.
    frame_begin(f.ctx, f.r);
    effect_draw(&f.b, id, placed(5, 5), 13, f.r);
    effect_draw(&f.b, id, placed(50, 50), 13.5, f.r);
    frame_end(13.5, f.r);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NEAR(seen[1].time, seen[0].time + 0.5f, 1e-6);
    // No frame passes between the two calls, so the 0 read at 14 comes from the switching and not
    // from a frame without the effect.
    set_on(id, false, f.r);
    set_on(id, true, f.r);
    seen.clear();
    f.frame(14, {id});
    EXPECT_EQ(seen.back().time, 0);
    // An effect that is off, id 0, an id beyond the count or no draw list draw nothing.
    set_on(id, false, f.r);
    seen.clear();
    frame_begin(f.ctx, f.r);
    effect_draw(&f.b, id, placed(5, 5), 15, f.r);
    effect_draw(&f.b, 0, placed(5, 5), 15, f.r);
    effect_draw(&f.b, 9, placed(5, 5), 15, f.r);
    // The effect is switched on again so that the missing draw list is the only reason left for
    // the next call to draw nothing.
    set_on(id, true, f.r);
    effect_draw(nullptr, id, placed(5, 5), 15, f.r);
    frame_end(15, f.r);
    EXPECT_TRUE(seen.empty());
}

TEST(EffectClock, ReducedMotionRestsTheClock) {
    Frames f;
    f.ctx.reduced_motion = reduced_on;
    Effect e = effect("resting");
    e.rest_at = 2;
    const Effect_Id id = register_effect(e, f.r);
    seen.clear();
    struct Step {
        double now;
        float time;
        double wake;
    };
    // With `rest_at` 2 the clock runs from 100 and asks for the next frame at once, so the wake
    // equals the time of the frame. At 102 it reaches 2 and the wake becomes `never`; at 105 it
    // still reads 2, not 5.
    const Step steps[] = {
        {100, 0, 100}, {101, 1, 101}, {101.9, 1.9f, 101.9}, {102, 2, never}, {105, 2, never}};
    for (const Step& s : steps) {
        EXPECT_EQ(f.frame(s.now, {id}), s.wake) << s.now;
        // The time is compared with a tolerance because 101.9 - 100 is not exactly 1.9 in binary.
        EXPECT_NEAR(seen.back().time, s.time, 1e-5) << s.now;
        EXPECT_EQ(seen.back().still, 1) << "still under reduced motion";
        // `still` alone reports reduced motion. `still_requested` stays 0 because neither the
        // placement nor the budget asked for stillness.
        EXPECT_EQ(seen.back().still_requested, 0);
    }
}

TEST(EffectClock, WakesAskedByEffects) {
    struct Case {
        const char* what;
        bool motionless;
        // The effect's own answer, in seconds from the frame, to when it next needs drawing: 0.25
        // after a frame at 50 gives 50.25. A negative wait counts as none, so -1 gives 50 and not
        // 49. With null, a moving effect asks for every frame.
        float (*wait)(std::span<const float>, float, void*);
        bool still;
        double wake; // after a frame at 50
    };
    const Case cases[] = {
        {"every frame", false, nullptr, false, 50},
        {"motionless: never", true, nullptr, false, never},
        {"a wait of 0.25 s", false, [](std::span<const float>, float, void*) { return 0.25f; },
         false, 50.25},
        {"a wait of 0 or less: now", false,
         [](std::span<const float>, float, void*) { return -1.0f; }, false, 50},
        {"an endless wait", false,
         [](std::span<const float>, float, void*) {
             return std::numeric_limits<float>::infinity();
         },
         false, never},
        {"drawn still only: no wake", false, nullptr, true, never},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Frames f;
        Effect e = effect("waking");
        e.motionless = c.motionless;
        e.frame_wait = c.wait;
        const Effect_Id id = register_effect(e, f.r);
        seen.clear();
        EXPECT_EQ(f.frame(50, {id}, placed(10, 10, c.still)), c.wake);
        if (c.motionless) { EXPECT_EQ(seen.back().time, 0); }
        // The wake belongs to one frame only: what the effect asked for at 50 is not carried into
        // a frame that does not draw it.
        EXPECT_EQ(f.frame(51, {}), never) << "nothing drawn, nothing asked";
    }
}

TEST(EffectClock, CpuRendererBudget) {
    struct Case {
        const char* what;
        renderchoice::Backend backend;
        bool pixel, has_cost;
        float w, h;
        uint8_t still_requested; // of the draw
    };
    // A pixel effect costs its area unless it brings its own cost. On the CPU renderer 100 x 100
    // is 10000, over the budget of 3000, while 50 x 60 is exactly 3000 and still moves, so the
    // limit is inclusive. The negative width must not make the draw still.
    const Case cases[] = {
        {"100 x 100 on the CPU renderer", renderchoice::Backend::Software, true, false, 100, 100,
         1},
        {"100 x 100 on Vulkan", renderchoice::Backend::Vulkan, true, false, 100, 100, 0},
        {"50 x 60 on the CPU renderer", renderchoice::Backend::Software, true, false, 50, 60, 0},
        {"a Mesh effect is not counted", renderchoice::Backend::Software, false, false, 100, 100,
         0},
        {"its own cost of 10", renderchoice::Backend::Software, true, true, 100, 100, 0},
        {"a negative size costs nothing", renderchoice::Backend::Software, true, false, -100, 100,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Frames f;
        f.ctx.backend = c.backend;
        Effect e = effect("budget");
        // Having a program is what makes this a pixel effect; without one it stands for the Mesh
        // case.
        if (c.pixel) e.program = &program;
        if (c.has_cost)
            e.cost = [](std::span<const float>, const Fx_Placement&, void*) { return (int64_t)10; };
        const Effect_Id id = register_effect(e, f.r);
        // Id 0 means that registration was refused. Stopping here shows the reason and keeps
        // `seen.back()` below from reading an empty list.
        ASSERT_NE(id, 0) << f.r.last_error;
        seen.clear();
        f.frame(1, {id}, placed(c.w, c.h));
        EXPECT_EQ(seen.back().still_requested, c.still_requested);
        EXPECT_EQ(seen.back().still, c.still_requested);
    }
    // Within one frame the placements share the 3000: two of 2500 leave the second still; the
    // next frame starts again.
    Frames f;
    f.ctx.backend = renderchoice::Backend::Software;
    Effect e = effect("shared_budget");
    e.program = &program;
    const Effect_Id id = register_effect(e, f.r);
    seen.clear();
    frame_begin(f.ctx, f.r);
    effect_draw(&f.b, id, placed(50, 50), 1, f.r);
    effect_draw(&f.b, id, placed(50, 50), 1, f.r);
    // The second draw would bring the sum to 5000, so it is drawn still and its cost is not added.
    EXPECT_EQ(f.r.frame.spent, 2500);
    EXPECT_EQ(frame_end(1, f.r), 1) << "the first placement moved";
    f.frame(2, {id}, placed(50, 50));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].still_requested, 0);
    EXPECT_EQ(seen[1].still_requested, 1);
    EXPECT_EQ(seen[2].still_requested, 0);
    // While KL_FX_AT is set there is no budget.
    held(e); // its first reading, before the variable is set for this check
    // The text names another effect, so this one is not held, yet the variable being set is enough
    // to lift the budget for all effects.
    kivo_test::Env_Scope at("KL_FX_AT", "other:1");
    frame_begin(f.ctx, f.r);
    EXPECT_TRUE(f.r.frame.fx_held_set);
    // A budget of 0 means no limit, not that nothing may be spent: the draw of 1000 x 1000 below
    // still moves.
    EXPECT_EQ(f.r.frame.budget, 0);
    seen.clear();
    effect_draw(&f.b, id, placed(1000, 1000), 3, f.r);
    EXPECT_EQ(seen.back().still_requested, 0);
    frame_end(3, f.r);
}

TEST(EffectDraw, WhatTheDrawProcedureReceives) {
    Frames f;
    Effect e = effect("contents");
    Effect_Param p;
    p.key = "size", p.kind = Param_Kind::Range, p.min = 0, p.max = 10, p.default_value = 4;
    e.params = {p};
    e.program = &program;
    const Effect_Id id = register_effect(e, f.r);
    // A value that differs from the effect's id, so that putting it back can be told from leaving
    // the id in place.
    f.b.effect = 77;
    f.ctx.scale = 0; // reads as 1
    seen.clear();
    f.frame(1, {id});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].scale, 1);
    EXPECT_EQ(seen[0].batch_effect, id) << "the list's effect while the procedure runs";
    EXPECT_EQ(f.b.effect, 77) << "put back afterwards";
    EXPECT_EQ(seen[0].slot1.r, 1.0f) << "the fixed palette";
    EXPECT_EQ(seen[0].slot1.g, 0.55f);
    // The braces make a list of one value, 4, the default of the parameter, since the test sets no
    // other.
    EXPECT_EQ(seen[0].values, std::vector<float>{4});
    EXPECT_EQ(seen[0].program, &program);
    f.ctx.scale = 1.5f;
    // Once the context has a colour function it replaces the fixed palette, which the first frame
    // used because none was set.
    f.ctx.colour_of = [](uint8_t) { return render::UI_Color{0.1f, 0.2f, 0.3f, 1}; };
    f.frame(2, {id});
    EXPECT_EQ(seen[1].scale, 1.5f);
    EXPECT_EQ(seen[1].slot1.b, 0.3f);
}

TEST(EffectDraw, FixedPalette) {
    struct Case {
        uint8_t slot;
        render::UI_Color c;
    };
    // 255 is the largest slot a `uint8_t` can hold, so the lookup has to give a colour for it too:
    // opaque white, as for 11.
    const Case cases[] = {{0, {0.92f, 0.92f, 0.90f, 1}},
                          {2, {0.92f, 0.92f, 0.90f, 1}},
                          {4, {0.12f, 0.12f, 0.14f, 1}},
                          {10, {0.90f, 0.30f, 0.30f, 1}},
                          {11, {1, 1, 1, 1}},
                          {255, {1, 1, 1, 1}}};
    for (const Case& c : cases) {
        render::UI_Color got = fixed_palette(c.slot);
        // The cast prints the slot as a number; a `uint8_t` would be written as a character.
        EXPECT_EQ(got.r, c.c.r) << (int)c.slot;
        EXPECT_EQ(got.g, c.c.g) << (int)c.slot;
        EXPECT_EQ(got.b, c.c.b) << (int)c.slot;
        EXPECT_EQ(got.a, c.c.a) << (int)c.slot;
    }
}

TEST(EffectHeld, TheTextOfKL_FX_AT) {
    struct Case {
        const char* text;
        bool holds;
        const char* key;
        double seconds;
    };
    // The key is what stands before the first colon and must not be empty. All the rest must be
    // one number, apart from white space around it: signs and exponents count, so `-3e1` is -30,
    // but `1.5s` and `1.5:2` are refused whole.
    const Case cases[] = {
        {"sweep:1.5", true, "sweep", 1.5},
        {"  sweep \t:  1.5  ", true, "sweep", 1.5},
        {"sweep:\u00a02.25\u2003", true, "sweep", 2.25}, // Unicode white space
        {"aurora:0", true, "aurora", 0},
        {"aurora:-3e1", true, "aurora", -30},
        {"sweep:1.5:2", false, "", 0}, // the number is what follows the first colon
        {":1.5", false, "", 0},
        {"sweep", false, "", 0},
        {"sweep:", false, "", 0},
        {"sweep:fast", false, "", 0},
        {"sweep:1.5s", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<Held> h = held_parse(c.text);
        ASSERT_EQ(h.has_value(), c.holds);
        // For refused texts the key and seconds in the table are only fillers and are not
        // compared.
        if (!h) continue;
        EXPECT_EQ(h->key, c.key);
        // Exact comparison works because 1.5, 2.25, 0 and -30 all have exact binary values.
        EXPECT_EQ(h->seconds, c.seconds);
    }
}
