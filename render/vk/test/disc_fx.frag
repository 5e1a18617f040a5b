#version 450
#extension GL_GOOGLE_include_directive : require
// A pixel effect of the tests: a disc of the command's colour at `amount` opacity, centred in
// the region, the same as its CPU twin in vk_test.cpp.
#include "fx.glsl"
vec4 fx_main(Fx_In i) {
    vec2 d = i.pos - i.size * 0.5;
    float a = length(d) < i.radius ? i.amount : 0.0;
    return vec4(i.color.rgb * a, a);
}
