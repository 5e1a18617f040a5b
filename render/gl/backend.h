// The OpenGL back end as a renderer: the context made and checked on the thread that starts the
// renderer, then handed to the CPU renderer's drawing thread, which alone makes it current,
// draws every frame of the frame queue into its window's EGL surface and shows it, and deletes
// GL objects (windows and textures that go are queued for it). The first failure is kept and
// printed; the owner hands the windows to the CPU renderer when it sees it.
// Entry points: renderer_init_gl, renderer_start_gl, renderer_stop_gl, gl_failed.
// Covered by test/backend_test.cpp and src/app/program/test/kivoterm_opengl_test.cpp.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "render/gl/api.h"
#include "render/gl/draw.h"
#include "render/soft/renderer.h"

struct GLFWwindow;

namespace render::gl {

// One window's EGL surface, made on the drawing thread when the window's first frame arrives.
struct GL_Surface {
    EGLSurface surface = EGL_NO_SURFACE;
    void* wl_window = nullptr; // Wayland only
    int64_t wl_width = 0, wl_height = 0;
    bool ok = false;
    int32_t interval = -1; // the swap interval last set
    int64_t paced_ns = 0;  // CLOCK_MONOTONIC_RAW of the last paced swap
};

struct GL_Backend {
    Gl_Context c;
    Gl_Frames f;
    Soft_Backend hook;
    Renderer* renderer = nullptr;
    bool wayland = false;
    void* native_display = nullptr;
    // libX11, to match a window's visual with a config (missing: not matched).
    int (*XGetWindowAttributes)(void*, unsigned long, void*) = nullptr;
    unsigned long (*XVisualIDFromVisual)(void*) = nullptr;
    void* (*wl_egl_window_create)(void*, int, int) = nullptr;
    void (*wl_egl_window_resize)(void*, int, int, int, int) = nullptr;
    void (*wl_egl_window_destroy)(void*) = nullptr;
    bool parallel = false; // parallel shader compilation
    std::string error;     // the first failure
    std::atomic<uint8_t> failed{0};
    struct Live {
        Render_Target* target;
        GL_Surface* surface;
    };
    std::vector<Live> live_surfaces; // drawing thread
    std::mutex dead_surfaces_lock;
    std::vector<GL_Surface*> dead_surfaces;
    std::mutex dead_textures_lock;
    std::vector<int64_t> dead_textures;
    std::atomic<uint32_t> start_signal{0};
    bool start_ok = false;
    bool context_taken = false;
    int64_t window_frames = 0;
    int64_t fail_at = 0;     // tests: the window frame that fails as a lost context would
    size_t fail_windows = 0; // tests: or the first frame once this many windows have surfaces
};

// At most this many "opengl: error 0x… in a frame" lines are printed in the life of the process.
inline constexpr int gl_error_lines = 8;

// Starts the OpenGL back end on the window system of `n` (no display: an offscreen one of its
// own) and the CPU renderer's drawing thread with it; empty on success (r.cpu holds the back
// end, the device name is set), else why, with nothing left running.
std::string renderer_init_gl(Renderer& r, const Native_Window& n, bool prefer_es);
// The same for the first window, whose target becomes r.targets[0] (KA_GL_API = "es" prefers ES).
std::string renderer_start_gl(Renderer& r, GLFWwindow* window);
// The two halves of the start, for a start made beside a running back end. The slow one, on
// any thread: the context made and checked and its programs built, then current nowhere
// (*out holds the back end on success; nothing is left on failure). The rest, on the thread
// that owns `r`: the CPU renderer's drawing thread with the back end, which it owns from then
// on (also when that fails); with a window, its target becomes r.targets[0].
std::string gl_backend_prepare(const Native_Window& n, bool prefer_es, GL_Backend** out);
std::string gl_backend_prepare_for(GLFWwindow* window, GL_Backend** out);
std::string gl_backend_install(Renderer& r, GL_Backend* b);
std::string renderer_start_gl_with(Renderer& r, GLFWwindow* window, GL_Backend* b);
// Frees a prepared back end that was never installed.
void gl_backend_discard(GL_Backend* b);
// Stops the back end and frees the window targets, keeping the glyph atlas table (a hand-over
// to another back end). Texture uploads still queued are done first.
void renderer_stop_gl(Renderer& r);
// The back end of r when OpenGL runs, else null.
GL_Backend* gl_backend_of(Renderer& r);
// Whether the back end failed; `why` gets the first failure.
bool gl_failed(Renderer& r, std::string& why);

// Drawing thread.
void gl_fail(GL_Backend& b, const std::string& message);
void gl_reap(GL_Backend& b);
void gl_frame_draw(GL_Backend& b, Soft_Frame* f, bool last_window_frame);
// Prints "opengl: error 0x… in a frame" unless gl_error_lines were printed already; returns
// whether it printed.
bool gl_error_line(GLenum error);
// Main thread: the X11 visual of a window (0 when it cannot be read), through
// XGetWindowAttributes and XVisualIDFromVisual.
uint32_t x11_window_visual(int (*get_attributes)(void*, unsigned long, void*),
                           unsigned long (*visual_id)(void*), void* display, uintptr_t window);

} // namespace render::gl
