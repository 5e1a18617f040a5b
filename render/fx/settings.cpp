// Parameter value rules (see settings.h).
#include "render/fx/settings.h"

#include <algorithm>
#include <cmath>

namespace fx {

namespace {

// min(max(v, lo), hi): a range whose ends are the wrong way round gives hi.
double clamp_to(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// Halves away from zero.
double round_away(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

float colour_default(const Effect_Param& p) {
    if (p.palette_slot != 0) return (float)p.palette_slot;
    return fixed_colour(p.colour[0], p.colour[1], p.colour[2]);
}

} // namespace

float fixed_colour(float red, float green, float blue) {
    auto byte = [](float c) {
        // NaN is replaced first because clamp would pass it through, and converting it to an
        // integer is undefined.
        double v = c == c ? std::clamp((double)c, 0.0, 1.0) : 0.0;
        return (uint32_t)std::floor(v * 255.0 + 0.5);
    };
    uint32_t rgb = byte(red) << 16 | byte(green) << 8 | byte(blue);
    // Adding 1 keeps black from becoming 0, so the sign alone tells a fixed colour from a slot:
    // black is -1, pure red -16711681.
    return -(float)(rgb + 1); // exact: at most 2^24
}

float param_normalise(const Effect_Param& p, float value) {
    if (p.kind == Param_Kind::Colour) {
        if (value != value) return colour_default(p);
        // The lower bound keeps small negatives negative: -0.3 rounds to 0 and becomes -1, black.
        if (value < 0) return -(float)std::clamp(round_away(-(double)value), 1.0, 16777216.0);
        return (float)std::clamp(round_away(value), 1.0, 10.0);
    }
    const double lo = p.min, hi = p.max;
    double v = value != value ? lo : clamp_to(value, lo, hi);
    // Steps count from the minimum, not from zero. The second clamp catches a last step beyond the
    // end: for 0 to 10 in steps of 4, 10 snaps to 12 and returns to 10.
    if (p.step > 0) v = clamp_to(lo + p.step * round_away((v - lo) / p.step), lo, hi);
    return (float)(round_away(v * 1e6) / 1e6);
}

float param_default(const Effect_Param& p, std::string_view theme) {
    if (p.kind == Param_Kind::Colour) return colour_default(p);
    float v = p.default_value;
    for (const Theme_Default& t : p.theme_defaults)
        if (t.theme == theme) {
            v = t.value;
            break;
        }
    return param_normalise(p, v);
}

} // namespace fx
