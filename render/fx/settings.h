// The rules of effect parameter values: a value brought into its parameter's range and step (or
// to a palette slot or fixed colour), a parameter's default for a colour theme, and the encoding
// of a fixed colour as one float, −(0xRRGGBB + 1).
// Entry points: param_normalise, param_default, fixed_colour. Covered by
// render/fx/test/registry_test.cpp.
#pragma once

#include <string_view>

#include "render/fx/registry.h"

namespace fx {

// Colour: a NaN becomes the parameter's own default colour, a negative value a fixed colour
// (magnitude rounded and clamped to 1..16777216), any other a palette slot (rounded, 1..10).
// Every other kind: NaN becomes min, then clamped, snapped to the step and rounded to six
// decimal places.
float param_normalise(const Effect_Param& p, float value);
// Colour: the palette slot, else the fixed colour encoded (the theme not consulted); any other
// kind: the first theme default for the theme, else the default, normalised.
float param_default(const Effect_Param& p, std::string_view theme);
// Components clamped to 0..1 (NaN as 0), rounded half up to bytes.
float fixed_colour(float red, float green, float blue);

} // namespace fx
