// Tearing a tab out of the strip without a display: a drag more than 40 px above the strip
// takes the tab into a new window of its own (and 40 px keeps it), the only tab of a window
// stays, and the control port's `tab tear begin [TAB]`.
#include <gtest/gtest.h>

#include "ctl/server.h"
#include "src/app/ctl/window_verbs.h"
#include "src/app/frame/frame.h"
#include "src/app/strip/strip.h"
#include "src/app/windows/test/windows_fixture.h"

namespace {

using namespace app;

struct Strip : kivo_test::One_Window {
    void draw() { overlay_draw(app, *w, (float)kivo_test::fb_w, (float)kivo_test::fb_h); }
    // A left press on tab `i` and a motion to `dy` pixels from the strip's top.
    void drag(size_t i, float dy) {
        draw();
        const uikit::Tab_Strip& s = w->ui.strip;
        ASSERT_LT(i, s.tabs.size());
        float x = (s.tabs[i].x0 + s.tabs[i].x1) / 2, y = (s.bounds.y0 + s.bounds.y1) / 2;
        w->pointer_x = x, w->pointer_y = y;
        ASSERT_TRUE(strip_button(app, *w, 0, true));
        strip_motion(app, *w, x + 2, s.bounds.y0 + dy / 2);
        strip_motion(app, *w, x + 2, s.bounds.y0 + dy);
        strip_button(app, *w, 0, false);
    }
};

TEST(TabTear, DragAboveTheStrip) {
    struct Case {
        int tabs;
        float dy; // from the strip's top
        size_t windows, left;
    } cases[] = {
        {3, -40, 1, 3}, // still a drag
        {3, -41, 2, 2}, // torn out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dy);
        Strip st;
        for (int i = 1; i < c.tabs; ++i) tab_make(st.app, *st.w, "/tmp", "", "", true);
        // Only the current tab drags (a first press selects): the last one made.
        Tab* dragged = st.w->tabs.back();
        st.drag(st.w->tabs.size() - 1, c.dy);
        EXPECT_EQ(st.app.wins.windows.size(), c.windows);
        EXPECT_EQ(st.w->tabs.size(), c.left);
        if (c.windows == 2) {
            Window* made = st.app.wins.windows.back();
            ASSERT_EQ(made->tabs.size(), 1u);
            EXPECT_EQ(made->tabs[0], dragged);
            EXPECT_EQ(st.app.wins.focused, made);
            EXPECT_FALSE(st.w->ui.pressed_in_strip);
        }
    }
}

TEST(TabTear, OnlyTabStays) {
    Strip st;
    EXPECT_EQ(tab_tear_out(st.app, st.w->tabs[0], true), nullptr);
    EXPECT_EQ(st.app.wins.windows.size(), 1u);
}

TEST(TabTear, ControlPort) {
    Strip st;
    tab_make(st.app, *st.w, "/tmp", "", "", true);
    auto ask = [&](ctl::Words words) {
        ctl::Ctl_Request r;
        r.words = std::move(words);
        return ctl_tab(st.app, *st.w, r);
    };
    ctl::Answer a = ask({"tab", "tear", "drop"});
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.text.find("not built"), std::string::npos);
    EXPECT_FALSE(ask({"tab", "tear", "begin", "t99"}).ok);
    a = ask({"tab", "tear", "begin"});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(st.app.wins.windows.size(), 2u);
    EXPECT_EQ(a.text, "w" + std::to_string(st.app.wins.windows.back()->id));
    a = ask({"tab", "tear", "begin"}); // one tab left
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(st.app.wins.windows.size(), 2u);
}

} // namespace
