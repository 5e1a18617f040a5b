#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"
#include "ink.glsl"
layout(location = 0) in vec4 v_color;
layout(location = 0) out vec4 out_color;
void main() {
    float a = v_color.a * pc.color.a;
    if (ink_mode() > 0.5) out_color = ink_over(v_color.rgb, a, 1.0);
    else out_color = theme(vec4(v_color.rgb * a, a));
}
