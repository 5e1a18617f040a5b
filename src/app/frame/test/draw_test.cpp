// Which windows a pass draws: a window of no size is skipped without being held back, resting
// displays draw nothing (but for a run that ends in a timed shot), a busy renderer holds the
// dirty windows back, and a drawn window counts the rows of every split's latest frame.
// Interface text's glyphs go to the worker of the split it is drawn for.
#include <gtest/gtest.h>

#include <set>

#include "src/app/core/app.h"
#include "src/app/frame/frame.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/test/windows_fixture.h"

namespace {

// A second window beside the fixture's, without a session file written behind the test.
app::Window* second_window(kivo_test::One_Window& f) {
    f.app.st.fresh_start = true;
    app::Win_New a;
    a.folder = "/tmp";
    app::Window* second = nullptr;
    return app::win_new(f.app, a, &second).empty() ? second : nullptr;
}

TEST(Frame, WhichWindowsDraw) {
    struct Case {
        const char* what;
        int fb_w;
        bool displays_off, busy;
        const char* shot;
        bool drawn, held_back;
        int64_t rest_held; // passes the resting displays held back
    };
    const Case cases[] = {
        {"a window of some size", 1002, false, false, "", true, false, 0},
        {"a window of no width", 0, false, false, "", false, false, 0},
        {"the displays off", 1002, true, false, "", false, false, 1},
        {"the displays off in a --shot run", 1002, true, false, "/tmp/x.png", true, false, 0},
        {"the renderer busy", 1002, false, true, "", false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kivo_test::One_Window f;
        f.app.st.fresh_start = true; // no session file written behind the test
        kivo_test::fb_w = c.fb_w;
        f.app.cl.test.shot = c.shot;
        if (c.busy) f.app.wins.gfx.busy = [](app::App&) { return true; };
        if (c.displays_off) app::display_rest_set(f.app, 1, -1);
        app::Window& w = *f.w;
        w.dirty = true;
        const int64_t frames = w.frames;
        app::frame(f.app);
        EXPECT_EQ(w.frames - frames, c.drawn ? 1 : 0);
        EXPECT_EQ(w.dirty, !c.drawn); // one not drawn is drawn when it can be
        EXPECT_EQ(w.held_back, c.held_back);
        EXPECT_EQ(f.app.wins.rest.held, c.rest_held);
    }
}

// A drawn window's counts of terminal rows drawn afresh and kept are those of every split's
// latest frame, in all windows, not only its own.
TEST(Frame, RowCountsOfEverySplit) {
    kivo_test::One_Window f;
    app::Window* second = second_window(f);
    ASSERT_TRUE(second);
    f.w->focused->rows_built = 3, f.w->focused->rows_kept = 40;
    second->focused->rows_built = 5, second->focused->rows_kept = 7;
    f.w->dirty = true;
    app::frame(f.app);
    ASSERT_EQ(f.w->frames, 1);
    EXPECT_EQ(f.w->timing.rows_built, 8);
    EXPECT_EQ(f.w->timing.rows_kept, 47);
}

TEST(Frame, InterfaceTextGlyphsGoToTheDrawingWindowsFocusedSplit) {
    kivo_test::One_Window f;
    app::Window* second = second_window(f);
    ASSERT_TRUE(second);
    app::Pane* first_split = f.w->focused;
    app::Pane* second_split = second->focused;
    ASSERT_TRUE(first_split && second_split);
    render::UI_Batch panel_batch; // drawn by no window, as a panel's
    struct Case {
        const char* what;
        const render::UI_Batch* batch;
        app::Window* focused_window;
        std::set<const app::Pane*> with_views;
        const app::Pane* expected;
    };
    const Case cases[] = {
        {"the first window's text", &f.w->batch, second, {first_split, second_split}, first_split},
        {"the second window's text",
         &second->batch,
         f.w,
         {first_split, second_split},
         second_split},
        {"a batch no window draws",
         &panel_batch,
         second,
         {first_split, second_split},
         second_split},
        {"the window's split has no view yet", &second->batch, second, {first_split}, first_split},
        {"no split has a view", &f.w->batch, f.w, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        f.app.wins.focused = c.focused_window;
        auto has_view = [&](const app::Pane* p) { return c.with_views.count(p) != 0; };
        EXPECT_EQ(app::text_glyph_split(f.app, *c.batch, has_view), c.expected);
    }
    f.app.wins.focused = f.w;
}

} // namespace
