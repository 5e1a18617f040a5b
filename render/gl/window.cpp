// OpenGL window surfaces (see window.h).
#include "render/gl/window.h"

#include <cstdio>

namespace render::gl {

namespace {

std::string egl_failure(const Gl_Context& c, const char* what) {
    char msg[128];
    std::snprintf(msg, sizeof msg, "%s (0x%x)", what, (unsigned)c.GetError());
    return msg;
}

} // namespace

std::string gl_window_make(Gl_Context& c, uintptr_t native_window, Gl_Window& out) {
    out = Gl_Window{};
    out.surface = c.CreateWindowSurface(c.display, c.config,
                                        static_cast<EGLNativeWindowType>(native_window), nullptr);
    if (out.surface == EGL_NO_SURFACE) return egl_failure(c, "no EGL surface for the window");
    return {};
}

void gl_window_free(Gl_Context& c, Gl_Window& w) {
    if (w.surface == EGL_NO_SURFACE) return;
    // No dying surface stays current.
    c.MakeCurrent(c.display, c.pbuffer, c.pbuffer, c.context);
    c.DestroySurface(c.display, w.surface);
    w = Gl_Window{};
}

std::string gl_window_frame(Gl_Context& c, Gl_Frames& f, Gl_Window& w, Renderer& owner,
                            const UI_Batch& batch, int64_t width, int64_t height, uint32_t clear,
                            std::vector<uint32_t>* capture) {
    if (w.surface == EGL_NO_SURFACE) return "no OpenGL surface for the window";
    if (!c.MakeCurrent(c.display, w.surface, w.surface, c.context))
        return egl_failure(c, "the OpenGL context could not draw into the window");
    std::string why = gl_batch_draw(c, f, owner, batch, width, height, clear, capture);
    if (!why.empty()) return why;
    const Gl_Api& gl = c.gl;
    EGLint sw = (EGLint)width, sh = (EGLint)height;
    if (c.QuerySurface) {
        c.QuerySurface(c.display, w.surface, EGL_WIDTH, &sw);
        c.QuerySurface(c.display, w.surface, EGL_HEIGHT, &sh);
    }
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, f.resolve_fbo);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    if (sw != width || sh != height) {
        // A live resize: the frame at the top left of a surface cleared to its colour.
        gl.Viewport(0, 0, sw, sh);
        gl.ClearColor((float)((clear >> 16) & 255) / 255.0f, (float)((clear >> 8) & 255) / 255.0f,
                      (float)(clear & 255) / 255.0f, (float)(clear >> 24) / 255.0f);
        gl.Clear(GL_COLOR_BUFFER_BIT);
    }
    // Row 0 of the frame is its top row; the surface's top row is its last.
    gl.BlitFramebuffer(0, 0, (GLint)width, (GLint)height, 0, sh, (GLint)width, sh - (GLint)height,
                       GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // The frame loop paces itself; a swap never waits for the screen.
    if (c.SwapInterval && w.interval != 0) {
        c.SwapInterval(c.display, 0);
        w.interval = 0;
    }
    if (!c.SwapBuffers(c.display, w.surface)) return egl_failure(c, "the window's frame was lost");
    GLenum e = gl.GetError();
    if (e != GL_NO_ERROR) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "OpenGL error 0x%x in a frame", (unsigned)e);
        return msg;
    }
    return {};
}

} // namespace render::gl
