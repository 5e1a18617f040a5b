#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"
#include "ink.glsl"
// Images (premultiplied). p0: stencil mask, document themed like vectors, photograph, crisp
// magnified pixels; p1.x: 1 page image, 2 interface picture; p1.y: layer over white.
layout(set = 0, binding = 0) uniform sampler2D tex;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

void main() {
    vec2 size = vec2(textureSize(tex, 0));
    vec2 tp = v_uv * size;
    vec2 fw = max(fwidth(tp), vec2(1e-6));
    float fmax = max(fw.x, fw.y);
    vec4 c;
    if (pc.p1.x > 0.5) {
        vec2 dx = dFdx(v_uv), dy = dFdy(v_uv);
        float s = 0.3 * clamp(fmax - 1.0, 0.0, 1.0);
        float bias = pc.p1.x > 1.5 ? -0.25 : -1.0;
        vec2 a = s * (dx + 0.5 * dy), b = s * (0.5 * dx - dy);
        c = 0.25 * (texture(tex, v_uv + a, bias) + texture(tex, v_uv - a, bias) +
                    texture(tex, v_uv + b, bias) + texture(tex, v_uv - b, bias));
    } else {
        c = texture(tex, v_uv);
    }
    if (pc.p1.y > 0.5) c.rgb = max(c.rgb - (1.0 - c.a), vec3(0.0));
    if (pc.p1.x > 1.5 && fmax < 0.99) {
        // Contrast-adaptive sharpening of enlarged interface pictures.
        vec2 t = 1.0 / size;
        vec3 n = textureLod(tex, v_uv - vec2(0, t.y), 0.0).rgb;
        vec3 so = textureLod(tex, v_uv + vec2(0, t.y), 0.0).rgb;
        vec3 w = textureLod(tex, v_uv - vec2(t.x, 0), 0.0).rgb;
        vec3 e = textureLod(tex, v_uv + vec2(t.x, 0), 0.0).rgb;
        vec3 lo = min(c.rgb, min(min(n, so), min(w, e)));
        vec3 hi = max(c.rgb, max(max(n, so), max(w, e)));
        vec3 k = sqrt(clamp(min(lo, 1.0 - hi) / max(hi, vec3(1e-4)), 0.0, 1.0)) * -0.18 *
                 clamp(1.0 / fmax - 1.0, 0.0, 1.0);
        c.rgb = min(clamp((c.rgb + (n + so + w + e) * k) / (1.0 + 4.0 * k), lo, hi), vec3(c.a));
    }
    if (pc.p0.w > 0.5 && min(fw.x, fw.y) < 1.0) {
        vec2 edge = floor(tp + 0.5);
        vec2 crisp = (edge + clamp((tp - edge) / fw, -0.5, 0.5)) / size;
        vec2 uv = vec2(fw.x < 1.0 ? crisp.x : v_uv.x, fw.y < 1.0 ? crisp.y : v_uv.y);
        c = textureLod(tex, uv, 0.0);
    }
    vec4 o;
    if (pc.p0.x > 0.5) {
        o = theme(pc.color * c.a);
    } else {
        o = c * pc.color.a;
        if (pc.p0.y > 0.5) o = theme(o);
        else if (pc.p0.z > 0.5) o = theme_photo(o);
    }
    if (ink_mode() > 0.5 && o.a > 0.0) o = vec4(ink_rgb(o.rgb / o.a) * o.a, o.a);
    out_color = o;
}
