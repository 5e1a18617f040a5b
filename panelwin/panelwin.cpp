// Panel window placement. Covered by panelwin/test/panelwin_test.cpp.
#include "panelwin/panelwin.h"

#include <algorithm>

namespace panelwin {
namespace {

// The ends are summed in 64 bits, so a span near the int32 limit can't wrap. Spans that lie apart
// give 0 instead of a negative length; otherwise two negative axes would multiply to a positive
// area in fit_to_area.
int64_t overlap_1d(int32_t a, int32_t alen, int32_t b, int32_t blen) {
    int64_t lo = std::max<int64_t>(a, b),
            hi = std::min<int64_t>((int64_t)a + alen, (int64_t)b + blen);
    return std::max<int64_t>(0, hi - lo);
}

std::vector<Rect> usable(const std::vector<Rect>& areas) {
    std::vector<Rect> out;
    for (const Rect& a : areas)
        if (a.width > 0 && a.height > 0) out.push_back(a);
    return out;
}

} // namespace

Rect fit_to_area(const Rect& r, int32_t min_w, int32_t min_h, const std::vector<Rect>& areas) {
    if (areas.empty()) return r;
    size_t best = 0;
    // Starting below zero lets the first area win even when nothing overlaps, and the strict
    // comparison keeps the earlier one on a tie.
    int64_t most = -1;
    for (size_t i = 0; i < areas.size(); i++) {
        const Rect& a = areas[i];
        int64_t o =
            overlap_1d(r.x, r.width, a.x, a.width) * overlap_1d(r.y, r.height, a.y, a.height);
        if (o > most) {
            most = o;
            best = i;
        }
    }
    const Rect& a = areas[best];
    Rect out;
    out.width = std::min(a.width, std::max(r.width, min_w));
    out.height = std::min(a.height, std::max(r.height, min_h));
    // The far limit is applied last. A place at y 1900, 520 high, in an area from 0 to 2100
    // becomes min(1900, 1580) = 1580.
    out.x = std::min(std::max(r.x, a.x), std::max(a.x, a.x + a.width - out.width));
    out.y = std::min(std::max(r.y, a.y), std::max(a.y, a.y + a.height - out.height));
    return out;
}

Rect screens(const Rect& main_window, int32_t want_w, int32_t want_h, int32_t min_w, int32_t min_h,
             const Remembered& remembered, const std::vector<Rect>& all_areas) {
    std::vector<Rect> areas = usable(all_areas);
    const Rect& m = remembered.place;
    if (remembered.valid && m.width > 0 && m.height > 0) {
        if (areas.empty()) return m;
        // One and the same area must show 64 pixels on both axes. On a 1366-wide area, a place at
        // x 1326 shows 40 and is centred afresh.
        for (const Rect& a : areas)
            if (overlap_1d(m.x, m.width, a.x, a.width) >= 64 &&
                overlap_1d(m.y, m.height, a.y, a.height) >= 64)
                return fit_to_area(m, min_w, min_h, areas);
    }
    Rect r;
    r.width = std::max(want_w, min_w);
    r.height = std::max(want_h, min_h);
    r.x = (main_window.width - r.width) / 2 + main_window.x;
    r.y = (main_window.height - r.height) / 2 + main_window.y;
    return fit_to_area(r, min_w, min_h, areas);
}

} // namespace panelwin
