// Presenter records: opening and closing by kind, and the per-frame calls handed to the half.
#include <cerrno>
#include <ctime>
#include <new>

#include "kivopdf/present/internal.h"

namespace present {

// Dispatches each presenter call on the record's kind to the X11 or Wayland half, which keeps its
// own state behind the record's x11 or wayland pointer. A record comes from open with no pixels or
// bands; resize must succeed before there is anything to draw into, and close ends both. Calls
// that exist for one half only do nothing, or answer null or false, for the other, so a caller can
// make them without checking the kind.
void sleep_ns(int64_t ns) {
    if (ns <= 0) return;
    // Split because nanosleep refuses a nanosecond part of a billion or more: 1,500,000,000
    // becomes 1 s and 500,000,000 ns.
    timespec req{(time_t)(ns / 1000000000), (long)(ns % 1000000000)}, rem;
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

Presenter* open(Kind kind, void* display, uintptr_t window, void (*wake)()) {
    auto* p = new (std::nothrow) Presenter;
    if (!p) return nullptr;
    p->kind = kind;
    if (kind == Kind::Wayland) {
        p->wayland = wl_open(display, window, wake);
        p->name = "Wayland with wl_shm";
    } else {
        p->x11 = x11_open(display, window);
        p->name = "X11";
    }
    // A half that failed to open left its pointer null, so no record is ever returned without a
    // working half.
    if (!p->x11 && !p->wayland) {
        delete p;
        return nullptr;
    }
    return p;
}

void close(Presenter* p) {
    if (!p) return;
    if (p->x11) x11_close(p->x11);
    if (p->wayland) wl_close(p->wayland);
    delete p;
}

bool resize(Presenter* p, int64_t w, int64_t h, int64_t band_rows, int64_t bands) {
    // Cleared before the half runs, since it may fill in pixels or bands itself; the failure
    // branch clears them again in case it stopped partway.
    p->width = p->height = 0;
    p->pixels = nullptr;
    p->band_rows = p->band_count = 0;
    bool ok = p->kind == Kind::Wayland ? wl_resize(p, w, h) : x11_resize(p, w, h, band_rows, bands);
    if (ok) {
        p->width = w;
        p->height = h;
    } else {
        p->pixels = nullptr;
        p->band_rows = p->band_count = 0;
    }
    return ok;
}

uint32_t* band(Presenter* p, int64_t slot) {
    return p->kind == Kind::X11 && p->band_count > 0 ? x11_band(p, slot) : nullptr;
}

bool band_known_free(const Presenter* p, int64_t slot) {
    return p->kind == Kind::X11 && p->band_count > 0 && x11_band_known_free(p, slot);
}

void band_put(Presenter* p, int64_t slot, const Piece* pieces, int64_t count) {
    if (p->kind == Kind::X11 && p->band_count > 0 && count > 0)
        x11_band_put(p, slot, pieces, count);
}

void band_fill(Presenter* p, const Rect& rect, uint32_t pixel) {
    // Edges x1 and y1 are exclusive, so a rectangle with x0 = x1 = 5 is empty and is not queued.
    if (p->kind == Kind::X11 && p->band_count > 0 && rect.x1 > rect.x0 && rect.y1 > rect.y0)
        x11_band_fill(p, rect, pixel);
}

void flush(Presenter* p) {
    if (p->kind == Kind::X11) x11_flush(p);
}

uint32_t* whole(Presenter* p) { return p->kind == Kind::X11 ? x11_whole(p) : p->pixels; }

void whole_drop(Presenter* p) {
    if (p->kind == Kind::X11) x11_whole_drop(p);
}

bool has_whole(const Presenter* p) { return p->kind == Kind::X11 && x11_has_whole(p); }

void present_rects(Presenter* p, const Rect* rects, int64_t count) {
    if (count < 1) return;
    if (p->kind == Kind::Wayland) wl_present(p, rects, count);
    else x11_present(p, rects, count);
}

void ready(Presenter* p) {
    if (p->kind == Kind::X11) x11_ready(p);
}

void pace(Presenter* p) {
    if (p->kind == Kind::Wayland) wl_pace(p);
    else x11_pace(p);
}

bool pace_free(const Presenter* p) { return p->kind == Kind::X11 && x11_pace_free(p); }

Wayland_Stats wayland_stats(const Presenter* p) {
    return p && p->wayland ? wl_stats(p->wayland) : Wayland_Stats{};
}

} // namespace present
