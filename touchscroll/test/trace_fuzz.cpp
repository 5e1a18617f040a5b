// Fuzzes the scroll trace reader: any text reads without a crash, every time and position it
// gives is a number, and phases stay within 0..5.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "touchscroll/trace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    touchscroll::Trace t =
        touchscroll::trace_parse(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const touchscroll::Scroll_Event& e : t.events)
        if (!std::isfinite(e.t) || !std::isfinite(e.dy) || !std::isfinite(e.dx) || e.phase > 5 ||
            e.momentum > 5)
            std::abort();
    for (const touchscroll::Trace_Frame& f : t.frames)
        if (!std::isfinite(f.t) || !std::isfinite(f.shown)) std::abort();
    return 0;
}
