#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"
#include "ink.glsl"
// MTSDF text: the multi-channel distance in RGB, the true distance in alpha. p0: distance range
// in atlas pixels, page text, text mode (1: the ramp from the field's exact screen size),
// coverage page (the alpha is the coverage as it stands).
layout(set = 0, binding = 0) uniform sampler2D atlas;
layout(location = 0) in vec2 v_uv;
layout(location = 1) in vec4 v_color;
layout(location = 0) out vec4 out_color;

float median(vec3 m) { return max(min(m.r, m.g), min(max(m.r, m.g), m.b)); }

float flat_ends(float alpha, float a) {
    float weight = pc.p4.y;
    if (weight > 0.0) return alpha * smoothstep(0.0, 0.1, a);
    return mix(alpha, 1.0, smoothstep(0.9, 1.0, a));
}

void main() {
    float range = pc.p0.x;
    float weight = pc.p4.y;
    vec2 size = vec2(textureSize(atlas, 0));
    vec4 m = texture(atlas, v_uv);
    vec2 fw = fwidth(v_uv);
    float raw = 0.5 * dot(vec2(range) / size, 1.0 / max(fw, vec2(1e-12)));
    float alpha;
    if (pc.p0.w > 0.5) {
        alpha = m.a;
    } else if (pc.p0.y > 0.5 && raw < 1.5) {
        const vec2 offsets[4] = vec2[](vec2(-0.125, -0.375), vec2(0.375, -0.125),
                                       vec2(0.125, 0.375), vec2(-0.375, 0.125));
        vec2 dx = dFdx(v_uv), dy = dFdy(v_uv);
        alpha = 0.0;
        for (int i = 0; i < 4; ++i) {
            float a = textureLod(atlas, v_uv + offsets[i].x * dx + offsets[i].y * dy, 0.0).a;
            float sd = (a - 0.5) * raw;
            alpha += flat_ends(clamp((sd + weight) / min(0.5, raw) + 0.5, 0.0, 1.0), a);
        }
        alpha *= 0.25;
    } else if (pc.p0.z > 0.5) {
        mat2 j = mat2(dFdx(v_uv) * size, dFdy(v_uv) * size);
        float u = max(range / sqrt(max(abs(determinant(j)), 1e-12)), 1.0);
        float sharp = smoothstep(1.25, 3.0, raw);
        float sd_t = (m.a - 0.5) * u;
        float sd_m = clamp((median(m.rgb) - 0.5) * u, sd_t - 0.75, sd_t + 0.75);
        alpha = flat_ends(clamp(mix(sd_t, sd_m, sharp) + weight + 0.5, 0.0, 1.0), m.a);
    } else {
        float s = max(raw, 1.0);
        float sd_t = (m.a - 0.5) * s;
        float sd_m = clamp((median(m.rgb) - 0.5) * s, sd_t - 0.75, sd_t + 0.75);
        float sd = mix(sd_t, sd_m, smoothstep(1.25, 3.0, raw));
        alpha = flat_ends(clamp(sd + weight + 0.5, 0.0, 1.0), m.a);
    }
    // Light text is lifted a little, so it does not look thinner than dark text.
    vec3 shown = theme(vec4(v_color.rgb, 1.0)).rgb;
    float lum = 0.2126 * shown.r + 0.7152 * shown.g + 0.0722 * shown.b;
    alpha = pow(alpha, mix(1.0, 0.82, smoothstep(0.35, 0.85, lum)));
    float a = alpha * v_color.a;
    if (ink_mode() > 0.5) out_color = ink_over(v_color.rgb, v_color.a, alpha);
    else out_color = theme(vec4(v_color.rgb * a, a));
}
