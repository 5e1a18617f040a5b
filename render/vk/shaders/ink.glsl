// The print preview's ink: colour, grey, black, or black dithered with blue noise.
#include "bluenoise.glsl"

float ink_mode() { return pc.view1.z; }

float blue_noise(ivec2 p) {
    int i = (p.y & 63) * 64 + (p.x & 63);
    return float((blue_noise_words[i >> 2] >> uint((i & 3) * 8)) & 255u);
}

float ink_luma(vec3 c) {
    vec3 b = floor(c * 255.0 + 0.5);
    return floor((77.0 * b.r + 150.0 * b.g + 29.0 * b.b) / 256.0);
}

float ink_black_white(vec3 c) { return ink_luma(c) + 48.0 >= 255.0 ? 1.0 : 0.0; }

float ink_dither_white(vec3 c) {
    float tone = min(floor((max(ink_luma(c), 64.0) - 64.0) * 389.0 / 256.0), 255.0);
    return tone > blue_noise(ivec2(gl_FragCoord.xy)) ? 1.0 : 0.0;
}

vec3 ink_rgb(vec3 c) {
    float m = ink_mode();
    if (m < 0.5) return c;
    if (m < 1.5) return vec3(ink_luma(c) / 255.0);
    if (m < 2.5) return vec3(ink_black_white(c));
    return vec3(ink_dither_white(c));
}

vec4 ink_over(vec3 rgb, float alpha, float coverage) {
    float m = ink_mode();
    if (m < 0.5) return vec4(rgb * alpha * coverage, alpha * coverage);
    if (m < 1.5) return vec4(vec3(ink_luma(rgb) / 255.0) * alpha * coverage, alpha * coverage);
    vec3 over = rgb * alpha + (1.0 - alpha);
    float white = m < 2.5 ? ink_black_white(over) : ink_dither_white(over);
    return vec4(0.0, 0.0, 0.0, (1.0 - white) * coverage);
}
