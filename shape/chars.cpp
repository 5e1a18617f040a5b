// Character properties from the generated range tables. Covered by shape/test/shape_test.cpp.
#include "shape/chars.h"

#include <span>

#include "shape/char_tables.h"

namespace shape {

namespace {

uint8_t range_value(std::span<const Range_Value> ranges, uint32_t cp) {
    size_t lo = 0, hi = ranges.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (cp < ranges[mid].first) hi = mid;
        else if (cp > ranges[mid].last) lo = mid + 1;
        else return ranges[mid].value;
    }
    return 0;
}

uint8_t mark_searched(uint32_t cp) { return cp < 0x300 ? 0 : range_value(mark_ranges, cp); }

uint8_t ccc_searched(uint32_t cp) { return cp < 0x300 ? 0 : range_value(ccc_ranges, cp); }

Joining joining_searched(uint32_t cp) {
    if (cp < 0x300) return Joining::U;
    if (cp < 0x600) {
        const uint8_t m = mark_searched(cp);
        return m == 1 || m == 3 ? Joining::T : Joining::U;
    }
    return Joining(range_value(joining_ranges, cp));
}

// The three properties of every code point below U+1000 (Latin, Hebrew, Arabic, the Indic
// scripts, Thai) one byte each, filled on first use: the binary searches behind them, several
// per character, were a twelfth of shaping Arabic text.
constexpr uint32_t flat_end = 0x1000;
struct Flat {
    uint8_t mark[flat_end], ccc[flat_end];
    Joining joining[flat_end];
};

const Flat& flat() {
    static const Flat f = [] {
        Flat t;
        for (uint32_t cp = 0; cp < flat_end; ++cp) {
            t.mark[cp] = mark_searched(cp);
            t.ccc[cp] = ccc_searched(cp);
            t.joining[cp] = joining_searched(cp);
        }
        return t;
    }();
    return f;
}

} // namespace

uint8_t mark_category(uint32_t cp) {
    if (cp < 0x300) return 0;
    return cp < flat_end ? flat().mark[cp] : mark_searched(cp);
}

uint8_t combining_class(uint32_t cp) {
    if (cp < 0x300) return 0;
    return cp < flat_end ? flat().ccc[cp] : ccc_searched(cp);
}

Joining joining_type(uint32_t cp) {
    if (cp < 0x300) return Joining::U;
    return cp < flat_end ? flat().joining[cp] : joining_searched(cp);
}

bool is_default_ignorable(uint32_t cp) {
    return cp == 0xAD || cp == 0x34F || cp == 0x61C || (cp >= 0x115F && cp <= 0x1160) ||
           (cp >= 0x17B4 && cp <= 0x17B5) || (cp >= 0x180B && cp <= 0x180F) ||
           (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2060 && cp <= 0x206F) || cp == 0x3164 || (cp >= 0xFE00 && cp <= 0xFE0F) ||
           cp == 0xFEFF || cp == 0xFFA0 || (cp >= 0xFFF0 && cp <= 0xFFF8) ||
           (cp >= 0x1BCA0 && cp <= 0x1BCA3) || (cp >= 0x1D173 && cp <= 0x1D17A) ||
           (cp >= 0xE0000 && cp <= 0xE0FFF);
}

} // namespace shape
