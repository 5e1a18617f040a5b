#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"
// Axial and two-circle radial gradients over a 256-entry ramp (straight colours).
layout(set = 0, binding = 0) uniform sampler2D lut;
layout(location = 0) in vec2 page_pos;
layout(location = 0) out vec4 out_color;

void main() {
    vec2 g = vec2(pc.p0.x * page_pos.x + pc.p0.z * page_pos.y + pc.p1.x,
                  pc.p0.y * page_pos.x + pc.p0.w * page_pos.y + pc.p1.y);
    bool extend_start = pc.p1.z > 0.5, extend_end = pc.p1.w > 0.5;
    float t;
    if (pc.p3.w < 0.5) {
        vec2 d = pc.p2.zw - pc.p2.xy;
        float dd = dot(d, d);
        t = dd > 0.0 ? dot(g - pc.p2.xy, d) / dd : 0.0;
    } else {
        vec2 c0 = pc.p2.xy, c1 = vec2(pc.p2.w, pc.p3.x);
        float r0 = pc.p2.z, r1 = pc.p3.y;
        vec2 e = c1 - c0, q = g - c0;
        float dr = r1 - r0;
        float A = dot(e, e) - dr * dr, B = dot(q, e) + r0 * dr, C = dot(q, q) - r0 * r0;
        if (abs(A) < 1e-6) {
            if (abs(B) < 1e-9) discard;
            t = C / (2.0 * B);
            if (r0 + t * dr < 0.0) discard;
        } else {
            float disc = B * B - A * C;
            if (disc < 0.0) discard;
            float s = sqrt(disc);
            float x = (B + s) / A, y = (B - s) / A;
            float hi = max(x, y), lo = min(x, y);
            bool hi_ok = r0 + hi * dr >= 0.0 && (hi <= 1.0 || extend_end) && (hi >= 0.0 || extend_start);
            bool lo_ok = r0 + lo * dr >= 0.0 && (lo <= 1.0 || extend_end) && (lo >= 0.0 || extend_start);
            if (hi_ok) t = hi;
            else if (lo_ok) t = lo;
            else discard;
        }
    }
    if (t < 0.0) {
        if (!extend_start) discard;
        t = 0.0;
    }
    if (t > 1.0) {
        if (!extend_end) discard;
        t = 1.0;
    }
    vec4 ramp = texture(lut, vec2((t * 255.0 + 0.5) / 256.0, pc.p3.z));
    float a = ramp.a * pc.color.a;
    out_color = theme(vec4(ramp.rgb * a, a));
}
