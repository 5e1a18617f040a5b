// Putting frames drawn on the CPU into X11 and Wayland windows without a GPU: an XImage shared
// with the X server through MIT-SHM (else sent with XPutImage), or three wl_shm buffers
// committed with frame callbacks. The window-system libraries are opened at run time.
// Entry points: x11_init_threads, x11_connect_ahead, open, close, resize, present_rects, ready,
// pace, band, band_known_free, band_put, band_fill, flush, whole, whole_drop, has_whole.
// Covered by render/test/window_test.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace present {

// Set by the program: where the presenters' counts go when KA_DEBUG_FRAMES=1 (one line each,
// without its line feed). Unset, nowhere.
inline void (*log_line)(const char* line) = nullptr;

enum class Kind : int64_t { X11 = 0, Wayland = 1 };

struct Rect {
    int64_t x0, y0, x1, y1;
};

// Pixels of a rectangle of the window packed in a band: from word `at` of it on, the
// rectangle's width words a row.
struct Piece {
    Rect rect;
    int64_t at;
};

struct X11_Presenter;
struct Wayland_Presenter;

struct Presenter {
    Kind kind = Kind::X11;
    int64_t width = 0, height = 0;
    // Where the whole frame is drawn; null until a resize succeeds, and for a banded presenter.
    uint32_t* pixels = nullptr;
    // A banded presenter (X11) keeps no copy of the whole frame, which the X server holds: it is
    // drawn and shown band_rows rows at a time, in any of band_count bands of width x band_rows
    // words, each holding the pieces of those rows that changed, packed from its start (so a
    // frame that changed little touches few of its pages). Zero when the frame is whole.
    int64_t band_rows = 0, band_count = 0;
    X11_Presenter* x11 = nullptr;
    Wayland_Presenter* wayland = nullptr;
    std::string name; // the presentation mode: "X11 with MIT-SHM", "Wayland with wl_shm", ...
};

// Xlib must be told about threads before its first call in the process (the presenter's
// connection is used on the drawing thread while GLFW uses its own on the main thread).
// Call it before the window system starts; false when libX11 cannot be loaded.
bool x11_init_threads();

// Opens a presenter's connection to the named X display on a thread of its own while the
// program's start goes on (the server's set-up reply and the refresh-rate query are round
// trips the first frame would wait for); the next X11 presenter for that display takes it. Once per
// process; x11_ahead_drop closes it when no presenter took it. Needs a thread-safe Xlib (one
// that made itself so when it was loaded, as libX11 1.8 and later do).
void x11_connect_ahead(const char* display_name);
void x11_ahead_drop();

// A presenter for a window, or null ("the CPU renderer cannot draw into this window"). X11
// takes GLFW's Display and the window id; Wayland the wl_display, the wl_surface and a wake
// procedure for the window system's event loop. Runs on the thread that makes the window.
Presenter* open(Kind kind, void* display, uintptr_t window, void (*wake)());
void close(Presenter* p);

// Makes the buffers for a w x h frame (on the drawing thread); false leaves no pixels. With
// band_rows and bands, an X11 presenter makes that many bands instead of the whole frame.
bool resize(Presenter* p, int64_t w, int64_t h, int64_t band_rows = 0, int64_t bands = 0);
// Shows the given rectangles of the drawn frame.
void present_rects(Presenter* p, const Rect* rects, int64_t count);
// Waits until the window system no longer reads the pixels of the last present_rects: call it
// before drawing into them again. (X11 with shared memory reads them after the call returns.)
void ready(Presenter* p);
// A band's words, once the window system no longer reads them for an earlier band_put; null
// without bands or for a slot out of range.
uint32_t* band(Presenter* p, int64_t slot);
// True when band would not wait for the slot, from what is known without asking the server.
bool band_known_free(const Presenter* p, int64_t slot);
// Queues the pieces, whose pixels are in the slot's band (each within the band's words).
// Shown once flush sends them.
void band_put(Presenter* p, int64_t slot, const Piece* pieces, int64_t count);
// Queues a fill of the rectangle (window coordinates) with one pixel value, as a put of pixels
// that all hold it would show, without pixels: a tile of one colour costs the client no band
// pages and the server no reads. Banded presenters only; shown once flush sends it.
void band_fill(Presenter* p, const Rect& rect, uint32_t pixel);
// Sends what band_put queued.
void flush(Presenter* p);
// Beside bands, a picture of the whole frame to draw into and present with present_rects (made
// at the first call, its pixels those of the last frame drawn into it), once the window system
// no longer reads it; a presenter without bands gives its pixels. Null when it cannot be had.
uint32_t* whole(Presenter* p);
// Gives the whole frame's picture back (a presenter without bands keeps its pixels).
void whole_drop(Presenter* p);
bool has_whole(const Presenter* p);
// Waits as the display wants after a presented batch: X11 one frame interval since the last
// present, Wayland the frame callback (up to 50 ms).
void pace(Presenter* p);
// True when pace would not wait now: X11 one frame interval after the last present; never for
// Wayland, whose frame callback only the drawing thread waits for.
bool pace_free(const Presenter* p);

// Statistics of a Wayland presenter (zeros for X11).
struct Wayland_Stats {
    int64_t committed, waits, dropped, wait_ns, busy_buffers;
};
Wayland_Stats wayland_stats(const Presenter* p);

} // namespace present
