// Comparing a picture the Vulkan back end drew with the CPU renderer's: the largest channel
// difference of two pixels, and whether a pixel of the CPU's picture lies away from every edge.
// Used by render/vk/test/screens_test.cpp and render/vk/test/page_test.cpp.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace vk_test {

inline int largest_difference(uint32_t a, uint32_t b) {
    int d = 0;
    for (int k = 0; k < 32; k += 8)
        d = std::max(d, std::abs((int)((a >> k) & 255) - (int)((b >> k) & 255)));
    return d;
}

// Whether the pixel i of a w x h picture and its eight neighbours lie within 4/255 of one
// another: no shape's or glyph's edge passes through it (gradients, shadows and fades still
// count as away from edges).
inline bool away_from_edges(const std::vector<uint32_t>& px, int64_t w, int64_t h, int64_t i) {
    const int64_t x = i % w, y = i / w;
    if (x < 1 || y < 1 || x >= w - 1 || y >= h - 1) return false;
    for (int64_t dy = -1; dy <= 1; ++dy)
        for (int64_t dx = -1; dx <= 1; ++dx)
            if (largest_difference(px[(size_t)i], px[(size_t)((y + dy) * w + x + dx)]) > 4)
                return false;
    return true;
}

} // namespace vk_test
