#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"
layout(location = 0) in vec2 pos;
layout(location = 1) in vec4 color;
void main() { gl_Position = vec4(pos.x * pc.view0.x - 1.0, pos.y * pc.view0.y - 1.0, 0.0, 1.0); }
