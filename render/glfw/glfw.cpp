// The window library opened for the display (see glfw.h): the build chosen at the first call,
// each API function looked up in it once (again after a change of build), the start that
// moves from a Wayland build that finds no compositor to the X11 build when DISPLAY is set, and
// the Wayland build's empty event made without the object it leaves behind.
#include "render/glfw/glfw.h"

#include <vulkan/vulkan.h>
#define GLFW_INCLUDE_NONE
#define GLFW_INCLUDE_VULKAN
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#define GLFW_EXPOSE_NATIVE_WAYLAND
#include <GLFW/glfw3native.h>
#include <wayland-client-core.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <utility>
#include <vector>

#ifndef KIVO_GLFW_WAYLAND
#define KIVO_GLFW_WAYLAND "/usr/local/lib/kivoterm/glfw-wayland/libglfw.so.3"
#endif

namespace render::glfw {

namespace {

std::mutex g_lock;
void* g_handle = nullptr; // under g_lock; read by the calls through the generation
std::atomic<Build> g_build{Build::Neither};
bool g_tried = false;                     // under g_lock
std::atomic<uint64_t> g_generation{0};    // raised at each change of build
std::vector<std::pair<int, int>> g_hints; // init hints, given again to another build

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

bool env_is(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, value) == 0;
}

Build build_of(void* handle) {
    if (!handle) return Build::Neither;
    if (dlsym(handle, "glfwGetWaylandDisplay")) return Build::Wayland;
    return Build::X11;
}

// The build wanted, by the system's name first; a Wayland session takes the Wayland copy when
// the system's library is the X11 build, and the system's library otherwise.
void* open_for(bool wayland) {
    void* system = dlopen("libglfw.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!wayland || build_of(system) == Build::Wayland) return system;
    if (void* own = dlopen(KIVO_GLFW_WAYLAND, RTLD_NOW | RTLD_LOCAL)) {
        if (build_of(own) == Build::Wayland) {
            if (system) dlclose(system);
            return own;
        }
        dlclose(own);
    }
    return system;
}

void use(void* handle) {
    g_handle = handle;
    g_build.store(build_of(handle));
    g_generation.fetch_add(1);
}

void* library() {
    std::lock_guard hold(g_lock);
    if (!g_tried) {
        g_tried = true;
        use(open_for(wayland_session()));
    }
    return g_handle;
}

// One API function of the build in use: looked up when the build changed since the last call.
struct Call {
    const char* name;
    std::atomic<void*> fn{nullptr};
    std::atomic<uint64_t> generation{~uint64_t(0)};
};

void* call_of(Call& c) {
    void* h = library();
    const uint64_t now = g_generation.load();
    if (c.generation.load() != now) {
        c.fn.store(h ? dlsym(h, c.name) : nullptr);
        c.generation.store(now);
    }
    return c.fn.load();
}

// libwayland-client's calls for the sync, from the library the Wayland build loaded.
struct Wayland_Calls {
    wl_proxy* (*marshal_constructor)(wl_proxy*, uint32_t, const wl_interface*, ...);
    int (*add_listener)(wl_proxy*, void (**)(void), void*);
    void (*destroy)(wl_proxy*);
    int (*flush)(wl_display*);
    const wl_interface* callback;
};

const Wayland_Calls* wayland_calls() {
    static const Wayland_Calls* calls = []() -> const Wayland_Calls* {
        void* l = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!l) return nullptr;
        static Wayland_Calls c;
        c.marshal_constructor = reinterpret_cast<decltype(c.marshal_constructor)>(
            dlsym(l, "wl_proxy_marshal_constructor"));
        c.add_listener =
            reinterpret_cast<decltype(c.add_listener)>(dlsym(l, "wl_proxy_add_listener"));
        c.destroy = reinterpret_cast<decltype(c.destroy)>(dlsym(l, "wl_proxy_destroy"));
        c.flush = reinterpret_cast<decltype(c.flush)>(dlsym(l, "wl_display_flush"));
        c.callback = static_cast<const wl_interface*>(dlsym(l, "wl_callback_interface"));
        if (!c.marshal_constructor || !c.add_listener || !c.destroy || !c.flush || !c.callback)
            return nullptr;
        return &c;
    }();
    return calls;
}

// The syncs made and not done yet: destroyed when done, the rest when the library ends.
std::mutex g_syncs_lock;
std::vector<wl_proxy*> g_syncs;

void sync_done(void*, wl_proxy* callback, uint32_t) {
    {
        std::lock_guard hold(g_syncs_lock);
        std::erase(g_syncs, callback);
    }
    if (const Wayland_Calls* w = wayland_calls()) w->destroy(callback);
}

struct Sync_Listener {
    void (*done)(void*, wl_proxy*, uint32_t);
} const sync_listener = {sync_done};

bool post_empty_wayland();

void syncs_end() {
    std::vector<wl_proxy*> left;
    {
        std::lock_guard hold(g_syncs_lock);
        left.swap(g_syncs);
    }
    if (const Wayland_Calls* w = wayland_calls())
        for (wl_proxy* p : left) w->destroy(p);
}

} // namespace

Build build_opened() { return g_build.load(); }

bool wayland_session() {
    if (env_is("KIVOTERM_PLATFORM", "wayland")) return true;
    if (env_is("KIVOTERM_PLATFORM", "x11")) return false;
    if (env_set("WSL_DISTRO_NAME") && env_set("DISPLAY")) return false;
    if (env_is("XDG_SESSION_TYPE", "x11")) return false;
    return env_set("WAYLAND_DISPLAY");
}

} // namespace render::glfw

using render::glfw::Call;
using render::glfw::call_of;

int glfwInit(void) {
    using namespace render::glfw;
    static Call call{"glfwInit"};
    auto f = reinterpret_cast<decltype(&glfwInit)>(call_of(call));
    if (f && f()) return GLFW_TRUE;
    // A Wayland session whose compositor does not answer: the X11 build, when there is a
    // display to open and Wayland was not asked for by name.
    if (build_opened() != Build::Wayland || !env_set("DISPLAY") ||
        env_is("KIVOTERM_PLATFORM", "wayland"))
        return GLFW_FALSE;
    std::vector<std::pair<int, int>> hints;
    {
        std::lock_guard hold(g_lock);
        void* x11 = open_for(false);
        if (build_of(x11) != Build::X11) {
            if (x11) dlclose(x11);
            return GLFW_FALSE;
        }
        use(x11);
        hints = g_hints;
    }
    static Call hint{"glfwInitHint"};
    if (auto h = reinterpret_cast<decltype(&glfwInitHint)>(call_of(hint)))
        for (auto [name, value] : hints) h(name, value);
    f = reinterpret_cast<decltype(&glfwInit)>(call_of(call));
    return f ? f() : GLFW_FALSE;
}

// The Wayland build of the 3.3 series wakes its event wait with a display sync whose callback
// it never destroys: some 80 bytes at every wake, which a busy window makes many times a
// second. The same sync, its callback destroyed when it is done (on the thread that dispatches
// the window library's events, the main thread).
void glfwPostEmptyEvent(void) {
    using namespace render::glfw;
    static Call call{"glfwPostEmptyEvent"};
    auto f = reinterpret_cast<decltype(&glfwPostEmptyEvent)>(call_of(call));
    if (build_opened() == Build::Wayland && post_empty_wayland()) return;
    if (f) f();
}

void glfwTerminate(void) {
    using namespace render::glfw;
    static Call call{"glfwTerminate"};
    auto f = reinterpret_cast<decltype(&glfwTerminate)>(call_of(call));
    if (build_opened() == Build::Wayland) syncs_end();
    if (f) f();
}

void glfwInitHint(int hint, int value) {
    using namespace render::glfw;
    {
        std::lock_guard hold(g_lock);
        g_hints.emplace_back(hint, value);
    }
    static Call call{"glfwInitHint"};
    if (auto f = reinterpret_cast<decltype(&glfwInitHint)>(call_of(call))) f(hint, value);
}

#include "render/glfw/calls.inc"

namespace render::glfw {
namespace {

bool post_empty_wayland() {
    const Wayland_Calls* w = wayland_calls();
    auto* display = reinterpret_cast<wl_proxy*>(glfwGetWaylandDisplay());
    if (!w || !display) return false;
    constexpr uint32_t display_sync = 0; // wl_display.sync
    std::lock_guard hold(g_syncs_lock);  // before its done can be dispatched
    wl_proxy* callback = w->marshal_constructor(display, display_sync, w->callback, nullptr);
    if (!callback) return false;
    g_syncs.push_back(callback);
    w->add_listener(callback,
                    reinterpret_cast<void (**)(void)>(const_cast<Sync_Listener*>(&sync_listener)),
                    nullptr);
    w->flush(reinterpret_cast<wl_display*>(display));
    return true;
}

} // namespace
} // namespace render::glfw

namespace render::glfw {

void* x11_display() { return glfwGetX11Display(); }
uintptr_t x11_window(GLFWwindow* window) { return (uintptr_t)glfwGetX11Window(window); }
void* wayland_display() { return glfwGetWaylandDisplay(); }
void* wayland_surface(GLFWwindow* window) { return glfwGetWaylandWindow(window); }

} // namespace render::glfw
