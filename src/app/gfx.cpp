// Windows' targets on the renderer: the choice of back end for the first window (the CPU
// renderer is the one that draws on these machines), a target for every further window, the
// frames handed to the drawing thread once per pass, the screenshot of a window's next frame,
// and freeing a target once the drawing thread is done with it.
// Covered by src/app/test/kivoterm_window_test.cpp.
#include <GLFW/glfw3.h>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "base/file.h"
#include "image/image.h"
#include "kivopdf/present/present.h"
#include "render/renderer.h"
#include "render/soft.h"
#include "src/app/folders.h"
#include "src/app/frame.h"
#include "src/app/platform.h"
#include "src/app/start.h"
#include "src/app/state.h"
#include "src/app/themes.h"

namespace app {

struct Win_Target {
    render::Gfx_Target* g = nullptr;
};

namespace {

struct Gfx_State {
    render::Renderer r;
    bool started = false;
    bool handed = false; // a frame was handed over in this pass
    render::Capture capture{nullptr, 0};
};

Gfx_State& state(App& app) {
    if (!app.wins.gfx_state) app.wins.gfx_state = new Gfx_State;
    return *static_cast<Gfx_State*>(app.wins.gfx_state);
}

std::string target_new(App& app, Window& w) {
    Gfx_State& gs = state(app);
    // The first window gets its target when the renderer starts for it.
    if (!gs.started || !w.handle) return {};
    render::Renderer& r = gs.r;
    auto* g = new (std::nothrow) render::Gfx_Target;
    auto* t = new (std::nothrow) Win_Target;
    if (!g || !t || !base::array_push(r.targets, g)) {
        delete g;
        delete t;
        return "the renderer has no room for another window";
    }
    render::Native_Window n = render::native_window_of(static_cast<GLFWwindow*>(w.handle));
    std::string why = render::soft_target_make(r, &g->soft, n.wayland, n.display, n.surface,
                                               n.wayland ? glfwPostEmptyEvent : nullptr);
    if (!why.empty()) {
        r.targets.len--;
        render::soft_target_free(g->soft);
        delete g;
        delete t;
        return why;
    }
    g->format = render::format_b8g8r8a8_unorm;
    g->presentable = g->live = true;
    t->g = g;
    w.target = t;
    return {};
}

bool target_free_poll(App& app, Window& w) {
    Gfx_State& gs = state(app);
    if (!w.target) return true;
    render::Renderer& r = gs.r;
    render::Gfx_Target* g = w.target->g;
    if (r.cpu && g && g->soft && r.cpu->done.load() < g->soft->last_serial.load()) return false;
    for (int64_t i = 0; i < r.targets.len; ++i) {
        if (r.targets[i] != g) continue;
        for (int64_t k = i + 1; k < r.targets.len; ++k) r.targets[k - 1] = r.targets[k];
        r.targets.len--;
        break;
    }
    if (g) render::soft_target_free(g->soft);
    delete g;
    delete w.target;
    w.target = nullptr;
    return true;
}

bool busy(App& app) {
    Gfx_State& gs = state(app);
    return gs.r.cpu && gs.r.cpu->done.load() < gs.r.cpu->submitted.load();
}

bool frame(App& app, Window& w, int width, int height) {
    Gfx_State& gs = state(app);
    Wins& ws = app.wins;
    if (!gs.started || !gs.r.cpu || !w.target || !w.target->g) return false;
    Shot& shot = ws.shot;
    if (shot.in_flight) return false; // the pixels of the screenshot are not taken yet
    w.target->g->width = (uint32_t)width;
    w.target->g->height = (uint32_t)height;
    // The theme's background, which the views draw too; the renderer clears to it.
    Colour ground = theme_ui_colours_kept(app.settings.vars.theme).background;
    uint32_t clear = render::soft_clear_word({ground.r, ground.g, ground.b, 1});
    render::Soft_Frame* f =
        render::soft_frame_make(gs.r, w.target->g->soft, w.batch, width, height, clear);
    if (!f) return false;
    if (shot.wanted && (!shot.window || shot.window == &w)) {
        shot.pixels.assign((size_t)width * (size_t)height * 4, 0);
        shot.w = width, shot.h = height;
        gs.capture = {shot.pixels.data(), (int64_t)shot.pixels.size()};
        f->capture = &gs.capture;
        shot.wanted = false;
        shot.in_flight = true;
        shot.serial = gs.r.cpu->submitted.load() + 1; // the batch this pass hands over
    }
    render::soft_frame_submit(gs.r, f);
    gs.handed = true;
    return true;
}

void pass_end(App& app) {
    Gfx_State& gs = state(app);
    if (!gs.handed) return;
    gs.handed = false;
    render::soft_flush(gs.r);
}

void lost(App& app, Window& w) {
    if (w.target && w.target->g && w.target->g->soft) w.target->g->soft->hashes_valid.store(false);
}

} // namespace

Gfx_Api soft_gfx() {
    Gfx_Api g;
    g.target_new = target_new;
    g.target_free_poll = target_free_poll;
    g.busy = busy;
    g.frame = frame;
    g.pass_end = pass_end;
    g.lost = lost;
    g.handed = [](App& app) {
        Gfx_State& gs = state(app);
        return gs.r.cpu ? gs.r.cpu->submitted.load() : int64_t(0);
    };
    g.presented = [](App& app) {
        Gfx_State& gs = state(app);
        return gs.r.cpu ? gs.r.cpu->done.load() : int64_t(0);
    };
    return g;
}

render::Renderer* gfx_renderer(App& app) {
    Gfx_State& gs = state(app);
    return gs.started ? &gs.r : nullptr;
}

bool gfx_start(App& app, Window& first, std::string* line) {
    Gfx_State& gs = state(app);
    render::Renderer& r = gs.r;
    std::string dir = app_dir_parts(App_Dir_Kind::Config);
    r.plan = renderchoice::plan("", env_set("KIVOTERM_CPU") ? "software" : "",
                                env_text("KIVOTERM_RENDERER"), dir);
    r.wake = glfwPostEmptyEvent;
    bool started = false;
    for (int64_t i = 0; i < r.plan.count && !started; ++i)
        started =
            render::renderer_try(r, static_cast<GLFWwindow*>(first.handle), r.plan.order[i], dir)
                .empty();
    *line = renderchoice::log_line(r.plan);
    // Only the CPU renderer draws in this build; a GPU back end that started has nothing to
    // draw with yet.
    if (!started || !r.cpu) return false;
    gs.started = true;
    auto* t = new Win_Target;
    t->g = r.targets[0];
    first.target = t;
    return true;
}

void gfx_stop(App& app) {
    if (!app.wins.gfx_state) return;
    Gfx_State& gs = state(app);
    if (gs.started) render::renderer_destroy(gs.r);
    gs.started = false;
}

Loop_Renderer gfx_loop_state(App& app) {
    Loop_Renderer l;
    l.cpu = true;
    l.cpu_frames_queued = busy(app);
    return l;
}

std::pair<std::string, bool> shot_request(App& app, Window& w, const std::string& file) {
    Shot& shot = app.wins.shot;
    if (!file.ends_with(".png")) return {"shot writes a .png file", false};
    if (shot.wanted || shot.in_flight) return {"a shot is being taken", false};
    if (!gfx_renderer(app)) return {"shots are taken of the CPU renderer's frames", false};
    shot = Shot{};
    shot.wanted = true;
    shot.window = &w;
    shot.file = file;
    w.dirty = true;
    return {"the next frame goes to the file", true};
}

bool shot_poll(App& app) {
    Shot& shot = app.wins.shot;
    Gfx_State& gs = state(app);
    if (!shot.in_flight || !gs.r.cpu || gs.r.cpu->done.load() < shot.serial) return false;
    shot.in_flight = false;
    // BGRA from the renderer; the PNG writer takes RGBA.
    for (size_t i = 0; i + 3 < shot.pixels.size(); i += 4) {
        std::swap(shot.pixels[i], shot.pixels[i + 2]);
        shot.pixels[i + 3] = 255;
    }
    auto png = image::png_encode_rgba(shot.pixels, shot.w, shot.h, base::heap_allocator());
    std::string why;
    if (!png) {
        why = "the picture could not be encoded";
    } else {
        std::string_view bytes((const char*)png->data, (size_t)png->len);
        why = write_file_whole(shot.file, bytes);
        base::array_free(*png);
    }
    if (!why.empty()) {
        std::fprintf(stderr, "kivoterm: could not write the shot %s: %s\n", shot.file.c_str(),
                     why.c_str());
        shot.failed = true;
    }
    shot.done = true;
    shot.pixels = {};
    return true;
}

} // namespace app
