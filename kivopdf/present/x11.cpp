// The X11 half: libX11, libXext (MIT-SHM) and libXrandr opened at run time; an own display
// connection per presenter (used by the drawing thread only); an XImage in System V shared
// memory when the server is local, else in plain memory sent with XPutImage. The shared
// memory is attached through a checked XCB request, so no Xlib error handler is swapped while
// frames are drawn (GLFW swaps it on the main thread).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <thread>
#include <utility>
#include <xcb/xcb.h>

#include "base/clock.h"
#include "kivopdf/present/internal.h"

namespace present {

// The most bands a presenter keeps.
constexpr int max_bands = 8;

// Pictures presented from: one of the whole frame, or bands, each slot_rows rows of the frame's
// width, one after another in one buffer (slot_bytes apart). A band's picture is reshaped for
// each piece put from it (its size and start are only read as a put is sent).
struct Pictures {
    XImage* slots[max_bands] = {};
    int slot_count = 0;
    int64_t slot_rows = 0, slot_bytes = 0;
    bool banded = false;
    XShmSegmentInfo shm{};
    bool uses_shm = false;
    uint32_t* pixels = nullptr; // the buffer of plain pictures
    // By slot, the completions asked for and not yet seen: while one is, the server may still
    // read the slot's pixels.
    int pending[max_bands] = {};
};

struct X11_Presenter {
    Display* display = nullptr;
    Window window = 0;
    Visual* visual = nullptr;
    int depth = 0;
    Window root = 0;
    GC gc = nullptr;
    Pictures made;  // by resize: the whole frame's, or the bands
    Pictures whole; // beside bands, the whole frame's while frames change most of the window
    int64_t frame_ns = 0;
    int64_t last_present = 0;
    int completion = -1; // MIT-SHM's completion event type, -1 without one
    bool unsent = false; // puts since the last flush
    bool foreground_set = false;
    unsigned long foreground = 0; // the graphics context's, for fills
    // For KA_DEBUG_FRAMES: bands put, and the times a band was asked for while the server still
    // read it, with the time that took.
    int64_t band_puts = 0, band_waits = 0, band_wait_ns = 0;
};

namespace {

// Entry points, each looked up by name; null when missing.
struct Lib_X11 {
    Status (*XInitThreads)();
    Display* (*XOpenDisplay)(const char*);
    int (*XCloseDisplay)(Display*);
    char* (*XDisplayString)(Display*);
    Status (*XGetWindowAttributes)(Display*, Window, XWindowAttributes*);
    GC (*XCreateGC)(Display*, Drawable, unsigned long, XGCValues*);
    int (*XFreeGC)(Display*, GC);
    XImage* (*XCreateImage)(Display*, Visual*, unsigned, int, int, char*, unsigned, unsigned, int,
                            int);
    int (*XPutImage)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned, unsigned);
    int (*XSync)(Display*, Bool);
    int (*XFlush)(Display*);
    int (*XFree)(void*);
    XErrorHandler (*XSetErrorHandler)(XErrorHandler);
    int (*XSetForeground)(Display*, GC, unsigned long);
    int (*XFillRectangle)(Display*, Drawable, GC, int, int, unsigned, unsigned);
    Bool (*XCheckTypedEvent)(Display*, int, XEvent*); // optional: without it every present syncs
    int (*XEventsQueued)(Display*, int);              // optional
};
struct Lib_Xext {
    Bool (*XShmQueryExtension)(Display*);
    XImage* (*XShmCreateImage)(Display*, Visual*, unsigned, int, char*, XShmSegmentInfo*, unsigned,
                               unsigned);
    Bool (*XShmDetach)(Display*, XShmSegmentInfo*);
    Bool (*XShmPutImage)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned, unsigned,
                         Bool);
    int (*XShmGetEventBase)(Display*); // optional, as XCheckTypedEvent
};
struct Lib_Xrandr {
    XRRScreenConfiguration* (*XRRGetScreenInfo)(Display*, Window);
    short (*XRRConfigCurrentRate)(XRRScreenConfiguration*);
    void (*XRRFreeScreenConfigInfo)(XRRScreenConfiguration*);
};
// The checked MIT-SHM attach.
struct Lib_Xcb {
    xcb_connection_t* (*XGetXCBConnection)(Display*);
    uint32_t (*xcb_generate_id)(xcb_connection_t*);
    xcb_generic_error_t* (*xcb_request_check)(xcb_connection_t*, xcb_void_cookie_t);
    xcb_void_cookie_t (*xcb_shm_attach_checked)(xcb_connection_t*, uint32_t, uint32_t, uint8_t);
};

enum class Load : uint8_t { Not_Tried, Loaded, Failed };

void* open_lib(const char* versioned, const char* plain) {
    void* h = dlopen(versioned, RTLD_NOW | RTLD_LOCAL);
    if (!h && plain) h = dlopen(plain, RTLD_NOW | RTLD_LOCAL);
    return h;
}

template <class F>
void sym(void* lib, F& field, const char* name) {
    field = reinterpret_cast<F>(dlsym(lib, name));
}

std::mutex g_load_lock;
Lib_X11 X{};
Lib_Xext Xext{};
Lib_Xrandr Xrr{};
Lib_Xcb Xcb{};
Load x11_state = Load::Not_Tried, xext_state = Load::Not_Tried, xrr_state = Load::Not_Tried,
     xcb_state = Load::Not_Tried;

bool load_x11() {
    std::lock_guard hold(g_load_lock);
    if (x11_state == Load::Not_Tried) {
        x11_state = Load::Failed;
        if (void* l = open_lib("libX11.so.6", "libX11.so")) {
            sym(l, X.XInitThreads, "XInitThreads");
            sym(l, X.XOpenDisplay, "XOpenDisplay");
            sym(l, X.XCloseDisplay, "XCloseDisplay");
            sym(l, X.XDisplayString, "XDisplayString");
            sym(l, X.XGetWindowAttributes, "XGetWindowAttributes");
            sym(l, X.XCreateGC, "XCreateGC");
            sym(l, X.XFreeGC, "XFreeGC");
            sym(l, X.XCreateImage, "XCreateImage");
            sym(l, X.XPutImage, "XPutImage");
            sym(l, X.XSync, "XSync");
            sym(l, X.XFlush, "XFlush");
            sym(l, X.XFree, "XFree");
            sym(l, X.XSetErrorHandler, "XSetErrorHandler");
            sym(l, X.XSetForeground, "XSetForeground");
            sym(l, X.XFillRectangle, "XFillRectangle");
            sym(l, X.XCheckTypedEvent, "XCheckTypedEvent");
            sym(l, X.XEventsQueued, "XEventsQueued");
            if (X.XOpenDisplay && X.XCloseDisplay && X.XDisplayString && X.XGetWindowAttributes &&
                X.XCreateGC && X.XFreeGC && X.XCreateImage && X.XPutImage && X.XSync && X.XFlush &&
                X.XFree && X.XSetErrorHandler && X.XSetForeground && X.XFillRectangle)
                x11_state = Load::Loaded;
        }
    }
    return x11_state == Load::Loaded;
}

bool load_xext() {
    std::lock_guard hold(g_load_lock);
    if (xext_state == Load::Not_Tried) {
        xext_state = Load::Failed;
        if (void* l = open_lib("libXext.so.6", "libXext.so")) {
            sym(l, Xext.XShmQueryExtension, "XShmQueryExtension");
            sym(l, Xext.XShmCreateImage, "XShmCreateImage");
            sym(l, Xext.XShmDetach, "XShmDetach");
            sym(l, Xext.XShmPutImage, "XShmPutImage");
            sym(l, Xext.XShmGetEventBase, "XShmGetEventBase");
            if (Xext.XShmQueryExtension && Xext.XShmCreateImage && Xext.XShmDetach &&
                Xext.XShmPutImage)
                xext_state = Load::Loaded;
        }
    }
    if (xcb_state == Load::Not_Tried) {
        xcb_state = Load::Failed;
        void* l1 = open_lib("libX11-xcb.so.1", "libX11-xcb.so");
        void* l2 = open_lib("libxcb.so.1", "libxcb.so");
        void* l3 = open_lib("libxcb-shm.so.0", "libxcb-shm.so");
        if (l1 && l2 && l3) {
            sym(l1, Xcb.XGetXCBConnection, "XGetXCBConnection");
            sym(l2, Xcb.xcb_generate_id, "xcb_generate_id");
            sym(l2, Xcb.xcb_request_check, "xcb_request_check");
            sym(l3, Xcb.xcb_shm_attach_checked, "xcb_shm_attach_checked");
            if (Xcb.XGetXCBConnection && Xcb.xcb_generate_id && Xcb.xcb_request_check &&
                Xcb.xcb_shm_attach_checked)
                xcb_state = Load::Loaded;
        }
    }
    return xext_state == Load::Loaded && xcb_state == Load::Loaded;
}

bool load_xrandr() {
    std::lock_guard hold(g_load_lock);
    if (xrr_state == Load::Not_Tried) {
        xrr_state = Load::Failed;
        if (void* l = open_lib("libXrandr.so.2", "libXrandr.so")) {
            sym(l, Xrr.XRRGetScreenInfo, "XRRGetScreenInfo");
            sym(l, Xrr.XRRConfigCurrentRate, "XRRConfigCurrentRate");
            sym(l, Xrr.XRRFreeScreenConfigInfo, "XRRFreeScreenConfigInfo");
            if (Xrr.XRRGetScreenInfo && Xrr.XRRConfigCurrentRate && Xrr.XRRFreeScreenConfigInfo)
                xrr_state = Load::Loaded;
        }
    }
    return xrr_state == Load::Loaded;
}

// Connections that belong to presenters: errors about vanished windows on them are ignored.
constexpr int max_connections = 16;
std::atomic<Display*> g_connections[max_connections];
std::mutex g_handler_lock;
bool g_handler_installed = false;
XErrorHandler g_previous = nullptr;

int x_error_ignore(Display* d, XErrorEvent* e) {
    bool ours = false;
    for (auto& c : g_connections) ours |= c.load() == d;
    if (ours && (e->error_code == BadDrawable || e->error_code == BadWindow)) return 0;
    if (g_previous) return g_previous(d, e);
    return 0;
}

// Refresh rates outside this range are not believed; the interval stays at about 60 Hz.
constexpr int64_t default_frame_ns = 16000000;
constexpr short min_rate = 24, max_rate = 360;

// The frame interval of the screen whose root is given.
int64_t frame_ns_of(Display* d, Window root) {
    int64_t ns = default_frame_ns;
    if (load_xrandr()) {
        if (XRRScreenConfiguration* sc = Xrr.XRRGetScreenInfo(d, root)) {
            short rate = Xrr.XRRConfigCurrentRate(sc);
            if (rate >= min_rate && rate <= max_rate) ns = 1000000000 / rate;
            Xrr.XRRFreeScreenConfigInfo(sc);
        }
    }
    return ns;
}

// The connection opened ahead for the first presenter. The thread writes display and
// frame_ns, then done, under the lock. Never freed: the thread is detached and may outlive
// everything else at exit.
struct Ahead {
    std::mutex lock;
    std::condition_variable finished;
    bool asked = false, done = false;
    std::string name;
    Display* display = nullptr;
    int64_t frame_ns = 0;
};
Ahead* g_ahead = nullptr; // made once, under g_load_lock

// The connection opened ahead when it is one to the display named, else null (one to another
// display is closed). Waits for the thread while it still opens it.
Display* ahead_take(const char* name, int64_t* frame_ns) {
    *frame_ns = 0;
    Ahead* a;
    {
        std::lock_guard hold(g_load_lock);
        a = g_ahead;
    }
    if (!a) return nullptr;
    std::unique_lock hold(a->lock);
    if (!a->asked) return nullptr;
    a->finished.wait(hold, [a] { return a->done; });
    Display* d = std::exchange(a->display, nullptr);
    if (d && (!name || a->name != name)) {
        X.XCloseDisplay(d);
        d = nullptr;
    }
    if (d) *frame_ns = a->frame_ns;
    return d;
}

void drop_picture(X11_Presenter* x, Pictures& pc) {
    if (pc.slot_count > 0 && pc.uses_shm) {
        Xext.XShmDetach(x->display, &pc.shm);
        X.XSync(x->display, False);
        shmdt(pc.shm.shmaddr);
    }
    for (int i = 0; i < pc.slot_count; ++i) {
        pc.slots[i]->data = nullptr; // the pixels are not the image's to free
        X.XFree(pc.slots[i]);
    }
    std::free(pc.pixels);
    pc = Pictures{};
}

// A picture of w x rows over the given pixels, or null when the server's format is not 32 bits
// a pixel without row padding.
XImage* picture_for(X11_Presenter* x, Pictures& pc, int64_t w, int64_t rows, char* data) {
    XImage* img = pc.uses_shm
                      ? Xext.XShmCreateImage(x->display, x->visual, (unsigned)x->depth, ZPixmap,
                                             nullptr, &pc.shm, (unsigned)w, (unsigned)rows)
                      : X.XCreateImage(x->display, x->visual, (unsigned)x->depth, ZPixmap, 0,
                                       nullptr, (unsigned)w, (unsigned)rows, 32, 0);
    if (!img) return nullptr;
    if (img->bits_per_pixel != 32 || img->bytes_per_line != w * 4) {
        X.XFree(img);
        return nullptr;
    }
    img->data = data;
    return img;
}

// The slots' pictures of w x h over the buffer at base; false frees those made.
bool slots_make(X11_Presenter* x, Pictures& pc, int64_t w, int64_t h, char* base) {
    for (int i = 0; i < pc.slot_count; ++i) {
        pc.slots[i] = picture_for(x, pc, w, h, base + i * pc.slot_bytes);
        if (!pc.slots[i]) {
            for (int k = 0; k < i; ++k) {
                pc.slots[k]->data = nullptr;
                X.XFree(pc.slots[k]);
                pc.slots[k] = nullptr;
            }
            return false;
        }
    }
    return true;
}

bool shm_allowed(Display* d) {
    const char* env = std::getenv("KA_PRESENT_SHM");
    if (env && std::strcmp(env, "0") == 0) return false;
    if (!load_xext()) return false;
    const char* name = X.XDisplayString(d);
    if (!name || !*name) return false;
    // Only a local server can map our segment.
    if (name[0] != ':' && std::strncmp(name, "unix:", 5) != 0) return false;
    return Xext.XShmQueryExtension(d);
}

// The slots in one System V segment that the server maps too.
bool shm_slots(X11_Presenter* x, Pictures& pc, int64_t w, int64_t h) {
    pc.shm = XShmSegmentInfo{};
    int id = shmget(IPC_PRIVATE, (size_t)(pc.slot_bytes * pc.slot_count), IPC_CREAT | 0600);
    if (id < 0) return false;
    void* addr = shmat(id, nullptr, 0);
    if (addr == (void*)-1) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    pc.shm.shmid = id;
    pc.shm.shmaddr = static_cast<char*>(addr);
    pc.shm.readOnly = False;
    pc.uses_shm = true;
    xcb_generic_error_t* err = nullptr;
    bool made = slots_make(x, pc, w, h, pc.shm.shmaddr);
    if (made) {
        xcb_connection_t* c = Xcb.XGetXCBConnection(x->display);
        pc.shm.shmseg = Xcb.xcb_generate_id(c);
        err = Xcb.xcb_request_check(
            c, Xcb.xcb_shm_attach_checked(c, (uint32_t)pc.shm.shmseg, (uint32_t)id, 0));
    }
    // Marked for removal now: it goes away with the last detach, even if we crash.
    shmctl(id, IPC_RMID, nullptr);
    if (!made || err) {
        std::free(err);
        if (made)
            for (int i = 0; i < pc.slot_count; ++i) {
                pc.slots[i]->data = nullptr;
                X.XFree(pc.slots[i]);
                pc.slots[i] = nullptr;
            }
        shmdt(addr);
        pc.uses_shm = false;
        return false;
    }
    x->completion = Xext.XShmGetEventBase && X.XCheckTypedEvent
                        ? Xext.XShmGetEventBase(x->display) + ShmCompletion
                        : -1;
    return true;
}

// Pictures of w x rows in `count` slots, shared with the server where it can be; false leaves
// none.
bool pictures_make(X11_Presenter* x, Pictures& pc, int64_t w, int64_t rows, int count,
                   bool banded = false) {
    pc = Pictures{};
    pc.slot_count = count;
    pc.slot_rows = rows;
    pc.banded = banded;
    pc.slot_bytes = w * 4 * rows;
    if (shm_allowed(x->display) && shm_slots(x, pc, w, rows)) return true;
    pc.pixels = static_cast<uint32_t*>(std::calloc((size_t)(pc.slot_bytes * count), 1));
    if (pc.pixels && slots_make(x, pc, w, rows, reinterpret_cast<char*>(pc.pixels))) return true;
    std::free(pc.pixels);
    pc = Pictures{};
    return false;
}

// Counts a completion seen against the slot it names. One of a segment dropped since is passed
// over: counted against another's slots, it would free a band the server still reads.
void completion_seen(X11_Presenter* x, const XEvent& e) {
    const auto& c = reinterpret_cast<const XShmCompletionEvent&>(e);
    for (Pictures* pc : {&x->made, &x->whole}) {
        if (pc->slot_count == 0 || !pc->uses_shm || c.shmseg != pc->shm.shmseg) continue;
        const int64_t slot = (int64_t)c.offset / pc->slot_bytes;
        if (slot >= 0 && slot < pc->slot_count && pc->pending[slot] > 0) --pc->pending[slot];
    }
}

bool busy(const Pictures& pc, int slot) {
    if (slot >= 0) return pc.pending[slot] > 0;
    for (int i = 0; i < pc.slot_count; ++i)
        if (pc.pending[i] > 0) return true;
    return false;
}

void slot_wait_busy(X11_Presenter* x, Pictures& pc, int slot) {
    while (busy(pc, slot)) {
        // Usually the event is in by the next frame. A put the server refused (the window
        // gone) sends none: a round trip then says the server is done with every picture.
        XEvent e;
        if (X.XCheckTypedEvent(x->display, x->completion, &e)) {
            completion_seen(x, e);
            continue;
        }
        X.XSync(x->display, False);
        while (X.XCheckTypedEvent(x->display, x->completion, &e)) {}
        for (int& n : x->made.pending) n = 0;
        for (int& n : x->whole.pending) n = 0;
        return;
    }
    // The other completions read with it are counted now, without asking the connection
    // again: the next frame then knows the other half free and waits for nothing.
    XEvent e;
    while (X.XEventsQueued && X.XEventsQueued(x->display, QueuedAlready) > 0 &&
           X.XCheckTypedEvent(x->display, x->completion, &e))
        completion_seen(x, e);
}

// Waits until the server no longer reads the slot's pixels (every slot's, with -1).
void slot_wait(X11_Presenter* x, Pictures& pc, int slot) {
    if (pc.banded && busy(pc, slot)) {
        const int64_t start = base::monotonic_ns();
        slot_wait_busy(x, pc, slot);
        ++x->band_waits;
        x->band_wait_ns += base::monotonic_ns() - start;
        return;
    }
    slot_wait_busy(x, pc, slot);
}

// Where the slot's words start (its picture's start moves with the pieces put).
char* slot_base(const Pictures& pc, int slot) {
    return (pc.uses_shm ? pc.shm.shmaddr : reinterpret_cast<char*>(pc.pixels)) +
           slot * pc.slot_bytes;
}

// One put of the picture's part; `last` asks for the completion event.
void put_one(X11_Presenter* x, const Pictures& pc, XImage* img, int64_t sx, int64_t sy, int64_t dx,
             int64_t dy, int64_t w, int64_t h, bool last) {
    if (pc.uses_shm)
        Xext.XShmPutImage(x->display, x->window, x->gc, img, (int)sx, (int)sy, (int)dx, (int)dy,
                          (unsigned)w, (unsigned)h, last && x->completion >= 0 ? True : False);
    else
        X.XPutImage(x->display, x->window, x->gc, img, (int)sx, (int)sy, (int)dx, (int)dy,
                    (unsigned)w, (unsigned)h);
}

// Puts the parts of the rectangles within the slot's rows, which show rows y0 on; the last put
// asks for a completion when the server reads the slot after the request is sent.
void slot_put(X11_Presenter* x, Pictures& pc, int slot, int64_t y0, const Rect* rects,
              int64_t count) {
    XImage* img = pc.slots[slot];
    const int64_t y1 = y0 + pc.slot_rows;
    int64_t last = -1;
    for (int64_t i = 0; i < count; ++i)
        if (rects[i].x1 > rects[i].x0 && std::min(rects[i].y1, y1) > std::max(rects[i].y0, y0))
            last = i;
    for (int64_t i = 0; i <= last; ++i) {
        const Rect& r = rects[i];
        const int64_t top = std::max(r.y0, y0), w = r.x1 - r.x0, h = std::min(r.y1, y1) - top;
        if (w <= 0 || h <= 0) continue;
        put_one(x, pc, img, r.x0, top - y0, r.x0, top, w, h, i == last);
    }
    if (last < 0) return;
    x->unsent = true;
    if (pc.uses_shm && x->completion >= 0) ++pc.pending[slot];
}

// Puts the pieces packed in the band, each through the band's picture reshaped to the piece
// (Xlib reads the picture's size, row length and start only while it sends the request). A
// piece that does not lie within the band's words is passed over.
void pieces_put(X11_Presenter* x, Pictures& pc, int slot, const Piece* pieces, int64_t count) {
    XImage* img = pc.slots[slot];
    char* base = slot_base(pc, slot);
    const int64_t words = pc.slot_bytes / 4;
    auto usable = [&](const Piece& q) {
        const int64_t w = q.rect.x1 - q.rect.x0, h = q.rect.y1 - q.rect.y0;
        return w > 0 && h > 0 && q.at >= 0 && q.at <= words && w * h <= words - q.at;
    };
    int64_t last = -1;
    for (int64_t i = 0; i < count; ++i)
        if (usable(pieces[i])) last = i;
    for (int64_t i = 0; i <= last; ++i) {
        const Piece& q = pieces[i];
        if (!usable(q)) continue;
        const int64_t w = q.rect.x1 - q.rect.x0, h = q.rect.y1 - q.rect.y0;
        img->width = (int)w;
        img->height = (int)h;
        img->bytes_per_line = (int)(w * 4);
        img->data = base + q.at * 4;
        put_one(x, pc, img, 0, 0, q.rect.x0, q.rect.y0, w, h, i == last);
    }
    if (last < 0) return;
    x->unsent = true;
    ++x->band_puts;
    if (pc.uses_shm && x->completion >= 0) ++pc.pending[slot];
}

// Without completion events the shared pixels are safe to draw into again only once the
// server has answered.
bool sync_each_flush(const X11_Presenter* x) {
    return x->completion < 0 && (x->made.uses_shm || x->whole.uses_shm);
}

} // namespace

bool x11_init_threads() {
    if (!load_x11() || !X.XInitThreads) return false;
    return X.XInitThreads() != 0;
}

void x11_connect_ahead(const char* display_name) {
    if (!display_name || !*display_name || !load_x11()) return;
    Ahead* a;
    {
        std::lock_guard hold(g_load_lock);
        if (!g_ahead) g_ahead = new (std::nothrow) Ahead;
        a = g_ahead;
    }
    if (!a) return;
    std::lock_guard hold(a->lock);
    if (a->asked) return;
    a->name = display_name;
    auto body = [a] {
        pthread_setname_np(pthread_self(), "present ahead");
        std::string name;
        {
            std::lock_guard h(a->lock);
            name = a->name;
        }
        Display* d = X.XOpenDisplay(name.c_str());
        int64_t ns = 0;
        if (d) {
            ns = frame_ns_of(d, DefaultRootWindow(d));
            // The shared-memory check's libraries and extension query, which the first
            // frame's picture would make.
            if (load_xext()) (void)Xext.XShmQueryExtension(d);
        }
        std::lock_guard h(a->lock);
        a->display = d;
        a->frame_ns = ns;
        a->done = true;
        a->finished.notify_all();
    };
    try {
        std::thread(body).detach();
        a->asked = true;
    } catch (...) {} // no thread: the presenter opens its own connection
}

void x11_ahead_drop() {
    int64_t ignored = 0;
    if (Display* d = ahead_take(nullptr, &ignored)) X.XCloseDisplay(d);
}

X11_Presenter* x11_open(void* display, uintptr_t window) {
    if (!load_x11() || !display || !window) return nullptr;
    auto* x = new (std::nothrow) X11_Presenter;
    if (!x) return nullptr;
    const char* name = X.XDisplayString(static_cast<Display*>(display));
    int64_t ahead_frame_ns = 0;
    x->display = ahead_take(name, &ahead_frame_ns);
    if (!x->display) {
        ahead_frame_ns = 0;
        x->display = X.XOpenDisplay(name);
    }
    if (!x->display) {
        delete x;
        return nullptr;
    }
    x->window = (Window)window;
    {
        std::lock_guard hold(g_handler_lock);
        for (auto& c : g_connections) {
            Display* none = nullptr;
            if (c.compare_exchange_strong(none, x->display)) break;
        }
        if (!g_handler_installed) {
            XErrorHandler old = X.XSetErrorHandler(x_error_ignore);
            if (old != x_error_ignore) g_previous = old;
            g_handler_installed = true;
        }
    }
    XWindowAttributes attrs{};
    if (!X.XGetWindowAttributes(x->display, x->window, &attrs)) {
        x11_close(x);
        return nullptr;
    }
    x->visual = attrs.visual;
    x->depth = attrs.depth;
    x->root = attrs.root;
    x->gc = X.XCreateGC(x->display, x->window, 0, nullptr);
    if (!x->gc) {
        x11_close(x);
        return nullptr;
    }
    // The connection opened ahead asked its first screen; a window on another one asks again.
    x->frame_ns = ahead_frame_ns > 0 && x->root == DefaultRootWindow(x->display)
                      ? ahead_frame_ns
                      : frame_ns_of(x->display, x->root);
    return x;
}

void x11_close(X11_Presenter* x) {
    const char* debug = std::getenv("KA_DEBUG_FRAMES");
    if (debug && std::strcmp(debug, "1") == 0 && x->band_puts > 0 && log_line) {
        char line[256];
        std::snprintf(line, sizeof line,
                      "present (X11): %lld bands put, %lld waited %.1f ms in all for the server",
                      (long long)x->band_puts, (long long)x->band_waits, x->band_wait_ns / 1e6);
        log_line(line);
    }
    drop_picture(x, x->whole);
    drop_picture(x, x->made);
    if (x->gc) X.XFreeGC(x->display, x->gc);
    if (x->display) {
        X.XSync(x->display, False);
        std::lock_guard hold(g_handler_lock);
        bool empty = true;
        for (auto& c : g_connections) {
            Display* mine = x->display;
            c.compare_exchange_strong(mine, nullptr);
            empty &= c.load() == nullptr;
        }
        if (empty && g_handler_installed) {
            XErrorHandler now = X.XSetErrorHandler(g_previous);
            // Someone replaced ours meanwhile: theirs stays.
            if (now != x_error_ignore) X.XSetErrorHandler(now);
            g_handler_installed = false;
            g_previous = nullptr;
        }
        X.XCloseDisplay(x->display);
    }
    delete x;
}

bool x11_resize(Presenter* p, int64_t w, int64_t h, int64_t band_rows, int64_t bands) {
    X11_Presenter* x = p->x11;
    drop_picture(x, x->whole);
    drop_picture(x, x->made);
    x->unsent = false;
    if (w < 1 || h < 1) return false;
    const bool banded = band_rows > 0 && bands > 0 && bands <= max_bands;
    if (!pictures_make(x, x->made, w, banded ? band_rows : h, banded ? (int)bands : 1, banded))
        return false;
    if (banded) {
        p->band_rows = band_rows;
        p->band_count = bands;
    } else {
        p->pixels = reinterpret_cast<uint32_t*>(x->made.slots[0]->data);
    }
    p->name = x->made.uses_shm ? "X11 with MIT-SHM" : "X11 with XPutImage";
    return true;
}

void x11_present(Presenter* p, const Rect* rects, int64_t count) {
    X11_Presenter* x = p->x11;
    // With shared memory the server reads the pixels after the request is sent, so they must
    // not be drawn into again before it has. The last put asks for a completion event, which
    // x11_ready looks for before the next frame draws: a round trip (XSync) after every present
    // held the frame's thread for as long again as drawing an echo took.
    Pictures& pc = p->band_count > 0 ? x->whole : x->made;
    if (pc.slot_count != 1) return;
    slot_put(x, pc, 0, 0, rects, count);
    x11_flush(p);
}

void x11_ready(Presenter* p) {
    X11_Presenter* x = p->x11;
    slot_wait(x, x->made, -1);
    slot_wait(x, x->whole, -1);
}

uint32_t* x11_whole(Presenter* p) {
    X11_Presenter* x = p->x11;
    if (p->band_count == 0) return p->pixels;
    if (x->whole.slot_count == 0 && !pictures_make(x, x->whole, p->width, p->height, 1))
        return nullptr;
    slot_wait(x, x->whole, 0);
    return reinterpret_cast<uint32_t*>(x->whole.slots[0]->data);
}

void x11_whole_drop(Presenter* p) {
    X11_Presenter* x = p->x11;
    if (p->band_count > 0) drop_picture(x, x->whole);
}

bool x11_has_whole(const Presenter* p) { return p->x11->whole.slot_count > 0; }

uint32_t* x11_band(Presenter* p, int64_t slot) {
    X11_Presenter* x = p->x11;
    if (p->band_count == 0 || slot < 0 || slot >= x->made.slot_count) return nullptr;
    slot_wait(x, x->made, (int)slot);
    return reinterpret_cast<uint32_t*>(slot_base(x->made, (int)slot));
}

bool x11_band_known_free(const Presenter* p, int64_t slot) {
    const X11_Presenter* x = p->x11;
    return p->band_count > 0 && slot >= 0 && slot < x->made.slot_count &&
           x->made.pending[slot] == 0;
}

void x11_band_put(Presenter* p, int64_t slot, const Piece* pieces, int64_t count) {
    X11_Presenter* x = p->x11;
    if (p->band_count > 0 && slot >= 0 && slot < x->made.slot_count)
        pieces_put(x, x->made, (int)slot, pieces, count);
}

void x11_band_fill(Presenter* p, const Rect& r, uint32_t pixel) {
    X11_Presenter* x = p->x11;
    if (!x->foreground_set || x->foreground != pixel) {
        X.XSetForeground(x->display, x->gc, pixel);
        x->foreground = pixel;
        x->foreground_set = true;
    }
    X.XFillRectangle(x->display, x->window, x->gc, (int)r.x0, (int)r.y0, (unsigned)(r.x1 - r.x0),
                     (unsigned)(r.y1 - r.y0));
    x->unsent = true;
}

void x11_flush(Presenter* p) {
    X11_Presenter* x = p->x11;
    if (!x->unsent) return;
    x->unsent = false;
    if (sync_each_flush(x)) X.XSync(x->display, False);
    else X.XFlush(x->display);
}

bool x11_pace_free(const Presenter* p) {
    const X11_Presenter* x = p->x11;
    return base::monotonic_ns() - x->last_present >= x->frame_ns;
}

void x11_pace(Presenter* p) {
    X11_Presenter* x = p->x11;
    int64_t since = base::monotonic_ns() - x->last_present;
    if (since < x->frame_ns) sleep_ns(x->frame_ns - since);
    x->last_present = base::monotonic_ns();
}

} // namespace present
