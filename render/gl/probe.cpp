// The OpenGL part of a renderer start, as far as choosing: a context started on GLFW's window
// system by the back end's own start (api.h: EGL opened at run time, the config and an OpenGL
// 3.3 core or ES 3.0 context, the driver's entry points, its version and renderer text, and the
// refusal of software drivers and of one that flickers under WSL), then stopped again, so the
// choice and the back end judge a driver alike. Covered by
// src/app/program/test/kivoterm_opengl_test.cpp.
#include "render/gl/probe.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

#include "render/gl/api.h"
#include "render/glfw/glfw.h"

namespace render {

std::string opengl_probe(GLFWwindow* window, std::string& device_name) {
    (void)window;
    void* wl = glfw::wayland_display();
    bool wayland = wl != nullptr;
    void* native = wayland ? wl : glfw::x11_display();
    const char* api = std::getenv("KA_GL_API");
    bool prefer_es = api && std::strcmp(api, "es") == 0;
    gl::Gl_Context c;
    std::string why = gl::gl_context_start(
        c, prefer_es, native, wayland ? EGL_PLATFORM_WAYLAND_KHR : EGL_PLATFORM_X11_KHR);
    if (!why.empty()) return why;
    const gl::Gl_Version v = c.version;
    device_name = c.renderer_text + " (OpenGL" + (v.is_es ? " ES" : "") + " " +
                  std::to_string(v.major) + "." + std::to_string(v.minor) + ")";
    gl::gl_context_stop(c);
    return {};
}

} // namespace render
