#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"
layout(location = 0) in vec2 pos;
layout(location = 0) out vec2 page_pos;
void main() {
    page_pos = pos;
    gl_Position = page_to_clip(pos);
}
