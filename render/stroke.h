// Polyline stroking into a triangle list, for the UI's lines (the CPU renderer's stroker
// contract: three points per triangle). Entry point: tri. Covered by
// render/test/ui_shapes_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "render/ui_draw.h"

namespace render {

struct Stroke_Style {
    float width;
    uint8_t cap;  // 0 butt, 1 round, 2 square (ends extended by half the width)
    uint8_t join; // 0 miter up to the limit, 1 round, 2 bevel
    float miter_limit;
    float tolerance; // largest gap between a round part and its true curve
};

// Appends the triangles of the stroke of `points` to `out`. An open line of n points has
// n − 1 segments, a closed one n; segments shorter than 1e-12 add nothing.
void tri(std::span<const Vec2> points, bool closed, const Stroke_Style& style,
         std::vector<Vec2>& out);

} // namespace render
