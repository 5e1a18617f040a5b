// EGL context and GL entry points (see api.h). The start order and its messages are those of the
// window start: display, EGL start, config and context for the preferred API then the other, the
// GL library, a current context, the 71 entry points, then the version and driver checks.
#include "render/gl/api.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <type_traits>

namespace render::gl {

namespace {

constexpr EGLenum platform_surfaceless = 0x31DD;

} // namespace

bool gl_driver_present() {
    void* lib = gl_open_first({"libEGL.so.1", "libEGL.so"});
    return lib != nullptr;
}

// An EGL display and a current GL context in c, or the reason why not (empty when it started),
// in the order the window start reports its failures, so the first step that fails names the
// reason a person sees. EGL and its functions come from the library opened at run time, never
// linked, so a machine without it still starts on the CPU renderer. The display is the platform
// display of the native one (Mesa's surfaceless platform without one, for the tests), else the
// default. The context is tried for the preferred API first, then the other (OpenGL 3.3 core
// or OpenGL ES 3.0), with a config that falls back from window to pbuffer surfaces and a
// no-config context where the driver allows it; the GL library of the API that worked is
// opened beside it. Once current, every entry point of entry_points.inc is looked up, the first
// missing one failing the start, and the version and driver checks come last, as only a
// current context can answer them. Every failure after the display stops what was made.
std::string gl_context_start(Gl_Context& c, bool prefer_es, void* native, EGLenum platform) {
    c = Gl_Context{};
    const char* no_egl = "no EGL (libEGL.so.1)";
    c.egl_lib = gl_open_first({"libEGL.so.1", "libEGL.so"});
    if (!c.egl_lib) return no_egl;
    c.GetProcAddress =
        reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(dlsym(c.egl_lib, "eglGetProcAddress"));
    if (!c.GetProcAddress) return no_egl;
    auto get = [&](auto& field, const char* name) {
        using F = std::remove_reference_t<decltype(field)>;
        field = reinterpret_cast<F>(dlsym(c.egl_lib, name));
        if (!field) field = reinterpret_cast<F>(c.GetProcAddress(name));
    };
    PFNEGLQUERYSTRINGPROC QueryString;
    PFNEGLGETDISPLAYPROC GetDisplay;
    PFNEGLGETPLATFORMDISPLAYPROC GetPlatformDisplay;
    PFNEGLGETPLATFORMDISPLAYEXTPROC GetPlatformDisplayEXT;
    PFNEGLINITIALIZEPROC Initialize;
    PFNEGLBINDAPIPROC BindAPI;
    PFNEGLCHOOSECONFIGPROC ChooseConfig;
    PFNEGLCREATECONTEXTPROC CreateContext;
    PFNEGLCREATEPBUFFERSURFACEPROC CreatePbufferSurface;
    get(c.GetError, "eglGetError");
    get(QueryString, "eglQueryString");
    get(GetDisplay, "eglGetDisplay");
    get(GetPlatformDisplay, "eglGetPlatformDisplay");
    get(GetPlatformDisplayEXT, "eglGetPlatformDisplayEXT");
    get(Initialize, "eglInitialize");
    get(c.Terminate, "eglTerminate");
    get(BindAPI, "eglBindAPI");
    get(ChooseConfig, "eglChooseConfig");
    get(CreateContext, "eglCreateContext");
    get(c.DestroyContext, "eglDestroyContext");
    get(CreatePbufferSurface, "eglCreatePbufferSurface");
    get(c.DestroySurface, "eglDestroySurface");
    get(c.MakeCurrent, "eglMakeCurrent");
    get(c.CreateWindowSurface, "eglCreateWindowSurface");
    get(c.SwapBuffers, "eglSwapBuffers");
    get(c.SwapInterval, "eglSwapInterval");
    get(c.QuerySurface, "eglQuerySurface");
    get(c.GetConfigAttrib, "eglGetConfigAttrib");
    if (!c.GetError || !QueryString || !GetDisplay || !Initialize || !BindAPI || !ChooseConfig ||
        !CreateContext || !c.MakeCurrent || !CreatePbufferSurface || !c.DestroySurface ||
        !c.CreateWindowSurface || !c.SwapBuffers || !c.GetConfigAttrib)
        return no_egl;

    // Without a window system's display: Mesa's surfaceless platform, else the default one.
    if (!native) platform = platform_surfaceless;
    if (GetPlatformDisplay) c.display = GetPlatformDisplay(platform, native, nullptr);
    if (c.display == EGL_NO_DISPLAY && GetPlatformDisplayEXT)
        c.display = GetPlatformDisplayEXT(platform, native, nullptr);
    if (c.display == EGL_NO_DISPLAY)
        c.display =
            GetDisplay(native ? static_cast<EGLNativeDisplayType>(native) : EGL_DEFAULT_DISPLAY);
    if (c.display == EGL_NO_DISPLAY) return "no EGL display";
    if (!Initialize(c.display, nullptr, nullptr))
        return gl_printed("EGL would not start (0x%x)", (unsigned)c.GetError());
    const char* exts = QueryString(c.display, EGL_EXTENSIONS);
    bool surfaceless = has_ext(exts, "EGL_KHR_surfaceless_context");
    bool no_config = has_ext(exts, "EGL_KHR_no_config_context");
    EGLConfig& config = c.config;
    for (int attempt = 0; attempt < 2 && c.context == EGL_NO_CONTEXT; ++attempt) {
        bool es = (attempt == 0) == prefer_es;
        if (!BindAPI(es ? EGL_OPENGL_ES_API : EGL_OPENGL_API)) continue;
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
        EGLConfig* configs = c.configs;
        EGLint& count = c.config_count;
        // A surfaceless display may offer no window configs at all; pbuffer ones serve as well.
        if (!ChooseConfig(c.display, attrs, configs, 64, &count) || count < 1) {
            attrs[9] = EGL_PBUFFER_BIT;
            if (!ChooseConfig(c.display, attrs, configs, 64, &count) || count < 1) continue;
        }
        config = configs[0];
        EGLint desktop[] = {EGL_CONTEXT_MAJOR_VERSION,
                            3,
                            EGL_CONTEXT_MINOR_VERSION,
                            3,
                            EGL_CONTEXT_OPENGL_PROFILE_MASK,
                            EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                            EGL_NONE};
        EGLint gles[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
        c.context = CreateContext(c.display, no_config ? EGL_NO_CONFIG_KHR : config, EGL_NO_CONTEXT,
                                  es ? gles : desktop);
        if (c.context == EGL_NO_CONTEXT && no_config) {
            no_config = false;
            c.context = CreateContext(c.display, config, EGL_NO_CONTEXT, es ? gles : desktop);
        }
        if (c.context == EGL_NO_CONTEXT) continue;
        c.is_es = es;
        c.gl_lib = es ? gl_open_first({"libGLESv2.so.2", "libGLESv2.so"})
                      : gl_open_first({"libOpenGL.so.0", "libGL.so.1", "libGL.so"});
    }
    if (c.context == EGL_NO_CONTEXT) {
        gl_context_stop(c);
        return "the driver has no OpenGL 3.3 or OpenGL ES 3.0 through EGL";
    }
    if (!surfaceless) {
        EGLint pattrs[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
        c.pbuffer = CreatePbufferSurface(c.display, config, pattrs);
    }
    if (!c.MakeCurrent(c.display, c.pbuffer, c.pbuffer, c.context)) {
        std::string why = gl_printed("the OpenGL context could not be made current (0x%x)",
                                     (unsigned)c.GetError());
        gl_context_stop(c);
        return why;
    }
    std::string lacking;
    auto fn = [&](auto& field, const char* name) {
        using F = std::remove_reference_t<decltype(field)>;
        void* p = reinterpret_cast<void*>(c.GetProcAddress(name));
        if (!p && c.gl_lib) p = dlsym(c.gl_lib, name);
        // Some drivers hand out small numbers for names they do not have.
        uintptr_t v = reinterpret_cast<uintptr_t>(p);
        if ((v <= 3 || v == UINTPTR_MAX) && lacking.empty())
            lacking = std::string("the OpenGL driver lacks ") + name;
        field = reinterpret_cast<F>(p);
    };
#define KIVO_GL_FN(ret, name, args) fn(c.gl.name, "gl" #name);
#include "render/gl/entry_points.inc"
#undef KIVO_GL_FN
    if (!lacking.empty()) {
        gl_context_stop(c);
        return lacking;
    }
    auto text = [&](GLenum which) {
        const char* s = reinterpret_cast<const char*>(c.gl.GetString(which));
        return std::string(s ? s : "");
    };
    c.version_text = text(GL_VERSION);
    c.renderer_text = text(GL_RENDERER);
    c.version = gl_version_parse(c.version_text);
    c.is_es = c.version.is_es;
    std::string why = gl_version_refusal(c.version);
    if (why.empty()) why = gl_driver_refusal(c.renderer_text);
    if (!why.empty()) {
        gl_context_stop(c);
        return why;
    }
    return {};
}

void gl_context_stop(Gl_Context& c) {
    if (c.display != EGL_NO_DISPLAY) {
        c.MakeCurrent(c.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (c.pbuffer != EGL_NO_SURFACE) c.DestroySurface(c.display, c.pbuffer);
        if (c.context != EGL_NO_CONTEXT && c.DestroyContext) c.DestroyContext(c.display, c.context);
        // A display shared with the window system stays initialised, and so does the offscreen
        // one: EGL keeps one display per platform for the whole process, and terminating it
        // unloads Mesa's driver, which leaks what it held and reloads it for the next context.
    }
    // Libraries stay loaded: drivers do not survive being unloaded and loaded again.
    c.display = EGL_NO_DISPLAY;
    c.context = EGL_NO_CONTEXT;
    c.pbuffer = EGL_NO_SURFACE;
    c.gl = Gl_Api{};
}

void* gl_open_first(std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (void* h = dlopen(n, RTLD_NOW | RTLD_LOCAL)) return h;
    return nullptr;
}

std::string gl_printed(const char* format, unsigned value) {
    char msg[160];
    std::snprintf(msg, sizeof msg, format, value);
    return msg;
}

} // namespace render::gl
