// Windows' targets on the renderer: the choice of back end for the first window, a target for
// every further window, the frames handed to the back end once per pass, the screenshot of a
// window's next frame (the CPU renderer's only: a GPU back end's frame is not in memory),
// freeing a target once its back end is done with it, and the switch of the window to another
// back end at run time (the renderer setting changed).
// At start the back ends of the choice's order are tried in this process, one after the
// other, until one starts, each attempt under the crash guard's marker; a GPU back end that
// cannot draw releases what it made before the next one is tried.
// OpenGL draws on the CPU renderer's drawing thread, so its windows take the CPU renderer's
// path here, and a switch between the two stops one before it starts the other.
// Covered by src/app/program/test/kivoterm_window_pictures_test.cpp, kivoterm_test.cpp,
// kivoterm_vulkan_test.cpp and kivoterm_opengl_test.cpp.
#include <GLFW/glfw3.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <unistd.h>
#include <utility>

#include "base/file.h"
#include "crash/report.h"
#include "image/image.h"
#include "kivopdf/present/present.h"
#include "render/gl/backend.h"
#include "render/soft/renderer.h"
#include "render/soft/soft.h"
#include "render/start.h"
#include "render/vk/present.h"
#include "src/app/core/app.h"
#include "src/app/effects/background.h"
#include "src/app/frame/frame.h"
#include "src/app/frame/question_panel.h"
#include "src/app/people/people.h"
#include "src/app/platform/folders.h"
#include "src/app/platform/platform.h"
#include "src/app/prefs/window.h"
#include "src/app/settings/themes.h"
#include "src/app/watchdog/watchdog.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/session_file.h"

namespace app {

struct Win_Target {
    render::Gfx_Target* g = nullptr;
    render::vk::Window_Target* vk = nullptr; // with the Vulkan back end
};

namespace {

// Only the CPU renderer's frames are in memory to be written.
constexpr const char* shot_needs_cpu = "shot needs the CPU renderer: KIVOTERM_RENDERER=software";

// The run-time switch of back end: asked for by a change of the renderer setting, made at the
// head of a loop pass, so no frame is half drawn; the note the setting's row shows.
struct Vk_State;

// What the switch's begin worker makes of the back end asked for, beside the one in use: a
// whole Vulkan back end, or OpenGL's context with its programs built (the CPU renderer starts
// in a moment, at the hand-over).
struct Switch_Begin {
    renderchoice::Backend to = renderchoice::Backend::Software;
    GLFWwindow* window = nullptr;
    std::string config_dir;
    Vk_State* vk = nullptr;
    render::gl::GL_Backend* gl = nullptr;
    std::string why; // empty: made
    std::atomic<bool> done{false};
};

struct Switch_State {
    bool requested = false;
    int64_t started_ns = 0;
    bool report_when_drawn = false;
    std::string note;
    double measured_ms = -1; // the last switch, from its request to its first frame shown
    renderchoice::Plan plan; // of the switch under way
    std::unique_ptr<Switch_Begin> begin;
    std::thread begin_worker;
    // The finish worker frees the Vulkan back end that was replaced, off the main thread.
    std::thread finish_worker;
    std::atomic<bool> finishing{false};
    bool panels_gone = false; // the panel windows went for the switch
};

// The Vulkan back end: its device, the present thread, every window's target.
struct Vk_State {
    render::vk::Vk_Renderer r;
    render::vk::Present_Thread present;
    std::vector<render::vk::Window_Target*> targets;
    bool pass_begun = false;
    bool may_begin = true;  // this loop pass may begin frames (passes in flight, pacing)
    int64_t hold_until = 0; // pacing holds the frames back until then (the waker wakes us)
};

struct Gfx_State {
    render::Renderer r; // with Vulkan: the glyph atlas table and the CPU textures it copies
    bool started = false;
    bool handed = false; // a frame was handed over in this pass
    render::Capture capture{nullptr, 0};
    Switch_State sw;
    Vk_State* vk = nullptr;
};

// How a window's frames reach the screen, and at what size, each time that changes: a line of
// the session log, written by the drawing thread (one write a line).
void present_line(void*, const char* line) { std::fprintf(stderr, "kivoterm: %s\n", line); }

Gfx_State& state(App& app) {
    if (!app.wins.gfx_state) app.wins.gfx_state = new Gfx_State;
    return *static_cast<Gfx_State*>(app.wins.gfx_state);
}

std::string target_new(App& app, Window& w) {
    Gfx_State& gs = state(app);
    // The first window gets its target when the renderer starts for it.
    if (!gs.started || !w.handle) return {};
    render::Renderer& r = gs.r;
    if (gs.vk) {
        render::vk::Window_Target* vt = nullptr;
        std::string why =
            render::vk::window_target_make(gs.vk->r, static_cast<GLFWwindow*>(w.handle), vt);
        if (!why.empty()) return why;
        gs.vk->targets.push_back(vt);
        w.target = new Win_Target{nullptr, vt};
        return {};
    }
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
    g->soft->log = present_line;
    g->format = render::format_b8g8r8a8_unorm;
    g->presentable = g->live = true;
    t->g = g;
    w.target = t;
    return {};
}

bool target_free_poll(App& app, Window& w) {
    Gfx_State& gs = state(app);
    // The switch's begin worker is starting a back end for this window: it stays till then.
    if (gs.sw.begin && w.handle == gs.sw.begin->window) return false;
    if (!w.target) return true;
    if (gs.vk && w.target->vk) {
        render::vk::Window_Target* vt = w.target->vk;
        if (render::vk::window_target_busy(gs.vk->r, *vt)) return false;
        std::erase(gs.vk->targets, vt);
        render::vk::window_target_free(gs.vk->r, vt);
        delete w.target;
        w.target = nullptr;
        return true;
    }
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
    if (gs.vk) {
        // A frame that could not be handed in is not drawn at all: nothing is acquired or
        // recorded for it, and the window draws once a pass is finished.
        auto& p = gs.vk->present;
        return render::vk::frame_dropped(p.head.load(), render::vk::presenter_done(p),
                                         p.tail.load(), p.depth);
    }
    return gs.r.cpu && gs.r.cpu->done.load() < gs.r.cpu->submitted.load();
}

uint32_t clear_word(App& app) {
    Colour ground = theme_ui_colours_kept(app.settings.vars.theme).background;
    return render::soft_clear_word({ground.r, ground.g, ground.b, 1});
}

void vk_stop(Gfx_State& gs);
void switch_begin_discard(Switch_Begin& b);
std::string target_new(App& app, Window& w);
void cpu_take_over(App& app, Gfx_State& gs, renderchoice::Backend from, const char* what);

// Every window that has a target: the terminal windows and the panels' (Preferences, people,
// chat, the question).
std::vector<Window*> drawn_windows(App& app) {
    std::vector<Window*> out;
    for (Window* w : app.wins.windows)
        if (w->handle) out.push_back(w);
    for (Window* pw : {prefs_window_record(app), people_state(app).people_win,
                       people_state(app).chat_win, question_panel_record(app)})
        if (pw && pw->handle) out.push_back(pw);
    return out;
}

// A back end that stops frees its windows' targets: every window forgets its own, the windows
// going away included (their records are then freed alone).
void targets_forget(App& app) {
    std::vector<Window*> ws = drawn_windows(app);
    ws.insert(ws.end(), app.wins.dying.begin(), app.wins.dying.end());
    for (Window* w : ws)
        if (w->target) w->target->g = nullptr, w->target->vk = nullptr;
}

// A lost device or exhausted device memory: the windows go on with the CPU renderer, with a
// notice on standard error and the renderer's line again.
void vk_fall_back(App& app, Gfx_State& gs) {
    const char* what = gs.vk->r.lost.load() ? "the device is lost" : "the device memory ran out";
    std::fprintf(stderr, "vulkan: %s; drawing with the CPU renderer from now on\n", what);
    targets_forget(app);
    vk_stop(gs);
    cpu_take_over(app, gs, renderchoice::Backend::Vulkan, what);
}

// An OpenGL error or a lost context: the same, with OpenGL's notice.
void gl_fall_back(App& app, Gfx_State& gs, const std::string& why) {
    std::fprintf(stderr, "opengl: %s; drawing with the CPU renderer from now on\n", why.c_str());
    render::gl::renderer_stop_gl(gs.r); // the targets go; cpu_take_over gives new ones
    targets_forget(app);
    cpu_take_over(app, gs, renderchoice::Backend::OpenGL, why.c_str());
}

// The CPU renderer takes the windows of a GPU back end that stopped.
void cpu_take_over(App& app, Gfx_State& gs, renderchoice::Backend from, const char* what) {
    Shot& shot = app.wins.shot;
    if (shot.in_flight) shot.in_flight = false, shot.wanted = true; // taken again
    Window* first = nullptr;
    for (Window* w : app.wins.windows)
        if (w->handle && !first) first = w;
    std::string dir = app_dir_parts(App_Dir_Kind::Config);
    renderchoice::failed(gs.r.plan, from, what);
    gs.r.plan.started_valid = false;
    if (!first || !render::renderer_try(gs.r, static_cast<GLFWwindow*>(first->handle),
                                        renderchoice::Backend::Software, dir)
                       .empty()) {
        gs.started = false;
        std::fprintf(stderr, "kivoterm: %s\n", renderchoice::log_line(gs.r.plan).c_str());
        return;
    }
    // The Preferences panel's window too: it would be left with a target of the stopped one.
    for (Window* w : drawn_windows(app)) {
        if (!w->target) continue;
        if (w == first) {
            w->target->g = gs.r.targets[0];
        } else {
            delete w->target;
            w->target = nullptr;
            target_new(app, *w);
        }
        w->dirty = true;
    }
    std::fprintf(stderr, "kivoterm: %s\n", renderchoice::log_line(gs.r.plan).c_str());
}

// A shot asked for while the CPU renderer drew, whose frame a switch to a GPU back end took
// away: those frames are not in memory, so it ends unwritten.
void shot_refuse_gpu(App& app) {
    Shot& shot = app.wins.shot;
    if (!shot.wanted || gfx_cpu_drawn(app)) return;
    std::fprintf(stderr, "kivoterm: could not write the shot %s: %s\n", shot.file.c_str(),
                 shot_needs_cpu);
    shot.wanted = false;
    shot.failed = shot.done = true;
}

bool vk_frame(App& app, Gfx_State& gs, Window& w, int width, int height) {
    if (gs.vk->r.lost.load() || gs.vk->r.out_of_memory.load()) {
        vk_fall_back(app, gs);
        return false;
    }
    Vk_State& vk = *gs.vk;
    shot_refuse_gpu(app);
    if (!w.target || !w.target->vk) return false;
    if (!vk.pass_begun && !vk.may_begin) return false;
    if (busy(app)) return false;
    if (!vk.pass_begun) {
        // What passes the GPU finished used is freed; this pass's retirements wait for it.
        render::vk::frame_begin_finished(vk.r, (uint64_t)vk.present.head.load() + 1,
                                         (uint64_t)render::vk::presenter_done(vk.present));
        vk.pass_begun = true;
    }
    render::vk::Window_Target& t = *w.target->vk;
    if (!render::vk::window_frame(vk.r, vk.present, gs.r, t, w.batch, width, height,
                                  clear_word(app), false)) {
        if (vk.r.lost.load() || vk.r.out_of_memory.load()) vk_fall_back(app, gs);
        return false;
    }
    gs.handed = true;
    return true;
}

bool frame(App& app, Window& w, int width, int height) {
    Gfx_State& gs = state(app);
    Wins& ws = app.wins;
    if (gs.started && gs.vk) return vk_frame(app, gs, w, width, height);
    if (std::string why; gs.started && render::gl::gl_failed(gs.r, why)) gl_fall_back(app, gs, why);
    if (!gs.started || !gs.r.cpu || !w.target || !w.target->g) return false;
    Shot& shot = ws.shot;
    if (shot.in_flight) return false; // the pixels of the screenshot are not taken yet
    shot_refuse_gpu(app);
    w.target->g->width = (uint32_t)width;
    w.target->g->height = (uint32_t)height;
    // The theme's background, which the views draw too; the renderer clears to it.
    Colour ground = theme_ui_colours_kept(app.settings.vars.theme).background;
    uint32_t clear = render::soft_clear_word({ground.r, ground.g, ground.b, 1});
    // The window's batch is rebuilt from empty for its next frame: its lists are handed over,
    // not copied.
    render::Soft_Frame* f =
        render::soft_frame_take(gs.r, w.target->g->soft, w.batch, width, height, clear);
    if (!f) return false;
    if (shot.wanted && (!shot.window || shot.window == &w) && !shot_waits_for_glyphs(app, w) &&
        scripted_shot_ready(app, w)) {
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
    if (gs.vk) {
        render::vk::present_hand_in(gs.vk->present);
        gs.vk->pass_begun = false;
        gs.handed = false;
        return;
    }
    if (!gs.handed) return;
    gs.handed = false;
    render::soft_flush(gs.r);
}

void lost(App& app, Window& w) {
    if (w.target && w.target->g && w.target->g->soft) w.target->g->soft->pixels_lost.store(true);
}

// Asked every frame, so the drawn windows are walked in place rather than gathered.
void frames_lost(App& app) {
    Gfx_State& gs = state(app);
    // A GPU back end that failed on its own thread hands the windows to the CPU renderer now,
    // not at the next change: the failed frame may have been the last one asked for, and the
    // window would show nothing until something changed.
    if (gs.vk) {
        if (gs.started && (gs.vk->r.lost.load() || gs.vk->r.out_of_memory.load()))
            vk_fall_back(app, gs);
        return;
    }
    if (!gs.r.cpu) return;
    if (std::string why; gs.started && render::gl::gl_failed(gs.r, why)) {
        gl_fall_back(app, gs, why);
        return;
    }
    auto take = [](Window* w) {
        if (w && w->handle && w->target && w->target->g &&
            render::soft_frame_lost(w->target->g->soft))
            w->dirty = true;
    };
    for (Window* w : app.wins.windows) take(w);
    take(prefs_window_record(app));
    take(people_state(app).people_win);
    take(people_state(app).chat_win);
    take(question_panel_record(app));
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
    g.frames_lost = frames_lost;
    g.handed = [](App& app) {
        Gfx_State& gs = state(app);
        if (gs.vk) return gs.vk->present.head.load();
        return gs.r.cpu ? gs.r.cpu->submitted.load() : int64_t(0);
    };
    g.renderer = gfx_renderer;
    g.shot = shot_request;
    g.kept_bytes = [](App& app) {
        return state(app).r.cpu ? render::glyph_cache_bytes() : int64_t(0);
    };
    g.idle_trim = [](App& app) {
        if (state(app).r.cpu) render::soft_glyphs_idle();
    };
    g.present_interval = [](App& app, int64_t ns) {
        Gfx_State& gs = state(app);
        if (!gs.vk) return false;
        gs.vk->present.frame_interval.store(ns);
        return true;
    };
    g.presented = [](App& app) {
        Gfx_State& gs = state(app);
        if (gs.vk) return render::vk::presenter_done(gs.vk->present);
        return gs.r.cpu ? gs.r.cpu->done.load() : int64_t(0);
    };
    g.present_count = [](App& app) {
        Gfx_State& gs = state(app);
        return gs.vk ? gs.vk->present.interval_ms.count.load() : int64_t(-1);
    };
    g.present_gaps = [](App& app, int64_t since) {
        Gfx_State& gs = state(app);
        return gs.vk ? render::vk::ring_since(gs.vk->present.interval_ms, since)
                     : std::vector<double>();
    };
    return g;
}

render::Renderer* gfx_renderer(App& app) {
    Gfx_State& gs = state(app);
    return gs.started ? &gs.r : nullptr;
}

bool gfx_cpu_drawn(App& app) {
    Gfx_State& gs = state(app);
    return gs.started && !gs.vk && gs.r.backend == renderchoice::Backend::Software;
}

namespace {

// The first window's target once the CPU renderer started.
bool finish_start(Gfx_State& gs, Window& first) {
    if (!gs.r.cpu || gs.r.targets.len < 1) return false;
    gs.started = true;
    // Before the window's first frame is handed to the drawing thread.
    if (gs.r.targets[0]->soft) gs.r.targets[0]->soft->log = present_line;
    auto* t = new Win_Target;
    t->g = gs.r.targets[0];
    first.target = t;
    return true;
}

} // namespace

namespace {

// Frees a Vulkan back end in reverse order of making: the present thread first, then with the
// device idle every window's swapchain and surface, then the device and instance. It touches
// nothing but its own record (a switch's finish worker frees the one it replaced so).
void vk_free(Vk_State* vk) {
    if (vk->present.renderer) render::vk::present_stop(vk->present);
    render::vk::device_idle(vk->r);
    for (render::vk::Window_Target* t : vk->targets) render::vk::window_target_free(vk->r, t);
    vk->targets.clear();
    render::vk::vk_renderer_destroy(vk->r);
    delete vk;
}

void vk_stop(Gfx_State& gs) {
    vk_free(gs.vk);
    gs.vk = nullptr;
}

// A whole Vulkan back end for the window, in a record of its own (on any thread: a switch's
// begin worker makes it while the back end in use draws on), with the crash guard's marker
// around the start. Empty with *out set, or why it did not start (nothing is left).
std::string vk_prepare(GLFWwindow* window, const std::string& config_dir, Vk_State** out) {
    *out = nullptr;
    renderchoice::mark_starting(config_dir, renderchoice::Backend::Vulkan);
    auto* vk = new Vk_State;
    uint32_t n = 0;
    const char** names = glfwVulkanSupported() ? glfwGetRequiredInstanceExtensions(&n) : nullptr;
    std::vector<const char*> extensions(names, names + (names ? n : 0));
    std::string cache = app_dir_parts(App_Dir_Kind::Cache);
    if (!cache.empty()) cache += "/pipelines.bin";
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    std::string why = render::vk::vk_renderer_start(
        vk->r, extensions, cache, render::vk::window_surface_make, window, &surface);
    render::vk::Window_Target* t = nullptr;
    if (why.empty()) why = render::vk::window_target_make(vk->r, window, t, surface);
    if (why.empty()) {
        vk->targets.push_back(t);
        // Pacing follows the primary monitor's refresh (none below 2 Hz).
        render::vk::Present_Thread& p = vk->present;
        p.wake = glfwPostEmptyEvent;
        if (GLFWmonitor* m = glfwGetPrimaryMonitor())
            if (const GLFWvidmode* mode = glfwGetVideoMode(m); mode && mode->refreshRate >= 2)
                p.frame_interval.store(1'000'000'000 / mode->refreshRate);
        if (!render::vk::present_start(vk->r, p)) why = "the renderer could not start";
    }
    renderchoice::clear_starting(config_dir);
    if (!why.empty()) {
        vk_free(vk);
        return why;
    }
    // A lost device wakes the main loop, whose next frame hands the windows to the CPU renderer.
    vk->r.on_lost = glfwPostEmptyEvent;
    *out = vk;
    return {};
}

// The prepared back end becomes the one in use.
void vk_install(Gfx_State& gs, Vk_State* vk) {
    gs.vk = vk;
    renderchoice::started(gs.r.plan, renderchoice::Backend::Vulkan, vk->r.device_name);
    gs.r.backend = renderchoice::Backend::Vulkan;
}

std::string vk_start(Gfx_State& gs, GLFWwindow* window, const std::string& config_dir) {
    Vk_State* vk = nullptr;
    std::string why = vk_prepare(window, config_dir, &vk);
    if (why.empty()) vk_install(gs, vk);
    return why;
}

// The back ends' and presenters' lines go to stderr, as the program's own do.
void log_to_stderr() {
    render::log_line =
        present::log_line = [](const char* line) { std::fprintf(stderr, "%s\n", line); };
}

// A back end started for the window, its attempt recorded in the plan; the window's target in
// `out`. OpenGL draws on the CPU renderer's drawing thread, which the renderer's own start
// makes, as it makes the CPU renderer.
std::string backend_start(Gfx_State& gs, GLFWwindow* window, renderchoice::Backend b,
                          const std::string& dir, Win_Target* out) {
    if (b == renderchoice::Backend::Vulkan) {
        std::string why = vk_start(gs, window, dir);
        if (why.empty()) out->vk = gs.vk->targets[0];
        else renderchoice::failed(gs.r.plan, b, why);
        return why;
    }
    std::string why = render::renderer_try(gs.r, window, b, dir);
    if (why.empty()) out->g = gs.r.targets[gs.r.targets.len - 1];
    return why;
}

} // namespace

bool gfx_start(App& app, Window& first, std::string* line) {
    Gfx_State& gs = state(app);
    render::Renderer& r = gs.r;
    std::string dir = app_dir_parts(App_Dir_Kind::Config);
    r.plan =
        renderchoice::plan(app.settings.vars.renderer, env_set("KIVOTERM_CPU") ? "software" : "",
                           env_text("KIVOTERM_RENDERER"), dir);
    // The loop's own wake: the loop waits on its descriptors, not on GLFW's event pipe, so a
    // wait for a busy renderer would otherwise sleep to its bound after the batch is done.
    r.wake = app.ws.post_empty ? app.ws.post_empty : glfwPostEmptyEvent;
    render::thread_namer = [](const char* name) { wd_name_this_thread(name); };
    render::start_mark = [](const char* label) { memtrace(label); };
    log_to_stderr();
    auto* window = static_cast<GLFWwindow*>(first.handle);
    // Each back end of the order in turn until one starts; every attempt is recorded in the
    // plan, its reason with it when it failed.
    bool started = false;
    for (int64_t i = 0; i < r.plan.count && !started; ++i) {
        renderchoice::Backend b = r.plan.order[i];
        if (b == renderchoice::Backend::Software) {
            started = render::renderer_try(r, window, b, dir).empty() && finish_start(gs, first);
            continue;
        }
        Win_Target t;
        if (!backend_start(gs, window, b, dir, &t).empty()) continue;
        gs.started = started = true;
        first.target = new Win_Target(t);
    }
    *line = renderchoice::log_line(r.plan);
    crashreport::set_renderer(*line);
    return started;
}

void gfx_stop(App& app) {
    shot_writers_wait(5000); // a shot asked for just before the end is still written
    if (!app.wins.gfx_state) return;
    Gfx_State& gs = state(app);
    // A switch under way: what its begin worker made is not taken; the back end it replaced is
    // freed before the one in use stops.
    if (gs.sw.begin_worker.joinable()) gs.sw.begin_worker.join();
    if (gs.sw.begin) switch_begin_discard(*gs.sw.begin);
    gs.sw.begin.reset();
    if (gs.sw.finish_worker.joinable()) gs.sw.finish_worker.join();
    if (env_set("KIVOTERM_MEMTRACE") && gs.sw.measured_ms >= 0)
        std::fprintf(stderr, "renderer switch: %.0f ms\n", gs.sw.measured_ms);
    if (gs.vk) {
        // Windows whose last frames were not done when their records were let go (a slow
        // device): the stop waits for the device and frees every target, theirs with them.
        targets_forget(app);
        vk_stop(gs);
    }
    if (gs.started) background_textures_drop(app, gs.r);
    if (gs.started) render::renderer_destroy(gs.r);
    gs.started = false;
}

namespace {

// Stops the back end that drew before a switch, after the new one has started: its frames
// finished, its window targets freed (the windows keep their records), its device gone. The
// textures and the glyph atlas table stay: every back end draws from them.
void backend_stop(App& app, Gfx_State& gs, renderchoice::Backend b) {
    if (b == renderchoice::Backend::Vulkan && gs.vk) {
        targets_forget(app);
        vk_stop(gs);
    } else if (b == renderchoice::Backend::OpenGL && render::gl::gl_backend_of(gs.r)) {
        targets_forget(app);
        render::gl::renderer_stop_gl(gs.r);
        gs.r.soft_path = false;
    } else if (b == renderchoice::Backend::Software && gs.r.cpu) {
        render::soft_flush(gs.r);
        render::soft_wait_idle(gs.r);
        targets_forget(app);
        for (render::Gfx_Target* g : gs.r.targets) {
            render::soft_target_free(g->soft);
            delete g;
        }
        gs.r.targets.len = 0;
        render::soft_stop(gs.r);
        gs.r.soft_path = false;
    }
}

// The CPU renderer and OpenGL both draw on the CPU renderer's drawing thread.
bool on_drawing_thread(renderchoice::Backend b) {
    return b == renderchoice::Backend::Software || b == renderchoice::Backend::OpenGL;
}

// The first window takes the target `t` of the back end now in use; every other drawn window
// gets a new one.
void windows_take(App& app, Window* first, Win_Target* t) {
    for (Window* w : drawn_windows(app)) {
        if (w == first) continue;
        delete w->target;
        w->target = nullptr;
        if (std::string e = target_new(app, *w); !e.empty())
            std::fprintf(stderr, "kivoterm: %s\n", e.c_str());
        w->dirty = true;
    }
    if (first) {
        delete first->target;
        first->target = t;
        first->dirty = true;
    } else {
        delete t;
    }
}

int64_t presented_frames(Gfx_State& gs) {
    if (gs.vk) return render::vk::presenter_done(gs.vk->present);
    return gs.r.cpu ? gs.r.cpu->done.load() : int64_t(0);
}

// The begin worker: the slow part of the new back end's start, while the one in use draws on.
void switch_begin_work(Switch_Begin* b) {
    Thread_Start started("renderer start");
    switch (b->to) {
    case renderchoice::Backend::Vulkan:
        b->why = vk_prepare(b->window, b->config_dir, &b->vk);
        break;
    case renderchoice::Backend::OpenGL:
        // The marker stays until the back end has drawn its first test at the hand-over.
        renderchoice::mark_starting(b->config_dir, renderchoice::Backend::OpenGL);
        b->why = render::gl::gl_backend_prepare_for(b->window, &b->gl);
        if (!b->why.empty()) renderchoice::clear_starting(b->config_dir);
        break;
    case renderchoice::Backend::Software: break;
    case renderchoice::Backend::Metal: b->why = render::reason_metal; break;
    }
    b->done.store(true);
    glfwPostEmptyEvent();
}

// What the begin worker made and was not taken (the program ends, or its window went).
void switch_begin_discard(Switch_Begin& b) {
    if (b.vk) vk_free(b.vk);
    if (b.gl) {
        render::gl::gl_backend_discard(b.gl);
        renderchoice::clear_starting(b.config_dir);
    }
    b.vk = nullptr, b.gl = nullptr;
}

// The finish worker takes the Vulkan back end that was replaced; the windows no longer name
// its targets.
void vk_retire(App& app, Gfx_State& gs) {
    targets_forget(app);
    Vk_State* old = gs.vk;
    gs.vk = nullptr;
    Switch_State& sw = gs.sw;
    sw.finishing.store(true);
    try {
        sw.finish_worker = std::thread([old, &sw] {
            Thread_Start started("renderer stop");
            vk_free(old);
            sw.finishing.store(false);
            glfwPostEmptyEvent();
        });
    } catch (...) {
        vk_free(old); // no thread to be had: freed here
        sw.finishing.store(false);
    }
}

// The window record of a native window, open or being closed.
Window* window_of_handle(App& app, void* handle) {
    for (Window* w : app.wins.windows)
        if (w->handle == handle) return w;
    for (Window* w : app.wins.dying)
        if (w->handle == handle) return w;
    return nullptr;
}

// The hand-over, once the begin worker is done: the new back end takes the first window (and
// then every other one); the old one stops. Where both draw on the CPU renderer's drawing
// thread, the old one stops first and starts again when the new one cannot; a Vulkan one
// stops on the finish worker once the new one draws.
void switch_finish(App& app, Gfx_State& gs) {
    Switch_State& sw = gs.sw;
    if (sw.begin_worker.joinable()) sw.begin_worker.join();
    std::unique_ptr<Switch_Begin> b = std::move(sw.begin);
    const renderchoice::Backend from = gs.r.backend, to = b->to;
    Window* first = window_of_handle(app, b->window);
    std::string why = b->why;
    if (why.empty() && (!first || std::find(app.wins.windows.begin(), app.wins.windows.end(),
                                            first) == app.wins.windows.end())) {
        switch_begin_discard(*b);
        why = "its window was closed";
    }
    auto refused = [&](const std::string& reason) {
        char note[512];
        std::snprintf(note, sizeof note, "%s did not start (%s). Still drawn with %s.",
                      renderchoice::backend_name(to), reason.c_str(),
                      renderchoice::backend_name(gs.r.backend));
        sw.note = note;
        std::fprintf(stderr, "kivoterm: %s\n", note);
        mark_all_dirty(app);
    };
    if (!why.empty()) return refused(why);
    std::string dir = b->config_dir;
    renderchoice::Plan old_plan = gs.r.plan;
    gs.r.plan = sw.plan;
    auto* window = b->window;
    auto* t = new Win_Target;
    Shot& shot = app.wins.shot;
    if (shot.in_flight) shot.in_flight = false, shot.wanted = true; // taken again
    const bool one_thread = on_drawing_thread(from) && on_drawing_thread(to);
    if (one_thread) backend_stop(app, gs, from);
    switch (to) {
    case renderchoice::Backend::Vulkan:
        vk_install(gs, b->vk);
        b->vk = nullptr;
        t->vk = gs.vk->targets[0];
        break;
    case renderchoice::Backend::OpenGL:
        why = render::gl::renderer_start_gl_with(gs.r, window, b->gl);
        b->gl = nullptr;
        renderchoice::clear_starting(dir);
        if (why.empty()) {
            renderchoice::started(gs.r.plan, renderchoice::Backend::OpenGL, gs.r.device_name);
            gs.r.backend = renderchoice::Backend::OpenGL;
            t->g = gs.r.targets[gs.r.targets.len - 1];
        }
        break;
    default:
        why = render::renderer_try(gs.r, window, renderchoice::Backend::Software, dir);
        if (why.empty()) t->g = gs.r.targets[gs.r.targets.len - 1];
        break;
    }
    if (!why.empty()) {
        gs.r.plan = old_plan;
        gs.r.backend = from;
        if (one_thread) {
            // The old one starts again (else the CPU renderer) and takes the windows back.
            *t = Win_Target{};
            if (!backend_start(gs, window, from, dir, t).empty() &&
                from != renderchoice::Backend::Software)
                (void)backend_start(gs, window, renderchoice::Backend::Software, dir, t);
            windows_take(app, first, t);
        } else {
            delete t;
            if (from == renderchoice::Backend::Software) gs.r.soft_path = true;
        }
        return refused(why);
    }
    if (!one_thread) {
        if (from == renderchoice::Backend::Vulkan) vk_retire(app, gs);
        else backend_stop(app, gs, from);
    }
    windows_take(app, first, t);
    const std::string line = renderchoice::log_line(gs.r.plan);
    std::fprintf(stderr, "kivoterm: %s\n", line.c_str());
    crashreport::set_renderer(line);
    sw.report_when_drawn = true;
    mark_all_dirty(app);
}

bool panel_window_up(App& app) {
    for (Window* w : {prefs_window_record(app), question_panel_record(app),
                      people_window(app, false), people_window(app, true)})
        if (w && w->handle) return true;
    return false;
}

// At the head of a loop pass: a requested switch begins once no window is being freed and no
// shot is being taken, its begin worker starting the new back end while the old one draws;
// the hand-over once the worker is done; the "switched in" note once the new back end has
// shown a frame and the old one is gone.
void switch_step(App& app, Gfx_State& gs) {
    Switch_State& sw = gs.sw;
    if (!sw.finishing.load() && sw.finish_worker.joinable()) sw.finish_worker.join();
    if (sw.begin && sw.begin->done.load()) switch_finish(app, gs);
    if (sw.report_when_drawn && !sw.finishing.load() && presented_frames(gs) >= 1) {
        sw.report_when_drawn = false;
        const char* name = renderchoice::backend_name(gs.r.backend);
        double ms = (double)(monotonic_ns() - sw.started_ns) / 1e6;
        char note[160];
        std::snprintf(note, sizeof note, "Drawn with %s; switched in %.0f ms", name, ms);
        sw.note = note;
        sw.measured_ms = ms;
        std::fprintf(stderr, "kivoterm: renderer switched to %s in %.0f ms\n", name, ms);
    }
    if (!sw.requested || !gs.started || sw.report_when_drawn || sw.begin || sw.finishing.load())
        return;
    if (!app.wins.dying.empty() || app.wins.shot.in_flight) return;
    // The switch moves one window: it waits while a second one is open, and while a panel
    // window is still up (the frame lets them go meanwhile).
    if (app.wins.windows.size() > 1 || panel_window_up(app)) return;
    Window* first = nullptr;
    for (Window* w : app.wins.windows)
        if (w->handle && !first) first = w;
    if (!first) return;
    sw.requested = false;
    std::string dir = app_dir_parts(App_Dir_Kind::Config);
    renderchoice::Plan plan = renderchoice::plan(app.settings.vars.renderer, "", "", dir);
    if (plan.count == 0 || plan.order[0] == gs.r.backend) {
        sw.note = std::string("Drawn with ") + renderchoice::backend_name(gs.r.backend);
        return;
    }
    const renderchoice::Backend to = plan.order[0];
    sw.started_ns = monotonic_ns();
    sw.plan = plan;
    auto begin = std::make_unique<Switch_Begin>();
    begin->to = to;
    begin->window = static_cast<GLFWwindow*>(first->handle);
    begin->config_dir = dir;
    sw.begin = std::move(begin);
    try {
        sw.begin_worker = std::thread(switch_begin_work, sw.begin.get());
    } catch (...) {
        switch_begin_work(sw.begin.get()); // no thread to be had: the start is made here
    }
    mark_all_dirty(app);
}

} // namespace

void gfx_switch_request(App& app) {
    Gfx_State& gs = state(app);
    // A change of the setting forgives the back ends that crashed while starting.
    renderchoice::clear_markers(app_dir_parts(App_Dir_Kind::Config));
    gs.sw.requested = true;
    mark_all_dirty(app);
}

bool gfx_switching(App& app) {
    Gfx_State& gs = state(app);
    return gs.sw.requested || gs.sw.begin || gs.sw.report_when_drawn;
}

void gfx_switch_panels(App& app) {
    if (!app.wins.gfx_state) return;
    Switch_State& sw = state(app).sw;
    if (gfx_switching(app) || sw.finishing.load()) {
        prefs_window_release(app);
        people_windows_release(app);
        sw.panels_gone = true;
        return;
    }
    if (!std::exchange(sw.panels_gone, false)) return;
    if (prefs_state(app).shown) prefs_open_page(app, nullptr);
    people_windows_back(app);
}

std::string gfx_switch_note(App& app) {
    // From the request until the new back end has shown a frame and the old one is stopped.
    if (gfx_switching(app) || state(app).sw.finishing.load()) return "Switching…";
    return state(app).sw.note;
}

Loop_Renderer gfx_loop_state(App& app) {
    Gfx_State& gs = state(app);
    switch_step(app, gs);
    Loop_Renderer l;
    l.cpu = true;
    if (gs.vk) {
        // Whether this pass may begin frames: the passes in flight, then pacing, which makes
        // the loop wait for its time (the waker posts an event then).
        Vk_State& vk = *gs.vk;
        vk.may_begin = render::vk::present_done_check(vk.present, &vk.hold_until);
        l.cpu_frames_queued = !vk.may_begin && vk.hold_until == 0;
        l.paced_present_ns = vk.hold_until;
        return l;
    }
    l.cpu_frames_queued = busy(app);
    return l;
}

std::pair<std::string, bool> shot_request(App& app, Window& w, const std::string& file) {
    Shot& shot = app.wins.shot;
    if (!gfx_cpu_drawn(app)) return {shot_needs_cpu, false};
    std::string lower = file;
    for (char& c : lower) c = (char)std::tolower((unsigned char)c);
    if (!lower.ends_with(".png")) return {"shot writes a .png file", false};
    // Until its PNG is written: a request meanwhile would reset the state the writer reports
    // to. A picture written since the loop's last pass counts as done now.
    if (shot.writing) shot_poll(app);
    if (shot.wanted || shot.in_flight || shot.writing) return {"a shot is being taken", false};
    // The picture is written after the answer: a folder it cannot go to is said now.
    const size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : file.substr(0, slash);
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return {"the picture cannot be written to " + folder + ": " + std::strerror(errno), false};
    shot = Shot{};
    shot.wanted = true;
    shot.window = &w;
    shot.asked_ns = monotonic_ns();
    shot.file = file;
    w.dirty = true;
    return {"the next frame goes to the file", true};
}

// A picture of glyphs drawn missing or as stand-ins while they are made would not show the text
// the window holds: the frames drawn until they come are passed over, for a while.
bool shot_waits_for_glyphs(const App& app, const Window& w) {
    const Shot& shot = app.wins.shot;
    return w.text_waiting && !shot.any_frame &&
           monotonic_ns() - shot.asked_ns <= shot_glyphs_wait_ns;
}

bool shot_poll(App& app) {
    Shot& shot = app.wins.shot;
    if (shot.writing) {
        int outcome = shot.writing->load();
        if (outcome == 0) return false;
        shot.writing.reset();
        shot.failed = outcome == 2;
        shot.done = true;
        return true;
    }
    Gfx_State& gs = state(app);
    if (!shot.in_flight || !gs.r.cpu || gs.r.cpu->done.load() < shot.serial) return false;
    shot.in_flight = false;
    if (shot_write_start(app, shot)) return false; // written on its own thread
    std::fprintf(stderr, "kivoterm: could not write the shot %s: no thread for the writer\n",
                 shot.file.c_str());
    shot.failed = shot.done = true;
    return true;
}

} // namespace app
