// The text-size glide with an injected clock: the spring's steps and snapping, the requests
// (clamping, rounding, smooth scrolling off, the size in effect), a fractional gesture target
// rounded in the gesture's direction, the step cap after a stall, reversals, and the size
// written to the setting once it settled; the splits' drawing scale and bottom offset, and the
// bottom row of a split that follows it landing where the layout at the new size puts it.
#include <gtest/gtest.h>

#include <cmath>

#include "kivopdf/pdf/font.h"
#include "src/app/core/glide_state.h"
#include "src/app/input/mouse.h"
#include "src/app/settings/bridge.h"
#include "src/app/windows/font_glide.h"
#include "src/app/windows/test/windows_fixture.h"

namespace {

using namespace app;

constexpr int64_t ms = 1'000'000;

struct Glide_Fixture : kivo_test::One_Window {
    int64_t now = 1'000 * ms;
    Glide_Fixture() { settings_bridge_init(app.settings); }
    ~Glide_Fixture() { settings_bridge_end(app.settings); }
    // Frames every `frame_ms` until the glide ends or `limit_ms` passed; the time it took.
    int64_t run(int64_t frame_ms, int64_t limit_ms) {
        int64_t begin = now;
        while (app.wins.glide.on && now - begin < limit_ms * ms) {
            now += frame_ms * ms;
            glide_frame(app, *w, now);
        }
        return (now - begin) / ms;
    }
};

TEST(FontGlide, SpringIsCriticallyDampedAndSnaps) {
    // From 0 toward log(18/16): never past the target, and at rest on it within a second.
    Glide_Spring s;
    const double target = std::log(18.0 / 16.0);
    int steps = 0;
    while ((s.value != target || s.vel != 0) && steps < 240) {
        double before = s.value;
        glide_spring_step(s, target);
        EXPECT_EQ(s.prev, before);
        EXPECT_LE(s.value, target);
        EXPECT_GE(s.value, before);
        ++steps;
    }
    EXPECT_EQ(s.value, target);
    EXPECT_LT(steps, 120);
    // The first step of the exact solution with omega 18 and h 1/120.
    Glide_Spring one;
    glide_spring_step(one, 1.0);
    const double t = (0 + 18 * -1.0) / 120;
    EXPECT_DOUBLE_EQ(one.value, 1 + (-1 + t) * 0.8607079764250578);
    EXPECT_DOUBLE_EQ(one.vel, (0 - 18 * t) * 0.8607079764250578);
}

TEST(FontGlide, Requests) {
    struct Case {
        const char* what;
        bool on; // a glide runs toward 17 already
        float font_px, px;
        bool gesture, smooth;
        Glide_Ask ask;
        float target; // the glide's target after it (or the size applied now)
    } cases[] = {
        {"plain, rounded", false, 16, 17.4f, false, true, Glide_Ask::Started, 17},
        {"the same size changes nothing", false, 16, 16.2f, false, true, Glide_Ask::Nothing, 0},
        {"below 8 is 8", false, 8, 3, false, true, Glide_Ask::Nothing, 0},
        {"above 48 is 48", false, 40, 90, false, true, Glide_Ask::Started, 48},
        {"not a number", false, 16, NAN, false, true, Glide_Ask::Nothing, 0},
        {"a gesture keeps its fraction", false, 13, 13.4f, true, true, Glide_Ask::Started, 13.4f},
        {"a running glide moves", true, 16, 18, false, true, Glide_Ask::Moved, 18},
        {"back to the setting while gliding", true, 16, 16, false, true, Glide_Ask::Moved, 16},
        {"smooth scrolling off: at once", false, 16, 18, false, false, Glide_Ask::Now, 18},
        {"off, same size", false, 16, 16, false, false, Glide_Ask::Nothing, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Font_Glide g;
        if (c.on) g.on = true, g.target = 17;
        float now_px = 0;
        Glide_Ask ask = glide_request(g, c.font_px, c.px, c.gesture, c.smooth, 5 * ms, &now_px);
        EXPECT_EQ(ask, c.ask);
        if (ask == Glide_Ask::Now) { EXPECT_EQ(now_px, c.target); }
        if (ask == Glide_Ask::Started || ask == Glide_Ask::Moved) {
            EXPECT_TRUE(g.on);
            EXPECT_FLOAT_EQ(g.target, c.target);
            EXPECT_EQ(g.start_ns, 5 * ms);
        }
    }
    // A gesture's direction is taken against the size in effect.
    Font_Glide g;
    float unused = 0;
    glide_request(g, 14, 13.6f, true, true, 0, &unused);
    EXPECT_EQ(g.direction, -1);
    glide_request(g, 14, 13.8f, true, true, 0, &unused);
    EXPECT_EQ(g.direction, 1);
}

// A gesture that leaves the target at 13.4 settles on 14 after growing and on 13 after
// shrinking, 250 ms after its last step; an ended gesture rounds at once.
TEST(FontGlide, FractionalTargetRoundsInTheGesturesDirection) {
    struct Case {
        float from;
        bool end_gesture;
        float settles;
    } cases[] = {{13, false, 14}, {14, false, 13}, {13, true, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        Glide_Fixture f;
        f.app.settings.vars.font_px = c.from;
        text_size_set_at(f.app, 13.4f, true, f.now);
        ASSERT_TRUE(f.app.wins.glide.on);
        if (c.end_gesture) glide_gesture_end(f.app);
        // Before 250 ms a running gesture keeps the fraction.
        f.now += 16 * ms;
        glide_frame(f.app, *f.w, f.now);
        EXPECT_EQ(f.app.wins.glide.target, c.end_gesture ? c.settles : 13.4f);
        EXPECT_EQ(f.app.settings.vars.font_px, c.from);
        int64_t took = f.run(16, 3000);
        EXPECT_FALSE(f.app.wins.glide.on);
        EXPECT_EQ(f.app.settings.vars.font_px, c.settles);
        if (c.end_gesture) EXPECT_LT(took, 1000);
        else EXPECT_GE(took + 16, 250);
    }
}

TEST(FontGlide, PlainGlideHasNoReversalAndWritesTheSize) {
    Glide_Fixture f;
    f.app.settings.vars.font_px = 16;
    // Two presses of Larger: the second counts from the size in effect.
    text_size_set_at(f.app, text_size_now(f.app) + 1, false, f.now);
    f.now += 30 * ms;
    glide_frame(f.app, *f.w, f.now);
    text_size_set_at(f.app, text_size_now(f.app) + 1, false, f.now);
    EXPECT_EQ(text_size_now(f.app), 18);
    EXPECT_EQ(f.app.settings.vars.font_px, 16); // not yet
    f.run(16, 3000);
    const Glide_Stats& s = f.app.wins.glide.stats;
    EXPECT_EQ(f.app.settings.vars.font_px, 18);
    EXPECT_EQ(s.reversals, 0);
    EXPECT_EQ(s.commits, 1);
    EXPECT_GT(s.frames, 5);
    EXPECT_GT(s.max_step, 0);
    EXPECT_EQ(f.w->glide.h.value, 0); // zeroed at the end
    // The report's lines.
    std::string text = zoom_glide_text(f.app);
    EXPECT_NE(text.find("on false\nfont 18\ntarget 18.00\n"), std::string::npos) << text;
    EXPECT_NE(text.find("reversals 0\ncommits 1\n"), std::string::npos) << text;
    // The next glide's figures start afresh, its commit too: 0 while it runs, 1 once it ended.
    text_size_set_at(f.app, text_size_now(f.app) + 1, false, f.now);
    EXPECT_EQ(f.app.wins.glide.stats.commits, 0);
    EXPECT_EQ(f.app.wins.glide.stats.frames, 0);
    f.run(16, 3000);
    EXPECT_EQ(f.app.settings.vars.font_px, 19);
    EXPECT_EQ(f.app.wins.glide.stats.commits, 1);
    // Ctrl+- at 8 stays 8.
    f.app.settings.vars.font_px = 8;
    text_size_set_at(f.app, text_size_now(f.app) - 1, false, f.now);
    EXPECT_FALSE(f.app.wins.glide.on);
    EXPECT_EQ(f.app.settings.vars.font_px, 8);
}

TEST(FontGlide, StallAndFirstFrame) {
    Font_Glide g;
    g.on = true;
    Glide_Window gw;
    gw.last_ns = 0;
    // The first frame, however late, counts only as a frame.
    EXPECT_EQ(glide_advance(g, gw, {}, 1.125, 1.1, 2'000 * ms), 30);
    EXPECT_EQ(g.stats.frames, 1);
    EXPECT_EQ(g.stats.max_step, 0);
    EXPECT_EQ(g.stats.max_gap_s, 0);
    // A 1 s stall advances at most 30 steps (0.25 s) and is kept as the largest gap.
    EXPECT_EQ(glide_advance(g, gw, {}, 1.125, 1.1, 3'000 * ms), 30);
    EXPECT_DOUBLE_EQ(g.stats.max_gap_s, 1.0);
    // A frame 10 ms on takes one step, keeping the rest for the next.
    EXPECT_EQ(glide_advance(g, gw, {}, 1.125, 1.1, 3'010 * ms), 1);
    EXPECT_NEAR(gw.acc, 0.010 - 1.0 / 120, 1e-9);
    // A clock that went back steps nothing.
    EXPECT_EQ(glide_advance(g, gw, {}, 1.125, 1.1, 2'500 * ms), 0);
}

TEST(FontGlide, OvershootCountsReversals) {
    Font_Glide g;
    Glide_Window gw;
    // Heading for scale 1 with a push past it: each frame moving away counts once.
    gw.h.vel = 3;
    glide_advance(g, gw, {}, 1, 1, 0);
    int64_t frames = 0;
    for (int64_t t = 16; frames < 20; t += 16, ++frames) glide_advance(g, gw, {}, 1, 1, t * ms);
    EXPECT_GE(g.stats.reversals, 1);
    EXPECT_LT(g.stats.reversals, 20);
}

TEST(FontGlide, OffsetsAndDrawing) {
    // A split whose bottom row stays: its offset heads for the new rows' bottom and settles.
    Font_Glide g;
    g.on = true;
    Glide_Window gw;
    Glide_Spring offset;
    Glide_Offset o[] = {{&offset, -12}};
    for (int64_t t = 16; t < 2000; t += 16) glide_advance(g, gw, o, 1.1, 1.1, t * ms);
    EXPECT_EQ(offset.value, -12);
    EXPECT_TRUE(glide_settled(gw, 1.1, 1.1, o));
    EXPECT_FALSE(glide_settled(gw, 1.2, 1.1, o));
    // The drawn value lies between the last two steps by the accumulator.
    Glide_Window half;
    half.h.prev = 0, half.h.value = 1, half.acc = glide_step_s / 2;
    EXPECT_DOUBLE_EQ(glide_drawn(half, half.h), 0.5);
    // In the program: a split's scale follows the window's springs; no glide, no scale.
    Glide_Fixture f;
    Pane& p = *f.w->focused;
    Glide_Place none = glide_place(f.app, *f.w, p, 24, 20);
    EXPECT_EQ(none.scale_x, 1);
    EXPECT_EQ(none.shift_y, 0);
    f.app.wins.glide.on = true;
    f.w->glide.w.prev = f.w->glide.w.value = std::log(1.25);
    f.w->glide.h.prev = f.w->glide.h.value = std::log(1.5);
    p.glide.follows = true;
    p.glide.offset.prev = p.glide.offset.value = 4;
    Glide_Place g2 = glide_place(f.app, *f.w, p, 24, 20);
    EXPECT_FLOAT_EQ(g2.scale_x, 1.25f);
    EXPECT_FLOAT_EQ(g2.scale_y, 1.5f);
    EXPECT_FLOAT_EQ(g2.shift_y, (1 - 1.5f) * 24 * 20 + 4);
}

TEST(FontGlide, BottomRowLandsWhereTheNewLayoutPutsIt) {
    // Just before the size is written, a split that keeps its bottom row in place has moved it
    // by what the layout at the new size makes of the split: with the status line shown or not.
    for (bool status_line : {true, false}) {
        SCOPED_TRACE(status_line ? "status line" : "no status line");
        Glide_Fixture f;
        f.app.settings.vars.font_px = 16;
        f.app.settings.vars.status_line = status_line;
        Pane& p = *f.w->focused;
        ASSERT_FALSE(p.rect.empty());
        const float lh = f.app.settings.vars.line_height, s = f.w->ui_scale;
        const double old_h = pdf::font_metrics(nullptr, 16 * s, lh).cell_h,
                     new_h = pdf::font_metrics(nullptr, 20 * s, lh).cell_h;
        const int64_t old_rows = split_grid_size(f.app, p).rows;
        text_size_set_at(f.app, 20, false, f.now);
        p.glide.follows = true;
        double last = 0;
        for (int i = 0; i < 400 && f.app.wins.glide.on; ++i) {
            last = p.glide.offset.value;
            f.now += 16 * ms;
            glide_frame(f.app, *f.w, f.now);
        }
        ASSERT_EQ(f.app.settings.vars.font_px, 20);
        const int64_t new_rows = split_grid_size(f.app, p).rows;
        EXPECT_NEAR(last, double(new_rows) * new_h - double(old_rows) * old_h, 0.5);
    }
}

} // namespace
