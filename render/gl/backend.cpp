// The OpenGL back end on the drawing thread (see backend.h).
#include "render/gl/backend.h"

#include <GLFW/glfw3.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <new>

#include "base/clock.h"
#include "render/gl/programs.h"
#include "render/soft/page_tiles.h"

namespace render::gl {

namespace {

constexpr GLenum num_extensions = 0x821D, context_lost = 0x0507;
constexpr int64_t wayland_pace_ns = 8'333'333; // 1/120 s

std::atomic<int> g_error_lines{0};

bool env_is(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, value) == 0;
}

bool gl_has_ext(const Gl_Api& gl, const char* name) {
    GLint n = 0;
    gl.GetIntegerv(num_extensions, &n);
    for (GLint i = 0; i < n; ++i) {
        const char* e = reinterpret_cast<const char*>(gl.GetStringi(GL_EXTENSIONS, (GLuint)i));
        if (e && std::strcmp(e, name) == 0) return true;
    }
    return false;
}

void raise_start(GL_Backend& b) {
    b.start_signal.fetch_add(1);
    b.start_signal.notify_one();
}

void surface_free(GL_Backend& b, GL_Surface* s) {
    if (!s) return;
    if (s->surface != EGL_NO_SURFACE) b.c.DestroySurface(b.c.display, s->surface);
    if (s->wl_window && b.wl_egl_window_destroy) b.wl_egl_window_destroy(s->wl_window);
    delete s;
}

// A Wayland window's config: the first of 8 bits a colour, else the start's. The display lists
// deeper configs first (10 bits a colour answer a request for at least 8), and a compositor
// that cannot take their buffers shows the window as nothing.
EGLConfig wayland_config(const Gl_Context& c) {
    for (EGLint i = 0; i < c.config_count && i < 64; ++i) {
        EGLint r = 0, g = 0, bl = 0;
        if (c.GetConfigAttrib(c.display, c.configs[i], EGL_RED_SIZE, &r) &&
            c.GetConfigAttrib(c.display, c.configs[i], EGL_GREEN_SIZE, &g) &&
            c.GetConfigAttrib(c.display, c.configs[i], EGL_BLUE_SIZE, &bl) && r == 8 && g == 8 &&
            bl == 8)
            return c.configs[i];
    }
    return c.config;
}

// The window's surface: on X11 with the config whose visual is the window's when it is known.
GL_Surface* surface_make(GL_Backend& b, const Render_Target& t, int64_t width, int64_t height) {
    auto* s = new (std::nothrow) GL_Surface;
    if (!s) return nullptr;
    Gl_Context& c = b.c;
    bool config_found = true;
    if (!b.wayland) {
        EGLConfig config = c.config;
        if (t.visual_id) {
            config_found = false;
            for (EGLint i = 0; i < c.config_count && i < 64 && !config_found; ++i) {
                EGLint visual = 0;
                if (c.GetConfigAttrib(c.display, c.configs[i], EGL_NATIVE_VISUAL_ID, &visual) &&
                    (uint32_t)visual == t.visual_id)
                    config = c.configs[i], config_found = true;
            }
            if (!config_found) log_f("opengl: no EGL config for the window's visual");
        }
        if (config_found)
            s->surface = c.CreateWindowSurface(
                c.display, config, static_cast<EGLNativeWindowType>(t.surface), nullptr);
    } else if (b.wl_egl_window_create) {
        s->wl_width = std::max<int64_t>(width, 1), s->wl_height = std::max<int64_t>(height, 1);
        s->wl_window = b.wl_egl_window_create(reinterpret_cast<void*>(t.surface), (int)s->wl_width,
                                              (int)s->wl_height);
        if (s->wl_window)
            s->surface =
                c.CreateWindowSurface(c.display, wayland_config(c),
                                      reinterpret_cast<EGLNativeWindowType>(s->wl_window), nullptr);
    }
    if (s->surface == EGL_NO_SURFACE)
        log_f("opengl: no EGL surface for the window (0x%x)", (unsigned)c.GetError());
    s->ok = s->surface != EGL_NO_SURFACE;
    return s;
}

// Shows the resolved frame in the window: blitted upside down (row 0 of the frame is its top
// row, the surface's top row is its last), swapped with the interval asked.
void show(GL_Backend& b, GL_Surface& s, int64_t width, int64_t height, uint32_t clear, bool last) {
    Gl_Context& c = b.c;
    const Gl_Api& gl = c.gl;
    EGLint sw = (EGLint)width, sh = (EGLint)height;
    if (c.QuerySurface) {
        c.QuerySurface(c.display, s.surface, EGL_WIDTH, &sw);
        c.QuerySurface(c.display, s.surface, EGL_HEIGHT, &sh);
    }
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, b.f.resolve_fbo);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // A desktop context first made current without a window starts out drawing into the front
    // buffer (Mesa's llvmpipe, at least), which the swap then covers with the back one.
    const GLenum back = GL_BACK;
    gl.DrawBuffers(1, &back);
    if (sw != width || sh != height) {
        // A live resize: the frame at the top left of a surface cleared to its colour.
        gl.Viewport(0, 0, sw, sh);
        gl.ClearColor((float)((clear >> 16) & 255) / 255.0f, (float)((clear >> 8) & 255) / 255.0f,
                      (float)(clear & 255) / 255.0f, (float)(clear >> 24) / 255.0f);
        gl.Clear(GL_COLOR_BUFFER_BIT);
    }
    gl.BlitFramebuffer(0, 0, (GLint)width, (GLint)height, 0, sh, (GLint)width, sh - (GLint)height,
                       GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // On X11 the batch's last window waits for the screen, which paces the drawing thread; the
    // others (and every Wayland window, which would wait for a frame callback) do not.
    int32_t interval = !b.wayland && last ? 1 : 0;
    if (c.SwapInterval && s.interval != interval) {
        c.SwapInterval(c.display, interval);
        s.interval = interval;
    }
    if (!c.SwapBuffers(c.display, s.surface)) {
        gl_fail(b, gl_printed("the window's frame was lost (0x%x)", (unsigned)c.GetError()));
        return;
    }
    if (b.wayland && last) {
        int64_t since = base::monotonic_raw_ns() - s.paced_ns;
        if (since >= 0 && since < wayland_pace_ns) {
            int64_t rest = wayland_pace_ns - since;
            timespec ts{0, (long)rest}, left{};
            while (nanosleep(&ts, &left) != 0 && errno == EINTR) ts = left;
        }
        s.paced_ns = base::monotonic_raw_ns();
    }
}

void hook_start(void* data) {
    auto& b = *static_cast<GL_Backend*>(data);
    Gl_Context& c = b.c;
    if (!c.MakeCurrent(c.display, c.pbuffer, c.pbuffer, c.context)) {
        gl_fail(b, "the drawing thread could not take the OpenGL context");
        raise_start(b);
        return;
    }
    b.context_taken = true;
    std::string why = gl_frames_first_draw(c, b.f);
    if (why.empty()) b.start_ok = true;
    else gl_fail(b, why);
    raise_start(b);
}

void hook_begin(void* data) { gl_reap(*static_cast<GL_Backend*>(data)); }

void hook_draw(void* data, Soft_Frame* f, bool last) {
    gl_frame_draw(*static_cast<GL_Backend*>(data), f, last);
}

// The drawing thread lets everything GL go while it still holds the context.
void hook_end(void* data) {
    auto& b = *static_cast<GL_Backend*>(data);
    if (!b.context_taken) return;
    Gl_Context& c = b.c;
    gl_reap(b);
    c.MakeCurrent(c.display, c.pbuffer, c.pbuffer, c.context);
    for (GL_Backend::Live& l : b.live_surfaces) {
        surface_free(b, l.surface);
        l.target->gpu_surface = nullptr;
        l.target->gpu_backend = nullptr;
    }
    b.live_surfaces.clear();
    gl_frames_stop(c, b.f); // textures, frame buffers, programs, buffers, then glFinish
    c.MakeCurrent(c.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    b.context_taken = false;
}

uint32_t hook_visual(void* data, void* display, uintptr_t window) {
    auto& b = *static_cast<GL_Backend*>(data);
    return x11_window_visual(b.XGetWindowAttributes, b.XVisualIDFromVisual, display, window);
}

void hook_surface_dead(void* data, void* surface) {
    auto& b = *static_cast<GL_Backend*>(data);
    std::lock_guard hold(b.dead_surfaces_lock);
    b.dead_surfaces.push_back(static_cast<GL_Surface*>(surface));
}

void hook_texture_dead(void* data, int64_t id) {
    auto& b = *static_cast<GL_Backend*>(data);
    std::lock_guard hold(b.dead_textures_lock);
    b.dead_textures.push_back(id);
}

// After the drawing thread ended (or never took the context): EGL only, no GL call.
void hook_destroy(void* data) {
    auto* b = static_cast<GL_Backend*>(data);
    for (GL_Surface* s : b->dead_surfaces) surface_free(*b, s);
    gl_context_stop(b->c);
    delete b;
}

} // namespace

bool gl_error_line(GLenum error) {
    int n = g_error_lines.load();
    do
        if (n >= gl_error_lines) return false;
    while (!g_error_lines.compare_exchange_weak(n, n + 1));
    log_f("opengl: error 0x%x in a frame", (unsigned)error);
    return true;
}

void gl_fail(GL_Backend& b, const std::string& message) {
    if (b.failed.load()) return;
    b.error = message;
    if (b.failed.exchange(1)) return;
    log_f("opengl: %s", message.c_str());
}

void gl_reap(GL_Backend& b) {
    if (!b.context_taken) return;
    std::vector<int64_t> keys;
    {
        std::lock_guard hold(b.dead_textures_lock);
        keys.swap(b.dead_textures);
    }
    for (int64_t k : keys) gl_texture_forget(b.c.gl, b.f.textures, k);
    std::vector<GL_Surface*> dying;
    {
        std::lock_guard hold(b.dead_surfaces_lock);
        dying.swap(b.dead_surfaces);
    }
    if (dying.empty()) return;
    Gl_Context& c = b.c;
    // No dying surface stays current.
    c.MakeCurrent(c.display, c.pbuffer, c.pbuffer, c.context);
    for (GL_Surface* s : dying) {
        auto& live = b.live_surfaces;
        for (size_t i = 0; i < live.size(); ++i)
            if (live[i].surface == s) {
                live[i] = live.back();
                live.pop_back();
                break;
            }
        surface_free(b, s);
    }
}

void gl_frame_draw(GL_Backend& b, Soft_Frame* fr, bool last) {
    if (!b.context_taken || b.failed.load() || !fr || !fr->target) return;
    Gl_Context& c = b.c;
    Render_Target* t = fr->target;
    int64_t width = fr->width, height = fr->height;
    bool window = t->surface != 0 && !t->is_offscreen;
    GL_Surface* s = nullptr;
    if (window) {
        s = static_cast<GL_Surface*>(t->gpu_surface);
        if (!s) {
            s = surface_make(b, *t, width, height);
            if (!s) {
                gl_fail(b, "no OpenGL surface for the window");
                return;
            }
            t->gpu_surface = s;
            t->gpu_backend = &b.hook;
            b.live_surfaces.push_back({t, s});
        }
        if (!s->ok) {
            gl_fail(b, "no OpenGL surface for the window");
            return;
        }
        if (!c.MakeCurrent(c.display, s->surface, s->surface, c.context)) {
            gl_fail(b, "the OpenGL context could not draw into the window");
            return;
        }
        const bool fail_now = b.fail_at > 0
                                  ? ++b.window_frames == b.fail_at
                                  : b.fail_windows > 0 && b.live_surfaces.size() >= b.fail_windows;
        if (fail_now) {
            gl_fail(b, "the OpenGL context is lost");
            return;
        }
        if (b.wayland && s->wl_window && (width != s->wl_width || height != s->wl_height)) {
            b.wl_egl_window_resize(s->wl_window, (int)width, (int)height, 0, 0);
            s->wl_width = width, s->wl_height = height;
        }
    } else if (!c.MakeCurrent(c.display, c.pbuffer, c.pbuffer, c.context)) {
        gl_fail(b, "the OpenGL context could not be made current");
        return;
    }
    if (width < 1 || height < 1) return;
    const Soft_UI& ui = fr->ui;
    Renderer& owner = *b.renderer;
    Gl_Lists lists{ui.verts,
                   ui.glyph_verts,
                   ui.image_verts,
                   ui.cmds,
                   ui.blocks,
                   ui.scene_data,
                   fr->atlases.data,
                   fr->atlases.len,
                   ui.glyph_weight,
                   window,
                   owner.white ? owner.white->cpu : nullptr};
    Soft_Texture* images[scene_image_count] = {};
    scene_images_of(owner, images);
    lists.scene_images = images;
    // The frame's document pages: placed, and the tiles they show that the CPU renderer's tile
    // cache lacks drawn on its raster pool, all before the frame is drawn with them.
    Page_Cache* pages = owner.cpu ? owner.cpu->page_cache : nullptr;
    const bool has_pages = pages && fr->pages && fr->pages->list.len > 0;
    if (pages) page_cache_frame(*pages, width, height);
    if (has_pages) {
        pages_place(*pages, *fr, width, height);
        const int64_t whole = 0; // the frame as one tile of the larger side
        page_tiles_find(*pages, *fr, &whole, 1, 1, std::max(width, height));
        if (!pages->jobs.empty()) {
            Page_Draw_Work work{&owner, pages, fr};
            soft_parallel(owner, pages->jobs.len, &work, page_tile_draw);
        }
        lists.pages = fr->pages;
        lists.over_start = ui.over_start;
    }
    Capture* cap = fr->capture;
    uint8_t* into = cap && cap->data && cap->size >= width * height * 4 ? cap->data : nullptr;
    GLenum error = GL_NO_ERROR;
    std::string why = gl_lists_draw(c, b.f, lists, width, height, fr->clear, into, &error);
    if (has_pages) page_cache_evict(*pages);
    if (!why.empty()) {
        gl_fail(b, why);
        return;
    }
    if (s) show(b, *s, width, height, fr->clear, last);
    if (error == GL_NO_ERROR) error = c.gl.GetError();
    if (error != GL_NO_ERROR) {
        gl_error_line(error);
        // Drawing goes on after other errors; these leave nothing to draw with.
        if (error == GL_OUT_OF_MEMORY || error == context_lost)
            gl_fail(b, gl_printed("OpenGL error 0x%x in a frame", (unsigned)error));
    }
}

GL_Backend* gl_backend_of(Renderer& r) {
    if (!r.cpu || !r.cpu->backend || r.cpu->backend->draw != hook_draw) return nullptr;
    return static_cast<GL_Backend*>(r.cpu->backend->data);
}

bool gl_failed(Renderer& r, std::string& why) {
    GL_Backend* b = gl_backend_of(r);
    if (!b || !b->failed.load()) return false;
    why = b->error;
    return true;
}

std::string gl_backend_prepare(const Native_Window& n, bool prefer_es, GL_Backend** out) {
    *out = nullptr;
    auto* b = new (std::nothrow) GL_Backend;
    if (!b) return "OpenGL would not start";
    b->wayland = n.wayland;
    b->native_display = n.display;
    Gl_Context& c = b->c;
    std::string why = gl_context_start(c, prefer_es, n.display,
                                       n.wayland ? EGL_PLATFORM_WAYLAND_KHR : EGL_PLATFORM_X11_KHR);
    if (why.empty() && n.wayland) {
        void* wl = gl_open_first({"libwayland-egl.so.1", "libwayland-egl.so"});
        if (wl) {
            b->wl_egl_window_create =
                reinterpret_cast<void* (*)(void*, int, int)>(dlsym(wl, "wl_egl_window_create"));
            b->wl_egl_window_resize = reinterpret_cast<void (*)(void*, int, int, int, int)>(
                dlsym(wl, "wl_egl_window_resize"));
            b->wl_egl_window_destroy =
                reinterpret_cast<void (*)(void*)>(dlsym(wl, "wl_egl_window_destroy"));
        }
        if (!b->wl_egl_window_create || !b->wl_egl_window_resize || !b->wl_egl_window_destroy)
            why = "no libwayland-egl for Wayland windows";
    } else if (why.empty() && n.display) {
        // Without them window visuals are not matched.
        if (void* x11 = gl_open_first({"libX11.so.6", "libX11.so"})) {
            b->XGetWindowAttributes = reinterpret_cast<int (*)(void*, unsigned long, void*)>(
                dlsym(x11, "XGetWindowAttributes"));
            b->XVisualIDFromVisual =
                reinterpret_cast<unsigned long (*)(void*)>(dlsym(x11, "XVisualIDFromVisual"));
        }
    }
    if (why.empty()) why = gl_programs_start(c, b->f);
    if (!why.empty()) {
        gl_context_stop(c);
        delete b;
        return why;
    }
    b->parallel = (gl_has_ext(c.gl, "GL_KHR_parallel_shader_compile") ||
                   gl_has_ext(c.gl, "GL_ARB_parallel_shader_compile")) &&
                  !env_is("KL_GL_NO_PARALLEL", "1");
    b->f.parallel = b->parallel;
    if (b->parallel) {
        using Threads = void(GL_APIENTRY*)(GLuint);
        auto fn = reinterpret_cast<Threads>(c.GetProcAddress("glMaxShaderCompilerThreadsKHR"));
        if (!fn) fn = reinterpret_cast<Threads>(c.GetProcAddress("glMaxShaderCompilerThreadsARB"));
        if (fn) fn(0xFFFFFFFFu); // the driver chooses
    }
    if (std::getenv("KIVO_TEST")) {
        // "lost:N": the Nth window frame; "lost:windows:N": the first frame once N windows draw
        const char* fail = std::getenv("KIVO_GL_FAIL");
        if (fail && std::strncmp(fail, "lost:windows:", 13) == 0)
            b->fail_windows = (size_t)std::atoll(fail + 13);
        else if (fail && std::strncmp(fail, "lost:", 5) == 0) b->fail_at = std::atoll(fail + 5);
    }
    // The starting thread lets the context go; from here on only the drawing thread has it.
    c.MakeCurrent(c.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    *out = b;
    return {};
}

void gl_backend_discard(GL_Backend* b) {
    if (!b) return;
    Gl_Context& c = b->c;
    // Its programs are deleted with the context current here, then the context goes.
    if (c.MakeCurrent(c.display, c.pbuffer, c.pbuffer, c.context)) {
        gl_frames_stop(c, b->f);
        c.MakeCurrent(c.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    gl_context_stop(c);
    delete b;
}

std::string gl_backend_install(Renderer& r, GL_Backend* b) {
    Gl_Context& c = b->c;
    std::string why;
    b->renderer = &r;
    b->hook.data = b;
    b->hook.start = hook_start;
    b->hook.begin = hook_begin;
    b->hook.draw = hook_draw;
    b->hook.end = hook_end;
    b->hook.visual_of = hook_visual;
    b->hook.surface_dead = hook_surface_dead;
    b->hook.texture_dead = hook_texture_dead;
    b->hook.destroy = hook_destroy;
    if (!soft_init(r, &b->hook)) { // b is freed
        r.device_name.clear();
        return "the CPU renderer could not start";
    }
    for (uint32_t seen; (seen = b->start_signal.load()) == 0;) b->start_signal.wait(seen);
    if (!b->start_ok) {
        why = b->error.empty() ? std::string("OpenGL would not start") : b->error;
        soft_stop(r);
        r.device_name.clear();
        return why;
    }
    char device[512];
    std::snprintf(device, sizeof device, "%s (OpenGL%s %lld.%lld)", c.renderer_text.c_str(),
                  c.is_es ? " ES" : "", (long long)c.version.major, (long long)c.version.minor);
    r.device_name = device;
    return {};
}

std::string renderer_init_gl(Renderer& r, const Native_Window& n, bool prefer_es) {
    GL_Backend* b = nullptr;
    std::string why = gl_backend_prepare(n, prefer_es, &b);
    return why.empty() ? gl_backend_install(r, b) : why;
}

std::string gl_backend_prepare_for(GLFWwindow* window, GL_Backend** out) {
    return gl_backend_prepare(native_window_of(window), env_is("KA_GL_API", "es"), out);
}

std::string renderer_start_gl(Renderer& r, GLFWwindow* window) {
    GL_Backend* b = nullptr;
    std::string why = gl_backend_prepare_for(window, &b);
    return why.empty() ? renderer_start_gl_with(r, window, b) : why;
}

std::string renderer_start_gl_with(Renderer& r, GLFWwindow* window, GL_Backend* b) {
    Native_Window n = native_window_of(window);
    std::string why = gl_backend_install(r, b);
    if (!why.empty()) return why;
    auto* g = new (std::nothrow) Gfx_Target;
    if (g) why = soft_target_make(r, &g->soft, n.wayland, n.display, n.surface, nullptr);
    if (!g || !why.empty() || !base::array_push(r.targets, g)) {
        if (g) soft_target_free(g->soft);
        delete g;
        soft_stop(r);
        return why.empty() ? std::string("the renderer could not start") : why;
    }
    int w = 0, h = 0;
    glfwGetFramebufferSize(window, &w, &h);
    g->format = format_b8g8r8a8_unorm;
    g->width = (uint32_t)std::max(w, 1);
    g->height = (uint32_t)std::max(h, 1);
    g->presentable = g->live = true;
    return {};
}

void renderer_stop_gl(Renderer& r) {
    Soft_Renderer* s = r.cpu;
    if (!s) return;
    if (s->jobs.len > 0) {
        // Texture uploads not handed over yet ride on a frame without a target.
        UI_Batch none;
        if (Soft_Frame* f = soft_frame_make(r, nullptr, none, 0, 0, 0)) soft_frame_submit(r, f);
        ui_batch_free(none);
    }
    soft_flush(r);
    soft_wait_idle(r);
    for (Gfx_Target* g : r.targets) {
        soft_target_free(g->soft);
        delete g;
    }
    base::array_free(r.targets);
    soft_stop(r);
}

} // namespace render::gl
