// The layers of a window over one split: for each pair of layers open at once, Escape and a
// press of the left button go to the one drawn on top, and the one below stays as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/app/cards/notifications.h"
#include "src/app/frame/frame.h"
#include "src/app/input/input.h"
#include "src/app/input/layers.h"
#include "src/app/input/mouse.h"
#include "src/app/platform/platform.h"
#include "src/app/watch/ask.h"
#include "src/app/watch/watch.h"
#include "src/app/windows/test/windows_fixture.h"

namespace {

using namespace app;

struct Openable {
    const char* name; // as the table names it
    void (*open)(App&, Window&);
    bool (*is_open)(App&, Window&);
    bool escape_closes; // Escape closes it when it is on top
    bool click_closes;  // and so does a press outside it; both are then its
    bool takes_clicks;  // a press outside it is its own, or not (it goes below)
};

const Openable openable[] = {
    {"menu", [](App&, Window& w) { w.ui.menu_open = true; },
     [](App&, Window& w) { return w.ui.menu_open; }, true, true, true},
    {"palette", [](App&, Window& w) { w.ui.palette_open = true; },
     [](App&, Window& w) { return w.ui.palette_open; }, true, true, true},
    {"share sheet",
     [](App& app, Window& w) {
         watch_ask_of(app).open = true;
         watch_ask_of(app).window = &w;
     },
     [](App& app, Window&) { return watch_ask_of(app).open; }, false, false, true},
    {"notifications", [](App& app, Window&) { notif_state(app).open = true; },
     [](App& app, Window&) { return notif_state(app).open; }, true, false, false},
    {"alarm prompt", [](App&, Window& w) { w.ui.alarm_open = true; },
     [](App&, Window& w) { return w.ui.alarm_open; }, true, true, true},
    {"close question",
     [](App&, Window& w) {
         w.ui.confirm_open = true;
         w.ui.confirm_window = true;
         w.ui.confirm_drawn_ns = monotonic_ns() - 2'000'000'000; // settled long ago
     },
     [](App&, Window& w) { return w.ui.confirm_open; }, true, false, true},
};

int64_t index_of(const char* name) {
    std::span<const Layer> all = window_layers();
    for (size_t i = 0; i < all.size(); ++i)
        if (std::string(all[i].name) == name) return (int64_t)i;
    return -1;
}

void close_all(App& app, Window& w) {
    w.ui.menu_open = w.ui.palette_open = w.ui.alarm_open = w.ui.confirm_open = false;
    watch_ask_of(app).open = false;
    watch_ask_of(app).window = nullptr;
    notif_state(app).open = false;
}

TEST(Layers, TheTopOneTakesTheKeyAndTheClick) {
    for (const Openable& o : openable) ASSERT_GE(index_of(o.name), 0) << o.name;
    for (const Openable& a : openable)
        for (const Openable& b : openable) {
            if (index_of(a.name) >= index_of(b.name)) continue;
            const Openable &below = a, &above = b;
            const std::string what = std::string(above.name) + " over " + below.name;
            kivo_test::One_Window f;
            Window& w = *f.w;
            for (bool click : {false, true}) {
                if (click && !above.takes_clicks) continue;
                close_all(f.app, w);
                below.open(f.app, w);
                above.open(f.app, w);
                if (click) {
                    w.pointer_x = w.pointer_y = 3; // outside every card
                    mouse_button(f.app, w, button_left, action_press, 0);
                    mouse_button(f.app, w, button_left, action_release, 0);
                } else {
                    key_dispatch(f.app, w, keymap::key_escape, 0, glfw_press, 0);
                    char_dispatch(f.app, w, 0x1B);
                }
                const char* how = click ? " (click)" : " (Escape)";
                EXPECT_TRUE(below.is_open(f.app, w)) << what << how;
                if (click ? above.click_closes : above.escape_closes) {
                    EXPECT_FALSE(above.is_open(f.app, w)) << what << how;
                }
            }
            close_all(f.app, w);
        }
}

} // namespace
