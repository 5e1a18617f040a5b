// The OpenGL part of a renderer start, as far as choosing: EGL opened at run time, a display on
// GLFW's window system, an OpenGL 3.3 core or ES 3.0 context, the driver's entry points, its
// version and renderer text, and the refusal of software drivers (and of one that flickers under
// WSL), read by the same checks as the OpenGL back end's (gl_version.h). Everything made here
// is released before it returns.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

#include "render/gl/gl_version.h"
#include "render/gl/probe.h"

namespace render {

namespace {

constexpr uint32_t gl_version = 0x1F02, gl_renderer = 0x1F01;

// The driver must have all of these (the OpenGL back end calls them).
const char* const gl_entry_points[] = {
    "glGetError",
    "glGetString",
    "glGetIntegerv",
    "glEnable",
    "glDisable",
    "glViewport",
    "glScissor",
    "glClearColor",
    "glClear",
    "glBlendFuncSeparate",
    "glPixelStorei",
    "glGenTextures",
    "glDeleteTextures",
    "glBindTexture",
    "glTexImage2D",
    "glTexSubImage2D",
    "glTexParameteri",
    "glReadPixels",
    "glFinish",
    "glFlush",
    "glActiveTexture",
    "glGenerateMipmap",
    "glGenBuffers",
    "glDeleteBuffers",
    "glBindBuffer",
    "glBufferData",
    "glBufferSubData",
    "glMapBufferRange",
    "glUnmapBuffer",
    "glBindBufferRange",
    "glGenVertexArrays",
    "glDeleteVertexArrays",
    "glBindVertexArray",
    "glEnableVertexAttribArray",
    "glDisableVertexAttribArray",
    "glVertexAttribPointer",
    "glCreateShader",
    "glShaderSource",
    "glCompileShader",
    "glGetShaderiv",
    "glGetShaderInfoLog",
    "glDeleteShader",
    "glCreateProgram",
    "glAttachShader",
    "glBindAttribLocation",
    "glLinkProgram",
    "glGetProgramiv",
    "glGetProgramInfoLog",
    "glDeleteProgram",
    "glUseProgram",
    "glGetUniformLocation",
    "glUniform1i",
    "glGetUniformBlockIndex",
    "glUniformBlockBinding",
    "glDrawArrays",
    "glGenFramebuffers",
    "glDeleteFramebuffers",
    "glBindFramebuffer",
    "glFramebufferRenderbuffer",
    "glCheckFramebufferStatus",
    "glGenRenderbuffers",
    "glDeleteRenderbuffers",
    "glBindRenderbuffer",
    "glRenderbufferStorageMultisample",
    "glBlitFramebuffer",
    "glReadBuffer",
    "glDrawBuffers",
    "glFenceSync",
    "glClientWaitSync",
    "glDeleteSync",
    "glGetStringi",
};
static_assert(sizeof gl_entry_points / sizeof gl_entry_points[0] == 71);

bool env_is(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, value) == 0;
}

struct Egl {
    PFNEGLGETPROCADDRESSPROC GetProcAddress;
    PFNEGLGETERRORPROC GetError;
    PFNEGLQUERYSTRINGPROC QueryString;
    PFNEGLGETDISPLAYPROC GetDisplay;
    PFNEGLGETPLATFORMDISPLAYPROC GetPlatformDisplay;
    PFNEGLGETPLATFORMDISPLAYEXTPROC GetPlatformDisplayEXT;
    PFNEGLINITIALIZEPROC Initialize;
    PFNEGLTERMINATEPROC Terminate;
    PFNEGLBINDAPIPROC BindAPI;
    PFNEGLCHOOSECONFIGPROC ChooseConfig;
    PFNEGLCREATECONTEXTPROC CreateContext;
    PFNEGLDESTROYCONTEXTPROC DestroyContext;
    PFNEGLCREATEPBUFFERSURFACEPROC CreatePbufferSurface;
    PFNEGLDESTROYSURFACEPROC DestroySurface;
    PFNEGLMAKECURRENTPROC MakeCurrent;
};

} // namespace

std::string opengl_probe(GLFWwindow* window, std::string& device_name) {
    (void)window;
    using Get_Display = void* (*)();
    auto wl = reinterpret_cast<Get_Display>(dlsym(RTLD_DEFAULT, "glfwGetWaylandDisplay"));
    auto x11 = reinterpret_cast<Get_Display>(dlsym(RTLD_DEFAULT, "glfwGetX11Display"));
    bool wayland = wl && wl();
    void* native = wayland ? wl() : x11 ? x11() : nullptr;
    const char* no_egl = "no EGL (libEGL.so.1)";
    void* lib = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) lib = dlopen("libEGL.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return no_egl;
    Egl E{};
    E.GetProcAddress = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(dlsym(lib, "eglGetProcAddress"));
    if (!E.GetProcAddress) return no_egl;
    auto get = [&](auto& field, const char* name) {
        using F = std::remove_reference_t<decltype(field)>;
        field = reinterpret_cast<F>(dlsym(lib, name));
        if (!field) field = reinterpret_cast<F>(E.GetProcAddress(name));
    };
    get(E.GetError, "eglGetError");
    get(E.QueryString, "eglQueryString");
    get(E.GetDisplay, "eglGetDisplay");
    get(E.GetPlatformDisplay, "eglGetPlatformDisplay");
    get(E.GetPlatformDisplayEXT, "eglGetPlatformDisplayEXT");
    get(E.Initialize, "eglInitialize");
    get(E.Terminate, "eglTerminate");
    get(E.BindAPI, "eglBindAPI");
    get(E.ChooseConfig, "eglChooseConfig");
    get(E.CreateContext, "eglCreateContext");
    get(E.DestroyContext, "eglDestroyContext");
    get(E.CreatePbufferSurface, "eglCreatePbufferSurface");
    get(E.DestroySurface, "eglDestroySurface");
    get(E.MakeCurrent, "eglMakeCurrent");
    if (!E.GetError || !E.QueryString || !E.GetDisplay || !E.Initialize || !E.BindAPI ||
        !E.ChooseConfig || !E.CreateContext || !E.MakeCurrent || !E.CreatePbufferSurface ||
        !E.DestroySurface)
        return no_egl;

    EGLenum platform = wayland ? EGL_PLATFORM_WAYLAND_KHR : EGL_PLATFORM_X11_KHR;
    EGLDisplay dpy = EGL_NO_DISPLAY;
    if (E.GetPlatformDisplay) dpy = E.GetPlatformDisplay(platform, native, nullptr);
    if (dpy == EGL_NO_DISPLAY && E.GetPlatformDisplayEXT)
        dpy = E.GetPlatformDisplayEXT(platform, native, nullptr);
    if (dpy == EGL_NO_DISPLAY) dpy = E.GetDisplay(static_cast<EGLNativeDisplayType>(native));
    if (dpy == EGL_NO_DISPLAY) return "no EGL display";
    char msg[256];
    if (!E.Initialize(dpy, nullptr, nullptr)) {
        std::snprintf(msg, sizeof msg, "EGL would not start (0x%x)", (unsigned)E.GetError());
        return msg;
    }
    // A display shared with the window system stays initialised.
    auto release_display = [&] {
        if (!native && E.Terminate) E.Terminate(dpy);
    };
    const char* exts = E.QueryString(dpy, EGL_EXTENSIONS);
    bool surfaceless = render::gl::has_ext(exts, "EGL_KHR_surfaceless_context");
    bool no_config = render::gl::has_ext(exts, "EGL_KHR_no_config_context");
    bool prefer_es = env_is("KA_GL_API", "es");
    EGLContext ctx = EGL_NO_CONTEXT;
    EGLConfig config = nullptr;
    void* gl_lib = nullptr;
    for (int attempt = 0; attempt < 2 && ctx == EGL_NO_CONTEXT; ++attempt) {
        bool es = (attempt == 0) == prefer_es;
        if (!E.BindAPI(es ? EGL_OPENGL_ES_API : EGL_OPENGL_API)) continue;
        EGLint attrs[] = {EGL_RED_SIZE,
                          8,
                          EGL_GREEN_SIZE,
                          8,
                          EGL_BLUE_SIZE,
                          8,
                          EGL_ALPHA_SIZE,
                          0,
                          EGL_SURFACE_TYPE,
                          surfaceless ? EGL_WINDOW_BIT : (EGL_WINDOW_BIT | EGL_PBUFFER_BIT),
                          EGL_RENDERABLE_TYPE,
                          es ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_BIT,
                          EGL_NONE};
        EGLConfig configs[64];
        EGLint count = 0;
        if (!E.ChooseConfig(dpy, attrs, configs, 64, &count) || count < 1) continue;
        config = configs[0];
        EGLint desktop[] = {EGL_CONTEXT_MAJOR_VERSION,
                            3,
                            EGL_CONTEXT_MINOR_VERSION,
                            3,
                            EGL_CONTEXT_OPENGL_PROFILE_MASK,
                            EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                            EGL_NONE};
        EGLint gles[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
        ctx = E.CreateContext(dpy, no_config ? EGL_NO_CONFIG_KHR : config, EGL_NO_CONTEXT,
                              es ? gles : desktop);
        if (ctx == EGL_NO_CONTEXT && no_config) {
            no_config = false;
            ctx = E.CreateContext(dpy, config, EGL_NO_CONTEXT, es ? gles : desktop);
        }
        if (ctx == EGL_NO_CONTEXT) continue;
        const char* names[] = {es ? "libGLESv2.so.2" : "libOpenGL.so.0",
                               es ? "libGLESv2.so" : "libGL.so.1", es ? nullptr : "libGL.so"};
        for (const char* n : names)
            if (n && !gl_lib) gl_lib = dlopen(n, RTLD_NOW | RTLD_LOCAL);
    }
    if (ctx == EGL_NO_CONTEXT) {
        release_display();
        return "the driver has no OpenGL 3.3 or OpenGL ES 3.0 through EGL";
    }
    EGLSurface pbuffer = EGL_NO_SURFACE;
    auto release = [&] {
        E.MakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (pbuffer != EGL_NO_SURFACE) E.DestroySurface(dpy, pbuffer);
        if (E.DestroyContext) E.DestroyContext(dpy, ctx);
        release_display();
    };
    if (!surfaceless) {
        EGLint pattrs[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
        pbuffer = E.CreatePbufferSurface(dpy, config, pattrs);
    }
    if (!E.MakeCurrent(dpy, pbuffer, pbuffer, ctx)) {
        std::snprintf(msg, sizeof msg, "the OpenGL context could not be made current (0x%x)",
                      (unsigned)E.GetError());
        release();
        return msg;
    }
    for (const char* name : gl_entry_points) {
        void* p = reinterpret_cast<void*>(E.GetProcAddress(name));
        if (!p && gl_lib) p = dlsym(gl_lib, name);
        // Some drivers hand out small numbers for names they do not have.
        uintptr_t v = reinterpret_cast<uintptr_t>(p);
        if (v <= 3 || v == UINTPTR_MAX) {
            std::snprintf(msg, sizeof msg, "the OpenGL driver lacks %s", name);
            release();
            return msg;
        }
    }
    using Get_String = const unsigned char* (*)(uint32_t);
    auto get_string = reinterpret_cast<Get_String>(E.GetProcAddress("glGetString"));
    const char* version = reinterpret_cast<const char*>(get_string(gl_version));
    const char* renderer = reinterpret_cast<const char*>(get_string(gl_renderer));
    std::string version_text = version ? version : "", renderer_text = renderer ? renderer : "";
    release();

    render::gl::Gl_Version v = render::gl::gl_version_parse(version_text);
    std::string why = render::gl::gl_version_refusal(v);
    if (why.empty()) why = render::gl::gl_driver_refusal(renderer_text);
    if (!why.empty()) return why;
    device_name = renderer_text + " (OpenGL" + (v.is_es ? " ES" : "") + " " +
                  std::to_string(v.major) + "." + std::to_string(v.minor) + ")";
    return {};
}

} // namespace render
