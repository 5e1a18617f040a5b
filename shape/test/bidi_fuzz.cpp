// Fuzz target: the bidi algorithm over any string of classes and code points. The first byte
// picks the direction and default level; then each pair of bytes is a class (low byte mod the
// class count) and, from both bytes, a code point among the brackets, letters and digits. Every
// level must be removed_level exactly for the removed classes and at most 126 for the rest, and
// the visual order must be a permutation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "shape/bidi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bidi::Direction dir = bidi::Direction(data[0] % 3);
    const uint8_t default_level = (data[0] >> 2) & 1;
    const bool with_cps = data[0] & 8;
    // Brackets (some pairing, some not) and characters of each strong kind.
    static const uint32_t cps_pool[] = {'(',    ')',    '[',    ']',    '{',  '}',
                                        0x2329, 0x232A, 0x3008, 0x3009, 'a',  0x5D0,
                                        0x627,  '1',    0x661,  ' ',    0x300};
    std::vector<bidi::Class> classes;
    std::vector<uint32_t> cps;
    for (size_t i = 1; i + 1 < size; i += 2) {
        classes.push_back(bidi::Class(data[i] % bidi::class_count));
        cps.push_back(cps_pool[data[i + 1] % (sizeof cps_pool / sizeof cps_pool[0])]);
    }
    if (!with_cps) cps.clear();
    const size_t n = classes.size();
    std::vector<uint8_t> levels(n), line(n);
    const uint8_t para = bidi::resolve_paragraph(classes, cps, dir, default_level, levels);
    if (para > 1) abort();
    for (size_t i = 0; i < n; ++i) {
        const bidi::Class c = classes[i];
        const bool removed = c == bidi::Class::BN || c == bidi::Class::LRE ||
                             c == bidi::Class::LRO || c == bidi::Class::RLE ||
                             c == bidi::Class::RLO || c == bidi::Class::PDF;
        if (removed != (levels[i] == bidi::removed_level)) abort();
        if (!removed && levels[i] > bidi::max_depth + 1) abort();
    }
    bidi::line_levels(classes, levels, para, line);
    for (size_t i = 0; i < n; ++i)
        if (line[i] == bidi::removed_level) line[i] = i ? line[i - 1] : para;
    std::vector<int32_t> order(n);
    if (!bidi::visual_order(line, order)) abort();
    std::vector<uint8_t> seen(n, 0);
    for (int32_t k : order) {
        if (k < 0 || size_t(k) >= n || seen[size_t(k)]) abort();
        seen[size_t(k)] = 1;
    }
    return 0;
}
