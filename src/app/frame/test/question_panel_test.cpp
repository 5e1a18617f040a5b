// The question panel's window sized to the card it holds when another card takes its place:
// the crash report's page coming up over the window's close question gets a window of the
// page's size, also when a pass with nothing drawn (the renderer busy with the frame before)
// comes between the page's coming up and its first drawing in the panel.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "src/app/cards/crash.h"
#include "src/app/cards/test/crash_home.h"
#include "src/app/frame/question_panel.h"
#include "src/app/windows/test/windows_fixture.h"

namespace {

// Window handles of their own, each with its size; the window manager grants every size asked.
struct Sizes {
    static inline int tokens[8];
    static inline int made = 0;
    static inline std::map<void*, std::pair<int, int>> size;
    static void get(void* h, int* w, int* hh) {
        auto it = size.find(h);
        *w = it == size.end() ? kivo_test::fb_w : it->second.first;
        *hh = it == size.end() ? kivo_test::fb_h : it->second.second;
    }
};

TEST(QuestionPanel, NextCardPlacedByItsOwnDrawing) {
    kivo_test::Crash_Home home; // before the window, which reads it
    {
        kivo_test::One_Window f;
        app::App& app = f.app;
        Sizes::size.clear();
        app::Win_Sys& sys = app.wins.sys;
        sys.create = [](int w, int h, const char*, bool) -> void* {
            void* made = &Sizes::tokens[Sizes::made++ % 8];
            Sizes::size[made] = {w, h};
            return made;
        };
        sys.destroy = [](void* h) { Sizes::size.erase(h); };
        sys.size = Sizes::get;
        sys.framebuffer_size = Sizes::get;
        sys.set_size = [](void* h, int w, int hh) { Sizes::size[h] = {w, hh}; };
        sys.set_pos = [](void*, int, int) {};
        sys.pos = [](void*, int* x, int* y) { *x = 0, *y = 0; };
        app.wins.view.label = [](app::App&, render::UI_Batch&, float, float, float px,
                                 std::string_view text,
                                 render::UI_Color) { return 7 * px / 12 * (float)text.size(); };
        app.wins.view.label_width = [](app::App&, float px, std::string_view text) {
            return 7 * px / 12 * (float)text.size();
        };
        auto pass = [&](bool draw) {
            app::question_panel_frame(app);
            if (draw) app::question_panel_draw(app);
        };
        f.w->ui.confirm_open = true, f.w->ui.confirm_window = true;
        for (int i = 0; i < 6; ++i) pass(true);
        app::Window* panel = app::question_panel_open(app);
        ASSERT_NE(panel, nullptr);
        int qw, qh;
        Sizes::get(panel->handle, &qw, &qh);
        // The report's page comes up over the close question.
        app::crash_offer_start(app);
        for (int i = 0; i < 1000 && !app::crash_card_up(); ++i) {
            app::crash_card_tick(app);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(app::crash_card_up());
        pass(false); // the renderer still busy: nothing drawn
        for (int i = 0; i < 6; ++i) pass(true);
        ASSERT_EQ(app::question_panel_open(app), panel);
        int pw, ph;
        Sizes::get(panel->handle, &pw, &ph);
        EXPECT_GT(ph, qh) << "the page's window, not the close question's " << qw << "x" << qh;
        app::crash_offer_stop(app);
        app::question_panel_release(app);
    }
}

} // namespace
