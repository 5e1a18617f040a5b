// What the window benchmarks draw with: an App holding one window of W x H pixels without a
// display (interface text drawn as one glyph-sized quad a byte, Advance_Milli thousandths of an
// em apart), and the CPU renderer drawing a draw list offscreen, whole or as the program draws.
// Used by src/app/cards/bench/cards_bench.cpp, src/app/history/bench/panel_bench.cpp and
// src/app/notepanel/bench/notepanel_bench.cpp.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string_view>

#include "render/soft/renderer.h"
#include "render/soft/soft.h"
#include "src/app/core/app.h"
#include "src/app/windows/manage.h"

namespace app_bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A glyph's quad for each byte of the text.
template <int Advance_Milli>
float text_quads(app::App&, render::UI_Batch& b, float x, float baseline, float px,
                 std::string_view text, render::UI_Color c) {
    const float adv = float(Advance_Milli) / 1000.0f * px;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] != ' ')
            render::ui_rect(b, x + (float)i * adv, baseline - 0.7f * px,
                            x + (float)i * adv + adv * 0.8f, baseline, c);
    return adv * (float)text.size();
}

inline int window_handle_token;

// The window, made after `prepare` (when given) has set the App's hooks of its own.
template <int W, int H, int Advance_Milli>
struct Bench_Window {
    app::App app;
    app::Window* w = nullptr;
    explicit Bench_Window(void (*prepare)(app::App&) = nullptr) {
        app.wins.sys.create = [](int, int, const char*, bool) -> void* {
            return &window_handle_token;
        };
        app.wins.sys.framebuffer_size = [](void*, int* fw, int* fh) { *fw = W, *fh = H; };
        app.wins.start_sessions = false;
        app.wins.view.label = text_quads<Advance_Milli>;
        app.wins.view.label_width = [](app::App&, float px, std::string_view t) {
            return float(Advance_Milli) / 1000.0f * px * (float)t.size();
        };
        if (prepare) prepare(app);
        app::Win_New a;
        a.folder = "/tmp";
        if (!app::win_new(app, a, &w).empty() || !w) std::exit(1);
        app.wins.focused = w;
    }
    ~Bench_Window() { app::windows_free_all(app); }
};

template <int W, int H>
struct Raster {
    render::Renderer r;
    render::Render_Target* target = nullptr;
    Raster() {
        if (!render::soft_init(r)) std::exit(1);
        target = render::soft_target_offscreen();
    }
    ~Raster() {
        render::soft_target_free(target);
        render::renderer_destroy(r);
    }
    // Whole, or only the tiles that changed since the last frame, as the program draws.
    void draw(const render::UI_Batch& b, bool whole = false) {
        if (whole) target->hashes_valid.store(false);
        render::Soft_Frame* f = render::soft_frame_make(r, target, b, W, H, 0xff101014);
        render::soft_frame_submit(r, f);
        render::soft_flush(r);
        render::soft_wait_idle(r);
    }
};

} // namespace app_bench
