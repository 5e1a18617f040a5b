// What the cards and the tab strip cost a frame on the CPU renderer, each beside its reference
// in the same run:
//   1. one overlay pass of a 1280 x 800 window with a full toast stack (four toasts: two, and
//      the "more" card), the notifications list of six items and the frame-times card open,
//      beside the same window without them; the pass builds the draw list, then the renderer
//      draws it on its workers, whole and then as the program draws (the tiles that changed
//      since the last frame). Goal: the cards add under 1 ms a frame.
//   2. the strip of a window of 200 tabs laid out and drawn (its draw list) per frame, beside
//      the 1 ms goal, with the pointer moving over it as a person's does.
// The window has no display: interface text is drawn as one glyph-sized quad a byte, the quads
// text makes, through the same draw list. Prints the best of 30 frames.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "src/app/cards/notifications.h"
#include "src/app/cards/toasts.h"
#include "src/app/core/app.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/bench/bench_window.h"
#include "src/app/windows/manage.h"

namespace {

using app_bench::Clock;
using app_bench::ms_since;
constexpr int W = 1280, H = 800, frames = 30;
constexpr double goal_ms = 1.0;
// Text 0.55 em a byte.
using Bench_Window = app_bench::Bench_Window<W, H, 550>;
using Raster = app_bench::Raster<W, H>;

struct Pass {
    double build = 1e18, whole = 1e18, changed = 1e18;
};

// Frames with the pointer moving across the window, drawn whole and then drawn as the program
// draws them (the tiles that changed).
Pass overlay_pass(Bench_Window& bw, Raster& ras) {
    Pass best;
    for (int whole = 1; whole >= 0; --whole)
        for (int i = 0; i < frames; ++i) {
            bw.w->pointer_x = (float)(i * 37 % W), bw.w->pointer_y = (float)(i * 53 % H);
            Clock::time_point t0 = Clock::now();
            app::overlay_draw(bw.app, *bw.w, W, H);
            best.build = std::min(best.build, ms_since(t0));
            t0 = Clock::now();
            ras.draw(bw.w->batch, whole != 0);
            double& slot = whole ? best.whole : best.changed;
            slot = std::min(slot, ms_since(t0));
        }
    return best;
}

} // namespace

int main() {
    setenv("KIVO_TEST", "1", 1); // the test toasts and notifications
    setenv("KIVOTERM_HOME", "/nonexistent-kivo-bench", 0);
    Raster ras;
    {
        Bench_Window plain;
        for (int i = 0; i < 2; ++i) app::tab_make(plain.app, *plain.w, "/tmp", "", "", true);
        Pass without = overlay_pass(plain, ras);

        Bench_Window cards;
        for (int i = 0; i < 2; ++i) app::tab_make(cards.app, *cards.w, "/tmp", "", "", true);
        cards.app.settings.vars.frame_times = true;
        const uikit::Toast_Action none[2] = {};
        for (int i = 0; i < 4; ++i)
            uikit::toast_push(app::toasts(), "bench:" + std::to_string(i),
                              "Build " + std::to_string(i), none,
                              "finished in 3 minutes and 7 seconds with 2 warnings", "make");
        for (uikit::Toast& t : app::toasts().toasts) t.remaining = 1e12;
        static const char* const kinds[] = {"conv_added",  "contact_request", "device_added",
                                            "key_granted", "recovery_mode",   "recovery_code"};
        for (int i = 0; i < 6; ++i)
            app::notif_items().push_back(
                {i + 1, kinds[i],
                 "{\"body\":\"A notification long enough to wrap onto a second line of the "
                 "list's text column, as account news does.\"}",
                 0});
        app::notif_open(cards.app, *cards.w, {});
        Pass with = overlay_pass(cards, ras);
        std::printf("overlay pass, 1280x800 (ms)     build   drawn whole   changed tiles\n");
        std::printf("  toasts, list, frame times  %7.3f  %11.3f  %14.3f\n", with.build, with.whole,
                    with.changed);
        std::printf("  the same window without    %7.3f  %11.3f  %14.3f\n", without.build,
                    without.whole, without.changed);
        const double added = (with.build + with.changed) - (without.build + without.changed);
        const double added_whole = (with.build + with.whole) - (without.build + without.whole);
        std::printf("  the cards add %.3f ms a frame (%.3f ms drawn whole)  goal %.1f ms  %.2f "
                    "of the goal\n",
                    added, added_whole, goal_ms, added / goal_ms);
        app::notif_drop_all(cards.app);
        uikit::toasts_clear(app::toasts());
    }
    {
        Bench_Window many;
        for (int i = 1; i < 200; ++i)
            app::tab_make(many.app, *many.w, "/tmp", "tab " + std::to_string(i), "", i == 199);
        const app::Theme& t = app::theme_ui_colours_kept(many.app.settings.vars.theme);
        double best = 1e18;
        for (int i = 0; i < frames; ++i) {
            many.w->pointer_x = (float)(i * 41 % W), many.w->pointer_y = 20;
            render::ui_batch_reset(many.w->batch, W, H);
            Clock::time_point t0 = Clock::now();
            app::tab_strip_draw(many.app, *many.w, t, W, 1);
            best = std::min(best, ms_since(t0));
        }
        std::printf("strip of %zu tabs laid out and drawn  %6.3f ms  goal %.1f ms  %.2f of the "
                    "goal\n",
                    many.w->tabs.size(), best, goal_ms, best / goal_ms);
    }
    return 0;
}
