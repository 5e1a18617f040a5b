// EGL and the OpenGL entry points, opened at run time: a context (desktop 3.3 core or ES 3.0) on
// a display the caller names, or on Mesa's surfaceless platform when it names none (offscreen
// frames and the tests), and the library opening and message helpers the back end shares.
// Tested by test/gl_test.cpp.
#pragma once
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "render/gl/gl_version.h"

namespace render::gl {

// Desktop-only names the ES header lacks.
inline constexpr GLenum gl_bgra = 0x80E1, gl_multisample = 0x809D, gl_framebuffer_srgb = 0x8DB9;

// The GL functions the back end calls, valid on the thread that holds the context.
struct Gl_Api {
#define KIVO_GL_FN(ret, name, args) ret(GL_APIENTRY* name) args = nullptr;
#include "render/gl/entry_points.inc"
#undef KIVO_GL_FN
};

struct Gl_Context {
    void* egl_lib = nullptr;
    void* gl_lib = nullptr;
    PFNEGLGETPROCADDRESSPROC GetProcAddress = nullptr;
    PFNEGLGETERRORPROC GetError = nullptr;
    PFNEGLMAKECURRENTPROC MakeCurrent = nullptr;
    PFNEGLDESTROYCONTEXTPROC DestroyContext = nullptr;
    PFNEGLDESTROYSURFACEPROC DestroySurface = nullptr;
    PFNEGLTERMINATEPROC Terminate = nullptr;
    PFNEGLCREATEWINDOWSURFACEPROC CreateWindowSurface = nullptr;
    PFNEGLSWAPBUFFERSPROC SwapBuffers = nullptr;
    PFNEGLSWAPINTERVALPROC SwapInterval = nullptr; // may be missing
    PFNEGLQUERYSURFACEPROC QuerySurface = nullptr; // may be missing
    PFNEGLGETCONFIGATTRIBPROC GetConfigAttrib = nullptr;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLConfig config = nullptr; // of the context and of window surfaces
    EGLConfig configs[64] = {}; // every config offered, for matching a window's visual
    EGLint config_count = 0;
    EGLSurface pbuffer = EGL_NO_SURFACE; // only when the display lacks surfaceless contexts
    bool is_es = false;
    Gl_Version version;
    std::string version_text, renderer_text;
    Gl_Api gl;
};

// Makes the context current on the calling thread. `prefer_es` chooses the API tried first (the
// other is tried second); native_display null means a display of our own without windows.
// Returns the reason it could not, with everything released.
std::string gl_context_start(Gl_Context& c, bool prefer_es, void* native_display = nullptr,
                             EGLenum platform = 0);
void gl_context_stop(Gl_Context& c);
// Whether EGL and a GL driver are installed at all (tests skip without one).
bool gl_driver_present();

// The first of the libraries that opens (RTLD_NOW, RTLD_LOCAL); null when none does.
void* gl_open_first(std::initializer_list<const char*> names);
// The message with one number put in its printf field (an error code in hex, say).
std::string gl_printed(const char* format, unsigned value);

} // namespace render::gl
