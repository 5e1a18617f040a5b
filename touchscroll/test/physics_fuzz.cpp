// Fuzzes the scroll physics with event streams: each 12 bytes are one event (kind, phase,
// momentum, the delta as a float's bits, the time step) followed by a frame tick. The
// position must stay a number, lie in [0, extent] once at rest, and everything must rest.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "touchscroll/touchscroll.h"

namespace {

double snap_lines(void*, void*, double position, double direction) {
    return direction > 0 ? std::ceil(position / 20) * 20 : std::floor(position / 20) * 20;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    touchscroll::Scroller s;
    s.invert = data[0] & 1;
    s.reduced = s.g.instant = data[0] & 2;
    s.g.fling = data[0] & 4;
    s.snap = data[0] & 8 ? snap_lines : nullptr;
    s.hi = s.g.extent = (double)data[1] * 97;
    s.band_limit = 300;
    double t = 1.0, out = 0;
    for (size_t at = 2; at + 12 <= size; at += 12) {
        touchscroll::Scroll_Event e;
        e.precise = data[at] & 1;
        e.phase = data[at + 1] % 6;
        e.momentum = data[at + 2] % 5;
        float d;
        std::memcpy(&d, data + at + 3, 4);
        e.dy = d;
        uint16_t gap = uint16_t(data[at + 7] | (data[at + 8] << 8));
        t += gap / 10000.0;
        e.t = t;
        touchscroll::feed(s, e, nullptr);
        touchscroll::tick(s, &out, nullptr, t + data[at + 9] / 1000.0);
        if (!std::isfinite(s.g.pos) || !std::isfinite(out)) std::abort();
    }
    bool moving = true;
    for (int f = 0; f < 5000 && moving; ++f)
        moving = touchscroll::tick(s, &out, nullptr, t += 0.016);
    if (moving) std::abort();
    double extent = s.g.extent > 0 ? s.g.extent : 0;
    if (s.g.pos < 0 || s.g.pos > extent || s.band != 0) std::abort();
    return 0;
}
