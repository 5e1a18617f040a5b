// OpenGL frames in X11 windows: an EGL window surface per window, the frame drawn offscreen as
// for a capture and then blitted upside down onto the surface and swapped, never waiting for
// the screen. Covered by src/app/test/kivoterm_opengl_test.cpp.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "render/gl/api.h"
#include "render/gl/draw.h"

namespace render::gl {

struct Gl_Window {
    EGLSurface surface = EGL_NO_SURFACE;
    int interval = -1; // the swap interval last set
};

// The window's surface (an X11 window id); empty on success, else why.
std::string gl_window_make(Gl_Context& c, uintptr_t native_window, Gl_Window& out);
void gl_window_free(Gl_Context& c, Gl_Window& w);
// Draws the batch and shows it in the window; with `capture` its pixels are copied out first.
// Empty on success, else why (a GL error, a lost context or surface).
std::string gl_window_frame(Gl_Context& c, Gl_Frames& f, Gl_Window& w, Renderer& owner,
                            const UI_Batch& batch, int64_t width, int64_t height, uint32_t clear,
                            std::vector<uint32_t>* capture);

} // namespace render::gl
