// Windows' targets on the renderer: the choice of back end for the first window (the CPU
// renderer is the one that draws on these machines), a target for every further window, the
// frames handed to the drawing thread once per pass, the screenshot of a window's next frame,
// and freeing a target once the drawing thread is done with it.
// The checks of the GPU back ends load the system's graphics drivers, which cost a fifth of a
// second and tens of megabytes; as no GPU back end draws yet, they run in a child process of
// their own (`kivoterm --renderer-probe`), started once the CPU renderer has the first frame,
// and the renderer's line is printed when their answers are in.
// Vulkan and OpenGL chosen by name start in this process instead; OpenGL draws and shows each
// window's frame on the main thread.
// Covered by src/app/test/kivoterm_window_test.cpp, kivoterm_test.cpp and
// kivoterm_opengl_test.cpp.
#include <GLFW/glfw3.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/file.h"
#include "crash/report.h"
#include "image/image.h"
#include "kivopdf/present/present.h"
#include "proc/proc.h"
#include "render/gl/window.h"
#include "render/renderer.h"
#include "render/soft.h"
#include "render/vk/present.h"
#include "src/app/folders.h"
#include "src/app/frame.h"
#include "src/app/platform.h"
#include "src/app/start.h"
#include "src/app/state.h"
#include "src/app/themes.h"
#include "src/app/watchdog.h"

namespace app {

struct Win_Target {
    render::Gfx_Target* g = nullptr;
    render::vk::Window_Target* vk = nullptr; // with the Vulkan back end
    render::gl::Gl_Window* gl = nullptr;     // with the OpenGL back end
};

namespace {

// The GPU back ends' checks in the child process, read by a thread of their own.
struct Probe {
    std::thread reader;
    pid_t pid = 0;
    int fd = -1; // the child's standard output
    renderchoice::Backend asked[renderchoice::max_attempts] = {};
    int64_t count = 0;
    renderchoice::Plan plan; // the plan before any attempt; the reader fills in the answers
    std::string device;      // the CPU renderer's, which started meanwhile
    bool waiting = false;    // the checks start once the first frame was handed over
    std::atomic<int64_t> stop_by_ns{0}; // set at shutdown: the child is ended after this
    std::atomic<bool> answered{false};  // plan holds every answer
    bool folded = false;                // main thread: the answers are in the renderer's plan
};

// The Vulkan back end: its device, the present thread, every window's target.
struct Vk_State {
    render::vk::Vk_Renderer r;
    render::vk::Present_Thread present;
    std::vector<render::vk::Window_Target*> targets;
    render::vk::Window_Target* shot_target = nullptr;
    bool pass_begun = false;
};

// The OpenGL back end: its context, current on the main thread, which draws every window's
// frame and shows it at once; every window's surface.
struct Gl_State {
    render::gl::Gl_Context c;
    render::gl::Gl_Frames f;
    std::vector<render::gl::Gl_Window*> windows;
    int64_t frames = 0;  // drawn and shown
    int64_t fail_at = 0; // tests: the window frame that fails as a lost context would
};

struct Gfx_State {
    render::Renderer r; // with Vulkan: the glyph atlas table and the CPU textures it copies
    bool started = false;
    bool handed = false; // a frame was handed over in this pass
    render::Capture capture{nullptr, 0};
    Probe probe;
    Vk_State* vk = nullptr;
    Gl_State* gl = nullptr;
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
    if (gs.vk) {
        render::vk::Window_Target* vt = nullptr;
        std::string why =
            render::vk::window_target_make(gs.vk->r, static_cast<GLFWwindow*>(w.handle), vt);
        if (!why.empty()) return why;
        gs.vk->targets.push_back(vt);
        w.target = new Win_Target{nullptr, vt};
        return {};
    }
    if (gs.gl) {
        auto* gw = new render::gl::Gl_Window;
        render::Native_Window n = render::native_window_of(static_cast<GLFWwindow*>(w.handle));
        std::string why = render::gl::gl_window_make(gs.gl->c, n.surface, *gw);
        if (!why.empty()) {
            delete gw;
            return why;
        }
        gs.gl->windows.push_back(gw);
        w.target = new Win_Target{nullptr, nullptr, gw};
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
    g->format = render::format_b8g8r8a8_unorm;
    g->presentable = g->live = true;
    t->g = g;
    w.target = t;
    return {};
}

bool target_free_poll(App& app, Window& w) {
    Gfx_State& gs = state(app);
    if (!w.target) return true;
    if (gs.vk && w.target->vk) {
        render::vk::Window_Target* vt = w.target->vk;
        if (render::vk::window_target_busy(gs.vk->r, *vt)) return false;
        std::erase(gs.vk->targets, vt);
        if (gs.vk->shot_target == vt) gs.vk->shot_target = nullptr;
        render::vk::window_target_free(gs.vk->r, vt);
        delete w.target;
        w.target = nullptr;
        return true;
    }
    if (gs.gl && w.target->gl) {
        std::erase(gs.gl->windows, w.target->gl);
        render::gl::gl_window_free(gs.gl->c, *w.target->gl);
        delete w.target->gl;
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
        auto& p = gs.vk->present;
        return p.head.load() - render::vk::presenter_done(p) >= p.depth;
    }
    if (gs.gl) return false; // its frames are shown as they are drawn
    return gs.r.cpu && gs.r.cpu->done.load() < gs.r.cpu->submitted.load();
}

uint32_t clear_word(App& app) {
    Colour ground = theme_ui_colours_kept(app.settings.vars.theme).background;
    return render::soft_clear_word({ground.r, ground.g, ground.b, 1});
}

void vk_stop(Gfx_State& gs);
void gl_stop(Gfx_State& gs);
std::string target_new(App& app, Window& w);
void cpu_take_over(App& app, Gfx_State& gs, renderchoice::Backend from, const char* what);

// A lost device or exhausted device memory: the windows go on with the CPU renderer, with a
// notice on standard error and the renderer's line again.
void vk_fall_back(App& app, Gfx_State& gs) {
    const char* what = gs.vk->r.lost.load() ? "the device is lost" : "the device memory ran out";
    std::fprintf(stderr, "vulkan: %s; drawing with the CPU renderer from now on\n", what);
    for (Window* w : app.wins.windows)
        if (w->target) w->target->vk = nullptr;
    vk_stop(gs);
    cpu_take_over(app, gs, renderchoice::Backend::Vulkan, what);
}

// An OpenGL error or a lost context: the same, with OpenGL's notice.
void gl_fall_back(App& app, Gfx_State& gs, const std::string& why) {
    std::fprintf(stderr, "opengl: %s; drawing with the CPU renderer from now on\n", why.c_str());
    for (Window* w : app.wins.windows)
        if (w->target) w->target->gl = nullptr;
    gl_stop(gs);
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
    for (Window* w : app.wins.windows) {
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

bool vk_frame(App& app, Gfx_State& gs, Window& w, int width, int height) {
    if (gs.vk->r.lost.load() || gs.vk->r.out_of_memory.load()) {
        vk_fall_back(app, gs);
        return false;
    }
    Vk_State& vk = *gs.vk;
    Shot& shot = app.wins.shot;
    if (!w.target || !w.target->vk || shot.in_flight) return false;
    if (busy(app)) return false;
    if (!vk.pass_begun) {
        // What passes the GPU finished used is freed; this pass's retirements wait for it.
        render::vk::frame_begin_finished(vk.r, (uint64_t)vk.present.head.load() + 1,
                                         (uint64_t)render::vk::presenter_done(vk.present));
        vk.pass_begun = true;
    }
    bool want_shot = shot.wanted && (!shot.window || shot.window == &w);
    render::vk::Window_Target& t = *w.target->vk;
    if (!render::vk::window_frame(vk.r, vk.present, gs.r, t, w.batch, width, height,
                                  clear_word(app), want_shot)) {
        if (vk.r.lost.load() || vk.r.out_of_memory.load()) vk_fall_back(app, gs);
        return false;
    }
    if (want_shot && t.readback.buffer) {
        shot.w = (int)t.width, shot.h = (int)t.height;
        shot.wanted = false;
        shot.in_flight = true;
        shot.serial = vk.present.head.load() + 1; // the pass this loop pass hands over
        vk.shot_target = &t;
    }
    gs.handed = true;
    return true;
}

// Draws and shows the window's frame at once; a screenshot's pixels are copied out of it.
bool gl_frame(App& app, Gfx_State& gs, Window& w, int width, int height) {
    Gl_State& gl = *gs.gl;
    Shot& shot = app.wins.shot;
    if (!w.target || !w.target->gl || shot.in_flight || width < 1 || height < 1) return false;
    bool want_shot = shot.wanted && (!shot.window || shot.window == &w);
    std::vector<uint32_t> pixels;
    std::string why =
        render::gl::gl_window_frame(gl.c, gl.f, *w.target->gl, gs.r, w.batch, width, height,
                                    clear_word(app), want_shot ? &pixels : nullptr);
    if (why.empty() && gl.fail_at > 0 && gl.frames + 1 == gl.fail_at)
        why = "the OpenGL context is lost";
    if (!why.empty()) {
        gl_fall_back(app, gs, why);
        return false;
    }
    ++gl.frames;
    if (want_shot) {
        // 0xAARRGGBB words are BGRA bytes, as the CPU renderer's captures.
        shot.pixels.assign((const uint8_t*)pixels.data(),
                           (const uint8_t*)(pixels.data() + pixels.size()));
        shot.w = width, shot.h = height;
        shot.wanted = false;
        shot.in_flight = true;
        shot.serial = gl.frames;
    }
    gs.handed = true;
    return true;
}

bool frame(App& app, Window& w, int width, int height) {
    Gfx_State& gs = state(app);
    Wins& ws = app.wins;
    if (gs.started && gs.vk) return vk_frame(app, gs, w, width, height);
    if (gs.started && gs.gl) return gl_frame(app, gs, w, width, height);
    if (!gs.started || !gs.r.cpu || !w.target || !w.target->g) return false;
    Shot& shot = ws.shot;
    if (shot.in_flight) return false; // the pixels of the screenshot are not taken yet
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
    if (gs.vk) {
        render::vk::present_hand_in(gs.vk->present);
        gs.vk->pass_begun = false;
        gs.handed = false;
        return;
    }
    if (gs.gl) {
        gs.handed = false;
        return;
    }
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
        if (gs.vk) return gs.vk->present.head.load();
        if (gs.gl) return gs.gl->frames;
        return gs.r.cpu ? gs.r.cpu->submitted.load() : int64_t(0);
    };
    g.input = [](App& app) {
        Gfx_State& gs = state(app);
        if (gs.r.cpu) gs.r.cpu->input_ns.store(monotonic_ns(), std::memory_order_relaxed);
    };
    g.presented = [](App& app) {
        Gfx_State& gs = state(app);
        if (gs.vk) return render::vk::presenter_done(gs.vk->present);
        if (gs.gl) return gs.gl->frames;
        return gs.r.cpu ? gs.r.cpu->done.load() : int64_t(0);
    };
    return g;
}

render::Renderer* gfx_renderer(App& app) {
    Gfx_State& gs = state(app);
    return gs.started ? &gs.r : nullptr;
}

namespace {

// How long the shutdown waits for the checks before it ends the child.
constexpr int64_t probe_grace_ns = 1'000'000'000;
constexpr const char* reason_probe_unanswered = "its check did not finish";
constexpr const char* reason_probe_not_started = "its check could not start";
constexpr const char* reason_probe_not_run =
    "not checked: the program ended before its first frame";

bool gpu(renderchoice::Backend b) {
    return b == renderchoice::Backend::Vulkan || b == renderchoice::Backend::OpenGL;
}

// One answer line of the child: "<back end number>\t<reason>".
bool answer_parse(std::string_view line, renderchoice::Backend* b, std::string* reason) {
    size_t tab = line.find('\t');
    if (tab != 1 || line[0] < '0' || line[0] > '3') return false;
    *b = (renderchoice::Backend)(line[0] - '0');
    *reason = std::string(line.substr(2));
    return true;
}

// The attempts in the order of the plan, the GPU back ends' with these reasons, and the
// renderer's line on standard error.
void probe_tell(Probe& p, const std::string* reasons) {
    for (int64_t i = 0; i < p.count; ++i) renderchoice::failed(p.plan, p.asked[i], reasons[i]);
    renderchoice::started(p.plan, renderchoice::Backend::Software, p.device);
    const std::string line = renderchoice::log_line(p.plan);
    std::fprintf(stderr, "kivoterm: %s\n", line.c_str());
    crashreport::set_renderer(line);
    p.answered.store(true);
}

void probe_tell_all(Probe& p, const char* reason) {
    std::string reasons[renderchoice::max_attempts];
    for (std::string& r : reasons) r = reason;
    probe_tell(p, reasons);
}

// The reader thread: the child's answers until it ends (or the shutdown's grace runs out),
// then the attempts in the order of the plan and the renderer's line on standard error.
void probe_read(Probe* p) {
    std::string text;
    char buf[1024];
    bool killed = false;
    for (;;) {
        int64_t by = p->stop_by_ns.load();
        if (by && !killed && monotonic_ns() >= by) {
            kill(p->pid, SIGKILL);
            killed = true;
        }
        pollfd pf{p->fd, POLLIN, 0};
        int n = poll(&pf, 1, 50);
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        ssize_t got = read(p->fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buf, (size_t)got);
    }
    close(p->fd);
    p->fd = -1;
    int status = 0;
    while (waitpid(p->pid, &status, 0) < 0 && errno == EINTR) {}
    std::string reasons[renderchoice::max_attempts];
    bool got[renderchoice::max_attempts] = {};
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) break; // a line cut short by a crash is no answer
        renderchoice::Backend b;
        std::string why;
        if (answer_parse(std::string_view(text).substr(at, end - at), &b, &why))
            for (int64_t i = 0; i < p->count; ++i)
                if (p->asked[i] == b && !got[i]) {
                    reasons[i] = why;
                    got[i] = true;
                    break;
                }
        at = end + 1;
    }
    for (int64_t i = 0; i < p->count; ++i)
        if (!got[i]) reasons[i] = reason_probe_unanswered;
    probe_tell(*p, reasons);
    glfwPostEmptyEvent();
}

// Starts the child that checks the GPU back ends asked[0..count); when it cannot start, the
// checks are told as not made.
void probe_start(App& app, Probe& p) {
    p.waiting = false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return probe_tell_all(p, reason_probe_not_started);
    std::vector<std::string> argv{app.exe_path.empty() ? "/proc/self/exe" : app.exe_path,
                                  renderer_probe_option};
    for (int64_t i = 0; i < p.count; ++i) argv.push_back(std::to_string((int)p.asked[i]));
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    bool ok = proc::spawn(argv, nullptr, "", null_fd, fds[1], null_fd, &p.pid);
    if (null_fd >= 0) close(null_fd);
    close(fds[1]);
    if (!ok) {
        close(fds[0]);
        return probe_tell_all(p, reason_probe_not_started);
    }
    p.fd = fds[0];
    try {
        p.reader = std::thread(probe_read, &p);
    } catch (...) {
        probe_read(&p); // no thread to be had: the answers are waited for here
    }
}

// Ends the checks: waits for the child at most the grace, then the reader. Checks that never
// started are told as such.
void probe_end(Probe& p) {
    if (p.waiting) {
        p.waiting = false;
        probe_tell_all(p, reason_probe_not_run);
    }
    if (!p.reader.joinable()) return;
    p.stop_by_ns.store(monotonic_ns() + probe_grace_ns);
    p.reader.join();
}

// The first window's target once a back end started. Only the CPU renderer draws in this
// build; a GPU back end that started has nothing to draw with yet.
bool finish_start(Gfx_State& gs, Window& first) {
    if (!gs.r.cpu || gs.r.targets.len < 1) return false;
    gs.started = true;
    // A frame after a quiet moment (a typed key's echo) is drawn in the pass that built it.
    gs.r.cpu->draw_on_caller = true;
    auto* t = new Win_Target;
    t->g = gs.r.targets[0];
    first.target = t;
    return true;
}

// Main thread: the checks start once the first frame was handed over, so that loading the
// drivers takes no processor time from it; their answers go into the renderer's plan once
// they are in.
void probe_poll(App& app, Gfx_State& gs) {
    Probe& p = gs.probe;
    if (p.waiting && app.wins.first_frame_ns != 0) probe_start(app, p);
    if (p.folded || !p.answered.load()) return;
    p.folded = true;
    gs.r.plan = p.plan;
}

} // namespace

namespace {

// Frees the Vulkan back end in reverse order of making: the present thread first, then with the
// device idle every window's swapchain and surface, then the device and instance.
void vk_stop(Gfx_State& gs) {
    Vk_State* vk = gs.vk;
    if (vk->present.renderer) render::vk::present_stop(vk->present);
    render::vk::device_idle(vk->r);
    for (render::vk::Window_Target* t : vk->targets) render::vk::window_target_free(vk->r, t);
    vk->targets.clear();
    render::vk::vk_renderer_destroy(vk->r);
    delete vk;
    gs.vk = nullptr;
}

std::string vk_start(Gfx_State& gs, GLFWwindow* window, const std::string& config_dir) {
    renderchoice::mark_starting(config_dir, renderchoice::Backend::Vulkan);
    gs.vk = new Vk_State;
    uint32_t n = 0;
    const char** names = glfwVulkanSupported() ? glfwGetRequiredInstanceExtensions(&n) : nullptr;
    std::vector<const char*> extensions(names, names + (names ? n : 0));
    std::string cache = app_dir_parts(App_Dir_Kind::Cache);
    if (!cache.empty()) cache += "/pipelines.bin";
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    std::string why = render::vk::vk_renderer_start(
        gs.vk->r, extensions, cache, render::vk::window_surface_make, window, &surface);
    render::vk::Window_Target* t = nullptr;
    if (why.empty()) why = render::vk::window_target_make(gs.vk->r, window, t, surface);
    if (why.empty()) {
        gs.vk->targets.push_back(t);
        if (!render::vk::present_start(gs.vk->r, gs.vk->present))
            why = "the renderer could not start";
    }
    renderchoice::clear_starting(config_dir);
    if (!why.empty()) {
        vk_stop(gs);
        return why;
    }
    renderchoice::started(gs.r.plan, renderchoice::Backend::Vulkan, gs.vk->r.device_name);
    gs.r.backend = renderchoice::Backend::Vulkan;
    // A lost device wakes the main loop, whose next frame hands the windows to the CPU renderer.
    gs.vk->r.on_lost = glfwPostEmptyEvent;
    return {};
}

// Frees the OpenGL back end: every window's surface, the programs, buffers and textures, then
// the context.
void gl_stop(Gfx_State& gs) {
    Gl_State* gl = gs.gl;
    if (gl->c.context != EGL_NO_CONTEXT) {
        for (render::gl::Gl_Window* w : gl->windows) {
            render::gl::gl_window_free(gl->c, *w);
            delete w;
        }
        gl->windows.clear();
        gl->c.MakeCurrent(gl->c.display, gl->c.pbuffer, gl->c.pbuffer, gl->c.context);
        render::gl::gl_frames_stop(gl->c, gl->f);
        render::gl::gl_context_stop(gl->c);
    }
    delete gl;
    gs.gl = nullptr;
}

// OpenGL on the first window's X11 display, with the crash guard's marker around the start.
std::string gl_start(Gfx_State& gs, GLFWwindow* window, const std::string& config_dir) {
    render::Native_Window n = render::native_window_of(window);
    if (n.wayland) return "OpenGL windows on Wayland are not built yet";
    renderchoice::mark_starting(config_dir, renderchoice::Backend::OpenGL);
    gs.gl = new Gl_State;
    render::gl::Gl_Context& c = gs.gl->c;
    std::string why = render::gl::gl_context_start(c, env_text("KA_GL_API") == "es", n.display,
                                                   EGL_PLATFORM_X11_KHR);
    if (why.empty()) why = render::gl::gl_frames_start(c, gs.gl->f);
    auto* w = new render::gl::Gl_Window;
    if (why.empty()) why = render::gl::gl_window_make(c, n.surface, *w);
    if (why.empty()) gs.gl->windows.push_back(w);
    else delete w;
    renderchoice::clear_starting(config_dir);
    if (!why.empty()) {
        gl_stop(gs);
        return why;
    }
    if (env_set("KIVO_TEST")) {
        std::string fail = env_text("KIVO_GL_FAIL"); // "lost:N": the Nth window frame
        if (fail.starts_with("lost:")) gs.gl->fail_at = std::atoll(fail.c_str() + 5);
    }
    char device[256];
    std::snprintf(device, sizeof device, "%s (OpenGL%s %lld.%lld)", c.renderer_text.c_str(),
                  c.is_es ? " ES" : "", (long long)c.version.major, (long long)c.version.minor);
    renderchoice::started(gs.r.plan, renderchoice::Backend::OpenGL, device);
    gs.r.backend = renderchoice::Backend::OpenGL;
    return {};
}

} // namespace

int renderer_probe_main(int argc, char** argv) {
    // Nothing but the checks: a hidden window to check against, one answer line per back end.
    glfwInitHint(GLFW_JOYSTICK_HAT_BUTTONS, GLFW_FALSE);
    GLFWwindow* window = nullptr;
    if (glfwInit()) {
        glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        window = glfwCreateWindow(64, 64, "kivoterm", nullptr, nullptr);
    }
    std::string dir = app_dir_parts(App_Dir_Kind::Config);
    for (int i = 2; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a.size() != 1 || a[0] < '0' || a[0] > '1') continue;
        auto b = (renderchoice::Backend)(a[0] - '0');
        std::string reason = "the window system did not start";
        if (window) {
            render::Renderer r;
            reason = render::renderer_try(r, window, b, dir);
        }
        std::printf("%d\t%s\n", (int)b, reason.c_str());
        std::fflush(stdout);
    }
    // The drivers' own clean-up is skipped: the answers are out.
    _exit(0);
}

bool gfx_start(App& app, Window& first, std::string* line) {
    Gfx_State& gs = state(app);
    render::Renderer& r = gs.r;
    std::string dir = app_dir_parts(App_Dir_Kind::Config);
    r.plan = renderchoice::plan("", env_set("KIVOTERM_CPU") ? "software" : "",
                                env_text("KIVOTERM_RENDERER"), dir);
    r.wake = glfwPostEmptyEvent;
    render::thread_namer = [](const char* name) { wd_name_this_thread(name); };
    auto* window = static_cast<GLFWwindow*>(first.handle);
    // Vulkan draws when it is asked for by name (or a test lets lavapipe through); it starts
    // in this process, with the crash guard's marker around the attempt.
    int64_t from = 0;
    if (r.plan.count > 0 && r.plan.order[0] == renderchoice::Backend::Vulkan &&
        (r.plan.choice == renderchoice::Choice::Vulkan ||
         renderchoice::vulkan_software_allowed())) {
        from = 1;
        std::string why = vk_start(gs, window, dir);
        if (why.empty()) {
            gs.started = true;
            first.target = new Win_Target{nullptr, gs.vk->targets[0]};
            *line = renderchoice::log_line(r.plan);
            return true;
        }
        renderchoice::failed(r.plan, renderchoice::Backend::Vulkan, why);
    }
    // OpenGL draws when it is asked for by name; it starts in this process too.
    if (from < r.plan.count && r.plan.order[from] == renderchoice::Backend::OpenGL &&
        r.plan.choice == renderchoice::Choice::OpenGL) {
        std::string why = gl_start(gs, window, dir);
        ++from;
        if (why.empty()) {
            gs.started = true;
            first.target = new Win_Target{nullptr, nullptr, gs.gl->windows[0]};
            *line = renderchoice::log_line(r.plan);
            return true;
        }
        renderchoice::failed(r.plan, renderchoice::Backend::OpenGL, why);
    }
    // The GPU back ends tried before the CPU renderer are checked by the child, after the CPU
    // renderer started (the crash guard's marker is one file, written by one start at a time).
    Probe& p = gs.probe;
    int64_t cpu_at = -1;
    for (int64_t i = from; i < r.plan.count && cpu_at < 0; ++i)
        if (r.plan.order[i] == renderchoice::Backend::Software) cpu_at = i;
        else if (gpu(r.plan.order[i]) && p.count < renderchoice::max_attempts)
            p.asked[p.count++] = r.plan.order[i];
    if (cpu_at >= 0 && p.count > 0) {
        p.plan = r.plan;
        if (render::renderer_try(r, window, renderchoice::Backend::Software, dir).empty()) {
            p.device = r.plan.device;
            // The line comes with the answers.
            p.waiting = true;
            line->clear();
            return finish_start(gs, first);
        }
        r.plan = p.plan; // the CPU renderer failed: every back end in order, as below
        p.count = 0;
    }
    bool started = false;
    for (int64_t i = from; i < r.plan.count && !started; ++i)
        started = render::renderer_try(r, window, r.plan.order[i], dir).empty();
    *line = renderchoice::log_line(r.plan);
    return started && finish_start(gs, first);
}

void gfx_stop(App& app) {
    if (!app.wins.gfx_state) return;
    Gfx_State& gs = state(app);
    probe_end(gs.probe);
    if (gs.vk) vk_stop(gs);
    if (gs.gl) gl_stop(gs);
    if (gs.started) render::renderer_destroy(gs.r);
    gs.started = false;
}

Loop_Renderer gfx_loop_state(App& app) {
    if (state(app).vk || state(app).gl) {
        Loop_Renderer l;
        l.cpu = true;
        l.cpu_frames_queued = busy(app);
        return l;
    }
    probe_poll(app, state(app));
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
    if (gs.gl) {
        if (!shot.in_flight) return false; // the pixels were copied when the frame was drawn
    } else if (gs.vk && shot.in_flight) {
        if (render::vk::presenter_done(gs.vk->present) < shot.serial) return false;
        render::vk::Window_Target* t = gs.vk->shot_target;
        shot.pixels.assign((size_t)shot.w * (size_t)shot.h * 4, 0);
        if (t && t->readback.mapped && (int)t->width == shot.w && (int)t->height == shot.h) {
            std::memcpy(shot.pixels.data(), t->readback.mapped, shot.pixels.size());
            if (t->format.format == VK_FORMAT_R8G8B8A8_UNORM) // the swap below expects BGRA
                for (size_t i = 0; i + 3 < shot.pixels.size(); i += 4)
                    std::swap(shot.pixels[i], shot.pixels[i + 2]);
        }
    } else if (!shot.in_flight || !gs.r.cpu || gs.r.cpu->done.load() < shot.serial) {
        return false;
    }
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
