// Polylines stroked into triangles (three points each) with caps and joins, for the UI's
// lines; the CPU renderer merges the one-colour triangles back into outlines.
// Entry points: stroke_polyline, tri, stroke_fan. Covered by render/ui/test/ui_shapes_test.cpp.
#pragma once

#include <cstdint>

#include "base/mem.h"
#include "render/ui/ui_draw.h"

namespace render {

enum class Line_Cap : uint8_t { Butt = 0, Round = 1, Square = 2 };
enum class Line_Join : uint8_t { Miter = 0, Round = 1, Bevel = 2 };

struct Stroke_Style {
    float width;       // full width; half of it is used throughout
    uint8_t cap;       // Line_Cap
    uint8_t join;      // Line_Join
    uint8_t spare;     // not read
    float miter_limit; // largest tip distance over half the width
    float tolerance;   // largest gap between an arc and its chords
};

// Fans take at most this many steps, whatever the radius and tolerance.
inline constexpr int stroke_max_fan_steps = 64;

// Appends the stroke's triangles to out. An open line of n points has n - 1 segments, a closed
// one n; a single point (or two equal ones) is a dot for round and square caps.
void stroke_polyline(const Vec2* points, int64_t count, bool closed, const Stroke_Style& style,
                     base::Array<Vec2>& out);
// One triangle a, b, c.
void tri(base::Array<Vec2>& out, Vec2 a, Vec2 b, Vec2 c);
// Triangles around centre from centre + from to centre + to along a circle of the radius;
// direction 0 takes the shorter way, > 0 counter-clockwise (increasing angle), < 0 clockwise.
void stroke_fan(base::Array<Vec2>& out, Vec2 centre, Vec2 from, Vec2 to, float radius,
                float tolerance, int direction);

} // namespace render
