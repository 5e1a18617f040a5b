// Shared between the X11 and Wayland halves of the presenter. Internal to present/.
#pragma once

#include <cstdint>

#include "kivopdf/present/present.h"

namespace present {

// Sleeps, resuming after interruptions for the time that remains.
void sleep_ns(int64_t ns);

X11_Presenter* x11_open(void* display, uintptr_t window);
void x11_close(X11_Presenter* x);
bool x11_resize(Presenter* p, int64_t w, int64_t h, int64_t band_rows, int64_t bands);
uint32_t* x11_band(Presenter* p, int64_t slot);
bool x11_band_known_free(const Presenter* p, int64_t slot);
void x11_band_put(Presenter* p, int64_t slot, const Piece* pieces, int64_t count);
void x11_band_fill(Presenter* p, const Rect& rect, uint32_t pixel);
void x11_flush(Presenter* p);
uint32_t* x11_whole(Presenter* p);
void x11_whole_drop(Presenter* p);
bool x11_has_whole(const Presenter* p);
void x11_present(Presenter* p, const Rect* rects, int64_t count);
void x11_ready(Presenter* p);
void x11_pace(Presenter* p);
bool x11_pace_free(const Presenter* p);

Wayland_Presenter* wl_open(void* display, uintptr_t surface, void (*wake)());
void wl_close(Wayland_Presenter* w);
bool wl_resize(Presenter* p, int64_t w, int64_t h);
void wl_present(Presenter* p, const Rect* rects, int64_t count);
void wl_pace(Presenter* p);
Wayland_Stats wl_stats(const Wayland_Presenter* w);

} // namespace present
