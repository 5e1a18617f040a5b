// Arranging on X11: the program's windows (and other instances') found through the window
// manager's stacking list, their frames and states, and the moves asked of the window manager
// with the standard client messages. A connection of its own, kept for the moves; X errors of
// windows that went away meanwhile are ignored. Covered by
// src/app/program/test/windows_window_test.py.
#include "src/app/windows/arrange.h"

#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

#include "src/app/platform/platform.h"

// After the program's own headers: Xlib's macros (None, Status) would break their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace app {

namespace {

// The stacking list is read up to this many windows.
constexpr long stacking_max = 4096;

int ignore_errors(Display*, XErrorEvent*) { return 0; }

// X errors on this connection (a window closed between the list and a question about it) are
// no reason to end the program.
struct Quiet_Errors {
    int (*before)(Display*, XErrorEvent*);
    Display* d;
    explicit Quiet_Errors(Display* display) : d(display) {
        before = XSetErrorHandler(ignore_errors);
    }
    ~Quiet_Errors() {
        XSync(d, False);
        XSetErrorHandler(before);
    }
};

// A property of 32-bit items (longs in Xlib's hands); empty when absent.
std::vector<unsigned long> property_longs(Display* d, ::Window w, const char* name, Atom type,
                                          long max = 64) {
    std::vector<unsigned long> out;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Atom prop = XInternAtom(d, name, False);
    if (XGetWindowProperty(d, w, prop, 0, max, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data && format == 32) {
        const unsigned long* v = reinterpret_cast<const unsigned long*>(data);
        out.assign(v, v + count);
    }
    if (data) XFree(data);
    return out;
}

void send_root(Display* d, ::Window w, const char* type, const long (&data)[5]) {
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, type, False);
    e.xclient.format = 32;
    for (int i = 0; i < 5; ++i) e.xclient.data.l[i] = data[i];
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &e);
}

void maximized_set(Display* d, ::Window w, bool on) {
    long data[5] = {on ? 1 : 0, (long)XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False),
                    (long)XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False), 1, 0};
    send_root(d, w, "_NET_WM_STATE", data);
}

// The client area of the outer rectangle (each size at least 1); x, y, width and height given,
// with the window's own gravity (the program's windows ask for static gravity, so the position
// is the client area's).
constexpr long moveresize_xywh = 0x2f00;
void move_outer(Display* d, const Found_Window& f, const Arrange_Rect& r) {
    long data[5] = {moveresize_xywh, (long)(r.x + f.left), (long)(r.y + f.top),
                    (long)std::max<int64_t>(1, r.w - f.left - f.right),
                    (long)std::max<int64_t>(1, r.h - f.top - f.bottom)};
    send_root(d, (::Window)f.xid, "_NET_MOVERESIZE_WINDOW", data);
}

// The screens of a Xinerama desktop, which the window system may report as one monitor
// (Xvfb's, for one): the library is opened at run time, as the other X11 extensions are. It
// stays loaded for the rest of the run: its first question registers the extension's close
// hook on the connection, and XCloseDisplay calls that hook, so unloading the library before
// the connection closes would crash the exit.
struct Xinerama_Screen_Info {
    int screen_number;
    short x_org, y_org, width, height;
};
std::vector<Arrange_Screen> xinerama_screens(Display* d) {
    std::vector<Arrange_Screen> out;
    static void* const lib = dlopen("libXinerama.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return out;
    using Active = int (*)(Display*);
    using Query = Xinerama_Screen_Info* (*)(Display*, int*);
    auto active = reinterpret_cast<Active>(dlsym(lib, "XineramaIsActive"));
    auto query = reinterpret_cast<Query>(dlsym(lib, "XineramaQueryScreens"));
    int count = 0;
    Xinerama_Screen_Info* info = active && query && active(d) ? query(d, &count) : nullptr;
    for (int i = 0; info && i < count; ++i)
        out.push_back({{info[i].x_org, info[i].y_org, info[i].width, info[i].height}, 1.0});
    if (info) XFree(info);
    return out;
}

} // namespace

Arrange_State::~Arrange_State() {
    if (display) XCloseDisplay(static_cast<Display*>(display));
}

Found_Set arrange_find(Arrange_State& st, bool others, const std::vector<Monitor>& monitors) {
    Found_Set found;
    if (on_wayland()) {
        found.wayland = true;
        return found;
    }
    if (st.display) XCloseDisplay(static_cast<Display*>(st.display));
    st.display = nullptr;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return found;
    st.display = d;
    Quiet_Errors quiet(d);
    ::Window root = DefaultRootWindow(d);
    for (const Monitor& m : monitors) found.screens.push_back({{m.x, m.y, m.w, m.h}, 1.0});
    if (found.screens.size() < 2) {
        std::vector<Arrange_Screen> xs = xinerama_screens(d);
        if (xs.size() >= 2) found.screens = std::move(xs);
    }
    if (found.screens.empty()) {
        Arrange_Screen s{
            {0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))}, 1.0};
        std::vector<unsigned long> wa = property_longs(d, root, "_NET_WORKAREA", XA_CARDINAL, 4);
        if (wa.size() >= 4)
            s.area = {(int64_t)wa[0], (int64_t)wa[1], (int64_t)wa[2], (int64_t)wa[3]};
        found.screens.push_back(s);
    }
    const bool all = others && !env_set("KIVO_TEST");
    const int64_t self = ::getpid();
    std::vector<unsigned long> stack =
        property_longs(d, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW, stacking_max);
    const Atom hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False),
               full = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False),
               max_h = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False),
               max_v = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    for (size_t i = stack.size(); i-- > 0;) {
        ::Window w = (::Window)stack[i];
        std::vector<unsigned long> pid = property_longs(d, w, "_NET_WM_PID", XA_CARDINAL, 1);
        Found_Window f;
        f.xid = w;
        f.pid = pid.empty() ? 0 : (int64_t)pid[0];
        f.own = f.pid == self;
        if (!all && !f.own) continue;
        XClassHint hint{};
        if (!XGetClassHint(d, w, &hint)) continue;
        bool ours = hint.res_class && std::strcmp(hint.res_class, "kivoterm") == 0;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        if (!ours) continue;
        bool skip = false, mh = false, mv = false;
        for (unsigned long a : property_longs(d, w, "_NET_WM_STATE", XA_ATOM)) {
            skip = skip || a == hidden || a == full;
            mh = mh || a == max_h;
            mv = mv || a == max_v;
        }
        XWindowAttributes attr;
        if (skip || !XGetWindowAttributes(d, w, &attr) || attr.map_state != IsViewable) continue;
        f.maximized = mh && mv;
        int x = 0, y = 0;
        ::Window child = None;
        XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
        std::vector<unsigned long> ext = property_longs(d, w, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
        if (ext.size() >= 4) {
            f.left = (int64_t)ext[0];
            f.right = (int64_t)ext[1];
            f.top = (int64_t)ext[2];
            f.bottom = (int64_t)ext[3];
        }
        f.outer = {x - f.left, y - f.top, attr.width + f.left + f.right,
                   attr.height + f.top + f.bottom};
        int64_t cx = f.outer.x + f.outer.w / 2, cy = f.outer.y + f.outer.h / 2;
        for (size_t s = 0; s < found.screens.size(); ++s) {
            const Arrange_Rect& a = found.screens[s].area;
            if (cx >= a.x && cx < a.x + a.w && cy >= a.y && cy < a.y + a.h) {
                f.screen = (int64_t)s;
                break;
            }
        }
        found.windows.push_back(f);
    }
    return found;
}

void arrange_moves(Arrange_State& st, const Arrange_Plan& plan) {
    Display* d = static_cast<Display*>(st.display);
    if (!d) return;
    Quiet_Errors quiet(d);
    for (const Found_Window& f : plan.windows) {
        if (f.maximized) maximized_set(d, (::Window)f.xid, false);
        move_outer(d, f, f.plan);
    }
    XFlush(d);
}

bool arrange_windows_undo(Arrange_State& st) {
    Display* d = static_cast<Display*>(st.display);
    if (!st.undo_held || monotonic_ns() - st.undo_at_ns > arrange_windows_undo_ns || !d)
        return false;
    Quiet_Errors quiet(d);
    for (const Found_Window& f : st.undo) {
        move_outer(d, f, f.outer);
        if (f.maximized) maximized_set(d, (::Window)f.xid, true);
    }
    XFlush(d);
    st.undo.clear();
    st.undo_held = false;
    return true;
}

} // namespace app
