#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"
layout(location = 0) out vec2 v_uv;
const vec2 corners[6] = vec2[](vec2(0, 0), vec2(1, 0), vec2(1, 1), vec2(0, 0), vec2(1, 1), vec2(0, 1));
void main() {
    vec2 u = corners[gl_VertexIndex % 6];
    v_uv = u;
    gl_Position = page_to_clip(mix(pc.p2.xy, pc.p2.zw, u));
}
