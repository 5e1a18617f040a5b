// The window system of the program: GLFW (X11 in Debian's build), the one direct X11 call
// start-up makes (is Shift held?), and the windows' side: making, placing and querying
// windows, monitors, the clipboard and the callbacks that hand events to the windows.
// Checked by src/app/program/test/kivoterm_test.cpp and
// src/app/program/test/kivoterm_window_input_test.cpp under Xvfb.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "kivopdf/present/present.h"
#include "src/app/core/app.h"
#include "src/app/frame/frame.h"
#include "src/app/platform/folders.h"

// Last: X11's headers define macros (None, Bool, ...) that our own names would meet.
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace app {

// Whether the windows stacked above the window's own top-level window (its frame under a
// reparenting window manager) leave none of it on the screen. Windows of 32 bits depth may be
// see-through and are not counted as covering.
bool x_window_covered(Display* d, unsigned long x) {
    ::Window root = 0, parent = 0, top = x, *kids = nullptr;
    unsigned n = 0;
    for (int depth = 0; depth < 16; ++depth) {
        if (!XQueryTree(d, top, &root, &parent, &kids, &n)) return false;
        if (kids) XFree(kids);
        if (parent == root || parent == 0) break;
        top = parent;
    }
    XWindowAttributes a, screen;
    if (!XGetWindowAttributes(d, top, &a) || !XGetWindowAttributes(d, root, &screen)) return false;
    auto rect_of = [](const XWindowAttributes& w) {
        XRectangle r;
        r.x = (short)std::clamp(w.x, -32768, 32767);
        r.y = (short)std::clamp(w.y, -32768, 32767);
        r.width = (unsigned short)std::clamp(w.width + 2 * w.border_width, 0, 65535);
        r.height = (unsigned short)std::clamp(w.height + 2 * w.border_width, 0, 65535);
        return r;
    };
    Region left = XCreateRegion(), on_screen = XCreateRegion(), cut = XCreateRegion();
    XRectangle r = rect_of(a), s = rect_of(screen);
    XUnionRectWithRegion(&r, left, left);
    XUnionRectWithRegion(&s, on_screen, on_screen);
    XIntersectRegion(left, on_screen, left);
    if (XQueryTree(d, root, &root, &parent, &kids, &n)) {
        bool above = false;
        for (unsigned i = 0; i < n && !XEmptyRegion(left); ++i) {
            if (kids[i] == top) {
                above = true;
                continue;
            }
            XWindowAttributes b;
            if (!above || !XGetWindowAttributes(d, kids[i], &b) || b.map_state != IsViewable ||
                b.c_class != InputOutput || b.depth == 32)
                continue;
            XRectangle c = rect_of(b);
            XSubtractRegion(cut, cut, cut);
            XUnionRectWithRegion(&c, cut, cut);
            XSubtractRegion(left, cut, left);
        }
        if (kids) XFree(kids);
    }
    const bool all = XEmptyRegion(left) != 0;
    XDestroyRegion(left);
    XDestroyRegion(on_screen);
    XDestroyRegion(cut);
    return all;
}

void loop_wake_post();

namespace {

// The loop's wakes from other threads come through a descriptor of ours, which the loop's wait
// watches beside the X connection and, where the loop reads it, the session host's link (its
// frames are then read on the loop's thread rather than by a thread that wakes the loop); -1:
// GLFW's own wait and empty event.
std::atomic<int> loop_wake_fd{-1};

// The display's loss. Xlib's handler is one for the process and is given no user data, so the
// program's ending is kept here; the handler must not return (Xlib would end the process from
// inside, the threads still running, and abort).
struct Display_Lost {
    std::atomic<void (*)(void*)> ending{nullptr};
    std::atomic<void*> user{nullptr};
    pthread_t main_thread{};
    // Windows the server no longer has were spoken of (x_error, below), and Xlib's own
    // setter of the error handler with its default handler.
    std::atomic<bool> windows_gone{false};
    std::atomic<XErrorHandler (*)(XErrorHandler)> real_set{nullptr};
    std::atomic<XErrorHandler> xlib_default{nullptr};
};
Display_Lost& display_lost() {
    static Display_Lost d;
    return d;
}
// A thread with a connection of its own (the CPU renderer's) waits for the main thread, whose
// connection breaks as well, to end the program in order; if the main thread does not come to
// it, this thread ends the program itself.
constexpr int display_lost_wait_ms = 3000;

void display_lost_say(Display* d) {
    const char* name = d ? DisplayString(d) : nullptr;
    std::fprintf(stderr,
                 "kivoterm: the connection to the display %s was lost; the session is saved "
                 "and the session host keeps its splits for the next start\n",
                 name && *name ? name : "(unknown)");
}

int display_io_error(Display* d) {
    Display_Lost& dl = display_lost();
    if (!pthread_equal(pthread_self(), dl.main_thread)) {
        loop_wake_post();
        struct timespec ts {
            display_lost_wait_ms / 1000, (display_lost_wait_ms % 1000) * 1000000L
        };
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
        display_lost_say(d);
        _exit(1);
    }
    // Once on the main thread: the ending may ask the display again and come back here.
    static std::atomic<bool> ending_begun{false};
    void (*ending)(void*) = dl.ending.load();
    if (ending && !ending_begun.exchange(true)) ending(dl.user.load());
    display_lost_say(d);
    _exit(1);
}

void display_lost_set(void (*ending)(void*), void* user) {
    display_lost().user.store(user);
    display_lost().ending.store(ending);
}

// Another client may destroy one of our windows (`xdotool windowclose`): the server then
// answers what is asked of it with errors, which Xlib's own handler meets by ending the
// process from whichever thread read them, its threads still running. Errors about windows
// and drawables that are gone are noted instead, and the loop closes the windows that went
// as a close would; other errors take Xlib's road as before.
int x_error(Display* d, XErrorEvent* e) {
    if (e->error_code == BadWindow || e->error_code == BadDrawable) {
        display_lost().windows_gone.store(true);
        loop_wake_post();
        return 0;
    }
    XErrorHandler xlib = display_lost().xlib_default.load();
    return xlib ? xlib(d, e) : 0;
}

} // namespace
} // namespace app

// GLFW 3.3 puts back Xlib's default handler (a null one) after each of its own brief ones, and
// the CPU renderer's connection keeps the one it found: the handler asked for as null is ours.
// The program exports this function, so the window library it opens finds it first.
extern "C" XErrorHandler XSetErrorHandler(XErrorHandler handler) {
    using Set = XErrorHandler (*)(XErrorHandler);
    app::Display_Lost& dl = app::display_lost();
    Set real = dl.real_set.load();
    if (!real) {
        real = reinterpret_cast<Set>(dlsym(RTLD_NEXT, "XSetErrorHandler"));
        if (!real) return nullptr;
        dl.real_set.store(real);
    }
    if (!dl.xlib_default.load()) {
        // Xlib's default, learnt once: set it, then put back what stood.
        XErrorHandler before = real(nullptr);
        dl.xlib_default.store(real(before));
    }
    return real(handler ? handler : app::x_error);
}

namespace app {
namespace {

bool glfw_init() {
    // GLFW 3.3 has no platform hint: Debian's library is built for X11 alone, which is what
    // KIVOTERM_PLATFORM "x11" (and a Linux under Windows with DISPLAY set) asks for anyway.
    glfwInitHint(GLFW_JOYSTICK_HAT_BUTTONS, GLFW_FALSE);
    // Opening the input method parses the locale's whole compose table, the larger part of
    // the window system's start. X keeps the parsed table in a folder of the user's when it
    // is named one: ours, unless the user named one, for this call alone (the programs in the
    // splits do not inherit it).
    bool named = false;
    if (!std::getenv("XCOMPOSECACHE")) {
        std::string cache = app_dir_parts(App_Dir_Kind::Cache);
        if (!cache.empty()) {
            std::string dir = cache + "/compose";
            (void)mkdir(dir.c_str(), 0700);
            named = setenv("XCOMPOSECACHE", dir.c_str(), 1) == 0;
        }
    }
    display_lost().main_thread = pthread_self();
    XSetIOErrorHandler(display_io_error);
    XSetErrorHandler(nullptr); // ours (above)
    bool ok = glfwInit() == GLFW_TRUE;
    if (named) unsetenv("XCOMPOSECACHE");
    if (ok && glfwGetX11Display() && loop_wake_fd.load() < 0)
        loop_wake_fd.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // The CPU renderer's own connection to the display is opened beside the settings' load and
    // the window's making (GLFW's start is over: it reads faster while the process has one
    // thread).
    if (ok) present::x11_connect_ahead(std::getenv("DISPLAY"));
    return ok;
}

bool glfw_shift_held() {
    Display* d = glfwGetX11Display();
    if (!d) return false;
    ::Window root, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask))
        return false;
    return (mask & ShiftMask) != 0;
}

GLFWwindow* gw(void* h) { return static_cast<GLFWwindow*>(h); }

// One batch of events handed out (the loop keeps the mouse reports among them, to send them
// together at its end: input/mouse.h).
void events_hand_out() { glfwPollEvents(); }

// Window managers and toolkits that draw title bars read the variant from this property.
void theme_variant(void* h, bool dark) {
    Display* d = glfwGetX11Display();
    ::Window x = glfwGetX11Window(gw(h));
    if (!d || !x) return;
    const char* v = dark ? "dark" : "light";
    // Both names in one round trip (the first window's start waits for it); Xlib keeps them
    // for the later calls.
    char* names[2] = {const_cast<char*>("_GTK_THEME_VARIANT"), const_cast<char*>("UTF8_STRING")};
    Atom atoms[2] = {0, 0};
    if (!XInternAtoms(d, names, 2, False, atoms)) return;
    XChangeProperty(d, x, atoms[0], atoms[1], 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(v), (int)std::strlen(v));
    XFlush(d);
}

// The given windows from the top of the X server's stack down: each one's top-level window
// (its frame under a reparenting window manager) is found among the root's children, which the
// server lists bottom first.
std::vector<void*> stacked(const std::vector<void*>& handles) {
    std::vector<void*> out;
    Display* d = glfwGetX11Display();
    if (!d) return out;
    std::vector<::Window> tops(handles.size(), 0);
    for (size_t i = 0; i < handles.size(); ++i) {
        ::Window top = handles[i] ? glfwGetX11Window(gw(handles[i])) : 0;
        for (int depth = 0; top && depth < 16; ++depth) {
            ::Window root = 0, parent = 0, *kids = nullptr;
            unsigned n = 0;
            if (!XQueryTree(d, top, &root, &parent, &kids, &n)) break;
            if (kids) XFree(kids);
            if (parent == root || parent == 0) break;
            top = parent;
        }
        tops[i] = top;
    }
    ::Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) return out;
    for (unsigned k = n; k-- > 0;)
        for (size_t i = 0; i < handles.size(); ++i)
            if (tops[i] && tops[i] == kids[k] &&
                std::find(out.begin(), out.end(), handles[i]) == out.end())
                out.push_back(handles[i]);
    if (kids) XFree(kids);
    return out;
}

// The window's own background, shown by the X server where nothing was drawn yet (a new
// window's first moments): the theme's, not white. The window is not cleared to it: what the
// renderer put there stays, as it presents only the parts that change.
void window_background(void* h, uint32_t rgb) {
    Display* d = glfwGetX11Display();
    ::Window x = glfwGetX11Window(gw(h));
    if (!d || !x) return;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, x, &a)) return;
    unsigned long pixel = a.depth == 32 ? 0xFF000000ul | rgb : rgb;
    XSetWindowBackground(d, x, pixel);
    XFlush(d);
}

// The server's word on the first button: the window library reports a release of every
// button when a window loses the focus, though the button is still held.
bool primary_held() {
    Display* d = glfwGetX11Display();
    if (!d) return true;
    ::Window root = 0, child = 0;
    int rx = 0, ry = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &x, &y, &mask))
        return true;
    return (mask & Button1Mask) != 0;
}

bool pointer_screen(int* x, int* y) {
    Display* d = glfwGetX11Display();
    if (!d) return false;
    ::Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned int mask = 0;
    return XQueryPointer(d, DefaultRootWindow(d), &root, &child, x, y, &wx, &wy, &mask) != 0;
}

// The program's one cursor for clickable things, made at its first use (main thread).
GLFWcursor* hand_cursor() {
    static GLFWcursor* hand = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
    return hand;
}

void panel_hints(void* panel, void* owner) {
    Display* d = glfwGetX11Display();
    if (!d || !panel || !owner) return;
    ::Window p = glfwGetX11Window(gw(panel)), o = glfwGetX11Window(gw(owner));
    if (!p || !o) return;
    XSetTransientForHint(d, p, o);
    Atom states[2] = {XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False),
                      XInternAtom(d, "_NET_WM_STATE_SKIP_PAGER", False)};
    XChangeProperty(d, p, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states), 2);
    XFlush(d);
}

bool transient_of(void* panel, void* owner) {
    Display* d = glfwGetX11Display();
    if (!d || !panel || !owner) return false;
    ::Window p = glfwGetX11Window(gw(panel)), o = glfwGetX11Window(gw(owner)), held = 0;
    return p && o && XGetTransientForHint(d, p, &held) && held == o;
}

App* app_of(GLFWwindow* w) { return static_cast<App*>(glfwGetWindowUserPointer(w)); }

// What every frame asks of its window, kept from the window's own events: asking the X
// server is a round trip each time, a good part of a key's way to the screen. Main thread.
struct Kept {
    int fb_w = 0, fb_h = 0;
    bool fb_known = false;
    bool iconified = false;
    // Whether other windows covered the window when it was last looked at (monotonic ns; 0: look
    // again). An exposure, a move, a resize or the focus looks again at once.
    int64_t covered_at = 0;
    bool covered = false;
};

std::unordered_map<GLFWwindow*, Kept>& kept() {
    static std::unordered_map<GLFWwindow*, Kept> m;
    return m;
}

void kept_size(GLFWwindow* w, int fw, int fh) {
    Kept& k = kept()[w];
    k.fb_w = fw, k.fb_h = fh;
    k.fb_known = true;
}

void framebuffer_size(void* h, int* fw, int* fh) {
    Kept& k = kept()[gw(h)];
    if (!k.fb_known) {
        glfwGetFramebufferSize(gw(h), &k.fb_w, &k.fb_h);
        k.fb_known = true;
    }
    *fw = k.fb_w, *fh = k.fb_h;
}

// Looked at again at most every quarter second while the window shows.
constexpr int64_t covered_look_ns = 250'000'000;

void* create(int w, int h, const char* title, bool focus_on_show) {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, focus_on_show ? GLFW_TRUE : GLFW_FALSE);
    // The class the program's windows are known by on X11 (arranging finds them by it).
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "kivoterm");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "kivoterm");
    GLFWwindow* made = glfwCreateWindow(w, h, title, nullptr, nullptr);
    if (!made) return nullptr;
    kept()[made] = Kept{};
    // A Wayland surface gets its role when its window is shown and may hold no picture before
    // it has one: the window is shown now, and maps with its first frame all the same.
    if (!glfwGetX11Display()) glfwShowWindow(made);
    glfwSetFramebufferSizeCallback(made, kept_size);
    glfwSetWindowIconifyCallback(
        made, [](GLFWwindow* w, int iconified) { kept()[w].iconified = iconified != 0; });
    return made;
}

// On X11 a window is shown by mapping it, without waiting to see it mapped: GLFW's show waits
// for the server's word that the window became visible, and on a loaded machine that wait was
// seen to spin for good inside the window system's library, the frame loop with it (the window
// never drawn, its questions never answered). Nothing here needs the window mapped before the
// next frame: its size and focus come through their own events.
void show(void* h) {
    Display* d = glfwGetX11Display();
    if (!d) {
        glfwShowWindow(gw(h));
        return;
    }
    XMapWindow(d, glfwGetX11Window(gw(h)));
    XFlush(d);
    if (glfwGetWindowAttrib(gw(h), GLFW_FOCUS_ON_SHOW)) glfwFocusWindow(gw(h));
}

std::vector<app::Monitor> monitors() {
    std::vector<app::Monitor> out;
    int n = 0;
    GLFWmonitor** list = glfwGetMonitors(&n);
    for (int i = 0; i < n; ++i) {
        app::Monitor m;
        const char* name = glfwGetMonitorName(list[i]);
        m.name = name ? name : "";
        glfwGetMonitorWorkarea(list[i], &m.x, &m.y, &m.w, &m.h);
        if (const GLFWvidmode* mode = glfwGetVideoMode(list[i])) m.refresh = mode->refreshRate;
        out.push_back(std::move(m));
    }
    return out;
}

// The monitor whose work area holds the window's centre, else the first one.
bool monitor_of(void* h, app::Monitor* out) {
    std::vector<app::Monitor> list = monitors();
    if (list.empty()) return false;
    int x = 0, y = 0, w = 0, hh = 0;
    glfwGetWindowPos(gw(h), &x, &y);
    glfwGetWindowSize(gw(h), &w, &hh);
    // In 64 bits: a window another program destroyed answers with whatever the calls left.
    const int64_t cx = int64_t(x) + w / 2, cy = int64_t(y) + hh / 2;
    *out = list[0];
    for (const app::Monitor& m : list)
        if (cx >= m.x && cx < int64_t(m.x) + m.w && cy >= m.y && cy < int64_t(m.y) + m.h) {
            *out = m;
            break;
        }
    return true;
}

void full_screen(void* h, bool on, int x, int y, int w, int hh) {
    kept()[gw(h)].fb_known = false;
    if (!on) {
        glfwSetWindowMonitor(gw(h), nullptr, x, y, w, hh, GLFW_DONT_CARE);
        return;
    }
    int n = 0, wx = 0, wy = 0, ww = 0, wh = 0;
    GLFWmonitor** list = glfwGetMonitors(&n);
    if (n < 1) return;
    glfwGetWindowPos(gw(h), &wx, &wy);
    glfwGetWindowSize(gw(h), &ww, &wh);
    const int cx = wx + ww / 2, cy = wy + wh / 2;
    GLFWmonitor* m = list[0];
    for (int i = 0; i < n; ++i) {
        int mx = 0, my = 0;
        glfwGetMonitorPos(list[i], &mx, &my);
        const GLFWvidmode* mode = glfwGetVideoMode(list[i]);
        if (mode && cx >= mx && cx < mx + mode->width && cy >= my && cy < my + mode->height) {
            m = list[i];
            break;
        }
    }
    if (const GLFWvidmode* mode = glfwGetVideoMode(m))
        glfwSetWindowMonitor(gw(h), m, 0, 0, mode->width, mode->height, mode->refreshRate);
}

// Button 4 is a notch up, 5 one down, each a press and a release, as X servers send a wheel.
bool wheel_send(void* h, const int* notches, int count) {
    Display* d = glfwGetX11Display();
    ::Window x = glfwGetX11Window(gw(h));
    if (!d || !x) return false;
    for (int i = 0; i < count; ++i)
        for (int type : {ButtonPress, ButtonRelease}) {
            XEvent e{};
            e.xbutton.type = type;
            e.xbutton.display = d;
            e.xbutton.window = x;
            e.xbutton.root = DefaultRootWindow(d);
            e.xbutton.same_screen = True;
            e.xbutton.x = e.xbutton.y = 10;
            e.xbutton.button = notches[i] > 0 ? Button4 : Button5;
            e.xbutton.time = CurrentTime;
            if (!XSendEvent(d, x, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask,
                            &e))
                return false;
        }
    XFlush(d);
    return true;
}

// The window's input shape made empty through the shape extension (opened at run time, as the
// other X11 extension libraries are): presses pass through it to what lies below.
void input_shape_empty(Display* d, ::Window x) {
    using Combine = void (*)(Display*, ::Window, int kind, int x, int y, XRectangle* rects, int n,
                             int op, int ordering);
    static Combine combine = [] {
        void* lib = ::dlopen("libXext.so.6", RTLD_NOW | RTLD_LOCAL);
        return lib ? reinterpret_cast<Combine>(::dlsym(lib, "XShapeCombineRectangles")) : nullptr;
    }();
    constexpr int shape_input = 2, shape_set = 0, unsorted = 0;
    if (combine) combine(d, x, shape_input, 0, 0, nullptr, 0, shape_set, unsorted);
    XFlush(d);
}

// Almost transparent (the window manager's opacity property) and out of the mouse's way: an
// empty input shape, so every press goes to what lies under the window.
void unseen_set(void* h) {
    Display* d = glfwGetX11Display();
    ::Window x = glfwGetX11Window(gw(h));
    if (!d || !x) return;
    glfwSetWindowOpacity(gw(h), 0.004f);
    input_shape_empty(d, x);
}

void callbacks_set(void* h, App* app) {
    GLFWwindow* w = gw(h);
    glfwSetWindowUserPointer(w, app);
    glfwSetKeyCallback(w, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
        on_key(*app_of(w), w, key, scancode, action, mods);
    });
    glfwSetDropCallback(w, [](GLFWwindow* w, int count, const char** paths) {
        std::vector<std::string> list;
        for (int i = 0; i < count; ++i) list.emplace_back(paths[i] ? paths[i] : "");
        on_drop(*app_of(w), w, list);
    });
    glfwSetCharCallback(w, [](GLFWwindow* w, unsigned cp) { on_char(*app_of(w), w, cp); });
    glfwSetMouseButtonCallback(w, [](GLFWwindow* w, int button, int action, int mods) {
        on_mouse_button(*app_of(w), w, button, action, mods);
    });
    glfwSetCursorPosCallback(
        w, [](GLFWwindow* w, double x, double y) { on_cursor(*app_of(w), w, (float)x, (float)y); });
    glfwSetCursorEnterCallback(w, [](GLFWwindow* w, int entered) {
        on_cursor_enter(*app_of(w), w, entered == GLFW_TRUE);
    });
    glfwSetScrollCallback(w, [](GLFWwindow* w, double, double dy) {
        // An offset that is not a number never becomes an event.
        if (std::isfinite(dy)) on_scroll(*app_of(w), w, (float)dy);
    });
    glfwSetFramebufferSizeCallback(w, [](GLFWwindow* w, int fw, int fh) {
        kept_size(w, fw, fh);
        on_framebuffer_size(*app_of(w), w);
    });
    glfwSetWindowRefreshCallback(w, [](GLFWwindow* w) {
        kept()[w].covered_at = 0;
        on_refresh(*app_of(w), w);
    });
    glfwSetWindowFocusCallback(w, [](GLFWwindow* w, int focused) {
        kept()[w].covered_at = 0;
        on_focus(*app_of(w), w, focused != 0);
    });
    glfwSetWindowContentScaleCallback(
        w, [](GLFWwindow* w, float x, float) { on_content_scale(*app_of(w), w, x); });
    glfwSetWindowPosCallback(w, [](GLFWwindow* w, int, int) {
        kept()[w].covered_at = 0;
        on_pos(*app_of(w), w);
    });
    glfwSetWindowSizeCallback(w, [](GLFWwindow* w, int, int) {
        kept()[w].covered_at = 0;
        on_size(*app_of(w), w);
    });
}

} // namespace

Win_Sys glfw_win_sys() {
    Win_Sys s;
    s.create = create;
    s.destroy = [](void* h) {
        kept().erase(gw(h));
        glfwDestroyWindow(gw(h));
    };
    s.show = show;
    s.hide = [](void* h) { glfwHideWindow(gw(h)); };
    s.focus = [](void* h) { glfwFocusWindow(gw(h)); };
    s.set_title = [](void* h, const char* t) { glfwSetWindowTitle(gw(h), t); };
    s.attention = [](void* h) { glfwRequestWindowAttention(gw(h)); };
    s.x11_id = [](void* h) {
        return glfwGetX11Display() ? (unsigned long)glfwGetX11Window(gw(h)) : 0ul;
    };
    s.theme_variant = theme_variant;
    s.stacked = stacked;
    s.background = window_background;
    s.framebuffer_size = framebuffer_size;
    s.pos = [](void* h, int* x, int* y) { glfwGetWindowPos(gw(h), x, y); };
    s.set_pos = [](void* h, int x, int y) { glfwSetWindowPos(gw(h), x, y); };
    s.size = [](void* h, int* w, int* hh) { glfwGetWindowSize(gw(h), w, hh); };
    s.size_limits = [](void* h, int mw, int mh) {
        glfwSetWindowSizeLimits(gw(h), mw, mh, GLFW_DONT_CARE, GLFW_DONT_CARE);
    };
    s.set_size = [](void* h, int w, int hh) {
        kept()[gw(h)].fb_known = false;
        glfwSetWindowSize(gw(h), w, hh);
    };
    s.full_screen = full_screen;
    s.is_full_screen = [](void* h) { return glfwGetWindowMonitor(gw(h)) != nullptr; };
    s.maximized = [](void* h) { return glfwGetWindowAttrib(gw(h), GLFW_MAXIMIZED) != 0; };
    s.maximize = [](void* h) {
        kept()[gw(h)].fb_known = false;
        glfwMaximizeWindow(gw(h));
    };
    s.restore = [](void* h) {
        kept()[gw(h)].fb_known = false;
        glfwRestoreWindow(gw(h));
    };
    s.iconified = [](void* h) { return kept()[gw(h)].iconified; };
    s.unseen = [](void* h) {
        if (kept()[gw(h)].iconified) return true;
        Display* d = glfwGetX11Display();
        ::Window x = glfwGetX11Window(gw(h));
        XWindowAttributes a;
        return d && x && XGetWindowAttributes(d, x, &a) && a.map_state != IsViewable;
    };
    s.covered = [](void* h) {
        Kept& k = kept()[gw(h)];
        const int64_t now = base::monotonic_ns();
        if (k.covered_at == 0 || k.covered || now - k.covered_at >= covered_look_ns) {
            Display* d = glfwGetX11Display();
            ::Window x = glfwGetX11Window(gw(h));
            k.covered = d && x && x_window_covered(d, x);
            k.covered_at = now;
        }
        return k.covered;
    };
    s.content_scale = [](void* h) {
        float x = 1, y = 1;
        glfwGetWindowContentScale(gw(h), &x, &y);
        return x;
    };
    s.should_close = [](void* h) { return glfwWindowShouldClose(gw(h)) != 0; };
    s.clear_should_close = [](void* h) { glfwSetWindowShouldClose(gw(h), GLFW_FALSE); };
    s.windows_lost = [] { return display_lost().windows_gone.exchange(false); };
    s.destroyed = [](void* h) {
        Display* d = glfwGetX11Display();
        ::Window x = glfwGetX11Window(gw(h));
        XWindowAttributes a;
        return d && x && !XGetWindowAttributes(d, x, &a);
    };
    s.frame_extents = [](void* h, int* l, int* t, int* r, int* b) {
        glfwGetWindowFrameSize(gw(h), l, t, r, b);
    };
    s.monitor_of = monitor_of;
    s.monitors = monitors;
    s.primary_held = primary_held;
    s.panel_hints = panel_hints;
    s.transient_of = transient_of;
    s.decorated = [](void* h, bool on) {
        // GLFW writes _MOTIF_WM_HINTS on X11, which window managers read for the frame.
        if ((glfwGetWindowAttrib(gw(h), GLFW_DECORATED) != 0) != on)
            glfwSetWindowAttrib(gw(h), GLFW_DECORATED, on ? GLFW_TRUE : GLFW_FALSE);
    };
    s.pointer_screen = pointer_screen;
    s.cursor = [](void* h, int shape) {
        glfwSetCursor(gw(h), shape == 1 ? hand_cursor() : nullptr);
    };
    s.wheel_send = wheel_send;
    s.unseen_set = unseen_set;
    s.callbacks_set = callbacks_set;
    s.icon = [](void* h, int w, int hh, const uint8_t* rgba) {
        GLFWimage picture{w, hh, const_cast<unsigned char*>(rgba)};
        glfwSetWindowIcon(gw(h), 1, &picture);
    };
    s.key_name = [](int key, int scancode) {
        const char* name = glfwGetKeyName(key, scancode);
        return std::string(name ? name : "");
    };
    s.clip_get = [] {
        const char* t = glfwGetClipboardString(nullptr);
        return std::string(t ? t : "");
    };
    s.clip_set = [](const std::string& t) { glfwSetClipboardString(nullptr, t.c_str()); };
    s.time = [] { return glfwGetTime(); };
    return s;
}

void loop_wake_post() {
    int fd = loop_wake_fd.load();
    if (fd < 0) {
        glfwPostEmptyEvent();
        return;
    }
    uint64_t one = 1;
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {}
}

// Between two looks the processor is offered to whatever else waits for it: the kernel's
// worker that carries the input to the program may be queued on this processor by the write
// itself, and would otherwise wait for the looking to end (measured: without the offer the
// look gained nothing on a loaded machine).
inline void look_pause() {
#if defined(__x86_64__) || defined(__i386__)
    for (int i = 0; i < 8; ++i) __builtin_ia32_pause();
#elif defined(__aarch64__)
    for (int i = 0; i < 8; ++i) asm volatile("yield");
#endif
    sched_yield();
}

namespace {

// When the loop's wait last read or polled the X connection (main thread), and how long such a
// look stands for the next one: about the step from the wait to the loop's look for events, so
// that a pass that drew a frame in between always looks again.
int64_t x_looked_ns = 0;
constexpr int64_t x_look_fresh_ns = 20'000;

} // namespace

// Looks at every descriptor without sleeping until one can be read or until_ns passes; true
// when one can (p's revents say which).
bool look_without_sleeping(std::vector<pollfd>& p, int64_t until_ns) {
    const timespec now_only{};
    for (;;) {
        int n = ppoll(p.data(), p.size(), &now_only, nullptr);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
        if (base::monotonic_ns() >= until_ns) return false;
        look_pause();
    }
}

void loop_wait(double seconds) {
    int wake = loop_wake_fd.load();
    Display* d = wake >= 0 ? glfwGetX11Display() : nullptr;
    if (!d) {
        glfwWaitEventsTimeout(seconds);
        return;
    }
    // Events already queued: no wait.
    if (XPending(d) == 0) { // flushes; events already read from the connection are not waited for
        thread_local std::vector<pollfd> p;
        p.assign({{ConnectionNumber(d), POLLIN, 0}, {wake, POLLIN, 0}});
        timespec t{};
        timespec* limit = nullptr;
        if (seconds < 1e6) {
            double s = std::max(0.0, seconds);
            t.tv_sec = (time_t)s;
            t.tv_nsec = (long)((s - (double)t.tv_sec) * 1e9);
            limit = &t;
        }
        while (ppoll(p.data(), p.size(), limit, nullptr) < 0 && errno == EINTR) {}
        uint64_t n;
        if (p[1].revents & POLLIN) (void)!read(wake, &n, sizeof n);
        // Nothing came from the X server (a wake, the time-out): GLFW has no events to hand
        // out, and its pass (a pipe read, a socket read, a flush) would only delay the frame.
        if (p[0].revents == 0) {
            x_looked_ns = base::monotonic_ns();
            return;
        }
    }
    events_hand_out();
    // GLFW's pass ends with a flush, which reads the connection.
    x_looked_ns = base::monotonic_ns();
}

// Events that may follow those just handed out (a press's release) are looked for without
// sleeping, and handed out when they come.
void events_look(int64_t until_ns) {
    Display* d = glfwGetX11Display();
    if (!d) return;
    if (XPending(d) == 0) {
        thread_local std::vector<pollfd> p;
        p.assign({{ConnectionNumber(d), POLLIN, 0}});
        if (!look_without_sleeping(p, until_ns)) return;
    }
    events_hand_out();
}

// The loop's look for events without a wait. GLFW's pass reads its empty-event pipe and its
// joystick watch, reads the X connection until it would block and flushes (which reads it
// again), before handing out anything: six system calls a pass, on a processor whose caches a
// sleep emptied. Right after a wait that handed the X events out, or woke for a split's output
// alone, nothing is there to hand out: one look at Xlib's queue and the connection says so,
// and the pass goes on to the echo's frame. What arrives later is read by the next wait's
// XPending, which also sends the requests made since, before any sleep.
void events_poll() {
    Display* d = loop_wake_fd.load() >= 0 ? glfwGetX11Display() : nullptr;
    if (d && XQLength(d) == 0) {
        // The wait that just ended looked at the connection: a look again, microseconds later,
        // would find what that one found.
        if (base::monotonic_ns() - x_looked_ns < x_look_fresh_ns) return;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        if (poll(&p, 1, 0) == 0) return;
    }
    events_hand_out();
}

Window_System glfw_window_system() {
    Window_System ws;
    ws.init = glfw_init;
    ws.wait = loop_wait;
    ws.poll = events_poll;
    ws.look = events_look;
    ws.post_empty = loop_wake_post;
    ws.terminate = [] { glfwTerminate(); };
    ws.shift_held = glfw_shift_held;
    ws.display_lost_set = display_lost_set;
    return ws;
}

} // namespace app
